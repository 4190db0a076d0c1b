#pragma once
// The tangents of a glTF file, for the bark's normal map, a part of the glTF
// writer (private to export/, as GltfLayout.h is): which primitives have
// them, and their bytes made on several threads, written as they are or
// encoded as a compressed file holds them.
//
// The primitives of a material with a normal map (bark, with textures)
// also have TANGENT, in a view of its own after the images: 4 floats a
// vertex (x, y, z, w) by default, 4 normalized signed bytes quantized;
// none with settings.tangents off.
#include <cstdint>
#include <vector>

#include "export/ExportGeometry.h"
#include "export/GltfLayout.h"
#include "export/VertexChannels.h"

namespace verdixcli {

class GltfMaterials;
class OutputFile;

namespace gltf {

// The tangents of the primitives whose material has a normal map (bark):
// four floats a vertex (x, y, z, w), or quantized four normalized signed
// bytes, in a view after the materials' images. Compressed (quantized),
// the view is encoded as the vertices are, its bytes after the images, and
// stands in buffer 1 after the indices.
struct Tangents {
    std::vector<uint64_t> at;  // per primitive, its byte offset in the view; UINT64_MAX: none
    uint64_t bytes = 0;
    uint64_t stride = 4;                 // 16 with floats
    std::vector<unsigned char> encoded;  // compressed files'
    uint64_t inBuffer() const { return encoded.empty() ? bytes : (encoded.size() + 3) / 4 * 4; }
};

// Which primitives carry tangents: those whose material has a normal map,
// when the settings ask for them (none otherwise: viewers work them out).
Tangents planTangents(const Layout& layout, const GltfMaterials& materials, bool wanted);

// The tangents' bytes: those encodeTangents made, or made now.
void writeTangents(const ExportScene& es, const VertexChannels& channels, const Layout& layout, const Tangents& t,
                   OutputFile& out);

// The tangents encoded as compressed files hold them.
void encodeTangents(const ExportScene& es, const VertexChannels& channels, const Layout& layout, Tangents& t);

}  // namespace gltf
}  // namespace verdixcli
