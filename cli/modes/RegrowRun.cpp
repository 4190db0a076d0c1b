// A plant file grown again from its provenance: the steps planned from it
// (breeding/Regrow.h), with its L-system texts in scratch files.
#include <verdixhost/Scene.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "modes/Modes.h"
#include "output/Scratch.h"

namespace verdixcli {

Outcome runRegrow(const RegrowPlan& plan, const Options& o, Plugin& plugin) {
    // The options that shaped the files came from the provenance (before
    // the module was loaded); where they are written, from this command
    // line.
    Outcome outcome;
    const std::string scratch = scratchFolder("regrow");
    if (scratch.empty()) {
        hostMessage("cannot make a scratch folder to grow " + o.regrow + " in: " + std::strerror(errno));
        outcome.code = kExitCommandFailed;
        return outcome;
    }
    Grown& grown = outcome.grown;
    unsigned count = 0;
    using Kind = RecordedCommand::Kind;
    for (const RegrowStep& step : plan.steps) {
        if (step.kind == Kind::kNewScene) {
            grown.clearScene();
            grown.provenance.addLine("newScene");
            continue;
        }
        if (step.kind == Kind::kLoadPlugin || step.kind == Kind::kUnloadPlugin) {
            // The module of this command line, never one a file names.
            const bool load = step.kind == Kind::kLoadPlugin;
            grown.provenance.addLine(load ? "loadPlugin" : "unloadPlugin");
            if (!(load ? plugin.load() : plugin.unload())) {
                outcome.code = kExitPlugin;
                break;
            }
            continue;
        }
        std::string path;
        if (!step.files.empty() || step.frame) {
            path = scratch + "/source-" + std::to_string(++count) + ".lsys";
            std::ofstream(path, std::ios::binary) << step.lsystem;
        }
        std::vector<Word> words;
        for (size_t i = 0; i < step.arguments.size(); ++i) {
            const bool file = std::find(step.files.begin(), step.files.end(), i) != step.files.end();
            words.push_back(file ? Word{path, true} : Word{step.arguments[i], false});
        }
        std::vector<std::string> recorded = step.arguments;
        if (step.frame) {
            // A growth frame: from a fresh module and the host's random
            // numbers at their start, its L-system loaded last.
            if (!plugin.unload() || !plugin.load()) {
                outcome.code = kExitPlugin;
                break;
            }
            verdixhost::resetHostRandom();
            words.push_back({"-f", false});
            words.push_back({path, true});
            recorded.insert(recorded.end(),
                            {"--frame", std::to_string(step.frame) + "/" + std::to_string(plan.frames)});
            outcome.frames.push_back({words, step.seeded, step.seed});
        }
        if (step.seeded) plugin.seedNext(step.seed);
        const CommandResult result = plugin.run(words, grown, &recorded);
        outcome.lsystem = result.lsystem;
        if (!result.ok) {
            outcome.code = kExitCommandFailed;
            break;
        }
    }
    keepFramesForPicture(o, scratch, outcome);
    return outcome;
}

}  // namespace verdixcli
