#pragma once
// The binary part of a glTF file as it streams out uncompressed, a part of
// the glTF writer (private to export/, as GltfLayout.h is): the vertices in
// the formats of GltfLayout.h and the indices, formatted on several
// threads, then the growth animation's data and the instances' transforms,
// which a compressed file (GltfCompression.h) writes after its encoded
// views too.
//
// An instanced forest: every node of a plant's mesh (each of its levels)
// has EXT_mesh_gpu_instancing with the trees of its variant, the plant the
// k-th walked; their transforms follow the indices (and stand in a view
// of their own), variant after variant, as glTF's instancing reads them:
//
//   TRANSLATION  3 floats a tree
//   ROTATION     4 floats a tree (a unit quaternion about y)
//   SCALE        3 floats a tree
//   40 bytes a tree.
#include <cstdint>
#include <vector>

#include "export/ExportGeometry.h"
#include "export/GltfLayout.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"

namespace verdixcli {

class OutputFile;

namespace gltf {

// Appends a mesh's vertices in the layout of f.
void appendMeshVertices(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                        const VertexFormat& f, uint32_t index, const MeshPlan& plan, NormalMaker& normalMaker,
                        std::vector<float>& normals, Channels& extra, std::vector<unsigned char>& block);

// The vertices and the indices, then the growth animation's data and the
// instances' transforms.
void writeBinary(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                 const Layout& layout, OutputFile& out);

// The growth animation's keyframe times, then each plant's node's scale at
// each.
void writeAnimation(const Layout& layout, OutputFile& out);

// Each variant's transforms, as the table at the top has them.
void writeInstances(const Layout& layout, OutputFile& out);

}  // namespace gltf
}  // namespace verdixcli
