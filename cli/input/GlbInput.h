#pragma once
// A binary glTF file verdix wrote, read back within bounds: what a family's
// sheets draw of a sibling, from its own file, instead of growing it again.
//
// Only the files this host writes are read (docs/export.md has their
// layout): asset.generator "Verdix", glTF 2.0, one binary chunk holding
// buffer 0, the default scene's nodes holding meshes without moving them
// (a node scaled to nothing, a growth frame not shown, is passed over), and
// of each primitive of a triangle list its POSITION (floats), NORMAL
// (normalized bytes, KHR_mesh_quantization) and 16- or 32-bit indices, in
// views of buffer 0 or compressed with EXT_meshopt_compression, and its
// material's base colour and sides. A material's textures (a base colour,
// a normal map, a billboard's atlas, its alpha cut-out) are checked as
// verdix writes them, each a texture of the file with a sampler of its own
// and a PNG image in a view of buffer 0, but not decoded: a primitive whose
// material has a base colour texture comes with its texture coordinates
// (TEXCOORD_0, floats, finite) and the image's bytes as they are, for the
// caller to tell whether they are verdix's own. Anything else is refused with what it
// is: another generator, a required extension this host does not write, a
// view or accessor outside its data, an index past its vertices, a point
// that is not finite or lies outside the bounds its accessor gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace verdixcli {

struct GlbBounds {
    static constexpr uint64_t kFileBytes = uint64_t{1} << 32;  // all a .glb's header can say
    static constexpr uint64_t kJsonBytes = 64u << 20;
    static constexpr std::size_t kPrimitives = 1u << 16;
    static constexpr uint64_t kVertices = uint64_t{1} << 27;  // of all the primitives, as decoded
    static constexpr uint64_t kIndices = uint64_t{3} << 27;
};

// One primitive: a triangle list over vertices with unit normals, in one
// material's colour.
struct GlbPrimitive {
    std::vector<float> positions;   // three a vertex
    std::vector<float> normals;     // three a vertex, of unit length
    std::vector<uint32_t> indices;  // three a triangle, each below the vertices' count
    float colour[3] = {1, 1, 1};    // the base colour, linear, within 0..1
    bool doubleSided = false;       // leaves: lit on both sides
    // With a base colour texture: its image, a place in GlbPlant::images,
    // and the texture coordinates, two a vertex; -1 and none without.
    int image = -1;
    std::vector<float> uvs;
};

struct GlbPlant {
    std::vector<GlbPrimitive> primitives;  // of the default scene, empty when reading its bounds only
    // The PNG files' bytes (not decoded) that the primitives' base colours
    // sample, each once.
    std::vector<std::string> images;
    // The union of its POSITION accessors' bounds; false when it has none.
    bool bounded = false;
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
};

// Reads a .glb's bytes; with geometry false only its bounds (the binary
// chunk is checked for its size, not read). False with why, beginning "it".
bool readVerdixGlb(const std::string& bytes, GlbPlant& plant, std::string& why, bool geometry = true);

// The same from the regular file at path, of at most GlbBounds::kFileBytes;
// why then names the file ("PATH is not a .glb verdix wrote: ..."). With
// geometry false, only its header and JSON are read. bytes, when given,
// receives the file's bytes as read (geometry only).
bool readVerdixGlbFile(const std::string& path, GlbPlant& plant, std::string& why, bool geometry = true,
                       std::string* bytes = nullptr);

}  // namespace verdixcli
