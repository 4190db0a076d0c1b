/*
 * Prepares a grown scene for export, writes it as .glb, .gltf or .obj, and words the notes on what
 * was written or left out. ExportModel holds the preparation: the scene, the plants' structure,
 * the vertex channels and the billboards, each built from those before it. Writing takes the model
 * as const, so one model can serve several paths. write() picks the writer by the path's
 * extension; with a file a level, it writes them all before it commits the first. Both forms of
 * exportFile go through writeGuarded.
 */
#include "Export.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>

#include "Grouped.h"
#include "export/ExportGeometry.h"
#include "export/ForestInstances.h"
#include "export/GltfWriter.h"
#include "export/Impostor.h"
#include "export/ObjWriter.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"
#include "export/textures/Textures.h"
#include "output/Guarded.h"
#include "output/OutputFile.h"

namespace verdixcli {

std::string summaryOf(const ExportResult& result) {
    char size[96];
    // snprintf cuts the text to the buffer, so extreme sizes shorten it instead of running over.
    std::snprintf(size, sizeof size, "%.1f x %.1f x %.1f m", static_cast<double>(result.size[0]),
                  static_cast<double>(result.size[1]), static_cast<double>(result.size[2]));
    std::string levels;
    // These start at level 1, as level 0 is the main file, so their count is also the last level's
    // number: three files give "; levels 1 to 3 in a_LOD1.glb ... a_LOD3.glb".
    const std::vector<std::string>& files = result.levelFiles;
    if (files.size() == 1) {
        levels = "; level 1 in " + files[0];
    } else if (!files.empty()) {
        levels = "; levels 1 " + std::string(files.size() == 2 ? "and " : "to ") + std::to_string(files.size()) +
                 " in " + files.front() + (files.size() == 2 ? " and " : " ... ") + files.back();
    }
    // With no trees the phrase is left out and the text starts with the plants; otherwise it reads
    // like "(12 trees as instances of 3 plants, ".
    const std::string trees = result.trees ? grouped(result.trees) + (result.trees == 1 ? " tree as instances of "
                                                                                        : " trees as instances of ")
                                           : std::string();
    return "(" + trees + grouped(result.plants) + (result.plants == 1 ? " plant, " : " plants, ") + size + ", " +
           grouped(result.vertices) + " vertices" + levels + ")";
}

std::string levelFileName(const std::string& path, unsigned level) {
    // Puts the level before the extension: "oak.glb" at level 2 gives "oak_LOD2.glb". The stem has
    // to be a prefix of path, since its length marks where the extension starts.
    const std::string stem = withoutExtension(path);
    return stem + "_LOD" + std::to_string(level) + path.substr(stem.size());
}

// Lists one output, the named path first, then its side files. Further levels are not included;
// each has to be asked for by its own path.
std::vector<std::string> filesWrittenBy(const std::string& path, bool textures) {
    std::vector<std::string> files = {path};
    for (const FileBeside& beside : filesBeside(path, textures)) files.push_back(beside.path);
    return files;
}

std::vector<FileBeside> filesBeside(const std::string& path, bool textures) {
    const std::string extension = extensionOf(path), base = withoutExtension(path);
    if (extension == ".gltf") return {{base + ".bin", "the .bin of " + path}};
    if (extension != ".obj") return {};
    std::vector<FileBeside> files = {{base + ".mtl", "the .mtl of " + path}};
    if (textures)
        for (TextureKind kind : {TextureKind::kBark, TextureKind::kBarkNormal, TextureKind::kLeaf}) {
            const std::string name = embeddedTexture(kind).name;
            files.push_back({objTexturePath(path, kind), "the " + name + " texture of " + path});
        }
    return files;
}

std::string formatNote(const std::string& path, const ExportSettings& settings) {
    // The note is empty for other formats. For .obj the opening clause is always there, and each
    // later one appears only when its setting asks for something the file does not hold.
    if (extensionOf(path) != ".obj") return std::string();
    return path + " holds no wind or hierarchy data (the bend weight, phase, order and pivot of .glb and .gltf" +
           (settings.windColors ? ", and their vertex colours" : "") + ")" +
           (settings.impostor ? ", no billboard level (--impostor is for .glb and .gltf)" : "") +
           (settings.windLoop > 0 ? ", no wind loop (--wind-loop is for .glb and .gltf)" : "") +
           (settings.compress ? ", and is not compressed (--compress is for .glb and .gltf)" : "") +
           (settings.instances ? ", and holds each of the forest's variants once, where it was walked, not its " +
                                     grouped(settings.instances->trees()) + " trees (instances are for .glb and .gltf)"
                               : "");
}

std::string leftOutNote(const ExportResult& result, const std::string& path) {
    const std::size_t n = result.nonFiniteMeshes;
    if (n == 0) return std::string();
    return std::to_string(n) +
           (n == 1 ? " mesh with NaN or infinite points was" : " meshes with NaN or infinite points were") +
           " left out of " + path;
}

ExportModel::ExportModel(const verdixhost::Scene& scene, const ExportSettings& settings) {
    // Growing a large plant leaves much memory free in the allocator's
    // heaps (the rewritten string, the walk's buffers); given back before
    // the model is built, and again after the plants' structure (what it
    // used on the way), it is not counted twice at the export's peak.
    malloc_trim(0);
    // Order matters here: plants_ is built on scene_, and channels_ on both.
    scene_ = std::make_unique<ExportScene>(scene, settings.textures);
    plants_ = std::make_unique<PlantStructure>(
        *scene_, settings.runStarts, settings.instances ? settings.instances->walkStarts : std::vector<std::size_t>());
    // The first structure was built without the forest's walks. If it has fewer plants than there
    // were walks, say 3 for 5, it is built again with the walks given. With instances the walk
    // starts were passed the first time.
    if (!settings.instances && plants_->plants().size() < settings.forestWalks.size())
        plants_ = std::make_unique<PlantStructure>(*scene_, settings.runStarts, settings.forestWalks);
    malloc_trim(0);
    // Set on whichever structure was kept, and before the channels and billboards are made from
    // it.
    plants_->setUnits(settings.height, settings.scale);
    channels_ = std::make_unique<VertexChannels>(*scene_, *plants_, settings.textures);
    // One billboard for each plant, in the order of plants(). Without --impostor, or with nodes
    // kept, the list stays empty.
    if (settings.impostor && !settings.keepNodes)
        for (std::size_t k = 0; k < plants_->plants().size(); ++k)
            impostors_.push_back(impostorOf(*scene_, *plants_, k));
}

// Defaulted here, where the parts' types are complete, as unique_ptr needs in order to delete
// them.
ExportModel::~ExportModel() = default;

void ExportModel::fill(ExportResult& result, bool sharedCaps) const {
    result.meshesWritten = scene_->exportedMeshes();
    result.nonFiniteMeshes = scene_->nonFiniteMeshes();
    result.plants = plants_->plants().size();
    result.vertices = scene_->vertices(sharedCaps);
    // The box starts inside out, so the first plant replaces both ends on each axis. Plants over 0
    // to 2 and 5 to 9 give 0 to 9, a size of 9.
    float min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Plant& plant : plants_->plants())
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], plant.min[a]);
            max[a] = std::max(max[a], plant.max[a]);
        }
    for (int a = 0; a < 3; ++a) {
        // Without plants the subtraction would give minus infinity, so size is set to 0; min and
        // max then keep their infinite start values.
        result.size[a] = plants_->plants().empty() ? 0.0f : max[a] - min[a];
        result.min[a] = min[a];
        result.max[a] = max[a];
    }
}

