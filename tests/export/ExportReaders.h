#pragma once
// Our own reading of what the exports wrote, independent of the writers:
// glTF (.glb, .gltf) and OBJ read back to counts and bounds (glTF, when
// asked, to every vertex and the scene mesh it belongs to), PNG to pixels;
// the facts the files should show, worked out from a scene; the Khronos
// validator; and growing plants in this process.
#include <verdixhost/Scene.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct Bounds {
    float min[3] = {INFINITY, INFINITY, INFINITY};
    float max[3] = {-INFINITY, -INFINITY, -INFINITY};
    void add(const float* p);
    bool operator==(const Bounds& o) const;
};
std::ostream& operator<<(std::ostream& out, const Bounds& b);

// What the exports of a scene should hold. A plug-in tube (22 points, 30
// faces: two caps of 10 triangles and 10 quad sides) becomes 40 triangles
// over 42 vertices (the sides' 20 points, and 11 for each cap, as the caps
// are shaded flat); a leaf fan of n triangles keeps its n + 1 points.
struct SceneFacts {
    std::size_t meshes = 0;     // exported: every point finite
    std::size_t nonFinite = 0;  // left out
    std::size_t tubes = 0;
    std::size_t leaves = 0;
    std::size_t otherShapes = 0;  // neither: counted, with the triangles and points they hold
    uint64_t vertices = 0;        // with flat caps, 44 a tube: an OBJ file's without options
    uint64_t triangles = 0;
    uint64_t points = 0;
    Bounds bounds;
    // With shared caps, 24 a tube: a glTF file's without options.
    uint64_t sharedCapVertices() const { return vertices - 20 * tubes; }
    // Shader name (lambert1 for a mesh without a known shader) -> colour,
    // and how many triangles use it.
    std::map<std::string, verdixhost::Colour> colours;
    std::map<std::string, uint64_t> trianglesByShader;
    std::map<std::string, bool> shaderOnLeaves;
    std::map<std::string, bool> shaderOnTubes;
    // The materials a textured export makes: "<shader>_bark" for a shader's
    // tubes, "<shader>_leaf" for its other meshes, with the shader's colour.
    std::map<std::string, verdixhost::Colour> materialsByRole() const {
        std::map<std::string, verdixhost::Colour> byRole;
        for (const auto& [name, colour] : colours) {
            if (shaderOnTubes.count(name) && shaderOnTubes.at(name)) byRole[name + "_bark"] = colour;
            if (trianglesOtherThanTubes.count(name) && trianglesOtherThanTubes.at(name))
                byRole[name + "_leaf"] = colour;
        }
        return byRole;
    }
    std::map<std::string, uint64_t> trianglesOtherThanTubes;
    std::vector<unsigned> numbers;  // the n of polySurface<n>, exported meshes
};
SceneFacts factsOf(const verdixhost::Scene& scene);

// A triangle's corner: where it is, its texture coordinates.
struct Corner {
    float position[3] = {0, 0, 0};
    float uv[2] = {0, 0};
};

// One vertex of a glTF primitive, its attributes read back (normalized
// integers to [0, 1] or [-1, 1]).
struct GltfVertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float uv[2] = {0, 0};            // TEXCOORD_0
    float main = 0, plantPhase = 0;  // TEXCOORD_1
    float order = 0, leaf = 0;       // TEXCOORD_2
    float pivot[3] = {0, 0, 0};      // _PIVOT
    float bend[4] = {0, 0, 0, 0};    // _BEND: branch bends of orders 1, 2, 3, flutter weight
    float phases[4] = {0, 0, 0, 0};  // _PHASE: their phases, the leaf's
    float colour[4] = {0, 0, 0, 0};  // COLOR_0, when there is one
};

// A primitive's vertices and triangles, and its pieces: the sets of
// vertices that triangles join, each one scene mesh (a tube's caps share
// its side's vertices; with flat caps they are pieces of their own),
// ascending, in the order of their first vertex.
struct GltfPrimitive {
    std::size_t mesh = 0;  // in the document's meshes
    std::size_t material = 0;
    std::vector<GltfVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<std::vector<uint32_t>> pieces;
    // Its morph targets' POSITION offsets, 3 a vertex, target after target.
    std::vector<std::vector<float>> targets;
};

struct GltfFacts {
    std::string problem;  // empty when the file reads well
    nlohmann::json doc;
    uint64_t vertices = 0;   // POSITION elements over all primitives
    uint64_t triangles = 0;  // index elements / 3, each index checked against its vertices
    Bounds bounds;           // of the POSITION data itself
    double worstNormal = 0;  // largest | |n| - 1 | of the NORMAL data
    // TEXCOORD_0 elements, each finite, with a tube's U (around its ring)
    // and a leaf's V (from base to tip; TEXCOORD_2's second value 1) in [0, 1].
    uint64_t texturedVertices = 0;
    // Per mesh: the least and the greatest main bend weight (TEXCOORD_1's
    // first value), over its primitives.
    std::vector<std::pair<double, double>> bendRange;
    std::vector<std::string> nodeNames, meshNames;
    uint64_t imageBytes = 0;                              // of the images the buffers hold
    std::vector<std::string> images;                      // their bytes, in the order of the images
    std::vector<std::vector<Corner>>* corners = nullptr;  // readGltf's
    // With readGltf(path, true) (files without compression): every
    // primitive's data, and the buffers, from which values reads any
    // accessor.
    std::vector<GltfPrimitive> primitives;
    std::vector<std::string> buffers;
    // Accessor a's elements, component after component, as floats
    // (normalized integers read back to [0, 1] or [-1, 1]; zeros for an
    // accessor without a view); empty when it cannot be read.
    std::vector<float> values(std::size_t a) const;
};
// .glb or .gltf (with its buffer files); withData: the primitives' vertices
// and the buffers too; corners, when given, gets each mesh's triangles,
// three corners each.
GltfFacts readGltf(const std::string& path, bool withData = false);
GltfFacts readGltf(const std::string& path, std::vector<std::vector<Corner>>* corners, bool withData = false);

