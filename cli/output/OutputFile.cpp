#include "OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace verdixcli {

namespace {
constexpr std::size_t kBufferSize = std::size_t(4) << 20;
// Blocks this large are written from where they are, not through the buffer.
constexpr std::size_t kDirectSize = std::size_t(256) << 10;
// A long file name is cut so that its temporary's name stays within the
// 255 bytes a name may have.
constexpr std::size_t kStemBytes = 200;
std::atomic<unsigned> temporaryCounter{0};
std::atomic<bool> unnamedTemporaries{true};

timespec wallClock() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}
// Taken as the program starts, before it makes any file: a temporary file
// older than this is none of this process's own.
const timespec processStart = wallClock();

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int openDirectoryOf(const std::string& path) {
    const std::string dir = directoryOf(path);
    return ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string hiddenName(const std::string& name, unsigned counter) {
    return "." + name.substr(0, kStemBytes) + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter);
}

// Follows the links of path's last component to what they lead to, which
// may not exist yet. False with errno set when a link cannot be read or
// they go round.
bool followLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
        if (!S_ISLNK(info.st_mode)) return true;
        char text[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        if (n < 0) return false;
        if (n == 0 || static_cast<std::size_t>(n) == sizeof text) {
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        const std::string to(text, static_cast<std::size_t>(n));
        path = to[0] == '/' ? to : directoryOf(path) + to;
    }
    errno = ELOOP;
    return false;
}

// Names the user gave as outputs.
std::mutex namedMutex;
std::set<std::string>& namedOutputs() {
    static std::set<std::string> names;
    return names;
}
bool namedByUser(const std::string& path) {
    std::lock_guard<std::mutex> lock(namedMutex);
    return namedOutputs().count(path) != 0;
}

// --- Hidden names and the signals that end the process ----------------------
// Every temporary file that has a name is listed here, where a handler of
// SIGINT, SIGTERM or SIGHUP finds it: a slot holds the name and the
// directory it is in, and is free while its directory is -1.
struct Hidden {
    std::atomic<int> directory{-1};
    char name[NAME_MAX + 1] = {};
};
constexpr int kClaimed = -2;
Hidden hidden[64];
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];

// Only what may be called in a signal handler. The signal's own action is
// then restored and the signal raised again, so that the process ends as it
// would have (this program keeps no other action of these signals).
void removeHiddenAndEnd(int signal) {
    const int saved = errno;
    for (Hidden& h : hidden) {
        const int directory = h.directory.load();
        if (directory >= 0) ::unlinkat(directory, h.name, 0);
    }
    for (int k = 0; k < 3; ++k)
        if (kEndingSignals[k] == signal) ::sigaction(signal, &previousActions[k], nullptr);
    errno = saved;
    ::raise(signal);  // delivered as this handler returns
}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int k = 0; k < 3; ++k) {
            struct sigaction current;
            if (::sigaction(kEndingSignals[k], nullptr, &current) != 0) continue;
            // A signal ignored (as under nohup) stays ignored.
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
            previousActions[k] = current;
            struct sigaction action {};
            action.sa_handler = removeHiddenAndEnd;
            sigemptyset(&action.sa_mask);
            for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
            ::sigaction(kEndingSignals[k], &action, nullptr);
        }
    });
}

// The slot now listing name in directory, or -1 when all are taken (the
// file is then left to a later run to remove).
int listHidden(int directory, const std::string& name) {
    installHandlers();
    for (int i = 0; i < static_cast<int>(sizeof hidden / sizeof hidden[0]); ++i) {
        int expected = -1;
        if (!hidden[i].directory.compare_exchange_strong(expected, kClaimed)) continue;
        const std::size_t n = std::min(name.size(), sizeof hidden[i].name - 1);
        std::memcpy(hidden[i].name, name.data(), n);
        hidden[i].name[n] = '\0';
        hidden[i].directory.store(directory);
        return i;
    }
    return -1;
}

void unlistHidden(int slot) {
    if (slot >= 0) hidden[slot].directory.store(-1);
}

