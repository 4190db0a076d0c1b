#pragma once
// Writing the host scene to files people open elsewhere: glTF 2.0 (.glb,
// .gltf) and Wavefront OBJ (.obj with its .mtl).
#include <verdixhost/Scene.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace verdixcli {

struct ForestInstances;

struct ExportSettings {
    // One node per scene mesh (with the host's names) instead of one mesh
    // per shader used.
    bool keepNodes = false;
    // The first scene mesh of each Verdix command, ascending: a run starts
    // a new plant (see PlantStructure.h). Empty: the scene is one run.
    std::vector<std::size_t> runStarts;
    // Each plant scaled about its base to this height (0: as grown), then
    // every coordinate by scale; the scene's units are taken as metres.
    float height = 0;
    float scale = 1;
    // Levels of detail per plant, each with at most half the triangles of
    // the one before (1: none); not with keepNodes. lodEveryTube: the
    // levels as verdix made them before format version 4 (planLevels).
    unsigned lods = 1;
    bool lodEveryTube = false;
    // A billboard far level after the mesh levels (export/Impostor.h):
    // glTF only, and not with keepNodes.
    bool impostor = false;
    // With lods above 1: the first level to the file named and each level
    // after it to a file of its own beside it (levelFileName), so that a
    // loader that reads no MSFT_lod shows one level a file.
    bool lodFiles = false;
    // The one level a file of lodFiles holds; -1: every level lods asks for.
    int level = -1;
    // glTF buffers compressed with EXT_meshopt_compression (the same
    // vertices and indices, made smaller without loss); glTF only.
    bool compress = false;
    // glTF vertices in the compact layout of KHR_mesh_quantization (normals
    // in bytes, wind and hierarchy in shorts), an extension the file then
    // requires. Without it every attribute is a float and the file requires
    // no extension, so that loaders which read no quantized attributes
    // (assimp, Godot 3) read it right. Compressed files are quantized.
    bool quantize = false;
    bool quantized() const { return quantize || compress; }
    // The wind data also as vertex colours (COLOR_0: the order-1 bend and
    // phase, the flutter weight and phase), which engines that keep two
    // texture coordinate sets and no custom attribute still read; glTF only.
    bool windColors = false;
    // Tubes whose caps share the side's vertices on their rings: 24
    // vertices a tube instead of 44, the caps shaded like the side's rim
    // instead of flat (see MeshPlan). glTF files have them unless flatCaps:
    // there a flat cap costs 20 vertices a tube. An OBJ file indexes its
    // normals apart from its points, so a flat cap costs it nothing, and it
    // (like the preview) has them only with sharedCaps.
    bool sharedCaps = false;  // every file and the preview
    bool flatCaps = false;    // glTF files too keep each cap's own vertices
    bool gltfSharedCaps() const { return sharedCaps || !flatCaps; }
    // Materials with verdix's textures (export/textures/Textures.h): one
    // for a shader's tubes, with bark, and one for its leaves, with a leaf,
    // their colour the shader's; leaf UVs as a leaf texture lies (see
    // VertexChannels.h). Off: a material per shader, its colour alone, and
    // leaf UVs fitted to 0..1 on each axis.
    bool textures = true;
    // With textures, bark's primitives in glTF files carry TANGENT for its
    // normal map (which the Khronos validator asks for; viewers can work it
    // out themselves, as glTF allows); off: they do not.
    bool tangents = true;
    // A growth animation: each plant of the scene is a frame, shown in turn
    // at fps frames a second (glTF only). 0: none.
    unsigned frames = 0;
    float fps = 24;
    // A wind loop (glTF only, export/WindLoop.h): the documented sway baked
    // into morph targets of every plant's meshes and an animation "wind" of
    // their weights that loops over windLoop seconds. 0: none. windStrength:
    // the lean of a plant's top, in metres of the file (0: 5% of each
    // plant's height).
    float windLoop = 0;
    float windStrength = 0;
    // A forest written as instances of its plants (each plant a variant,
    // in the order walked): glTF files give each plant's node
    // EXT_mesh_gpu_instancing with every tree of its variant. Null: none.
    std::shared_ptr<const ForestInstances> instances;
    // Of a plain forest grown alone, the first scene mesh of each tree's
    // walk: its trees' plants when the geometry parts fewer (a fly, whose
    // walks start at heights of their own; leaves with no tube).
    std::vector<std::size_t> forestWalks;
    // What grew the scene, as JSON (see breeding/Breeding.h): glTF keeps it
    // in asset.extras.verdix, OBJ as a comment header. Empty: nothing.
    std::string provenance;
};

