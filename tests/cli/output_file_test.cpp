// The temporary files behind an output: unnamed while they are written,
// removed by the signals that end a process, and what a process that was
// killed left removed by the next run, and nothing else.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "output/OutputFile.h"
#include "support/Process.h"

namespace {

using verdixcli::OutputFile;

// The names in dir, sorted, but for the files a verdix process is run with.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != ".stdin" && n != ".stdout" && n != ".stderr") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

pid_t endedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

bool unnamedFilesHere(const std::string& dir) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// While it is written an output has no name at all where the file system
// allows; it takes its hidden name only between close() and commit().
TEST(OutputFile, WhileItIsWrittenItHasNoName) {
    const std::string dir = scratchDir();
    if (!unnamedFilesHere(dir)) GTEST_SKIP() << "the file system here makes no unnamed files";
    writeFile(dir + "/plant.glb", "kept");
    OutputFile out(dir + "/plant.glb");
    std::string error;
    ASSERT_TRUE(out.open(error)) << error;
    out.write(std::string(10 << 20, 'x'));  // more than the buffer holds
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"plant.glb"});
    ASSERT_TRUE(out.close(error)) << error;
    const std::vector<std::string> closed = namesIn(dir);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].rfind(".plant.glb.tmp" + std::to_string(getpid()) + "-", 0), 0u) << closed[0];
    EXPECT_EQ(readFile(dir + "/plant.glb"), "kept");
    ASSERT_TRUE(out.commit(error)) << error;
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"plant.glb"});
    EXPECT_EQ(readFile(dir + "/plant.glb"), std::string(10 << 20, 'x'));
}

// Pieces written at their offsets from several threads, then the stream
// going on after them, make the file a single stream would; a piece that
// cannot be written (past the file size limit here) fails the close with
// its reason, and the target stays as it was.
TEST(OutputFile, PiecesWrittenAtTheirOffsetsFromThreadsMakeOneFile) {
    const std::string dir = scratchDir();
    std::string expected = "head:";
    const size_t head = expected.size();
    for (int piece = 0; piece < 64; ++piece) expected += std::string(100000, static_cast<char>('a' + piece % 26));
    const size_t body = expected.size() - head;
    expected += ":tail";

    OutputFile out(dir + "/pieces.bin");
    std::string error;
    ASSERT_TRUE(out.open(error)) << error;
    ASSERT_TRUE(out.canWriteAt());
    out.write("head:");
    const uint64_t start = out.position();
    EXPECT_EQ(start, head);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int piece = 63 - t; piece >= 0; piece -= 4)  // from the end, out of order
                out.writeAt(start + 100000u * static_cast<unsigned>(piece), expected.data() + head + 100000u * piece,
                            100000);
        });
    for (std::thread& t : threads) t.join();
    out.moveTo(start + body);
    out.write(":tail");
    ASSERT_TRUE(out.commit(error)) << error;
    EXPECT_TRUE(readFile(dir + "/pieces.bin") == expected);

    writeFile(dir + "/limited.bin", "kept");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    OutputFile limited(dir + "/limited.bin");
    ASSERT_TRUE(limited.open(error)) << error;
    struct rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    limited.writeAt(0, expected.data(), 100000);
    limited.writeAt(2 << 20, expected.data(), 100000);  // beyond the limit
    const bool closed = limited.close(error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(closed);
    EXPECT_NE(error.find("limited.bin"), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(readFile(dir + "/limited.bin"), "kept");
}

// Writes of every size, among them blocks the file writes from where they
// are rather than through its buffer, keep their order and their bytes,
// into a file and into a pipe.
TEST(OutputFile, WritesSmallAndLargeComeOutInTheirOrder) {
    const size_t sizes[] = {1, 5000, 300000, 7, 262144, 262143, 3 << 20, 12, 5 << 20, 100, 4 << 20, 1};
    std::string expected;
    for (size_t k = 0; k < sizeof sizes / sizeof sizes[0]; ++k)
        for (size_t i = 0; i < sizes[k]; ++i) expected += static_cast<char>('a' + (k * 7 + i) % 26);
    auto writeAll = [&](OutputFile& out) {
        size_t at = 0;
        for (size_t size : sizes) {
            if (size == 7) {
                for (size_t i = 0; i < size; ++i) out.put(expected[at + i]);
            } else {
                out.write(expected.data() + at, size);
            }
            at += size;
        }
    };
    const std::string dir = scratchDir();
    std::string error;
    OutputFile file(dir + "/mixed.bin");
    ASSERT_TRUE(file.open(error)) << error;
    writeAll(file);
    EXPECT_EQ(file.position(), expected.size());
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_TRUE(readFile(dir + "/mixed.bin") == expected);

    // The read end is opened first, without waiting for a writer, so the
    // output finds its reader there.
    const std::string fifo = dir + "/mixed.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    OutputFile::allowInPlace(fifo);
    OutputFile pipe(fifo);
    if (!pipe.open(error)) {
        close(readEnd);
        FAIL() << error;
    }
    fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
    std::string read;
    std::thread reader([&] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(readEnd, chunk, sizeof chunk)) > 0;) read.append(chunk, size_t(n));
        close(readEnd);
    });
    writeAll(pipe);
    EXPECT_TRUE(pipe.commit(error)) << error;
    reader.join();
    EXPECT_TRUE(read == expected);
}

