#pragma once
// Runs the verdix host as a process, in a directory of the test's own.
#include <functional>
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

// The same with the process's own files (.stdin, .stdout, .stderr) kept
// in filesDir, and beforeExec run in the child once it stands in dir (a
// false result ends the child with status 127).
ProcessResult runVerdix(const std::vector<std::string>& args, const std::string& dir, const std::string& input,
                        const std::string& filesDir, const std::function<bool()>& beforeExec);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