// What an export or a preview took from the scene.
struct ExportResult {
    std::size_t meshesWritten = 0;
    // The files of the levels after the first (lodFiles), in order.
    std::vector<std::string> levelFiles;
    // Meshes left out because a point is NaN or infinite; the caller tells
    // the user.
    std::size_t nonFiniteMeshes = 0;
    std::size_t plants = 0;
    uint64_t trees = 0;         // of an instanced forest, its plants' instances
    uint64_t vertices = 0;      // of the plants as grown (the first level)
    float size[3] = {0, 0, 0};  // extent along x, y and z, in the file's units
    // The box of the plants' exported points, in the file's units; empty
    // (min above max) when there is no plant.
    float min[3] = {INFINITY, INFINITY, INFINITY};
    float max[3] = {-INFINITY, -INFINITY, -INFINITY};
};

// What the user reads of a file written: "(1 plant, 12.2 x 17.6 x 6.5 m,
// 24,021 vertices)", and where the further levels went ("...; levels 1 and
// 2 in tree_LOD1.glb and tree_LOD2.glb)").
std::string summaryOf(const ExportResult& result);

// The file that level (1 and on) of an output goes to with lodFiles:
// "tree.glb" -> "tree_LOD1.glb" (a .gltf's .bin and an .obj's .mtl are
// named after it).
std::string levelFileName(const std::string& path, unsigned level);

// The bytes of a vertex in the glTF files written with settings.
uint64_t gltfVertexBytes(const ExportSettings& settings);
// The bytes of a wind loop's morph targets a vertex of a tube and of a
// leaf (tubes do not flutter), and of its animation, in those files; 0
// without one. Quantized files are taken to hold them in shorts.
uint64_t gltfTargetBytes(const ExportSettings& settings, bool leaf);
uint64_t gltfWindAnimationBytes(const ExportSettings& settings);

class ExportScene;
class PlantStructure;
class VertexChannels;
struct Impostor;
class OutputFile;

// Files written whole but not yet in place: a writer given a list of them
// leaves its files there, closed, for its caller to put them in place
// together with the other files of a set (the levels of lodFiles).
using PendingFiles = std::vector<std::unique_ptr<OutputFile>>;

// The export model of a scene: which meshes go out with their triangles,
// normals and materials, the plants, and what every vertex carries. Built
// once and shared by every file written of the scene and by its preview.
// Throws std::bad_alloc when memory runs out.
class ExportModel {
public:
    ExportModel(const verdixhost::Scene& scene, const ExportSettings& settings);
    ~ExportModel();
    ExportModel(const ExportModel&) = delete;
    ExportModel& operator=(const ExportModel&) = delete;

    const ExportScene& scene() const { return *scene_; }
    const PlantStructure& plants() const { return *plants_; }
    const VertexChannels& channels() const { return *channels_; }
    // Each plant's billboard (ExportSettings::impostor; none without), its
    // atlas drawn by whoever can draw (the preview) before a file is written.
    const std::vector<Impostor>& impostors() const { return impostors_; }
    std::vector<Impostor>& impostors() { return impostors_; }
    // What a file of it reports, its tubes with shared caps or flat ones.
    void fill(ExportResult& result, bool sharedCaps) const;

private:
    std::unique_ptr<ExportScene> scene_;
    std::unique_ptr<PlantStructure> plants_;
    std::unique_ptr<VertexChannels> channels_;
    std::vector<Impostor> impostors_;
};

// The files an export to path writes beside it, each with what it is ("the
// .bin of plant.gltf"): a .gltf's .bin; an .obj's .mtl and, textured, the
// PNG files of the textures its materials may use ("plant-bark.png",
// "plant-bark-normal.png", "plant-leaf.png").
struct FileBeside {
    std::string path;
    std::string what;
};
std::vector<FileBeside> filesBeside(const std::string& path, bool textures);
// path and the files beside it, their names alone.
std::vector<std::string> filesWrittenBy(const std::string& path, bool textures);

// Writes the model to path, as exportFile below does.
bool exportFile(const ExportModel& model, const std::string& path, const ExportSettings& settings, std::string& error,
                ExportResult* result = nullptr);

// The note for the user about what the format of path cannot hold ("plant.obj
// holds no wind or hierarchy data ..."), or "" when it holds everything.
std::string formatNote(const std::string& path, const ExportSettings& settings);

// The note for the user about meshes left out of path ("2 meshes with NaN
// or infinite points were left out of plant.glb"), or "" when none were.
std::string leftOutNote(const ExportResult& result, const std::string& path);

// Writes the scene to path, the format chosen by its extension. The file
// is written under a temporary name and renamed at the end, so a failure
// never leaves a truncated file. False with the reason in error.
//   .glb   one binary glTF file
//   .gltf  glTF JSON with its buffer beside it in <name>.bin
//   .obj   Wavefront OBJ with its materials beside it in <name>.mtl
bool exportFile(const verdixhost::Scene& scene, const std::string& path, const ExportSettings& settings,
                std::string& error, ExportResult* result = nullptr);

}  // namespace verdixcli
