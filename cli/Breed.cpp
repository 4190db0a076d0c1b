// The session's breeding runs: a family of siblings (in this process, or in
// several), growing again what a file's provenance records, and merging the
// indexes of a family grown in parts.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Scene.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "LsystemFiles.h"
#include "OutputPlan.h"
#include "Program.h"
#include "RecordedOptions.h"
#include "Session.h"
#include "export/Export.h"
#include "export/ExportGeometry.h"
#include "output/OutputFile.h"
#include "output/Scratch.h"
#include "preview/Preview.h"
#include "preview/PreviewGif.h"
#include "sheet/Sheet.h"

extern char** environ;

namespace verdixcli {

namespace {

// Writes text to path whole, or not at all.
bool writeText(const std::string& path, const std::string& text, std::string& error) {
    OutputFile out(path);
    if (!out.open(error)) return false;
    out.write(text);
    return out.commit(error);
}

// The bounds of the scene's exported points, false when it has none.
bool sceneBounds(float min[3], float max[3]) { return ExportScene(verdixhost::scene()).bounds(min, max); }

}  // namespace

Lineage Session::sourceLineage() {
    MArgList list;
    for (const std::string& a : options_.verdixArgs) list.addArg(a.c_str(), false);
    Lineage found;
    for (const std::string& file : lsystemFilesOf(list)) {
        const Lineage l = lineageOf(file);
        if (l.present) found = l;
    }
    return found;
}

Lineage Session::lineageOfRun() {
    Lineage lineage;
    lineage.present = true;
    lineage.seed = options_.seed;
    const Lineage source = sourceLineage();
    lineage.generation = source.present ? source.generation + 1 : 1;
    MArgList list;
    for (const std::string& a : options_.verdixArgs) list.addArg(a.c_str(), false);
    const std::vector<std::string> files = lsystemFilesOf(list);
    if (!files.empty()) {
        lineage.parent = std::filesystem::path(files.back()).stem().string();
    } else {
        // The species the command grows: the last -t, or species 0.
        std::string species = "0";
        for (size_t i = 0; i + 1 < options_.verdixArgs.size(); ++i)
            if (options_.verdixArgs[i] == "-t") species = options_.verdixArgs[i + 1];
        lineage.parent = "species " + species;
    }
    return lineage;
}

ExitCode Session::runFamily() {
    const std::string base = familyBase(options_);
    std::vector<std::string> formats;
    for (const std::string& out : options_.outputs) formats.push_back(extensionOf(out));
    if (formats.empty()) formats.push_back(".glb");
    const Lineage parent = sourceLineage();
    Lineage child = lineageOfRun();
    const uint64_t familySeed = options_.seeded ? options_.seed : parent.present ? parent.seed : 1;
    const std::vector<std::string> args = siblingCommand();
    std::vector<Word> words;
    for (const std::string& a : args) words.push_back({a, false});

    FamilyIndex index;
    index.head = {familySeed, options_.family, child.parent, child.generation, args};
    ExitCode code = kExitSuccess;
    // The worst failure decides the exit: a write's over a command's.
    const auto failed = [&code](ExitCode kind) {
        if (code == kExitSuccess || kind == kExitExport) code = kind;
    };
    std::vector<unsigned> notGrown;
    const unsigned first = options_.only ? options_.only : 1, last = options_.only ? options_.only : options_.family;
    for (unsigned k = first; k <= last; ++k) {
        verdixhost::scene().clearMeshes();
        runStarts_.clear();
        provenance_ = Provenance();
        const uint64_t seed = siblingSeedOf(familySeed, k);
        seedNextCommand(seed);
        if (!runVerdix(words)) {
            hostMessage("sibling " + std::to_string(k) + " could not be grown");
            notGrown.push_back(k);
            failed(exportFailed_ ? kExitExport : kExitCommandFailed);
            exportFailed_ = false;
            continue;
        }
        const std::string name = siblingBase(base, k, options_.family);
        std::vector<std::string> files;
        for (const std::string& format : formats) files.push_back(name + format);
        if (!exportScene(files)) failed(kExitExport);
        child.seed = seed;
        std::string error;
        if (saveLineage(name + ".lsys", lastLSystem_, child, error)) {
            files.push_back(name + ".lsys");
        } else {
            hostMessage(error);
            failed(kExitExport);
        }
        for (std::string& f : files) f = std::filesystem::path(f).filename().string();
        index.siblings.push_back({k, seed, lastSummary_, files});
    }
    // The index and the sheets hold the siblings that grew; those that did
    // not are named.
    const std::string indexPath =
        options_.only ? siblingBase(base, options_.only, options_.family) + ".json" : base + ".json";
    std::string error;
    if (!writeText(indexPath, familyIndexText(index), error)) {
        hostMessage(error);
        failed(kExitExport);
    } else {
        hostMessage("wrote " + indexPath);
    }
    if (!notGrown.empty() && !options_.only) {
        std::string list;
        for (unsigned k : notGrown) list += (list.empty() ? "" : ", ") + std::to_string(k);
        hostMessage(std::to_string(notGrown.size()) + " of the " + std::to_string(options_.family) +
                    " siblings could not be grown (" + list + "); the index and sheets hold the others");
    }
    if (!options_.sheets.empty() && !index.siblings.empty()) {
        const ExitCode drawn = drawSheets(index.siblings);
        if (drawn != kExitSuccess) failed(drawn);
    }
    return code;
}

ExitCode Session::estimateFamily() {
    // Each sibling's prediction after its own mutations; nothing is written.
    const Lineage parent = sourceLineage();
    const uint64_t familySeed = options_.seeded ? options_.seed : parent.present ? parent.seed : 1;
    std::vector<Word> words;
    for (const std::string& a : siblingCommand()) words.push_back({a, false});
    ExitCode code = kExitSuccess;
    const unsigned first = options_.only ? options_.only : 1, last = options_.only ? options_.only : options_.family;
    for (unsigned k = first; k <= last; ++k) {
        hostMessage("estimate of sibling " + std::to_string(k) + " of " + std::to_string(options_.family) + ":");
        seedNextCommand(siblingSeedOf(familySeed, k));
        if (!runVerdix(words) && code == kExitSuccess) code = kExitCommandFailed;
    }
    unload();
    return code;
}

std::vector<std::string> Session::siblingCommand() const {
    // The flags given, mutated 3 times unless -m says otherwise.
    std::vector<std::string> args = options_.verdixArgs;
    bool mutates = false;
    for (const std::string& a : args) mutates = mutates || a == "-m";
    if (!mutates) args.insert(args.end(), {"-m", "3"});
    return args;
}

ExitCode Session::drawSheets(const std::vector<SiblingEntry>& siblings) {
    const std::string base = familyBase(options_);
    bool glb = options_.outputs.empty();
    for (const std::string& out : options_.outputs) glb = glb || extensionOf(out) == ".glb";
    std::vector<Word> words;
    for (const std::string& a : siblingCommand()) words.push_back({a, false});
    auto label = [&](const SiblingEntry& s) {
        return siblingBase("", s.sibling, options_.family).substr(1) + "  " + s.mutation;
    };
    // Grows sibling s again from its seed.
    auto regrow = [&](const SiblingEntry& s) {
        verdixhost::scene().clearMeshes();
        runStarts_.clear();
        seedNextCommand(s.seed);
        return runVerdix(words);
    };
    ExitCode code = kExitSuccess;
    for (const std::string& sheet : options_.sheets) {
        std::string error;
        bool ok = true;
        if (extensionOf(sheet) == ".html") {
            std::vector<HtmlTile> tiles;
            for (const SiblingEntry& s : siblings) {
                const std::string name = siblingBase(base, s.sibling, options_.family);
                const std::string file = std::filesystem::path(name).filename().string();
                tiles.push_back({name + ".glb", label(s),
                                 "verdix -f " + file + ".lsys --family " + std::to_string(options_.family) + " -o " +
                                     file + "-next.glb"});
            }
            if (!glb) {
                ok = false;
                error = "cannot write " + sheet + ": the page shows the siblings' .glb files; write them with -o " +
                        base + ".glb";
            } else {
                ok = writeSheetHtml(tiles, sheet, error);
            }
        } else {
            // One frame for every tile, the box that holds every sibling: the
            // siblings are grown again from their seeds, to measure and to draw.
            float frameMin[3] = {INFINITY, INFINITY, INFINITY}, frameMax[3] = {-INFINITY, -INFINITY, -INFINITY};
            for (const SiblingEntry& s : siblings) {
                float min[3], max[3];
                if (!regrow(s) || !sceneBounds(min, max)) continue;
                for (int a = 0; a < 3; ++a) {
                    frameMin[a] = std::min(frameMin[a], min[a]);
                    frameMax[a] = std::max(frameMax[a], max[a]);
                }
            }
            std::vector<SheetTile> tiles;
            for (const SiblingEntry& s : siblings) {
                SheetTile tile;
                tile.width = tile.height = 320;
                tile.label = label(s);
                regrow(s);
                if (!renderPreviewPixels(verdixhost::scene(), tile.width, tile.height, frameMin, frameMax, tile.rgb,
                                         error, options_.sharedCaps)) {
                    ok = false;
                    break;
                }
                tiles.push_back(std::move(tile));
            }
            ok = ok && writeSheetPng(tiles, sheet, error);
        }
        if (ok) {
            hostMessage("wrote " + sheet);
        } else {
            hostMessage(error);
            code = kExitExport;
        }
    }
    return code;
}

ExitCode Session::runFamilyInProcesses() {
    // Each sibling in a process of its own (--only K), jobs at a time; then
    // their indexes are merged into the family's.
    std::string program = thisProgram();
    if (program.empty()) {
        hostMessage("cannot find this program to start the siblings' processes");
        return kExitUsage;
    }
    char* self = program.data();
    const std::string base = familyBase(options_);
    std::vector<std::string> common;
    for (size_t i = 0; i < options_.argv.size(); ++i) {
        const std::string& a = options_.argv[i];
        if (a == "--jobs" || a == "--sheet") {
            ++i;
            continue;
        }
        if (a.rfind("--jobs=", 0) == 0 || a.rfind("--sheet=", 0) == 0) continue;
        common.push_back(a);
    }
    ExitCode code = kExitSuccess;
    std::vector<pid_t> running;
    auto reap = [&]() {
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        if (done <= 0) return;
        running.erase(std::remove(running.begin(), running.end(), done), running.end());
        const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : kExitCommandFailed;
        if (exit != 0 && code == kExitSuccess) code = static_cast<ExitCode>(exit);
    };
    for (unsigned k = 1; k <= options_.family; ++k) {
        while (running.size() >= options_.jobs) reap();
        // --only goes before any lone "--", after which all is Verdix's.
        std::vector<std::string> args = {self, "--only", std::to_string(k)};
        args.insert(args.end(), common.begin(), common.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        std::fflush(stdout);
        if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) {
            hostMessage("cannot start the process of sibling " + std::to_string(k));
            code = kExitCommandFailed;
            break;
        }
        running.push_back(pid);
    }
    while (!running.empty()) reap();
    // The parts of the siblings that grew make the family's index (and its
    // sheets); a sibling whose process failed is named, and no part is left.
    std::vector<FamilyIndex> parts;
    for (unsigned k = 1; k <= options_.family; ++k) {
        const std::string part = siblingBase(base, k, options_.family) + ".json";
        FamilyIndex index;
        std::string error;
        if (readFamilyIndex(part, index, error)) parts.push_back(std::move(index));
        std::remove(part.c_str());
    }
    FamilyIndex merged;
    std::string error;
    if (parts.empty()) return code == kExitSuccess ? kExitCommandFailed : code;
    if (!mergeFamilyIndexes(parts, merged, error)) {
        hostMessage(error);
        return kExitUsage;
    }
    const std::string missing = missingSiblings(merged);
    if (!missing.empty()) {
        hostMessage(std::to_string(options_.family - merged.siblings.size()) + " of the " +
                    std::to_string(options_.family) + " siblings could not be grown (" + missing +
                    "); the index and sheets hold the others");
        if (code == kExitSuccess) code = kExitCommandFailed;
    }
    if (!writeText(base + ".json", familyIndexText(merged), error)) {
        hostMessage(error);
        return kExitExport;
    }
    hostMessage("wrote " + base + ".json (" + std::to_string(merged.siblings.size()) + " siblings)");
    if (!options_.sheets.empty()) {
        // The sheets need every sibling at hand: drawn here, grown again.
        if (!load()) return kExitPlugin;
        const ExitCode drawn = drawSheets(merged.siblings);
        if (drawn != kExitSuccess && (code == kExitSuccess || drawn == kExitExport)) code = drawn;
    }
    return code;
}

ExitCode Session::mergeIndexFiles(const std::vector<std::string>& files) {
    std::vector<FamilyIndex> parts;
    std::string error;
    for (size_t i = 1; i < files.size(); ++i) {
        parts.emplace_back();
        if (!readFamilyIndex(files[i], parts.back(), error)) {
            hostMessage(error);
            return kExitUsage;
        }
    }
    FamilyIndex merged;
    if (!mergeFamilyIndexes(parts, merged, error)) {
        hostMessage(error);
        return kExitUsage;
    }
    if (!writeText(files[0], familyIndexText(merged), error)) {
        hostMessage(error);
        return kExitExport;
    }
    hostMessage("wrote " + files[0] + " (" + std::to_string(merged.siblings.size()) + " siblings)");
    const std::string missing = missingSiblings(merged);
    if (!missing.empty()) hostMessage("the family's siblings " + missing + " are in none of the indexes");
    return kExitSuccess;
}

bool Session::planFromPlantFile(RegrowPlan& plan) {
    RecordedRun recorded;
    std::string error;
    if (!readProvenance(options_.regrow, recorded, error)) {
        hostMessage(error);
        hostMessage("nothing was grown; no file written");
        return false;
    }
    if (!takeRecordedOptions(recorded.options, options_, error) ||
        !planRegrow(recorded, options_.maxMutations, plan, error)) {
        hostMessage(options_.regrow + ": " + error);
        hostMessage("nothing was grown; no file written");
        return false;
    }
    if (plan.frames) options_.growFrames = plan.frames;
    return true;
}

ExitCode Session::runRegrow(const RegrowPlan& plan) {
    // The options that shaped the files came from the provenance (before
    // the module was loaded); where they are written, from this command
    // line. L-system files are grown from the texts the provenance kept.
    const std::string temporary = scratchFolder("regrow");
    if (temporary.empty()) {
        hostMessage("cannot make a scratch folder to grow " + options_.regrow + " in: " + std::strerror(errno));
        return kExitCommandFailed;
    }
    seedPending_ = false;
    ExitCode code = kExitSuccess;
    unsigned count = 0;
    using Kind = RecordedCommand::Kind;
    for (const RegrowStep& step : plan.steps) {
        if (step.kind == Kind::kNewScene) {
            verdixhost::scene().clearMeshes();
            runStarts_.clear();
            provenance_.addLine("newScene");
            continue;
        }
        if (step.kind == Kind::kLoadPlugin || step.kind == Kind::kUnloadPlugin) {
            // The module of this command line, never one a file names.
            const bool ok = step.kind == Kind::kLoadPlugin ? load() : unload();
            provenance_.addLine(step.kind == Kind::kLoadPlugin ? "loadPlugin" : "unloadPlugin");
            if (!ok) {
                code = kExitPlugin;
                break;
            }
            continue;
        }
        std::string path;
        if (!step.files.empty() || step.frame) {
            path = temporary + "/source-" + std::to_string(++count) + ".lsys";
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
            if (!unload() || !load()) {
                code = kExitPlugin;
                break;
            }
            verdixhost::resetHostRandom();
            words.push_back({"-f", false});
            words.push_back({path, true});
            recorded.insert(recorded.end(),
                            {"--frame", std::to_string(step.frame) + "/" + std::to_string(plan.frames)});
            growthFiles_.push_back(path);
        }
        if (step.seeded) seedNextCommand(step.seed);
        if (!runVerdix(words, &recorded)) {
            code = kExitCommandFailed;
            break;
        }
    }
    // A growth's picture grows its frames again from their files.
    if (code != kExitSuccess || !plan.frames || options_.preview.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temporary, ec);
        growthFiles_.clear();
    }
    return code;
}

