/*
 * Points descriptors 1 and 2 at temporary files while a callback runs, then restores them and
 * returns what the files collected.
 */
#include "support/Capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {
std::string slurp(FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}
}  // namespace

Captured capture(const std::function<void()>& body) {
    // Text still buffered from before the call would otherwise end up in the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    body();
    // Flush before the descriptors are restored, or buffered output would miss the files.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    Captured c{slurp(out), slurp(err)};
    std::fclose(out);
    std::fclose(err);
    return c;
}
