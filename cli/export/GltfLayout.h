#pragma once
// The plan of a glTF file, shared by the parts of the glTF writer and
// private to export/ (GltfWriter.h is the writer's face): which meshes and
// nodes the file holds, its primitives and the scene meshes in the order
// they are written, where each one's vertices and indices stand, and the
// formats of a vertex.
//
// Each plant is a node holding one mesh with a primitive per material
// (several when a material has more vertices than 16-bit indices reach, cut
// between scene meshes), so that indices are 16-bit; with keepNodes, each
// scene mesh is a node and a mesh of its own, under a node for its plant.
// With levels of detail, a plant's node holds its first level,
// "<plant>_LOD0", whose MSFT_lod names the nodes of the levels after it
// ("<plant>_LOD1", ...), which stand in a second scene of their own; a file
// of one level (lodFiles) has a node "<plant>_LOD<level>" a plant. A
// billboard level (Impostor.h) is the last level.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "export/Export.h"
#include "export/ExportGeometry.h"
#include "export/ForestInstances.h"
#include "export/PlantStructure.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the glTF writer stores numbers in the machine's order, which must be little-endian"
#endif

namespace verdixcli {
namespace gltf {

// A vertex, by default (every attribute a float, no extension required):
//
//   offset  attribute    data
//        0  POSITION     3 floats
//       12  NORMAL       3 floats
//       24  TEXCOORD_0   2 floats
//       32  TEXCOORD_1   2 floats: main bend weight, the plant's phase
//       40  TEXCOORD_2   2 floats: order, leaf
//       48  _PIVOT       3 floats
//       60  _BEND        4 floats: bends of orders 1, 2, 3, flutter weight
//       76  _PHASE       4 floats: their phases, the leaf's phase
//       92  COLOR_0      4 floats: order-1 bend and phase, flutter weight
//                        and phase (windColors)
//   92 bytes, 108 with COLOR_0.
//
// Quantized (quantize, and compressed files), with KHR_mesh_quantization
// required:
//
//   offset  attribute    data
//        0  POSITION     3 floats
//       12  NORMAL       3 normalized signed bytes (and one unused)
//       16  TEXCOORD_0   2 floats
//       24  TEXCOORD_1   2 normalized unsigned shorts: main bend weight, phase
//       28  TEXCOORD_2   2 normalized unsigned shorts: order, leaf
//       32  _PIVOT       3 floats
//       44  _BEND        4 normalized unsigned shorts
//       52  _PHASE       4 normalized unsigned shorts
//       60  COLOR_0      4 normalized unsigned shorts (windColors)
//   60 bytes, 68 with COLOR_0.
//
// (The wind values are those of VertexChannels.h; phases stay below 1.)

// Where each attribute of a vertex stands, as the table above has it.
struct VertexFormat {
    bool quantized = false;
    bool colours = false;
    uint64_t normal = 12, uv = 24, wind = 32, hierarchy = 40, pivot = 48, bend = 60, phases = 76, colour = 92;
    uint64_t bytes = 92;
    // The accessors of a primitive: each attribute's, then the indices'.
    uint64_t accessors() const { return colours ? 10 : 9; }
};

constexpr VertexFormat formatOf(bool quantized, bool colours) {
    VertexFormat f;
    f.quantized = quantized;
    f.colours = colours;
    if (quantized) {
        f.uv = 16;
        f.wind = 24;
        f.hierarchy = 28;
        f.pivot = 32;
        f.bend = 44;
        f.phases = 52;
        f.colour = 60;
    }
    f.bytes = f.colour + (colours ? (quantized ? 8 : 16) : 0);
    return f;
}

// Rounded to nearest, halves away from zero, as lround does, without its
// call for every value.
inline uint16_t unitShort(float v) {
    const float c = std::min(1.0f, std::max(0.0f, v));
    return static_cast<uint16_t>(c * 65535.0f + 0.5f);
}

// A phase, kept below 1.
inline uint16_t phaseShort(float v) { return std::min<uint16_t>(unitShort(v), 65534); }

inline int8_t unitByte(float v) {
    const float c = std::min(1.0f, std::max(-1.0f, v)) * 127.0f;
    return static_cast<int8_t>(c + (c < 0 ? -0.5f : 0.5f));
}

// One primitive of the file: a run of scene meshes of one material.
struct Primitive {
    size_t first = 0, end = 0;  // in the write order
    uint32_t material = 0;
    uint64_t firstVertex = 0, vertices = 0;
    uint64_t indexOffset = 0, indices = 0;  // byte offset in the index view
    bool shortIndices = true;
    Box bounds;  // of its points, placed
};

// A mesh of the file and the node that holds it.
struct FileMesh {
    std::string meshName, nodeName;
    size_t firstPrimitive = 0, primitives = 0;
    size_t plant = 0;
    unsigned level = 0;
    bool impostor = false;  // the plant's billboard level, no primitive of the layout's
};

// The file's plan.
struct Layout {
    std::vector<uint32_t> order;  // scene meshes in the order they are written
    // The sides of each one's plan at its level of detail (planLevels;
    // none with one level: each as it is).
    std::vector<uint8_t> sides;
    unsigned lods = 1;        // levels in the file (the billboard's among them)
    unsigned firstLevel = 0;  // the level of a file of one level
    bool levelNames = false;  // the meshes and nodes named "<plant>_LOD<level>"
    unsigned sidesAt(size_t k) const { return sides.empty() ? 0 : sides[k]; }
    VertexFormat format;
    bool sharedCaps = true;  // tubes' caps on the side's vertices (see MeshPlan)
    // The plan of the mesh written k-th.
    const MeshPlan& planAt(const ExportScene& es, size_t k) const {
        return es.plan(es.scene().meshes()[order[k]], sidesAt(k), sharedCaps);
    }
    std::vector<Primitive> primitives;
    std::vector<FileMesh> meshes;
    std::vector<std::vector<size_t>> plantChildren;  // keepNodes: the mesh nodes of each plant
    uint64_t vertexBytes = 0, indexBytes = 0;
    // A growth animation over the plants' nodes (one frame each), its
    // keyframe times and each frame's scales after the indices.
    unsigned frames = 0;
    float fps = 24;
    std::vector<unsigned> frameOf;  // the frame each plant's node shows (a frame may show none)
    uint64_t animationBytes() const { return frames ? 4ull * frames + 12ull * frames * frameOf.size() : 0; }
    // An instanced forest, each plant a variant; its transforms after the
    // animation's data (see the table at the top of GltfStream.h), each
    // variant's anchor where its walk started, in the file.
    const ForestInstances* instances = nullptr;
    std::vector<std::array<float, 3>> anchors;
    float unit = 1;
    uint64_t instanceBytes() const { return instances ? 40 * instances->trees() : 0; }
    uint64_t tailBytes() const { return animationBytes() + instanceBytes(); }
};

// The layout of the file that settings ask for; impostor: with each plant's
// billboard level.
Layout plan(const ExportScene& es, const PlantStructure& plants, const ExportSettings& settings, bool impostor);

// Where a primitive's vertices and indices are: their views and byte
// offsets in them.
struct PrimitiveViews {
    uint64_t vertexView = 0, vertexOffset = 0;
    uint64_t indexView = 1, indexOffset = 0;
};

}  // namespace gltf
}  // namespace verdixcli
