// Breeding: a family of siblings, each mutated its own way from the
// family's seed, in this process or in several (--only K in each), its
// index and contact sheets; a family only predicted; and the merge of a
// family's indexes grown in parts.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Scene.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "LsystemFiles.h"
#include "OutputPlan.h"
#include "Program.h"
#include "breeding/FamilyIndex.h"
#include "export/ExportGeometry.h"
#include "modes/Modes.h"
#include "output/OutputFile.h"
#include "preview/Preview.h"
#include "run/Exports.h"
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

// The Verdix command each sibling grows: the flags given, mutated 3 times
// unless -m says otherwise.
std::vector<std::string> siblingCommand(const Options& o) {
    std::vector<std::string> args = o.verdixArgs;
    bool mutates = false;
    for (const std::string& a : args) mutates = mutates || a == "-m";
    if (!mutates) args.insert(args.end(), {"-m", "3"});
    return args;
}

// The contact sheets (--sheet) of the siblings (their index entries).
ExitCode drawSheets(const Options& o, Plugin& plugin, const std::vector<SiblingEntry>& siblings) {
    const std::string base = familyBase(o);
    bool glb = o.outputs.empty();
    for (const std::string& out : o.outputs) glb = glb || extensionOf(out) == ".glb";
    std::vector<Word> words;
    for (const std::string& a : siblingCommand(o)) words.push_back({a, false});
    auto label = [&](const SiblingEntry& s) {
        return siblingBase("", s.sibling, o.family).substr(1) + "  " + s.mutation;
    };
    // Grows sibling s again from its seed.
    auto regrow = [&](const SiblingEntry& s) {
        Grown grown;
        grown.clearScene();
        plugin.seedNext(s.seed);
        return plugin.run(words, grown).ok;
    };
    ExitCode code = kExitSuccess;
    for (const std::string& sheet : o.sheets) {
        std::string error;
        bool ok = true;
        if (extensionOf(sheet) == ".html") {
            std::vector<HtmlTile> tiles;
            for (const SiblingEntry& s : siblings) {
                const std::string name = siblingBase(base, s.sibling, o.family);
                const std::string file = std::filesystem::path(name).filename().string();
                tiles.push_back(
                    {name + ".glb", label(s),
                     "verdix -f " + file + ".lsys --family " + std::to_string(o.family) + " -o " + file + "-next.glb"});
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
                                         error, o.sharedCaps, o.textures)) {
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

}  // namespace

Lineage sourceLineage(const Options& o, Plugin& plugin) {
    MArgList list;
    for (const std::string& a : o.verdixArgs) list.addArg(a.c_str(), false);
    Lineage found;
    for (const std::string& file : lsystemFilesOf(list)) {
        const Lineage l = plugin.lineageOf(file);
        if (l.present) found = l;
    }
    return found;
}

Lineage lineageOfRun(const Options& o, Plugin& plugin) {
    Lineage lineage;
    lineage.present = true;
    lineage.seed = o.seed;
    const Lineage source = sourceLineage(o, plugin);
    lineage.generation = source.present ? source.generation + 1 : 1;
    MArgList list;
    for (const std::string& a : o.verdixArgs) list.addArg(a.c_str(), false);
    const std::vector<std::string> files = lsystemFilesOf(list);
    if (!files.empty()) {
        lineage.parent = std::filesystem::path(files.back()).stem().string();
    } else {
        // The species the command grows: the last -t, or species 0.
        std::string species = "0";
        for (size_t i = 0; i + 1 < o.verdixArgs.size(); ++i)
            if (o.verdixArgs[i] == "-t") species = o.verdixArgs[i + 1];
        lineage.parent = "species " + species;
    }
    return lineage;
}

ExitCode runFamily(const Options& o, Plugin& plugin) {
    const std::string base = familyBase(o);
    std::vector<std::string> formats;
    for (const std::string& out : o.outputs) formats.push_back(extensionOf(out));
    if (formats.empty()) formats.push_back(".glb");
    const Lineage parent = sourceLineage(o, plugin);
    Lineage child = lineageOfRun(o, plugin);
    const uint64_t familySeed = o.seeded ? o.seed : parent.present ? parent.seed : 1;
    const std::vector<std::string> args = siblingCommand(o);
    std::vector<Word> words;
    for (const std::string& a : args) words.push_back({a, false});

    FamilyIndex index;
    index.head = {familySeed, o.family, child.parent, child.generation, args};
    ExitCode code = kExitSuccess;
    // The worst failure decides the exit: a write's over a command's.
    const auto failed = [&code](ExitCode kind) {
        if (code == kExitSuccess || kind == kExitExport) code = kind;
    };
    std::vector<unsigned> notGrown;
    const unsigned first = o.only ? o.only : 1, last = o.only ? o.only : o.family;
    for (unsigned k = first; k <= last; ++k) {
        // Each sibling alone in the scene, with a record of its own.
        Grown grown;
        grown.clearScene();
        const uint64_t seed = siblingSeedOf(familySeed, k);
        plugin.seedNext(seed);
        const CommandResult result = plugin.run(words, grown);
        if (!result.ok) {
            hostMessage("sibling " + std::to_string(k) + " could not be grown");
            notGrown.push_back(k);
            failed(result.exportLimit ? kExitExport : kExitCommandFailed);
            continue;
        }
        const std::string name = siblingBase(base, k, o.family);
        std::vector<std::string> files;
        for (const std::string& format : formats) files.push_back(name + format);
        if (!exportScene(files, o, grown, plugin)) failed(kExitExport);
        child.seed = seed;
        std::string error;
        if (saveLineage(name + ".lsys", result.lsystem, child, error)) {
            files.push_back(name + ".lsys");
        } else {
            hostMessage(error);
            failed(kExitExport);
        }
        for (std::string& f : files) f = std::filesystem::path(f).filename().string();
        index.siblings.push_back({k, seed, result.summary, files});
    }
    // The index and the sheets hold the siblings that grew; those that did
    // not are named.
    const std::string indexPath = o.only ? siblingBase(base, o.only, o.family) + ".json" : base + ".json";
    std::string error;
    if (!writeText(indexPath, familyIndexText(index), error)) {
        hostMessage(error);
        failed(kExitExport);
    } else {
        hostMessage("wrote " + indexPath);
    }
    if (!notGrown.empty() && !o.only) {
        std::string list;
        for (unsigned k : notGrown) list += (list.empty() ? "" : ", ") + std::to_string(k);
        hostMessage(std::to_string(notGrown.size()) + " of the " + std::to_string(o.family) +
                    " siblings could not be grown (" + list + "); the index and sheets hold the others");
    }
    if (!o.sheets.empty() && !index.siblings.empty()) {
        const ExitCode drawn = drawSheets(o, plugin, index.siblings);
        if (drawn != kExitSuccess) failed(drawn);
    }
    return code;
}

ExitCode estimateFamily(const Options& o, Plugin& plugin) {
    // Each sibling's prediction after its own mutations; nothing is written.
    const Lineage parent = sourceLineage(o, plugin);
    const uint64_t familySeed = o.seeded ? o.seed : parent.present ? parent.seed : 1;
    std::vector<Word> words;
    for (const std::string& a : siblingCommand(o)) words.push_back({a, false});
    ExitCode code = kExitSuccess;
    const unsigned first = o.only ? o.only : 1, last = o.only ? o.only : o.family;
    for (unsigned k = first; k <= last; ++k) {
        hostMessage("estimate of sibling " + std::to_string(k) + " of " + std::to_string(o.family) + ":");
        plugin.seedNext(siblingSeedOf(familySeed, k));
        Grown grown;
        if (!plugin.run(words, grown).ok && code == kExitSuccess) code = kExitCommandFailed;
    }
    plugin.unload();
    return code;
}

ExitCode runFamilyInProcesses(const Options& o, Plugin& plugin) {
    // Each sibling in a process of its own (--only K), jobs at a time; then
    // their indexes are merged into the family's.
    std::string program = thisProgram();
    if (program.empty()) {
        hostMessage("cannot find this program to start the siblings' processes");
        return kExitUsage;
    }
    char* self = program.data();
    const std::string base = familyBase(o);
    std::vector<std::string> common;
    for (size_t i = 0; i < o.argv.size(); ++i) {
        const std::string& a = o.argv[i];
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
    for (unsigned k = 1; k <= o.family; ++k) {
        while (running.size() >= o.jobs) reap();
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
    for (unsigned k = 1; k <= o.family; ++k) {
        const std::string part = siblingBase(base, k, o.family) + ".json";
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
        hostMessage(std::to_string(o.family - merged.siblings.size()) + " of the " + std::to_string(o.family) +
                    " siblings could not be grown (" + missing + "); the index and sheets hold the others");
        if (code == kExitSuccess) code = kExitCommandFailed;
    }
    if (!writeText(base + ".json", familyIndexText(merged), error)) {
        hostMessage(error);
        return kExitExport;
    }
    hostMessage("wrote " + base + ".json (" + std::to_string(merged.siblings.size()) + " siblings)");
    if (!o.sheets.empty()) {
        // The sheets need every sibling at hand: drawn here, grown again.
        if (!plugin.load()) return kExitPlugin;
        const ExitCode drawn = drawSheets(o, plugin, merged.siblings);
        if (drawn != kExitSuccess && (code == kExitSuccess || drawn == kExitExport)) code = drawn;
    }
    return code;
}

ExitCode mergeIndexFiles(const std::vector<std::string>& files) {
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

}  // namespace verdixcli
