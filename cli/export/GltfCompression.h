#pragma once
// A compressed glTF file's vertices and indices, a part of the glTF writer
// (private to export/, as GltfLayout.h is): grouped, encoded by
// meshoptimizer on several threads, and written. The tangents and a wind
// loop's targets are encoded where they are made (GltfTangents.h,
// WindTargets.h), in the groups' cuts.
#include <cstdint>
#include <vector>

#include "export/ExportGeometry.h"
#include "export/GltfLayout.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"

namespace verdixcli {

class OutputFile;

namespace gltf {

// The binary part compressed (EXT_meshopt_compression). Consecutive
// primitives with indices of one width are grouped, up to a size that one
// worker encodes at a time; each group's vertices are a view and its
// indices another, encoded by meshoptimizer and placed one after the other
// in buffer 0, with the growth animation's data (not compressed) after
// them.
struct ViewGroup {
    size_t first = 0, end = 0;  // primitives
    uint64_t vertices = 0, indices = 0;
    bool shortIndices = true;
    std::vector<unsigned char> encodedVertices, encodedIndices;
    uint64_t vertexAt = 0, indexAt = 0;  // in buffer 0
};
struct Compressed {
    std::vector<ViewGroup> groups;
    std::vector<PrimitiveViews> views;  // per primitive
    uint64_t animationAt = 0;
    uint64_t bytes = 0;  // of buffer 0
};

// The groups' vertices and indices encoded on the workers (a group at a
// time each), placed one after the other in buffer 0 at 4-byte boundaries.
Compressed compress(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                    const Layout& layout);

// The groups' encoded views, then the growth animation's data and the
// instances' transforms.
void writeCompressed(const Compressed& c, const Layout& layout, OutputFile& out);

}  // namespace gltf
}  // namespace verdixcli
