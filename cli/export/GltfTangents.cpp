/*
 * Plans, makes and writes the vertex tangents of the primitives whose material has a normal map.
 * planTangents gives each of them a byte offset and sums the total, and makeTangents produces the
 * bytes in that same order. writeTangents streams them directly or, if encodeTangents ran before
 * it, writes the encoded copy. The offsets hold only while planning and making skip the same
 * primitives.
 */
#include "export/GltfTangents.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>

#include "export/ExportParallel.h"
#include "export/GltfMaterials.h"
#include "output/OutputFile.h"

namespace verdixcli {
namespace gltf {

namespace {

// The tangents' bytes in batches of meshes made on several threads, each
// handed to put in the file's order.
template <typename Put>
void makeTangents(const ExportScene& es, const VertexChannels& channels, const Layout& layout, const Tangents& t,
                  Put put) {
    constexpr size_t kTangentMeshes = 1024;
    std::vector<std::pair<size_t, size_t>> batches;  // runs of the write order
    for (size_t k = 0; k < layout.primitives.size(); ++k) {
        // UINT64_MAX marks a primitive that planTangents gave no room.
        if (t.at[k] == UINT64_MAX) continue;
        const Primitive& p = layout.primitives[k];
        // A batch stays within one primitive: 2500 meshes become runs of 1024, 1024 and 452.
        for (size_t m = p.first; m < p.end; m += kTangentMeshes)
            batches.emplace_back(m, std::min(p.end, m + kTangentMeshes));
    }
    inOrder<std::vector<int8_t>>(
        batches.size(), threadsFor(batches.size()),
        [&](size_t b, std::vector<int8_t>& bytes) {
            size_t size = 0;
            for (size_t m = batches[b].first; m < batches[b].second; ++m)
                size += t.stride * layout.planAt(es, m).vertexPoint.size();
            // Sized in full first, as the loop below writes through a bare pointer; this relies on
            // four floats a vertex from channels.tangents.
            bytes.resize(size);
            int8_t* o = bytes.data();
            // One a thread, so its storage is reused between meshes and batches.
            thread_local std::vector<float> tangents;
            for (size_t m = batches[b].first; m < batches[b].second; ++m) {
                channels.tangents(layout.order[m], layout.planAt(es, m), tangents);
                if (t.stride == 4) {
                    for (float v : tangents) *o++ = unitByte(v);
                } else {
                    std::memcpy(o, tangents.data(), sizeof(float) * tangents.size());
                    o += sizeof(float) * tangents.size();
                }
            }
        },
        put);
}

}  // namespace

Tangents planTangents(const Layout& layout, const GltfMaterials& materials, bool wanted) {
    Tangents t;
    t.stride = layout.format.quantized ? 4 : 16;
    t.at.assign(layout.primitives.size(), UINT64_MAX);
    for (size_t k = 0; wanted && k < layout.primitives.size(); ++k) {
        const Primitive& p = layout.primitives[k];
        if (!materials.hasNormalMap(p.material)) continue;
        // At stride 16, primitives of 10 and 5 vertices get offsets 0 and 160, with 240 bytes in
        // all.
        t.at[k] = t.bytes;
        t.bytes += t.stride * p.vertices;
    }
    return t;
}

void writeTangents(const ExportScene& es, const VertexChannels& channels, const Layout& layout, const Tangents& t,
                   OutputFile& out) {
    if (!t.encoded.empty()) {
        static const char zeros[4] = {0, 0, 0, 0};
        out.write(t.encoded.data(), t.encoded.size());
        if (t.encoded.size() % 4) out.write(zeros, 4 - t.encoded.size() % 4);
        return;
    }
    makeTangents(es, channels, layout, t,
                 [&](const std::vector<int8_t>& bytes) { out.write(bytes.data(), bytes.size()); });
}

void encodeTangents(const ExportScene& es, const VertexChannels& channels, const Layout& layout, Tangents& t) {
    // Without tangents nothing is encoded, and writeTangents then has no batches to write.
    if (!t.bytes) return;
    std::vector<unsigned char> block;
    block.reserve(t.bytes);
    makeTangents(es, channels, layout, t,
                 [&](const std::vector<int8_t>& bytes) { block.insert(block.end(), bytes.begin(), bytes.end()); });
    // The encoder sees 4-byte elements at either stride: a whole tangent when quantized, one float
    // otherwise. The buffer gets the worst-case size first and is then cut to the size the encoder
    // returns.
    t.encoded.resize(meshopt_encodeVertexBufferBound(t.bytes / 4, 4));
    t.encoded.resize(meshopt_encodeVertexBuffer(t.encoded.data(), t.encoded.size(), block.data(), t.bytes / 4, 4));
}

}  // namespace gltf
}  // namespace verdixcli
