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
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "LsystemFiles.h"
#include "OutputPlan.h"
#include "Program.h"
#include "breeding/FamilyIndex.h"
#include "modes/FamilySheets.h"
#include "modes/Modes.h"
#include "output/OutputFile.h"
#include "output/Scratch.h"
#include "run/Exports.h"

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

// The Verdix command each sibling grows: the flags given, mutated 3 times
// unless -m says otherwise.
std::vector<std::string> siblingCommand(const Options& o) {
    std::vector<std::string> args = o.verdixArgs;
    bool mutates = false;
    for (const std::string& a : args) mutates = mutates || a == "-m";
    if (!mutates) args.insert(args.end(), {"-m", "3"});
    return args;
}

// The folder of a family's files.
std::string folderOf(const std::string& base) { return std::filesystem::path(base).parent_path().string(); }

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
    const SiblingsOfRun run = siblingsOfRun(o);
    for (unsigned k = run.first; k <= run.last; k += run.step) {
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
        std::vector<std::string> exports, files;
        for (const std::string& format : formats) exports.push_back(name + format);
        // One model for the files and the bounds the index records; the
        // index lists the files that were written.
        std::unique_ptr<ExportModel> model;
        try {
            model = std::make_unique<ExportModel>(verdixhost::scene(), exportSettings(o, grown));
        } catch (const std::bad_alloc&) {
            // Each file then says so.
        }
        if (!exportScene(exports, o, grown, plugin, model.get(), &files)) failed(kExitExport);
        SiblingEntry entry;
        if (model) {
            ExportResult shape;
            model->fill(shape, false);
            entry.bounded = shape.plants > 0;
            for (int a = 0; a < 3; ++a) {
                entry.bounded = entry.bounded && std::isfinite(shape.min[a]) && std::isfinite(shape.max[a]);
                entry.min[a] = shape.min[a];
                entry.max[a] = shape.max[a];
            }
        }
        child.seed = seed;
        std::string error;
        if (saveLineage(name + ".lsys", result.lsystem, child, error)) {
            files.push_back(name + ".lsys");
        } else {
            hostMessage(error);
            failed(kExitExport);
        }
        for (std::string& f : files) f = std::filesystem::path(f).filename().string();
        entry.sibling = k;
        entry.seed = seed;
        entry.mutation = result.summary;
        entry.files = std::move(files);
        if (!entry.bounded) entry.min[0] = entry.min[1] = entry.min[2] = entry.max[0] = entry.max[1] = entry.max[2] = 0;
        index.siblings.push_back(std::move(entry));
    }
    // The index and the sheets hold the siblings that grew; those that did
    // not are named.
    const std::string indexPath = familyIndexPath(o);
    std::string error;
    if (index.siblings.empty() && !notGrown.empty() && !o.shard && o.partOfJobs.empty()) {
        // Every sibling asked for failed: an index from before stays as it
        // was (a shard's or a --jobs process's part is written, even empty,
        // so that the merge names what is missing).
        hostMessage(o.only ? "the sibling did not grow; no index written"
                           : "no sibling grew; no index or sheet written");
        return code;
    }
    if (!writeText(indexPath, familyIndexText(index), error)) {
        hostMessage(error);
        failed(kExitExport);
    } else if (o.partOfJobs.empty()) {
        // The part of one of --jobs' processes is the family's to merge and
        // remove: not a file this run leaves.
        hostMessage("wrote " + indexPath);
    }
    if (!notGrown.empty() && !o.only && o.partOfJobs.empty()) {
        std::string list;
        for (unsigned k : notGrown) list += (list.empty() ? "" : ", ") + std::to_string(k);
        if (o.shard)
            hostMessage(std::to_string(notGrown.size()) + " of the shard's " +
                        std::to_string(index.siblings.size() + notGrown.size()) + " siblings could not be grown (" +
                        list + "); its index holds the others");
        else
            hostMessage(std::to_string(notGrown.size()) + " of the " + std::to_string(o.family) +
                        " siblings could not be grown (" + list + "); the index and sheets hold the others");
    }
    if (!o.sheets.empty() && !index.siblings.empty()) {
        const ExitCode drawn = drawFamilySheets(o, index, {folderOf(base)});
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
    const SiblingsOfRun run = siblingsOfRun(o);
    for (unsigned k = run.first; k <= run.last; k += run.step) {
        hostMessage("estimate of sibling " + std::to_string(k) + " of " + std::to_string(o.family) + ":");
        plugin.seedNext(siblingSeedOf(familySeed, k));
        Grown grown;
        if (!plugin.run(words, grown).ok && code == kExitSuccess) code = kExitCommandFailed;
    }
    plugin.unload();
    return code;
}