ExitCode Session::runGrowth() {
    // The L-system as the command reads it, from a first growth.
    std::vector<Word> words;
    for (const std::string& a : options_.verdixArgs) words.push_back({a, false});
    if (!runVerdix(words)) return kExitCommandFailed;
    const std::string source = hooksFound_ ? hooks_.lastLSystemAsRead() : "";
    // Its recursion line: the first line that is not a comment.
    size_t line = 0;
    for (;;) {
        const size_t end = source.find('\n', line);
        const size_t first = source.find_first_not_of(" \t", line);
        if (first == std::string::npos || end == std::string::npos) {
            hostMessage("the plug-in kept no L-system to grow in frames");
            return kExitCommandFailed;
        }
        if (source[first] != '#' && first < end) break;
        line = end + 1;
    }
    const size_t lineEnd = source.find('\n', line);
    float recursion = 0;
    if (std::sscanf(source.c_str() + line, "%f", &recursion) != 1 || !(recursion >= 0)) {
        hostMessage("the L-system's recursion does not read as a number");
        return kExitCommandFailed;
    }
    verdixhost::scene().clearMeshes();
    runStarts_.clear();
    provenance_ = Provenance();
    const std::filesystem::path temporary = scratchFolder("growth");
    std::error_code ec;
    if (temporary.empty()) {
        hostMessage(std::string("cannot make a scratch folder for the growth's frames: ") + std::strerror(errno));
        return kExitCommandFailed;
    }
    ExitCode code = kExitSuccess;
    const unsigned frames = options_.growFrames;
    for (unsigned f = 0; f < frames; ++f) {
        // Each frame from a fresh module and the host's random numbers at
        // their start, as a run of its own: the last frame is the plain run.
        if (!unload() || !load()) {
            code = kExitPlugin;
            break;
        }
        verdixhost::resetHostRandom();
        std::string text = source;
        if (f + 1 < frames) {
            char depth[32];
            std::snprintf(depth, sizeof depth, "%.6f", static_cast<double>(recursion) * f / (frames - 1));
            text = source.substr(0, line) + depth + source.substr(lineEnd);
        }
        const std::string path = (temporary / ("frame-" + std::to_string(f) + ".lsys")).string();
        std::ofstream(path, std::ios::binary) << text;
        // The frame's L-system loaded last replaces what the flags loaded.
        std::vector<Word> frame = words;
        frame.push_back({"-f", false});
        frame.push_back({path, true});
        std::vector<std::string> recorded = options_.verdixArgs;
        recorded.insert(recorded.end(), {"--frame", std::to_string(f + 1) + "/" + std::to_string(frames)});
        if (!runVerdix(frame, &recorded)) {
            code = kExitCommandFailed;
            break;
        }
        growthFiles_.push_back(path);
    }
    if (code != kExitSuccess || options_.preview.empty()) {
        std::filesystem::remove_all(temporary, ec);
        growthFiles_.clear();
    }
    return code;
}

