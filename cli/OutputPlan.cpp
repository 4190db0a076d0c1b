#include "OutputPlan.h"

#include <map>
#include <tuple>

#include "breeding/Breeding.h"
#include "output/OutputFile.h"

namespace verdixcli {

// An export with the files it writes beside it.
void addExport(const std::string& path, const std::string& role, std::vector<PlannedFile>& files) {
    files.push_back({path, role});
    const std::string extension = extensionOf(path);
    if (extension == ".gltf") files.push_back({withoutExtension(path) + ".bin", "the .bin of " + path});
    if (extension == ".obj") files.push_back({withoutExtension(path) + ".mtl", "the .mtl of " + path});
}

std::string familyBase(const Options& o) { return o.outputs.empty() ? "family" : withoutExtension(o.outputs.front()); }

std::vector<PlannedFile> plannedFiles(const Options& o) {
    std::vector<PlannedFile> files;
    if (!o.mergeIndex.empty()) {
        files.push_back({o.mergeIndex.front(), "the merged index"});
        return files;
    }
    if (!o.journal.empty()) files.push_back({o.journal, "--journal"});
    if (o.estimate) return files;
    if (o.family) {
        files.push_back({"vertex.dat", "the plug-in's vertex.dat"});
        const std::string base = familyBase(o);
        std::vector<std::string> formats;
        for (const std::string& out : o.outputs) formats.push_back(extensionOf(out));
        if (formats.empty()) formats.push_back(".glb");
        const unsigned first = o.only ? o.only : 1, last = o.only ? o.only : o.family;
        for (unsigned k = first; k <= last; ++k) {
            const std::string name = siblingBase(base, k, o.family);
            const std::string role = "sibling " + std::to_string(k);
            for (const std::string& format : formats) addExport(name + format, role, files);
            files.push_back({name + ".lsys", role + "'s L-system"});
            if (o.jobs > 1 && !o.only) files.push_back({name + ".json", role + "'s part index"});
        }
        files.push_back(
            {o.only ? siblingBase(base, o.only, o.family) + ".json" : base + ".json", "the family's index"});
        for (const std::string& sheet : o.sheets) files.push_back({sheet, "--sheet"});
        return files;
    }
    // The module writes vertex.dat where it is loaded (an estimate loads it
    // elsewhere).
    if (!o.estimate) files.push_back({"vertex.dat", "the plug-in's vertex.dat"});
    for (const std::string& out : o.outputs) {
        addExport(out, "--out", files);
        // --lod-files: each level after the first in a file of its own.
        for (unsigned k = 1; o.lodFiles && k < o.lods; ++k)
            addExport(withoutExtension(out) + "_LOD" + std::to_string(k) + extensionOf(out),
                      "level " + std::to_string(k) + " of " + out, files);
    }
    if (o.outputs.empty() && o.preview.empty() && o.script.empty()) addExport("plant.glb", "the default output", files);
    if (!o.preview.empty()) files.push_back({o.preview, "--preview"});
    if (!o.saveLsystem.empty()) files.push_back({o.saveLsystem, "--save-lsystem"});
    return files;
}

bool checkPlannedFiles(const std::vector<PlannedFile>& files, std::string& error) {
    std::map<std::tuple<dev_t, ino_t, std::string>, const PlannedFile*> seen;
    for (const PlannedFile& file : files) {
        OutputTarget target;
        if (!outputTarget(file.path, target)) {
            error = "cannot write " + file.path + " (" + file.role + "): its links go round or cannot be read";
            return false;
        }
        if (!target.folderExists) {
            std::string folder = target.folder.empty() ? "." : target.folder;
            if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            error = "cannot write " + file.path + ": the folder " + folder +
                    " does not exist (make it first: mkdir -p " + folder + ")";
            return false;
        }
        if (target.inPlace) continue;
        const auto key = std::make_tuple(target.device, target.inode, target.name);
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
