/*
 * Primitives are packed into groups in file order, each group's vertices and indices are rebuilt
 * and encoded on worker threads, and the results are then given their places in buffer 0. The
 * grouping pass fixes which view and decoded offset each primitive uses, so it needs no encoded
 * size; the placement pass needs them all and so runs after the workers have returned. Writing
 * repeats the placement's order and padding, so that the bytes land at the recorded offsets.
 */
#include "export/GltfCompression.h"

#include <meshoptimizer.h>

#include <atomic>

#include "export/ExportParallel.h"
#include "export/GltfStream.h"
#include "output/OutputFile.h"

namespace verdixcli {
namespace gltf {

Compressed compress(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                    const Layout& layout) {
    constexpr uint64_t kGroupVertices = 65536;
    Compressed c;
    c.views.resize(layout.primitives.size());
    for (size_t k = 0; k < layout.primitives.size(); ++k) {
        const Primitive& p = layout.primitives[k];
        // A primitive is never split: one with more than kGroupVertices vertices gets a group to
        // itself. With 40000, 20000 and 10000 vertices, the first two share a group of 60000 and
        // the third, which would make 70000, opens the next.
        if (c.groups.empty() || c.groups.back().shortIndices != p.shortIndices ||
            c.groups.back().vertices + p.vertices > kGroupVertices) {
            c.groups.emplace_back();
            c.groups.back().first = k;
            c.groups.back().shortIndices = p.shortIndices;
        }
        ViewGroup& g = c.groups.back();
        PrimitiveViews& v = c.views[k];
        // Group n has view 2n for its vertices and 2n + 1 for its indices. The offsets count
        // decoded bytes within the view, so they are taken before this primitive is added to the
        // group's totals.
        v.vertexView = 2 * (c.groups.size() - 1);
        v.vertexOffset = g.vertices * layout.format.bytes;
        v.indexView = v.vertexView + 1;
        v.indexOffset = g.indices * (g.shortIndices ? 2 : 4);
        g.end = k + 1;
        g.vertices += p.vertices;
        g.indices += p.indices;
    }
    // The counter hands each group to one thread, which alone writes to it, so the groups need no
    // lock.
    std::atomic<size_t> next{0};
    onWorkers(threadsFor(c.groups.size()), [&] {
        NormalMaker normalMaker;
        std::vector<float> normals;
        Channels extra;
        std::vector<unsigned char> block, scratch;
        std::vector<uint32_t> indices;
        for (size_t k; (k = next.fetch_add(1)) < c.groups.size();) {
            ViewGroup& g = c.groups[k];
            block.clear();
            indices.clear();
            for (size_t q = g.first; q < g.end; ++q) {
                const Primitive& p = layout.primitives[q];
                // Indices count from the primitive's own first vertex, as vertexOffset already
                // leads there, so base starts again at 0 for each primitive and grows mesh by
                // mesh.
                uint32_t base = 0;
                for (size_t m = p.first; m < p.end; ++m) {
                    const MeshPlan& plan = layout.planAt(es, m);
                    appendMeshVertices(es, plants, channels, layout.format, layout.order[m], plan, normalMaker, normals,
                                       extra, block);
                    for (uint32_t t : plan.triangles) indices.push_back(base + t);
                    base += static_cast<uint32_t>(plan.vertexPoint.size());
                }
            }
            // Encoded into room of the worst case, kept at the size used.
            const size_t stride = layout.format.bytes;
            scratch.resize(meshopt_encodeVertexBufferBound(g.vertices, stride));
            size_t used = meshopt_encodeVertexBuffer(scratch.data(), scratch.size(), block.data(), g.vertices, stride);
            g.encodedVertices.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(used));
            scratch.resize(meshopt_encodeIndexBufferBound(indices.size(), g.vertices));
            used = meshopt_encodeIndexBuffer(scratch.data(), scratch.size(), indices.data(), indices.size());
            g.encodedIndices.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(used));
        }
    });
    for (ViewGroup& g : c.groups) {
        // Sizes are rounded up to 4 bytes, so 10 encoded bytes take 12 and the next data starts
        // aligned.
        g.vertexAt = c.bytes;
        c.bytes += (g.encodedVertices.size() + 3) / 4 * 4;
        g.indexAt = c.bytes;
        c.bytes += (g.encodedIndices.size() + 3) / 4 * 4;
    }
    c.animationAt = c.bytes;
    c.bytes += layout.tailBytes();
    return c;
}

void writeCompressed(const Compressed& c, const Layout& layout, OutputFile& out) {
    static const char zeros[4] = {0, 0, 0, 0};
    for (const ViewGroup& g : c.groups)
        for (const std::vector<unsigned char>* data : {&g.encodedVertices, &g.encodedIndices}) {
            out.write(data->data(), data->size());
            // The same rounding as in compress: 10 bytes are followed by 2 zeros, and a multiple
            // of 4 by none.
            if (data->size() % 4) out.write(zeros, 4 - data->size() % 4);
        }
    writeAnimation(layout, out);
    writeInstances(layout, out);
}

}  // namespace gltf
}  // namespace verdixcli
