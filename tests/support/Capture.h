#pragma once
// Captures what a piece of code writes to standard output and standard
// error (through the C library or the file descriptors).
#include <functional>
#include <string>

struct Captured {
    std::string out;
    std::string err;
};

Captured capture(const std::function<void()>& body);