// A child writes an output and is sent a signal: SIGINT, SIGTERM and SIGHUP
// remove its temporary file, a named one as well; SIGKILL leaves only what
// had a name, which the next run of the host removes. A signal that was
// ignored stays ignored, and the output is written.
TEST(OutputFile, ASignalThatEndsTheProcessTakesItsTemporaryWithIt) {
    struct Case {
        int line;
        int signal;
        bool unnamed;   // temporaries made without a name where they can be
        bool closed;    // the signal comes between close() and commit()
        bool ignored;   // the child ignores the signal
        bool leftOver;  // a temporary is left
    };
    const Case cases[] = {
        {__LINE__, SIGINT, false, false, false, false}, {__LINE__, SIGTERM, false, false, false, false},
        {__LINE__, SIGHUP, false, false, false, false}, {__LINE__, SIGTERM, false, true, false, false},
        {__LINE__, SIGTERM, true, true, false, false},  {__LINE__, SIGTERM, true, false, false, false},
        {__LINE__, SIGHUP, false, false, true, false},  {__LINE__, SIGKILL, true, false, false, false},
        {__LINE__, SIGKILL, false, false, false, true}, {__LINE__, SIGKILL, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir(), target = dir + "/plant.glb";
        writeFile(target, "kept");
        const pid_t pid = fork();
        if (pid == 0) {
            // Not ignored for whatever started the tests in the background.
            for (int s : {SIGINT, SIGTERM, SIGHUP}) {
                struct sigaction action;
                if (sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) signal(s, SIG_DFL);
            }
            if (c.ignored) signal(c.signal, SIG_IGN);
            OutputFile::setUnnamedTemporaries(c.unnamed);
            OutputFile out(target);
            std::string error;
            if (!out.open(error)) _exit(10);
            out.write(std::string(5 << 20, 'x'));
            if (c.closed && !out.close(error)) _exit(11);
            raise(c.signal);
            _exit(out.commit(error) ? 0 : 12);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(readFile(target), std::string(5 << 20, 'x'));
            EXPECT_EQ(namesIn(dir), std::vector<std::string>{"plant.glb"});
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(readFile(target), "kept");
        const std::vector<std::string> names = namesIn(dir);
        if (!c.leftOver) {
            EXPECT_EQ(names, std::vector<std::string>{"plant.glb"});
            continue;
        }
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0].rfind(".plant.glb.tmp" + std::to_string(pid) + "-", 0), 0u) << names[0];
        // The next run that writes there removes it.
        const ProcessResult r = runVerdix({"--quiet", "-t", "2", "--out", "plant.glb"}, dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"plant.glb", "vertex.dat"}));
    }
}

// Beside a target only its own temporaries go, and of those only the ones
// whose process has ended and that are older than the running process.
TEST(OutputFile, OnlyTheTemporariesOfEndedProcessesAreRemoved) {
    const std::string dead = std::to_string(endedProcess()), running = std::to_string(getppid());
    const std::string cut = std::string(200, 'p');  // a long name's temporary has the first 200 bytes
    struct Case {
        int line;
        std::string target;
        std::string name;
        bool old;  // made before the running process started
        bool removed;
    };
    const Case cases[] = {
        {__LINE__, "plant.glb", ".plant.glb.tmp" + dead + "-0", true, true},
        {__LINE__, "plant.glb", ".plant.glb.tmp" + dead + "-4294967295", true, true},
        {__LINE__, cut + "lant.glb", "." + cut + ".tmp" + dead + "-7", true, true},
        {__LINE__, "plant.glb", ".plant.glb.tmp" + dead + "-0", false, false},  // as new as this process
        {__LINE__, "plant.glb", ".plant.glb.tmp" + running + "-0", true, false},
        {__LINE__, "plant.glb", ".plant.glb.tmp" + std::to_string(getpid()) + "-0", true, false},
        {__LINE__, "plant.glb", ".plant.glb.tmp" + dead + "-", true, false},
        {__LINE__, "plant.glb", ".plant.glb.tmp" + dead + "-0x", true, false},
        {__LINE__, "plant.glb", ".plant.glb.tmp-0", true, false},
        {__LINE__, "plant.glb", ".plant.glb.tmp" + dead, true, false},
        {__LINE__, "plant.glb", "plant.glb.tmp" + dead + "-0", true, false},
        {__LINE__, "plant.glb", ".plant.glbtmp" + dead + "-0", true, false},
        {__LINE__, "plant.glb", ".other.glb.tmp" + dead + "-0", true, false},
        {__LINE__, "plant.glb", ".plant.gl.tmp" + dead + "-0", true, false},
    };
    for (const bool byOpening : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            SCOPED_TRACE(byOpening ? "opening the target" : "removeLeftovers");
            const std::string dir = scratchDir(), path = dir + "/" + c.name;
            writeFile(path, "left");
            if (c.old) {
                const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hourAgo, 0), 0);
            }
            if (byOpening) {
                OutputFile out(dir + "/" + c.target);
                std::string error;
                ASSERT_TRUE(out.open(error)) << error;
                out.discard();
            } else {
                verdixcli::removeLeftovers(dir + "/" + c.target);
            }
            EXPECT_EQ(access(path.c_str(), F_OK) != 0, c.removed);
        }
    }
    // What is no regular file stays, whatever its name.
    const std::string dir = scratchDir(), stale = dir + "/.plant.glb.tmp" + dead + "-0";
    ASSERT_EQ(mkdir(stale.c_str(), 0755), 0);
    const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), hourAgo, 0), 0);
    verdixcli::removeLeftovers(dir + "/plant.glb");
    EXPECT_EQ(access(stale.c_str(), F_OK), 0);
}

}  // namespace
