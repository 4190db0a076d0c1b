#pragma once
// The verdix host's exit codes and its own messages.
#include <string>

namespace verdixcli {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitCommandFailed = 1,  // a command returned kFailure or was unknown
    kExitUsage = 2,          // bad host options, refused before anything runs
    kExitPlugin = 3,         // the plug-in could not be loaded or unloaded
    kExitExport = 4,         // an export file (or the journal) could not be written
};

// The host's own message on standard error, "verdix: text", after what the
// plug-in has printed so far.
void hostMessage(const std::string& text);

}  // namespace verdixcli