namespace {
bool write(const ExportModel& model, const std::string& path, const ExportSettings& settings, std::string& error,
           ExportResult* result) {
    // Checked before result is touched or a writer is called, so an unknown extension changes
    // nothing but error.
    const std::string extension = extensionOf(path);
    if (extension != ".glb" && extension != ".gltf" && extension != ".obj") {
        error = "cannot write " + path + ": unknown format " + (extension.empty() ? "(no extension)" : extension) +
                "; use .glb, .gltf or .obj";
        return false;
    }
    // The vertex count depends on whether caps share vertices, which .obj and glTF take from
    // different settings. It is filled in before writing, so figures in result do not mean that
    // the file was written.
    if (result) model.fill(*result, extension == ".obj" ? settings.sharedCaps : settings.gltfSharedCaps());
    // An .obj holds each variant once and no instances, so no tree count is given for it.
    if (result && settings.instances && extension != ".obj") result->trees = settings.instances->trees();
    auto writeOne = [&](const std::string& file, const ExportSettings& one, PendingFiles* pending) {
        if (extension == ".obj")
            return writeObj(model.scene(), model.plants(), model.channels(), file, one, error, pending);
        return writeGltf(model.scene(), model.plants(), model.channels(), model.impostors(), file, extension == ".glb",
                         one, error, pending);
    };
    // A single file holds everything when levels are not split, nodes are kept, or there are fewer
    // than two levels. It has no others to wait for, so no pending list is passed.
    if (!settings.lodFiles || settings.keepNodes || settings.lods < 2) return writeOne(path, settings, nullptr);
    // A file a level, put in place together once every one is complete, so
    // that a failure leaves the files of before as they were; a glTF file's
    // billboards in one of their own after the mesh levels'.
    PendingFiles pending;
    ExportSettings one = settings;
    // Billboards add one file, except for .obj. With 3 levels and --impostor, tree.glb is followed
    // by tree_LOD1.glb, tree_LOD2.glb and, for the billboards, tree_LOD3.glb; tree.obj stops at
    // tree_LOD2.obj.
    const unsigned levels = settings.lods + (settings.impostor && extension != ".obj" ? 1 : 0);
    for (unsigned level = 0; level < levels; ++level) {
        const std::string file = level ? levelFileName(path, level) : path;
        if (level) {
            // Named by the export, not the user: what killed runs left
            // beside them goes, as it does beside the outputs named.
            removeLeftovers(file);
            for (const FileBeside& beside : filesBeside(file, settings.textures)) removeLeftovers(beside.path);
        }
        one.level = static_cast<int>(level);
        if (!writeOne(file, one, &pending)) return false;
        if (result && level) result->levelFiles.push_back(file);
    }
    // Reached only when every level was written; a failure above returns before the first commit.
    for (const std::unique_ptr<OutputFile>& file : pending)
        if (!file->commit(error)) return false;
    return true;
}
}  // namespace

bool exportFile(const ExportModel& model, const std::string& path, const ExportSettings& settings, std::string& error,
                ExportResult* result) {
    return writeGuarded(path, error, [&] { return write(model, path, settings, error, result); });
}

bool exportFile(const verdixhost::Scene& scene, const std::string& path, const ExportSettings& settings,
                std::string& error, ExportResult* result) {
    // The model is built inside the guard as well, so a failure while preparing it is handled with
    // the same path and error as one while writing. The inner call adds a guard of its own.
    return writeGuarded(path, error, [&] {
        const ExportModel model(scene, settings);
        return exportFile(model, path, settings, error, result);
    });
}

}  // namespace verdixcli