// --- Temporary files that earlier runs left ---------------------------------
// Whether entry is a temporary of the given prefix (".NAME.tmp"), followed by
// a process id, "-" and a number; pid is then that process.
bool leftoverOf(const char* entry, const std::string& prefix, pid_t& pid) {
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return false;
    const char* p = entry + prefix.size();
    unsigned long long number = 0;
    int digits = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)) && digits < 10; ++p, ++digits)
        number = number * 10 + (*p - '0');
    if (digits == 0 || *p != '-' || number == 0 || number > INT_MAX) return false;
    pid = static_cast<pid_t>(number);
    digits = 0;
    for (++p; std::isdigit(static_cast<unsigned char>(*p)) && digits < 11; ++p) ++digits;
    return digits > 0 && digits <= 10 && *p == '\0';
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The temporaries a folder held when this process first wrote into it:
// regular files older than this process whose names look like one (".NAME"
// + ".tmp" + digits, "-", digits). A family writes thousands of files into
// one folder; reading the whole folder again for each of them made its run
// grow with the square of its siblings. A folder is known by its device,
// inode and birth time, so that one made anew under the same inode is read
// again; where the file system keeps no birth time it is read every time.
struct FolderLeftovers {
    dev_t device = 0;
    ino_t inode = 0;
    struct statx_timestamp birth = {};
    std::vector<std::string> names;
};
std::mutex folderLeftoversLock;
std::vector<FolderLeftovers> folderLeftovers;

bool looksLikeLeftover(const char* entry) {
    if (entry[0] != '.') return false;
    for (const char* at = std::strstr(entry, ".tmp"); at; at = std::strstr(at + 1, ".tmp")) {
        pid_t pid = 0;
        if (leftoverOf(entry, std::string(entry, static_cast<std::size_t>(at - entry) + 4), pid)) return true;
    }
    return false;
}

// The leftovers that directory (an open folder) held, read now.
std::vector<std::string> readLeftovers(int fd) {
    std::vector<std::string> names;
    const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!looksLikeLeftover(entry->d_name)) continue;
        struct stat info;
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            !before(info.st_mtim, processStart))
            continue;
        names.push_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Removes, in directory, the temporaries of name that a process left which
