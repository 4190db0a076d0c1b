#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace verdixcli {

namespace {
constexpr std::size_t kBufferSize = std::size_t(4) << 20;
std::atomic<unsigned> temporaryCounter{0};

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(std::string& error, int code) {
    error = "cannot write " + path_ + ": " + std::strerror(code);
    discard();
    return false;
}

bool OutputFile::open(std::string& error) {
    if (path_.empty()) {
        error = "cannot write a file without a name";
        return false;
    }
    struct stat info;
    if (::stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return fail(error, EISDIR);
    // A hidden name beside the target, so that the rename stays within one
    // file system; O_EXCL with a name of this process's own. A long file
    // name is cut so that the temporary one stays within the 255 bytes a
    // name may have.
    const std::string stem =
        directoryOf(path_) + "." + fileName(path_).substr(0, 200) + ".tmp" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = stem + std::to_string(temporaryCounter++);
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        if (errno != EEXIST) {
            const int code = errno;
            temporary_.clear();
            return fail(error, code);
        }
    }
    if (fd_ < 0) {
        temporary_.clear();
        return fail(error, EEXIST);
    }
    buffer_.resize(kBufferSize);
    used_ = 0;
    firstError_ = 0;
    return true;
}

void OutputFile::writeOut(const char* p, std::size_t left) {
    if (firstError_ || fd_ < 0) return;
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            firstError_ = errno;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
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
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ >= 0 && !close(error)) return false;
    if (temporary_.empty()) return fail(error, EBADF);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int code = errno;
        return fail(error, code);
    }
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    used_ = 0;
}

}  // namespace verdixcli
