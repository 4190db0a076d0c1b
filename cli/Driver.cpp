#include "Driver.h"

#include <fcntl.h>
#include <unistd.h>
#include <verdixhost/Scene.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

#include "OutputPlan.h"
#include "RecordedOptions.h"
#include "Script.h"
#include "breeding/Provenance.h"
#include "breeding/Regrow.h"
#include "export/Export.h"
#include "modes/Modes.h"
#include "output/OutputFile.h"
#include "run/Exports.h"
#include "run/Plugin.h"

namespace verdixcli {

namespace {

bool isRegularFile(const std::string& path) {
    std::error_code unused;
    return std::filesystem::is_regular_file(path, unused);
}

bool isDirectory(const std::string& path) {
    std::error_code unused;
    return std::filesystem::is_directory(path, unused);
}

// An output the user named: a device or FIFO of that name is written in
// place. The temporaries that runs which were killed left beside it, and
// beside the files written with it, are removed first.
void namedOutput(const std::string& path) {
    OutputFile::allowInPlace(path);
    for (const std::string& file : filesWrittenBy(path, true)) removeLeftovers(file);
}

// Reads the plant file of --regrow and takes its recorded options into o.
bool planFromPlantFile(Options& o, RegrowPlan& plan) {
    RecordedRun recorded;
    std::string error;
    if (!readProvenance(o.regrow, recorded, error)) {
        hostMessage(error);
        hostMessage("nothing was grown; no file written");
        return false;
    }
    if (!takeRecordedOptions(recorded.options, recorded.version, o, error) ||
        !planRegrow(recorded, o.maxMutations, plan, error)) {
        hostMessage(o.regrow + ": " + error);
        hostMessage("nothing was grown; no file written");
        return false;
    }
    if (plan.frames) o.growFrames = plan.frames;
    return true;
}

// A script in a regular file, read whole before its first line runs: one
// past its bounds runs nothing and writes nothing. True when it may run,
// with the files its export lines write added to files.
bool checkScriptFile(const std::string& path, const Options& o, std::vector<PlannedFile>& files) {
    std::ifstream file(path, std::ios::binary);
    ScriptReader reader(file);
    std::string line, error;
    ScriptReader::Result read;
    while ((read = reader.next(line, error)) == ScriptReader::Result::kLine) {
        if (isCommentOrBlank(line)) continue;
        const std::vector<Word> words = splitCommandLine(line);
        if (words.empty() || words[0].text != "export") continue;
        for (std::size_t w = 1; w < words.size(); ++w)
            addExportAndLevels(o, words[w].text, "export line " + std::to_string(reader.number()) + " of the script",
                               !o.noTextures, files);
    }
    if (read == ScriptReader::Result::kTooLong) {
        hostMessage(error + "; the script is refused, nothing run");
        return false;
    }
    if (read == ScriptReader::Result::kReadFailed || !file.is_open()) {
        hostMessage("cannot read the script " + path);
        return false;
    }
    return true;
}

// The journal of every command text the host receives (--journal): put in
// place when the run ends, or dropped when it writes nothing.
class Journal {
public:
    bool open(const std::string& path) {
        file_ = std::make_unique<OutputFile>(path);
        std::string error;
        if (!file_->open(error)) {
            file_.reset();
            hostMessage(error);
            return false;
        }
        verdixhost::scene().setJournal([this](std::string_view command) {
            file_->write(command.data(), command.size());
            file_->put('\n');
        });
        return true;
    }
    // Puts it in place (or drops it), and returns code, or kExitExport when
    // that was success and the journal could not be written.
    ExitCode close(ExitCode code, bool drop) {
        if (!file_) return code;
        verdixhost::scene().setJournal(nullptr);
        std::string error;
        if (drop) {
            file_->discard();
        } else if (!file_->commit(error)) {
            hostMessage(error);
            if (code == kExitSuccess) code = kExitExport;
        }
        file_.reset();
        return code;
    }

private:
    std::unique_ptr<OutputFile> file_;
};

// The mode the options ask for that ends in the run's own outputs.
Outcome runMode(const Options& o, const RegrowPlan& regrow, Plugin& plugin) {
    if (!o.regrow.empty()) return runRegrow(regrow, o, plugin);
    if (o.growFrames) return runGrowth(o, plugin);
    if (o.script.empty()) return runCommand(o, plugin);
    const bool fromInput = o.script == "-";
    // A directory would open as a stream that reads nothing.
    std::ifstream file;
    if (!fromInput && !isDirectory(o.script)) file.open(o.script, std::ios::binary);
    if (!fromInput && !file.is_open()) {
        hostMessage("cannot read the script " + o.script);
        Outcome outcome;
        outcome.code = kExitUsage;
        return outcome;
    }
    return runScript(fromInput ? std::cin : file, o, plugin);
}

}  // namespace

ExitCode drive(Options o) {
    std::string refusal;
    if (!checkRegrowOptions(o, refusal)) {
        hostMessage(refusal);
        return kExitUsage;
    }
    RegrowPlan regrow;
    if (!o.regrow.empty() && !planFromPlantFile(o, regrow)) return kExitUsage;
    if (!checkOutputs(o, refusal)) {
        hostMessage(refusal);
        return kExitUsage;
    }
    if (!o.studio.empty()) return runStudio(o);
    std::vector<PlannedFile> files = plannedFiles(o);
    if (!o.script.empty() && o.script != "-" && isRegularFile(o.script) && !checkScriptFile(o.script, o, files))
        return kExitUsage;
    if (!checkPlannedFiles(files, refusal)) {
        hostMessage(refusal);
        return kExitUsage;
    }

    for (const std::string& out : o.outputs) namedOutput(out);
    if (!o.preview.empty()) namedOutput(o.preview);
    if (!o.journal.empty()) namedOutput(o.journal);
    if (o.outputs.empty() && o.preview.empty()) removeLeftovers("plant.glb");

    if (o.quiet) {
        // The plug-in narrates on standard output; the host's own messages
        // go to standard error and stay.
        std::fflush(stdout);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            close(devnull);
        }
    }
    Journal journal;
    if (!o.journal.empty() && !journal.open(o.journal)) return kExitUsage;
    if (o.maxScenePoints) verdixhost::scene().setPointLimit(o.maxScenePoints);