// no longer runs: regular files older than this process, of another
// process id, for which there is no process at all.
void removeLeftoversIn(int directory, const std::string& name) {
    const std::string prefix = "." + name.substr(0, kStemBytes) + ".tmp";
    struct statx identity;
    const bool known = ::statx(directory, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &identity) == 0 &&
                       (identity.stx_mask & STATX_BTIME);
    std::lock_guard<std::mutex> hold(folderLeftoversLock);
    FolderLeftovers* folder = nullptr;
    std::vector<std::string> unknown;
    if (known) {
        const dev_t device = makedev(identity.stx_dev_major, identity.stx_dev_minor);
        for (FolderLeftovers& f : folderLeftovers)
            if (f.device == device && f.inode == identity.stx_ino && f.birth.tv_sec == identity.stx_btime.tv_sec &&
                f.birth.tv_nsec == identity.stx_btime.tv_nsec)
                folder = &f;
        if (!folder) {
            folderLeftovers.push_back({device, identity.stx_ino, identity.stx_btime, readLeftovers(directory)});
            folder = &folderLeftovers.back();
        }
    } else {
        unknown = readLeftovers(directory);
    }
    std::vector<std::string>& names = folder ? folder->names : unknown;
    for (std::size_t i = 0; i < names.size();) {
        pid_t pid = 0;
        struct stat info;
        const char* entry = names[i].c_str();
        // Its process, or one of that id, runs: it stays, and may end later.
        if (!leftoverOf(entry, prefix, pid) || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) {
            ++i;
            continue;
        }
        if (::fstatat(directory, entry, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            before(info.st_mtim, processStart))
            ::unlinkat(directory, entry, 0);
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Holds SIGPIPE back from the calling thread while it writes: a FIFO whose
// reader has gone raises it, and would end the process before the failed
// write could be reported. One that the writes raised is taken before the
// mask is restored.
class PipeSignalHeld {
public:
    explicit PipeSignalHeld(bool hold) : hold_(hold) {
        if (!hold_) return;
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        sigset_t pending;
        sigemptyset(&pending);
        wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    void raised() {
        if (!hold_ || wasPending_) return;
        const timespec none{};
        while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ~PipeSignalHeld() {
        if (hold_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }

private:
    bool hold_;
    bool wasPending_ = false;
    sigset_t pipe_;
    sigset_t saved_;
};

const char* kindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFDIR:
            return "a directory";
        case S_IFLNK:
            return "a symbolic link";
        default:
            return "no regular file";
    }
}
}  // namespace

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return path;
    return path.substr(0, dot);
}

std::string extensionOf(const std::string& path) {
    std::string base = withoutExtension(path);
    std::string ext = path.substr(base.size());
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

void removeLeftovers(const std::string& path) {
    std::string target = path;
    if (path.empty() || !followLinks(target) || fileName(target).empty()) return;
    const int directory = openDirectoryOf(target);
    if (directory < 0) return;
    removeLeftoversIn(directory, fileName(target));
    ::close(directory);
}

bool sameTarget(const std::string& a, const std::string& b) {
    std::string ta = a, tb = b;
    if (!followLinks(ta) || !followLinks(tb)) return true;
    if (fileName(ta) != fileName(tb)) return false;
    const std::string da = directoryOf(ta), db = directoryOf(tb);
    struct stat ia, ib;
    if (::stat(da.empty() ? "." : da.c_str(), &ia) != 0 || ::stat(db.empty() ? "." : db.c_str(), &ib) != 0) return true;
    return ia.st_dev == ib.st_dev && ia.st_ino == ib.st_ino;
}

bool outputTarget(const std::string& path, OutputTarget& target) {
    std::string t = path;
    if (!followLinks(t)) return false;
    target = OutputTarget();
    target.folder = directoryOf(t);
    target.name = fileName(t);
    struct stat info;
    const int found = ::stat(target.folder.empty() ? "." : target.folder.c_str(), &info);
    if (found == 0 && S_ISDIR(info.st_mode)) {
        target.folderExists = true;
        target.device = info.st_dev;
        target.inode = info.st_ino;
    } else if (found != 0 && errno != ENOENT && errno != ENOTDIR) {
        return false;
    }
    target.inPlace = ::stat(t.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
    return true;
}

void OutputFile::allowInPlace(const std::string& path) {
    std::lock_guard<std::mutex> lock(namedMutex);
    namedOutputs().insert(path);
}

void OutputFile::setUnnamedTemporaries(bool unnamed) { unnamedTemporaries = unnamed; }

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(std::string& error, int code) { return refuse(error, std::strerror(code)); }

bool OutputFile::refuse(std::string& error, const std::string& why) {
    error = "cannot write " + path_ + ": " + why;
    discard();
    return false;
}

bool OutputFile::open(std::string& error) {
    if (path_.empty()) {
        error = "cannot write a file without a name";
        return false;
    }
    struct stat info;
    const bool exists = ::stat(path_.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return fail(error, errno);
    if (exists && S_ISDIR(info.st_mode)) return fail(error, EISDIR);
    if (exists && !S_ISREG(info.st_mode)) return openInPlace(error, info);

    // The file replaced is the one the name leads to: a link stays a link.
    target_ = path_;
    if (!followLinks(target_)) return fail(error, errno);
    if (fileName(target_).empty()) return fail(error, EISDIR);
    if (exists) {
        // A link of /proc may lead to a file that has no name to replace.
        struct stat followed;
        if (::lstat(target_.c_str(), &followed) != 0 || followed.st_dev != info.st_dev ||
            followed.st_ino != info.st_ino)
            return refuse(error, "its link leads to no file by a name that can be replaced");
    }
    directory_ = openDirectoryOf(target_);
    if (directory_ < 0) return fail(error, errno);
    removeLeftoversIn(directory_, fileName(target_));
    return createTemporary(error);
}

bool OutputFile::openInPlace(std::string& error, const struct stat& info) {
    const mode_t type = info.st_mode & S_IFMT;
    const std::string kind = kindOf(info.st_mode);
    if (type == S_IFBLK) return refuse(error, "it is a block device, which is never written over");
    if (type != S_IFCHR && type != S_IFIFO) return refuse(error, "it is " + kind + ", which takes no file");
    if (!namedByUser(path_))
        return refuse(error, "it is " + kind +
                                 ", which is written to only when named as an output (--out, --preview, --journal or a "
                                 "script's export)");
    // Without waiting: a FIFO that no process reads is refused at once
    // instead of holding the run until one does.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int code = errno;
        if (code == ENXIO && type == S_IFIFO) return refuse(error, "no process is reading the FIFO");
        return fail(error, code);
    }
    struct stat opened;
    if (::fstat(fd_, &opened) != 0 || (opened.st_mode & S_IFMT) != type || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino)
        return refuse(error, "it changed while it was being opened");
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(error, errno);
    inPlace_ = true;
    return started();
}

bool OutputFile::started() {
    if (!buffer_) buffer_.reset(new char[kBufferSize]);
    capacity_ = kBufferSize;
    used_ = 0;
    position_ = 0;
    firstError_ = 0;
    errorAt_ = 0;
    return true;
}

bool OutputFile::createTemporary(std::string& error) {
    if (unnamedTemporaries) {
        fd_ = ::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(error, errno);
        // Naming it at the end takes /proc/self/fd (or a capability few
        // processes have): without it the file gets its name now.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (fd_ >= 0 && ::access(self.c_str(), F_OK) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // O_EXCL with a name of this process's own.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temporary_ = hiddenName(fileName(target_), temporaryCounter++);
        slot_ = listHidden(directory_, temporary_);
        fd_ = ::openat(directory_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        const int code = errno;
        forgetName();
        if (code != EEXIST) return fail(error, code);
    }
    if (fd_ < 0) return fail(error, EEXIST);
    return started();
}

bool OutputFile::nameTemporary(int& code) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = hiddenName(fileName(target_), temporaryCounter++);
        slot_ = listHidden(directory_, temporary_);
        if (::linkat(fd_, "", directory_, temporary_.c_str(), AT_EMPTY_PATH) == 0) return true;
        code = errno;
        if (code != EEXIST && ::linkat(AT_FDCWD, self.c_str(), directory_, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (code != EEXIST) code = errno;
        forgetName();
        if (code != EEXIST) return false;
    }
    code = EEXIST;
    return false;
}

void OutputFile::forgetName() {
    unlistHidden(slot_);
    slot_ = -1;
    temporary_.clear();
}

namespace {
std::atomic<uint64_t> written{0};
}  // namespace

uint64_t OutputFile::bytesWritten() { return written.load(std::memory_order_relaxed); }

void OutputFile::writeOut(const char* p, std::size_t left) {
    if (firstError_ || fd_ < 0 || left == 0) return;
    PipeSignalHeld held(inPlace_);
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n > 0) {
            written.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            position_ += static_cast<uint64_t>(n);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            firstError_ = errno;
            break;
        }
        if (n == 0) {  // no progress, and no reason given
            firstError_ = EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (firstError_ == EPIPE) held.raised();
}

void OutputFile::writeAt(uint64_t offset, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && fd_ >= 0 && !errorAt_.load(std::memory_order_relaxed)) {
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int expected = 0;
            errorAt_.compare_exchange_strong(expected, n < 0 ? errno : EIO);
            return;
        }
        written.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
}

void OutputFile::moveTo(uint64_t offset) {
    flush();
    if (firstError_ || fd_ < 0) return;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        firstError_ = errno;
        return;
    }
    position_ = offset;
}

void OutputFile::flush() {
    writeOut(buffer_.get(), used_);
    used_ = 0;
}

void OutputFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    // A large block goes straight out after what is buffered: copying it
    // into the buffer first would be a second pass over all its bytes.
    const bool large = size >= kDirectSize;
    if (large || used_ + size > capacity_) {
        flush();
        if (large || size >= capacity_) {
            writeOut(p, size);
            return;
        }
    }
    std::memcpy(buffer_.get() + used_, p, size);
    used_ += size;
}

bool OutputFile::close(std::string& error) {
    if (fd_ < 0) return fail(error, EBADF);
    flush();
    if (!firstError_) firstError_ = errorAt_.load();
    if (firstError_) return fail(error, firstError_);
    // An unnamed temporary takes its hidden name now, while it is still
    // open: the close below is then checked before the target is touched.
    int code = 0;
    if (!inPlace_ && temporary_.empty() && !nameTemporary(code)) return fail(error, code);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        code = errno;
        return fail(error, code);
    }
    buffer_.reset();
    capacity_ = 0;
    written_ = inPlace_;
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ >= 0 && !close(error)) return false;
    if (inPlace_) {
        if (!written_) return fail(error, EBADF);
        discard();
        return true;
    }
    if (temporary_.empty()) return fail(error, EBADF);
    // Whatever took the name while the file was written: only a file is
    // replaced.
    const std::string name = fileName(target_);
    struct stat now;
    if (::fstatat(directory_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode))
        return refuse(error, std::string("it became ") + kindOf(now.st_mode) + " while it was being written");
    if (::renameat(directory_, temporary_.c_str(), directory_, name.c_str()) != 0) {
        const int code = errno;
        return fail(error, code);
    }
    forgetName();
    discard();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlinkat(directory_, temporary_.c_str(), 0);
        forgetName();
    }
    if (directory_ >= 0) {
        ::close(directory_);
        directory_ = -1;
    }
    used_ = 0;
    inPlace_ = false;
    written_ = false;
}

}  // namespace verdixcli