ExitCode runFamilyInProcesses(const Options& o) {
    // The family in shards, a process each (--shard J/P), their part
    // indexes in a scratch folder of this run's; then merged into the
    // family's index.
    std::string program = thisProgram();
    if (program.empty()) {
        hostMessage("cannot find this program to start the siblings' processes");
        return kExitUsage;
    }
    const std::string scratch = scratchFolder("jobs");
    if (scratch.empty()) {
        hostMessage(std::string("cannot make a scratch folder for the processes' indexes: ") + std::strerror(errno));
        return kExitExport;
    }
    char* self = program.data();
    const std::string base = familyBase(o);
    std::vector<std::string> common;
    for (size_t i = 0; i < o.argv.size(); ++i) {
        const std::string& a = o.argv[i];
        if (a == "--") {
            common.insert(common.end(), o.argv.begin() + static_cast<std::ptrdiff_t>(i), o.argv.end());
            break;
        }
        if (a == "--jobs" || a == "--sheet" || a == "--sheet-page") {
            ++i;
            continue;
        }
        if (a.rfind("--jobs=", 0) == 0 || a.rfind("--sheet=", 0) == 0 || a.rfind("--sheet-page=", 0) == 0) continue;
        common.push_back(a);
    }
    ExitCode code = kExitSuccess;
    const unsigned processes = std::min(o.jobs, o.family);
    std::vector<pid_t> running;
    for (unsigned j = 1; j <= processes; ++j) {
        // The shard goes before any lone "--", after which all is Verdix's.
        std::vector<std::string> args = {self, "--shard", std::to_string(j) + "/" + std::to_string(processes),
                                         "--part-of-jobs", scratch};
        args.insert(args.end(), common.begin(), common.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        std::fflush(stdout);
        if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) {
            hostMessage("cannot start the process of shard " + std::to_string(j));
            code = kExitCommandFailed;
            break;
        }
        running.push_back(pid);
    }
    for (pid_t pid : running) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) continue;
        const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : kExitCommandFailed;
        if (exit != 0 && (code == kExitSuccess || exit == kExitExport)) code = static_cast<ExitCode>(exit);
    }
    // The parts of the siblings that grew make the family's index (and its
    // sheets); a sibling whose process failed is named, and no part is left.
    IndexMerge merge;
    std::string error;
    std::error_code unused;
    for (const auto& entry : std::filesystem::directory_iterator(scratch, unused)) {
        FamilyIndex index;
        if (readFamilyIndex(entry.path().string(), index, error) &&
            !merge.add(std::move(index), entry.path().string(), error)) {
            hostMessage(error);
            std::filesystem::remove_all(scratch, unused);
            return kExitUsage;
        }
    }
    std::filesystem::remove_all(scratch, unused);
    if (merge.parts() == 0) return code == kExitSuccess ? kExitCommandFailed : code;
    const FamilyIndex merged = merge.finish();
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
        const ExitCode drawn = drawFamilySheets(o, merged, {folderOf(base)});
        if (drawn != kExitSuccess && (code == kExitSuccess || drawn == kExitExport)) code = drawn;
    }
    return code;
}