    if (!o.mergeIndex.empty()) return journal.close(mergeIndexFiles(o), o.estimate);
    if (o.family && o.jobs > 1 && !o.only && !o.estimate) return journal.close(runFamilyInProcesses(o), false);
    // A mode that returns with the module loaded has it unloaded here, once
    // the journal is closed.
    Plugin plugin(o);

    if ((o.family || !o.saveLsystem.empty()) && o.regrow.empty()) {
        // A lineage header holds 32 bits of generation: none breeds past it.
        const Lineage source = sourceLineage(o, plugin);
        if (source.present && source.generation == UINT32_MAX) {
            hostMessage("the L-system is of generation " + std::to_string(source.generation) +
                        ", the last a lineage header holds: nothing is bred from it");
            return journal.close(kExitUsage, true);
        }
    }
    plugin.setReplaying(!o.regrow.empty());
    if (!plugin.load()) return journal.close(kExitPlugin, false);
    if (!o.saveLsystem.empty() && !o.seeded && o.regrow.empty()) {
        // A kept L-system grows the same plant again only after the same
        // seed: a run that keeps one is seeded.
        const Lineage source = sourceLineage(o, plugin);
        o.seeded = true;
        o.seed = source.present ? source.seed : 1;
        plugin.seedNext(o.seed);
    }
    if (o.family) return journal.close(o.estimate ? estimateFamily(o, plugin) : runFamily(o, plugin), o.estimate);

    // An estimate of a growth animation is its command's.
    Options asked = o;
    if (o.estimate) asked.growFrames = 0;
    Outcome outcome = runMode(asked, regrow, plugin);
    ExitCode code = outcome.code;
    if (outcome.refused) {
        // A script stopped at a line past its bounds: what ran before
        // writes nothing either.
        plugin.unload();
        hostMessage("no file written");
        return journal.close(code, true);
    }
    if (o.estimate) {
        // Predicted, nothing grown: nothing is written, the journal neither.
        plugin.unload();
        return journal.close(code, true);
    }
    if (!o.saveLsystem.empty() && code == kExitSuccess) {
        std::string error;
        if (!saveLineage(o.saveLsystem, outcome.lsystem, lineageOfRun(o, plugin), error)) {
            hostMessage(error);
            code = kExitExport;
        } else {
            hostMessage("wrote " + o.saveLsystem);
        }
    }
    // Unloading closes vertex.dat, so the file is complete before the
    // exports are written.
    if (!plugin.unload() && code == kExitSuccess) code = kExitPlugin;

    // A run that failed and grew nothing leaves the files it would write
    // as they were; so does one whose L-system file could not be read
    // (what grew is the fallback, not the plant asked for).
    if (code != kExitSuccess && outcome.unreadableSource) {
        hostMessage("an L-system file could not be read; no file written");
        return journal.close(code, false);
    }
    if (code != kExitSuccess && verdixhost::scene().meshes().empty()) {
        hostMessage("nothing was grown; no file written");
        return journal.close(code, false);
    }
    std::function<ExitCode()> picture;
    if (o.growFrames) picture = [&] { return drawGrowth(o, plugin, outcome); };
    code = writeOutputs(o, outcome.grown, plugin, outcome.wroteOwnFiles, code, picture);
    return journal.close(code, false);
}

}  // namespace verdixcli
