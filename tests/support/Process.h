#pragma once
// Runs the verdix host as a process, in a directory of the test's own.
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The directory holding the built verdix and Verdix.so.
std::string binaryDir();
// The source tree (for fixtures).
std::string sourceDir();

// A fresh empty directory under the current one, named after the running
// test.
std::string scratchDir();

// Runs verdix with args in dir; stdin is the given text.
ProcessResult runVerdix(const std::vector<std::string>& args, const std::string& dir,
                        const std::string& input = std::string());

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
