#include "OutputPlan.h"

#include <map>
#include <tuple>

#include "breeding/Breeding.h"
#include "export/Export.h"
#include "output/OutputFile.h"

namespace verdixcli {

namespace {
// An export with the files it writes beside it.
void addExport(const std::string& path, const std::string& role, bool textures, std::vector<PlannedFile>& files) {
    files.push_back({path, role});
    for (const FileBeside& beside : filesBeside(path, textures)) files.push_back({beside.path, beside.what});
}
}  // namespace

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
        const std::string base = familyBase(o);
        std::vector<std::string> formats;
        for (const std::string& out : o.outputs) formats.push_back(extensionOf(out));
        if (formats.empty()) formats.push_back(".glb");
        const unsigned first = o.only ? o.only : 1, last = o.only ? o.only : o.family;
        for (unsigned k = first; k <= last; ++k) {
            const std::string name = siblingBase(base, k, o.family);
            const std::string role = "sibling " + std::to_string(k);
            for (const std::string& format : formats) addExport(name + format, role, o.textures, files);
            files.push_back({name + ".lsys", role + "'s L-system"});
            if (o.jobs > 1 && !o.only) files.push_back({name + ".json", role + "'s part index"});
        }
        files.push_back(
            {o.only ? siblingBase(base, o.only, o.family) + ".json" : base + ".json", "the family's index"});
        for (const std::string& sheet : o.sheets) files.push_back({sheet, "--sheet"});
        return files;
    }
    for (const std::string& out : o.outputs) addExport(out, "--out", o.textures, files);
    if (o.outputs.empty() && o.preview.empty() && o.script.empty())
        addExport("plant.glb", "the default output", o.textures, files);
    if (!o.preview.empty()) files.push_back({o.preview, "--preview"});
    if (!o.saveLsystem.empty()) files.push_back({o.saveLsystem, "--save-lsystem"});
    return files;
}

bool checkPlannedFiles(const std::vector<PlannedFile>& files, std::string& error, bool& clash) {
    std::map<std::tuple<dev_t, ino_t, std::string>, const PlannedFile*> seen;
    for (const PlannedFile& file : files) {
        OutputTarget target;
        if (!outputTarget(file.path, target)) continue;  // the write itself will say why
        if (!target.folderExists) {
            std::string folder = target.folder.empty() ? "." : target.folder;
            if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            error = "cannot write " + file.path + ": the folder " + folder +
                    " does not exist (make it first: mkdir -p " + folder + ")";
            clash = false;
            return false;
        }
        if (target.inPlace) continue;
        const auto key = std::make_tuple(target.device, target.inode, target.name);
        const auto [at, added] = seen.emplace(key, &file);
        if (!added) {
            const PlannedFile& other = *at->second;
            error = other.path + " (" + other.role + ") and " + file.path + " (" + file.role +
                    ") lead to the same file; give each output a name of its own";
            clash = true;
            return false;
        }
    }
    return true;
}

}  // namespace verdixcli
