#pragma once
// Framed reports of problems, written to standard error. The system's own
// operations raise only warnings; the other three kinds complete the set and
// stop at a breakpoint when a debugger is attached (otherwise they return).
#include <string>

void report_AssertionFailed(bool condition, const char* message, const char* method, const char* file, int line);
void report_VerificationFailed(bool condition, const char* message, const char* method, const char* file, int line);
void report_Warning(const std::string& message, const char* method, const char* file, int line);
void report_Error(const std::string& message, const char* method, const char* file, int line);

// The warning every bad-input path raises: no caller passes a method name.
#define VERDIX_WARNING(message) report_Warning((message), "Not Available", __FILE__, __LINE__)
