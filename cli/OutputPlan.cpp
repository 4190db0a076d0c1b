/*
 * Turns the options into a list of path and role pairs, then tests that list against the file
 * system. plannedFiles takes one of three routes, an index merge, a family or a single run, and
 * the family route draws its names and sibling numbers from familyBase, siblingsOfRun and
 * familyIndexPath. checkPlannedFiles stops at the first entry that cannot be made, so the list's
 * order decides which file a message names. The roles serve only the messages.
 */
#include "OutputPlan.h"

#include <map>
#include <tuple>

#include "breeding/Breeding.h"
#include "export/Export.h"
#include "output/OutputFile.h"

namespace verdixcli {

// An export with the files it writes beside it.
void addExport(const std::string& path, const std::string& role, bool textures, std::vector<PlannedFile>& files) {
    files.push_back({path, role});
    for (const FileBeside& beside : filesBeside(path, textures)) files.push_back({beside.path, beside.what});
}

void addExportAndLevels(const Options& o, const std::string& path, const std::string& role, bool textures,
                        std::vector<PlannedFile>& files) {
    addExport(path, role, textures, files);
    // Level 0 is path itself and counts here. With --lod 3 and --impostor a .glb has 4 levels, so
    // k runs 1 to 3 and k == o.lods marks the billboards; an .obj stops at 2.
    const unsigned levels = o.lods + (o.impostor && extensionOf(path) != ".obj" ? 1 : 0);
    for (unsigned k = 1; o.lodFiles && k < levels; ++k)
        addExport(levelFileName(path, k),
                  (k == o.lods ? "the billboard level " : "level ") + std::to_string(k) + " of " + path, textures,
                  files);
}

std::string familyBase(const Options& o) { return o.outputs.empty() ? "family" : withoutExtension(o.outputs.front()); }

SiblingsOfRun siblingsOfRun(const Options& o) {
    // --only wins over --shard, here and in familyIndexPath; the two must agree, or the index
    // would be named for other siblings than those grown.
    if (o.only) return {o.only, o.only, 1};
    // For --shard 3/8 of a family of 20 this gives siblings 3, 11 and 19.
    if (o.shard) return {o.shard, o.family, o.shards};
    return {1, o.family, 1};
}

std::string familyIndexPath(const Options& o) {
    const std::string base = familyBase(o);
    if (o.only) return siblingBase(base, o.only, o.family) + ".json";
    if (!o.shard) return base + ".json";
    const std::string of = std::to_string(o.shards);
    std::string shard = std::to_string(o.shard);
    // Pads to the width of the count, so shard 3 of 12 becomes "03". The subtraction is unsigned:
    // shard must not have more digits than shards.
    shard.insert(0, of.size() - shard.size(), '0');
    const std::string part = base + "-shard-" + shard + "-of-" + of + ".json";
    if (o.partOfJobs.empty()) return part;
    return o.partOfJobs + "/" + fileName(part);
}

std::vector<PlannedFile> plannedFiles(const Options& o) {
    std::vector<PlannedFile> files;
    const bool textures = !o.noTextures;
    if (!o.mergeIndex.empty()) {
        files.push_back({o.mergeIndex.front(), "the merged index"});
        for (const std::string& sheet : o.sheets) files.push_back({sheet, "--sheet"});
        return files;
    }
    if (!o.journal.empty()) files.push_back({o.journal, "--journal"});
    // An estimate plans no file but the journal.
    if (o.estimate) return files;
    if (o.family) {
        files.push_back({"vertex.dat", "the plug-in's vertex.dat"});
        const std::string base = familyBase(o);
        std::vector<std::string> formats;
        // Later outputs give only their extension, since the base comes from the first: a.glb and
        // b.obj make both formats under a. Two outputs with one extension therefore plan the same
        // name twice, which checkPlannedFiles refuses.
        for (const std::string& out : o.outputs) formats.push_back(extensionOf(out));
        if (formats.empty()) formats.push_back(".glb");
        const SiblingsOfRun run = siblingsOfRun(o);
        for (unsigned k = run.first; k <= run.last; k += run.step) {
            const std::string name = siblingBase(base, k, o.family);
            const std::string role = "sibling " + std::to_string(k);
            for (const std::string& format : formats) addExportAndLevels(o, name + format, role, textures, files);
            files.push_back({name + ".lsys", role + "'s L-system"});
        }
        files.push_back({familyIndexPath(o), o.only || o.shard ? "the part index" : "the family's index"});
        for (const std::string& sheet : o.sheets) files.push_back({sheet, "--sheet"});
        return files;
    }
    // The module writes vertex.dat where it is loaded (an estimate loads it
    // elsewhere).
    if (!o.estimate) files.push_back({"vertex.dat", "the plug-in's vertex.dat"});
    for (const std::string& out : o.outputs) addExportAndLevels(o, out, "--out", textures, files);
    // The default applies only when nothing else was asked for; a preview or a script alone adds
    // no plant.glb.
    if (o.outputs.empty() && o.preview.empty() && o.script.empty())
        addExportAndLevels(o, "plant.glb", "the default output", textures, files);
    if (!o.preview.empty()) files.push_back({o.preview, "--preview"});
    if (!o.saveLsystem.empty()) files.push_back({o.saveLsystem, "--save-lsystem"});
    return files;
}

bool checkPlannedFiles(const std::vector<PlannedFile>& files, std::string& error) {
    // Keyed by what outputTarget resolves, not by the path's spelling. The values point into
    // files, which must stay unchanged meanwhile.
    std::map<std::tuple<dev_t, ino_t, std::string>, const PlannedFile*> seen;
    for (const PlannedFile& file : files) {
        OutputTarget target;
        if (!outputTarget(file.path, target)) {
            error = "cannot write " + file.path + " (" + file.role + "): its links go round or cannot be read";
            return false;
        }
        if (!target.folderExists) {
            std::string folder = target.folder.empty() ? "." : target.folder;
            // The size test keeps the root folder "/" whole.
            if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            error = "cannot write " + file.path + ": the folder " + folder +
                    " does not exist (make it first: mkdir -p " + folder + ")";
            return false;
        }
        if (target.inPlace) continue;
        const auto key = std::make_tuple(target.device, target.inode, target.name);
        // emplace leaves an existing entry alone, so at leads to the earlier file for the message.
        const auto [at, added] = seen.emplace(key, &file);
        if (!added) {
            const PlannedFile& other = *at->second;
            error = other.path + " (" + other.role + ") and " + file.path + " (" + file.role +
                    ") lead to the same file; give each output a name of its own";
            return false;
        }
    }
    return true;
}

}  // namespace verdixcli
