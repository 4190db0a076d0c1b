/*
 * Each entry point passes its banner and arguments to one helper, which writes a framed report to
 * standard error row by row. Assertion and verification do nothing when their condition holds;
 * warning and error report unconditionally. All but the warning then look for a tracer and raise
 * SIGTRAP if there is one, otherwise they return. No state is kept between reports.
 */
#include "util/Report.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

const char* const kAssertionBanner = "** Assertion failed ***********************************************************";
const char* const kVerificationBanner =
    "** Verification failed ********************************************************";
const char* const kWarningBanner = "** Warning ********************************************************************";
const char* const kErrorBanner = "** Error **********************************************************************";
const char* const kClosingRow = "*******************************************************************************";

// Flushes each row, so that the report is out before a trap stops the process.
void writeLine(const char* first, const char* second = "") {
    std::fputs(first, stderr);
    std::fputs(second, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void writeReport(const char* banner, const char* message, const char* method, const char* file, int line) {
    // The longest int, -2147483648, takes 11 characters and the terminator.
    char number[16];
    std::snprintf(number, sizeof number, "%d", line);
    writeLine("");
    writeLine(banner);
    writeLine(message);
    writeLine("Method:  ", method);
    writeLine("File:  ", file);
    writeLine("Line:  ", number);
    writeLine(kClosingRow);
    writeLine("");
}

// True when a tracer (a debugger) is attached to this process.
bool debuggerAttached() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    // Without a readable /proc the answer is no, and reports just return.
    if (!status) return false;
    char row[256];
    bool attached = false;
    while (std::fgets(row, sizeof row, status)) {
        if (std::strncmp(row, "TracerPid:", 10) == 0) {
            // strtol skips the blank after the colon; the value is 0 when nothing traces the
            // process.
            attached = std::strtol(row + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return attached;
}

void trapIfDebugged() {
    // Unhandled, SIGTRAP ends a process, so it is raised only with a tracer to take it.
    if (debuggerAttached()) std::raise(SIGTRAP);
}

}  // namespace

void report_AssertionFailed(bool condition, const char* message, const char* method, const char* file, int line) {
    if (condition) return;
    writeReport(kAssertionBanner, message, method, file, line);
    trapIfDebugged();
}

void report_VerificationFailed(bool condition, const char* message, const char* method, const char* file, int line) {
    if (condition) return;
    writeReport(kVerificationBanner, message, method, file, line);
    trapIfDebugged();
}

void report_Warning(const std::string& message, const char* method, const char* file, int line) {
    writeReport(kWarningBanner, message.c_str(), method, file, line);
}

void report_Error(const std::string& message, const char* method, const char* file, int line) {
    writeReport(kErrorBanner, message.c_str(), method, file, line);
    trapIfDebugged();
}