ExitCode Session::drawGrowth() {
    std::vector<Word> words;
    for (const std::string& a : options_.verdixArgs) words.push_back({a, false});
    const std::vector<std::string> files = growthFiles_;
    auto grow = [&](const std::string& file) {
        if (!unload() || !load()) return false;
        verdixhost::resetHostRandom();
        verdixhost::scene().clearMeshes();
        runStarts_.clear();
        std::vector<Word> frame = words;
        frame.push_back({"-f", false});
        frame.push_back({file, true});
        return runVerdix(frame);
    };
    ExitCode code = kExitSuccess;
    std::string error;
    const unsigned width = options_.previewWidth, height = options_.previewHeight;
    if (files.empty()) {
        error = "cannot write " + options_.preview + ": no frame grew";
    } else if (extensionOf(options_.preview) == ".png") {
        // The picture of the plant as it ends.
        PreviewSettings preview{width, height, options_.sharedCaps};
        if (grow(files.back()) && renderPreview(verdixhost::scene(), options_.preview, preview, error)) error.clear();
    } else {
        // Every frame in the box of the last, the largest, so the plant
        // grows in the picture.
        float min[3], max[3];
        if (grow(files.back()) && sceneBounds(min, max)) {
            std::vector<std::vector<unsigned char>> frames;
            for (const std::string& file : files) {
                frames.emplace_back();
                if (!grow(file) || !renderPreviewPixels(verdixhost::scene(), width, height, min, max, frames.back(),
                                                        error, options_.sharedCaps)) {
                    if (error.empty()) error = "a frame did not grow";
                    error = "cannot write " + options_.preview + ": " + error;
                    break;
                }
            }
            if (frames.size() == files.size() && error.empty() &&
                writeGif(frames, width, height, options_.fps, options_.preview, error))
                error.clear();
        } else {
            error = "cannot write " + options_.preview + ": the plant's last frame has nothing to draw";
        }
    }
    if (!error.empty()) {
        hostMessage(error);
        code = kExitExport;
    } else {
        hostMessage("wrote " + options_.preview);
    }
    std::error_code ec;
    if (!files.empty()) std::filesystem::remove_all(std::filesystem::path(files.front()).parent_path(), ec);
    growthFiles_.clear();
    return code;
}

}  // namespace verdixcli
