#include "LsystemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace verdixcli {

namespace {
// The Verdix command's flags and how many values each takes (see --help).
struct Flag {
    const char* name;
    unsigned values;
};
const Flag kFlags[] = {{"-a", 1}, {"-b", 2}, {"-c", 2}, {"-f", 1}, {"-g", 3}, {"-h", 1}, {"-l", 1},
                       {"-m", 1}, {"-p", 3}, {"-r", 1}, {"-t", 1}, {"-x", 1}, {"-y", 1}, {"-z", 1}};

const Flag* flagNamed(const MString& text) {
    for (const Flag& flag : kFlags)
        if (text == flag.name) return &flag;
    return nullptr;
}
}  // namespace

std::vector<std::string> lsystemFilesOf(const MArgList& args) {
    std::vector<std::string> files;
    for (unsigned i = 0; i < args.length(); ++i) {
        MStatus status;
        const MString argument = args.asString(i, &status);
        const Flag* flag = status == MS::kSuccess ? flagNamed(argument) : nullptr;
        if (!flag) break;
        const bool file = argument == "-f";
        for (unsigned v = 0; v < flag->values; ++v) {
            ++i;
            if (!file) continue;
            const MString value = args.asString(i, &status);
            if (status == MS::kSuccess) files.push_back(value.asChar());
        }
    }
    return files;
}

std::string lastSourceFile(const MArgList& args) {
    std::string last;
    for (unsigned i = 0; i < args.length(); ++i) {
        MStatus status;
        const MString argument = args.asString(i, &status);
        const Flag* flag = status == MS::kSuccess ? flagNamed(argument) : nullptr;
        if (!flag) break;
        if (flag->values == 1 && (argument == "-f" || argument == "-t")) {
            if (argument == "-f") {
                const MString value = args.asString(i + 1, &status);
                if (status == MS::kSuccess) last = value.asChar();
            } else {
                args.asInt(i + 1, &status);
                if (status == MS::kSuccess) last.clear();
            }
        }
        i += flag->values;
    }
    return last;
}

std::string whyNotReadable(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    if (S_ISSOCK(info.st_mode)) return std::strerror(ENXIO);
    if (S_ISREG(info.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        ::close(fd);
        return std::string();
    }
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return std::strerror(errno);
    return std::string();
}

}  // namespace verdixcli
