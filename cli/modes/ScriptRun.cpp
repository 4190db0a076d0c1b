// A script: its lines as they come, each a command of the host's.
#include <verdixhost/Scene.h>

#include "modes/Modes.h"
#include "output/OutputFile.h"
#include "run/Exports.h"

namespace verdixcli {

namespace {

// How a line ended, beside its success.
struct Line {
    bool ok = true;
    bool pluginFailed = false;  // loadPlugin or unloadPlugin: the plug-in's exit code
    bool exportFailed = false;  // an export line or a .glb's limit: the exports'
};

// Runs one line and adds what it grew to the outcome that all lines share, so an export sees the
// plants of the Verdix lines before it, back to the last newScene.
Line runLine(const std::string& raw, const Options& o, Plugin& plugin, Outcome& outcome) {
    Line result;
    std::string line = raw;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    // Blanks at the end went first, so "newScene;  " is cut to "newScene;" and then to "newScene";
    // only one semicolon is taken.
    if (!line.empty() && line.back() == ';') line.pop_back();
    std::vector<Word> words = splitCommandLine(line);
    // A line with no words, such as a lone ";", counts as success and records nothing.
    if (words.empty()) return result;
    const std::string command = words[0].text;
    words.erase(words.begin());
    Grown& grown = outcome.grown;
    if (command == "Verdix") {
        const CommandResult r = plugin.run(words, grown);
        outcome.lsystem = r.lsystem;
        // Once set this stays set, whatever later lines do, while the L-system above is replaced
        // by each Verdix line.
        outcome.unreadableSource = outcome.unreadableSource || r.unreadableSource;
        result.ok = r.ok;
        result.exportFailed = r.exportLimit;
        return result;
    }
    if (command == "loadPlugin") {
        if (!words.empty()) plugin.choose(words[0].text);
        // Recorded before the load is tried, so the provenance holds the line even when loading
        // fails.
        grown.provenance.addLine(line);
        result.pluginFailed = !plugin.load();
        result.ok = !result.pluginFailed;
        return result;
    }
    if (command == "unloadPlugin") {
        grown.provenance.addLine(line);
        result.pluginFailed = !plugin.unload();
        result.ok = !result.pluginFailed;
        return result;
    }
    if (command == "newScene") {
        // The next plants stand alone: the meshes go, the palette stays.
        grown.clearScene();
        grown.provenance.addLine(line);
        return result;
    }
    if (command == "export") {
        // Set before the line is checked, so an export that fails or is only estimated also counts
        // as the script's own output.
        outcome.wroteOwnFiles = true;
        if (words.empty()) {
            verdixhost::displayError("export needs a file name");
            result.ok = false;
            return result;
        }
        if (o.estimate) {
            // What was only predicted has nothing to write.
            hostMessage("estimate: " + line.substr(line.find("export")) + " is not written");
            return result;
        }
        std::vector<std::string> files;
        for (const Word& w : words) {
            // Must come before exportScene: OutputFile refuses a FIFO or character device whose
            // name was not registered here.
            OutputFile::allowInPlace(w.text);
            files.push_back(w.text);
        }
        result.ok = exportScene(files, o, grown, plugin);
        result.exportFailed = !result.ok;
        return result;
    }
    verdixhost::displayError("Cannot find procedure \"" + command + "\".");
    result.ok = false;
    return result;
}

}  // namespace

Outcome runScript(std::istream& in, const Options& o, Plugin& plugin) {
    Outcome outcome;
    ScriptReader reader(in);
    std::string line, error;
    for (;;) {
        switch (reader.next(line, error)) {
            case ScriptReader::Result::kEnd:
                return outcome;
            case ScriptReader::Result::kReadFailed:
                outcome.code = kExitUsage;
                hostMessage("cannot read the script " +
                            (o.script == "-" ? std::string("from standard input") : o.script));
                return outcome;
            case ScriptReader::Result::kTooLong:
                hostMessage(error + "; the script is refused");
                outcome.refused = true;
                outcome.code = kExitUsage;
                return outcome;
            case ScriptReader::Result::kLine:
                // Leaves only the switch; the line is then run below.
                break;
        }
        if (isCommentOrBlank(line)) continue;
        const std::string command = line.substr(line.find_first_not_of(" \t\r"));
        const Line ran = runLine(command, o, plugin, outcome);
        if (!ran.ok) {
            // Shows the line with its semicolon, since runLine trims a copy of its own.
            hostMessage("script stopped at line " + std::to_string(reader.number()) + ": " + command);
            // The export flag is looked at first: a Verdix line that fails on a .glb's limit ends
            // with kExitExport, a failed loadPlugin with kExitPlugin, an unknown command with
            // kExitCommandFailed.
            outcome.code = ran.exportFailed ? kExitExport : ran.pluginFailed ? kExitPlugin : kExitCommandFailed;
            return outcome;
        }
    }
}

}  // namespace verdixcli