namespace {

bool isFolder(const std::string& path) {
    std::error_code unused;
    return std::filesystem::is_directory(path, unused);
}

// The part indexes an argument of --merge-index names: itself (a .json),
// a folder's .json files but the merged index out, by name, or the files a
// list names, one a line (blank lines skipped). False with why.
bool partsNamed(const std::string& arg, const std::string& out, std::vector<std::string>& parts, std::string& why) {
    constexpr std::size_t kLine = 4096;
    const std::size_t most = IndexBounds::kParts;
    auto tooMany = [&] {
        why = "cannot merge: more than " + std::to_string(most) + " indexes";
        return false;
    };
    if (isFolder(arg)) {
        std::error_code error;
        std::vector<std::string> found;
        for (std::filesystem::directory_iterator it(arg, error), end; !error && it != end; it.increment(error)) {
            const std::string path = it->path().string();
            std::error_code unused;
            // Only a file of the merged index's name can be it (a link of
            // another name to it is read as a part, then written over).
            if (extensionOf(path) != ".json" || !it->is_regular_file(unused) ||
                (it->path().filename() == std::filesystem::path(out).filename() && sameTarget(path, out)))
                continue;
            if (found.size() == most) return tooMany();
            found.push_back(path);
        }
        if (error) {
            why = "cannot read the folder " + arg + ": " + error.message();
            return false;
        }
        std::sort(found.begin(), found.end());
        parts.insert(parts.end(), found.begin(), found.end());
        return true;
    }
    if (extensionOf(arg) == ".json") {
        parts.push_back(arg);
        return true;
    }
    std::ifstream list(arg, std::ios::binary);
    if (!list) {
        why = "cannot read the list of indexes " + arg + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (std::size_t number = 1; std::getline(list, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kLine) {
            why = arg + " line " + std::to_string(number) + " is longer than " + std::to_string(kLine) +
                  " bytes: not a list of indexes";
            return false;
        }
        for (unsigned char c : line)
            if (c < 0x20 && c != '\t') {
                why = arg + " line " + std::to_string(number) + " holds control bytes: not a list of indexes";
                return false;
            }
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (parts.size() == most) return tooMany();
        parts.push_back(line);
    }
    if (list.bad()) {
        why = "cannot read the list of indexes " + arg;
        return false;
    }
    return true;
}

}  // namespace

ExitCode mergeIndexFiles(const Options& o) {
    const std::string& out = o.mergeIndex.front();
    std::vector<std::string> parts;
    std::string error;
    for (size_t i = 1; i < o.mergeIndex.size(); ++i)
        if (!partsNamed(o.mergeIndex[i], out, parts, error)) {
            hostMessage(error);
            return kExitUsage;
        }
    if (parts.empty()) {
        hostMessage("cannot merge: " + (o.mergeIndex.size() == 2 ? o.mergeIndex[1] : "the arguments") +
                    " name no index");
        return kExitUsage;
    }
    // Each part read and merged in turn: only the merge is held.
    IndexMerge merge;
    for (const std::string& part : parts) {
        FamilyIndex index;
        if (!readFamilyIndex(part, index, error) || !merge.add(std::move(index), part, error)) {
            hostMessage(error);
            return kExitUsage;
        }
    }
    std::vector<uint32_t> from;
    const FamilyIndex merged = merge.finish(&from);
    if (o.estimate) {
        hostMessage("estimate: " + out + " would hold " + std::to_string(merged.siblings.size()) +
                    " siblings; not written");
        return kExitSuccess;
    }
    if (!writeText(out, familyIndexText(merged), error)) {
        hostMessage(error);
        return kExitExport;
    }
    hostMessage("wrote " + out + " (" + std::to_string(merged.siblings.size()) + " siblings)");
    const std::string missing = missingSiblings(merged);
    if (!missing.empty())
        hostMessage("the family's siblings " + missing +
                    " are in none of the indexes: grow them with --only K (or their shard again with --shard I/N)");
    if (o.sheets.empty() || merged.siblings.empty()) return kExitSuccess;
    // Each sibling's files are beside the part that holds it.
    std::vector<std::string> folders;
    for (const std::string& part : parts) folders.push_back(folderOf(part));
    return drawFamilySheets(o, merged, folders, from);
}

}  // namespace verdixcli
