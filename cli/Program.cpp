/*
 * Finds the running executable through Linux's /proc/self/exe link and cuts its folder from that
 * path.
 */
#include "Program.h"

#include <unistd.h>

#include <vector>

namespace verdixcli {

std::string thisProgram() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    // readlink writes no terminating zero, so n sets the length.
    return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string thisProgramsFolder() {
    const std::string path = thisProgram();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace verdixcli
