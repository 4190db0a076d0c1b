#pragma once
// One run of the host: loads the plug-in, runs the Verdix command or a
// script of commands, writes the exports, and unloads.
#include <maya/MArgList.h>
#include <verdixhost/Plugins.h>

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "Options.h"
#include "Script.h"
#include "output/OutputFile.h"

namespace verdixcli {

// Exit codes of the host.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitCommandFailed = 1,  // a command returned kFailure or was unknown
    kExitUsage = 2,          // bad host options
    kExitPlugin = 3,         // the plug-in could not be loaded or unloaded
    kExitExport = 4,         // an export file (or the journal) could not be written
};

class Session {
public:
    explicit Session(const Options& options);
    ~Session();
    ExitCode run();

private:
    bool load();
    bool unload();
    bool runVerdix(const std::vector<Word>& args);
    ExitCode runScript(std::istream& in);
    bool runLine(const std::string& line);
    bool exportScene(const std::vector<std::string>& files);
    void applyLimits();
    // Says on standard error why an L-system file the command read could
    // not be opened.
    void reportUnreadableFiles(const MArgList& args);
    // Writes the journal out; returns code, or kExitExport when that was
    // success and the journal could not be written.
    ExitCode finish(ExitCode code);

    Options options_;
    std::string pluginPath_;
    verdixhost::PluginModule module_;
    std::unique_ptr<OutputFile> journal_;
    bool exportFailed_ = false;
    bool pluginFailed_ = false;           // a script's loadPlugin or unloadPlugin failed
    bool scriptExported_ = false;         // a script has export lines of its own
    std::vector<std::size_t> runStarts_;  // the scene's first mesh of each Verdix command
    bool scriptRefused_ = false;          // a script passed its bounds (and said so)
};

}  // namespace verdixcli
