#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace verdixcli {

namespace {
constexpr std::size_t kBufferSize = std::size_t(4) << 20;
// A long file name is cut so that its temporary's name stays within the
// 255 bytes a name may have.
constexpr std::size_t kStemBytes = 200;
std::atomic<unsigned> temporaryCounter{0};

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

void OutputFile::allowInPlace(const std::string& path) {
    std::lock_guard<std::mutex> lock(namedMutex);
    namedOutputs().insert(path);
}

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
    buffer_.resize(kBufferSize);
    used_ = 0;
    firstError_ = 0;
    return true;
}

bool OutputFile::createTemporary(std::string& error) {
    // O_EXCL with a name of this process's own.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temporary_ = hiddenName(fileName(target_), temporaryCounter++);
        fd_ = ::openat(directory_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        const int code = errno;
        temporary_.clear();
        if (code != EEXIST) return fail(error, code);
    }
    if (fd_ < 0) return fail(error, EEXIST);
    buffer_.resize(kBufferSize);
    used_ = 0;
    firstError_ = 0;
    return true;
}

void OutputFile::writeOut(const char* p, std::size_t left) {
    if (firstError_ || fd_ < 0 || left == 0) return;
    PipeSignalHeld held(inPlace_);
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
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

void OutputFile::flush() {
    writeOut(buffer_.data(), used_);
    used_ = 0;
}

void OutputFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    if (used_ + size > buffer_.size()) {
        flush();
        if (size >= buffer_.size()) {  // large blocks go straight out
            writeOut(p, size);
            return;
        }
    }
    std::memcpy(buffer_.data() + used_, p, size);
    used_ += size;
}

bool OutputFile::close(std::string& error) {
    if (fd_ < 0) return fail(error, EBADF);
    flush();
    if (firstError_) return fail(error, firstError_);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int code = errno;
        return fail(error, code);
    }
    buffer_ = std::vector<char>();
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
    temporary_.clear();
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
        temporary_.clear();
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
