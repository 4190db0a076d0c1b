// One Verdix command, the flags of the command line.
#include "modes/Modes.h"

namespace verdixcli {

Outcome runCommand(const Options& o, Plugin& plugin) {
    Outcome outcome;
    std::vector<Word> args;
    for (const std::string& a : o.verdixArgs) args.push_back({a, false});
    const CommandResult result = plugin.run(args, outcome.grown);
    outcome.lsystem = result.lsystem;
    outcome.unreadableSource = result.unreadableSource;
    if (!result.ok) outcome.code = result.exportLimit ? kExitExport : kExitCommandFailed;
    return outcome;
}

}  // namespace verdixcli
