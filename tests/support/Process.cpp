/*
 * Gives tests a scratch directory, whole-file reads and writes, and a way to run verdix as a child
 * process. Input and output pass through files rather than pipes: runVerdix writes the input, the
 * child opens the three files as its standard streams, and the parent reads the output once
 * waitpid returns.
 */
#include "support/Process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string binaryDir() { return VERDIX_BIN_DIR; }

std::string sourceDir() { return VERDIX_SOURCE_DIR; }

// Call this only while a test is running, as the name comes from the current test. Slashes in it
// become underscores to keep it a single directory.
std::string scratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path dir = fs::current_path() / "scratch" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

ProcessResult runVerdix(const std::vector<std::string>& args, const std::string& dir, const std::string& input) {
    return runVerdix(args, dir, input, dir, nullptr);
}

ProcessResult runVerdix(const std::vector<std::string>& args, const std::string& dir, const std::string& input,
                        const std::string& filesDir, const std::function<bool()>& beforeExec) {
    const std::string outPath = filesDir + "/.stdout", errPath = filesDir + "/.stderr", inPath = filesDir + "/.stdin";
    writeFile(inPath, input);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || (beforeExec && !beforeExec())) _exit(127);
        // These paths are opened after chdir, so filesDir has to be absolute for parent and child
        // to mean the same files.
        if (!freopen(inPath.c_str(), "r", stdin) || !freopen(outPath.c_str(), "w", stdout) ||
            !freopen(errPath.c_str(), "w", stderr))
            _exit(127);
        const std::string program = binaryDir() + "/verdix";
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProcessResult r;
    // A child ended by a signal reports 128 plus its number, so signal 9 gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}
