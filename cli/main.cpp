// verdix: a host for the Verdix plug-in on the command line.
#include <cstdio>

#include "Driver.h"
#include "Options.h"

// Turns the arguments into one Options value, answers help and version itself, and hands any other
// run to drive, whose result becomes the exit code.
int main(int argc, char** argv) {
    verdixcli::Options options;
    std::string error;
    if (!verdixcli::parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "verdix: %s\n", error.c_str());
        return verdixcli::kExitUsage;
    }
    // Tested before version: with both set, only the usage is printed.
    if (options.help) {
        std::fputs(verdixcli::usage(), stdout);
        return verdixcli::kExitSuccess;
    }
    if (options.version) {
        std::printf("verdix 1.0 (plug-in API 450)\n");
        return verdixcli::kExitSuccess;
    }
    return verdixcli::drive(options);
}