// The scene mesh that each piece of each primitive of a file read with its
// data is, found by the points it holds (the file's positions must be the
// scene's, unscaled): [primitive][piece] -> mesh index, -1 for none.
std::vector<std::vector<long>> meshesOfPieces(const GltfFacts& gltf, const verdixhost::Scene& scene);
// The first point of scene mesh i at position p, -1 for none.
int pointAt(const verdixhost::Scene& scene, std::size_t i, const float* p);

// Every attribute of a primitive as numbers, element after element,
// normalized integers scaled back as glTF says (bytes over 127, unsigned
// shorts over 65535).
struct GltfAttributeData {
    std::string mesh;  // the name of the mesh it belongs to
    uint64_t vertices = 0;
    uint64_t triangles = 0;
    std::map<std::string, std::vector<double>> values;  // by attribute name
    std::map<std::string, int> components;              // 3 for NORMAL, ...
};
// The primitives of a file not compressed, mesh after mesh; empty with the
// reason in problem when the file does not read.
std::vector<GltfAttributeData> readAttributeData(const std::string& path, std::string& problem);

struct ObjFacts {
    std::string problem;
    std::string mtllib;
    uint64_t points = 0;     // v
    uint64_t normals = 0;    // vn
    uint64_t textures = 0;   // vt, each finite with U (a tube's) or V (a leaf's) in [0, 1]
    uint64_t triangles = 0;  // of every f, as a fan: corners - 2
    Bounds bounds;
    std::vector<std::string> objects;                     // o, in order
    std::vector<std::string> materialsUsed;               // usemtl, in order
    std::map<std::string, verdixhost::Colour> materials;  // from the .mtl: newmtl -> Kd
    // From the .mtl: newmtl -> its texture maps ("map_Kd", "norm",
    // "map_Bump") -> file.
    std::map<std::string, std::map<std::string, std::string>> maps;
};
ObjFacts readObj(const std::string& path);

struct Image {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> rgb;    // top row first
    std::vector<unsigned char> alpha;  // readPngBytes's: a byte a pixel
};
bool readPng(const std::string& path, Image& image);  // only in builds with the preview
// A PNG file's bytes decoded, with their alpha (255 where the file has none).
bool readPngBytes(const std::string& bytes, Image& image);

// The pixels of a preview: the background (the colour of the top left
// corner), and the others sorted by the colours they are a lit version of
// (decoded from sRGB, a multiple 0.25..1 of the colour); a pixel may count
// for several colours of the same hue.
struct PictureFacts {
    std::size_t background = 0;
    std::size_t explained = 0;
    std::size_t unexplained = 0;
    std::map<std::string, std::size_t> pixelsOf;
};
PictureFacts describePicture(const Image& image, const std::map<std::string, verdixhost::Colour>& colours);

// A textured picture against the same drawn without textures: the same
// pixels are the background in both (the textures change no outline), and
// each of the plant's pixels is a darker or equal multiple of the plain one
// (decoded from sRGB), of the same hue, the textures being grey.
struct TexturedPicture {
    bool sameOutline = false;
    std::size_t plant = 0;   // pixels of the plant
    std::size_t offHue = 0;  // not a multiple of the plain pixel within 0.02
    std::size_t darker = 0;  // a multiple below 0.9: where a texture shows
};
TexturedPicture compareTextured(const Image& textured, const Image& plain);

// Runs tools/validate-gltf.mjs on path.
struct Validation {
    bool available = false;  // node and the validator are there
    std::string why;         // when not
    int exitCode = -1;
    std::string report;
};
Validation validateGltf(const std::string& path);

// Fails the test with the report unless the validator passes the file;
// skips it when the validator cannot run here.
#define EXPECT_VALID_GLTF(path)                                                     \
    do {                                                                            \
        const Validation validation_ = validateGltf(path);                          \
        if (!validation_.available) GTEST_SKIP() << validation_.why;                \
        EXPECT_EQ(validation_.exitCode, 0) << (path) << "\n" << validation_.report; \
    } while (0)

// Loads path with three.js's GLTFLoader under node (tools/three-summary.mjs).
struct ThreeSummary {
    bool available = false;  // node and three are there
    std::string why;         // when not, or what went wrong
    nlohmann::json summary;  // {"objects": [names], "meshes": [{"name", "attributes", ...}]}
};
ThreeSummary loadWithThree(const std::string& path);

// Imports path (.glb, .gltf, .obj) into Blender headless
// (tools/blender-materials.py): each material it made, with the images its
// nodes sample and the sockets they feed.
struct BlenderMaterials {
    bool available = false;    // blender is there
    std::string why;           // when not, or what went wrong
    nlohmann::json materials;  // [{"name", "images": [{"image", "size", "feeds"}]}]
};
BlenderMaterials importWithBlender(const std::string& path);

// Loads the plug-in into this process, runs each argument list as one
// Verdix command (as a script would), unloads, and leaves the result in
// verdixhost::scene(), which starts empty, with the host's random numbers
// at their start, as in a fresh verdix process. The plug-in's vertex.dat
// goes to a directory of the running test's own.
const verdixhost::Scene& growHere(const std::vector<std::vector<std::string>>& commands);

// Names of the files in dir, sorted, hidden ones too (a temporary file
// left behind shows), but not the .stdin/.stdout/.stderr of runVerdix.
std::vector<std::string> filesIn(const std::string& dir);
