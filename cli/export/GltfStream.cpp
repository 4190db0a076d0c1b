#include "export/GltfStream.h"

#include <algorithm>
#include <cstring>

#include "export/ExportParallel.h"
#include "export/ForestInstances.h"
#include "output/OutputFile.h"

namespace verdixcli {
namespace gltf {

using verdixhost::MeshNode;

namespace {

constexpr size_t kBatchMeshes = 256;  // about half a megabyte of tubes a piece

// Appends n vertices in the layout of f (GltfLayout.h's tables), each
// format a loop of its own whose offsets are known when it is compiled.
template <bool kQuantized, bool kColours>
void appendVerticesAs(const PlantStructure& plants, uint32_t plant, const float* xyz, const MeshPlan& plan,
                      const std::vector<float>& normals, const Channels& extra, unsigned char* o) {
    constexpr VertexFormat f = formatOf(kQuantized, kColours);
    const size_t n = plan.vertexPoint.size();
    for (size_t v = 0; v < n; ++v, o += f.bytes) {
        float position[3], pivot[3];
        plants.place(plant, xyz + 3 * static_cast<size_t>(plan.vertexPoint[v]), position);
        plants.place(plant, &extra.pivot[3 * v], pivot);
        std::memcpy(o, position, 12);
        std::memcpy(o + f.uv, &extra.uv[2 * v], 8);
        std::memcpy(o + f.pivot, pivot, 12);
        const float* bend = &extra.bend[4 * v];
        const float* phases = &extra.phases[4 * v];
        if constexpr (kQuantized) {
            const int8_t normal[4] = {unitByte(normals[3 * v]), unitByte(normals[3 * v + 1]),
                                      unitByte(normals[3 * v + 2]), 0};
            // The phases stay below 1, as their range says.
            const uint16_t shorts[4] = {unitShort(extra.wind[2 * v]), phaseShort(extra.wind[2 * v + 1]),
                                        unitShort(extra.hierarchy[2 * v]), unitShort(extra.hierarchy[2 * v + 1])};
            const uint16_t bends[4] = {unitShort(bend[0]), unitShort(bend[1]), unitShort(bend[2]), unitShort(bend[3])};
            const uint16_t turns[4] = {phaseShort(phases[0]), phaseShort(phases[1]), phaseShort(phases[2]),
                                       phaseShort(phases[3])};
            std::memcpy(o + f.normal, normal, 4);
            std::memcpy(o + f.wind, shorts, 8);
            std::memcpy(o + f.bend, bends, 8);
            std::memcpy(o + f.phases, turns, 8);
            if constexpr (kColours) {
                const uint16_t colour[4] = {bends[0], turns[0], bends[3], turns[3]};
                std::memcpy(o + f.colour, colour, 8);
            }
        } else {
            std::memcpy(o + f.normal, &normals[3 * v], 12);
            std::memcpy(o + f.wind, &extra.wind[2 * v], 8);
            std::memcpy(o + f.hierarchy, &extra.hierarchy[2 * v], 8);
            std::memcpy(o + f.bend, bend, 16);
            std::memcpy(o + f.phases, phases, 16);
            if constexpr (kColours) {
                const float colour[4] = {bend[0], phases[0], bend[3], phases[3]};
                std::memcpy(o + f.colour, colour, 16);
            }
        }
    }
}

// The index bytes of meshes first..end of primitive p (base: the vertices
// of the primitive's meshes before first), with the primitive's padding
// when end is its last.
void appendIndices(const ExportScene& es, const Layout& layout, const Primitive& p, size_t first, size_t end,
                   uint32_t base, std::vector<unsigned char>& block) {
    for (size_t k = first; k < end; ++k) {
        const MeshPlan& plan = layout.planAt(es, k);
        const size_t at = block.size();
        const size_t n = plan.triangles.size();
        if (p.shortIndices) {
            block.resize(at + 2 * n);
            for (size_t t = 0; t < n; ++t) {
                const uint16_t i = static_cast<uint16_t>(base + plan.triangles[t]);
                std::memcpy(&block[at + 2 * t], &i, 2);
            }
        } else {
            block.resize(at + 4 * n);
            for (size_t t = 0; t < n; ++t) {
                const uint32_t i = base + plan.triangles[t];
                std::memcpy(&block[at + 4 * t], &i, 4);
            }
        }
        base += static_cast<uint32_t>(plan.vertexPoint.size());
    }
    const uint64_t bytes = p.indices * (p.shortIndices ? 2 : 4);
    if (end == p.end && bytes % 4) block.resize(block.size() + 4 - bytes % 4, 0);
}

// The binary part cut into pieces whose place in the file is known before
// any is made: batches of meshes' vertices, then runs of each primitive's
// indices. Workers take pieces in turn, each formatting into a buffer of
// its own and writing it at its place, so that both the formatting and the
// copying into the file run on every worker.
struct Piece {
    uint64_t offset;    // from the start of the binary part
    size_t first, end;  // in the write order
    size_t primitive;   // SIZE_MAX: vertices
    uint32_t base;      // indices: the primitive's vertices before first
    uint64_t room = 0;  // bytes enough for it
};

std::vector<Piece> cutIntoPieces(const ExportScene& es, const Layout& layout) {
    std::vector<Piece> pieces;
    uint64_t offset = 0;
    for (size_t first = 0; first < layout.order.size(); first += kBatchMeshes) {
        const size_t end = std::min(layout.order.size(), first + kBatchMeshes);
        pieces.push_back({offset, first, end, SIZE_MAX, 0});
        for (size_t k = first; k < end; ++k) offset += layout.format.bytes * layout.planAt(es, k).vertexPoint.size();
        pieces.back().room = offset - pieces.back().offset;
    }
    constexpr size_t kIndexMeshes = 4 * kBatchMeshes;
    for (size_t q = 0; q < layout.primitives.size(); ++q) {
        const Primitive& p = layout.primitives[q];
        uint64_t at = layout.vertexBytes + p.indexOffset;
        uint32_t base = 0;
        for (size_t first = p.first; first < p.end; first += kIndexMeshes) {
            const size_t end = std::min(p.end, first + kIndexMeshes);
            pieces.push_back({at, first, end, q, base});
            for (size_t k = first; k < end; ++k) {
                const MeshPlan& plan = layout.planAt(es, k);
                at += plan.triangles.size() * (p.shortIndices ? 2 : 4);
                base += static_cast<uint32_t>(plan.vertexPoint.size());
            }
            pieces.back().room = at - pieces.back().offset + 3;  // and the padding after the last
        }
    }
    return pieces;
}

// Formats pieces, keeping what it needs between them.
struct PieceMaker {
    NormalMaker normalMaker;
    std::vector<float> normals;
    Channels extra;

    void make(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels, const Layout& layout,
              const Piece& piece, std::vector<unsigned char>& block) {
        block.clear();
        // Grown once to the piece's size, not doubled on the way.
        block.reserve(piece.room);
        if (piece.primitive == SIZE_MAX) {
            for (size_t k = piece.first; k < piece.end; ++k)
                appendMeshVertices(es, plants, channels, layout.format, layout.order[k], layout.planAt(es, k),
                                   normalMaker, normals, extra, block);
        } else {
            appendIndices(es, layout, layout.primitives[piece.primitive], piece.first, piece.end, piece.base, block);
        }
    }
};

// The pieces formatted by the workers and written at their places by this
// thread, then the stream moved past them.
void writePiecesAt(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                   const Layout& layout, const std::vector<Piece>& pieces, OutputFile& out) {
    const uint64_t start = out.position();
    struct Formatted {
        PieceMaker maker;
        std::vector<unsigned char> block;
    };
    preparedForOne<Formatted>(
        pieces.size(), threadsFor(pieces.size()),
        [&](size_t i, Formatted& f) { f.maker.make(es, plants, channels, layout, pieces[i], f.block); },
        [&](size_t i, const Formatted& f) { out.writeAt(start + pieces[i].offset, f.block.data(), f.block.size()); });
    out.moveTo(start + layout.vertexBytes + layout.indexBytes);
}

}  // namespace

void appendMeshVertices(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                        const VertexFormat& f, uint32_t index, const MeshPlan& plan, NormalMaker& normalMaker,
                        std::vector<float>& normals, Channels& extra, std::vector<unsigned char>& block) {
    const MeshNode& mesh = es.scene().meshes()[index];
    const float* xyz = es.scene().points(mesh);
    normalMaker.compute(plan, xyz, normals);
    channels.compute(index, plan, extra);
    const uint32_t plant = plants.plantOf(index);
    const size_t first = block.size();
    block.resize(first + f.bytes * plan.vertexPoint.size());
    unsigned char* o = &block[first];
    if (f.quantized)
        (f.colours ? appendVerticesAs<true, true> : appendVerticesAs<true, false>)(plants, plant, xyz, plan, normals,
                                                                                   extra, o);
    else
        (f.colours ? appendVerticesAs<false, true> : appendVerticesAs<false, false>)(plants, plant, xyz, plan, normals,
                                                                                     extra, o);
}

void writeAnimation(const Layout& layout, OutputFile& out) {
    for (unsigned f = 0; f < layout.frames; ++f) {
        const float time = static_cast<float>(f) / layout.fps;
        out.write(&time, sizeof time);
    }
    for (unsigned node = 0; node < layout.frameOf.size(); ++node)
        for (unsigned f = 0; f < layout.frames; ++f) {
            const float one = layout.frameOf[node] == f ? 1.0f : 0.0f;
            const float scale[3] = {one, one, one};
            out.write(scale, sizeof scale);
        }
}

namespace {

// Variant v's trees from..to (places in forest.order) into block: their
// translations, then their rotations, then their scales, as the
// extension's three accessors hold them.
void instanceBlock(const Layout& layout, uint32_t v, uint64_t from, uint64_t to, std::vector<float>& block) {
    const ForestInstances& forest = *layout.instances;
    const uint64_t n = to - from;
    block.resize(10 * n);
    float *translation = block.data(), *rotation = translation + 3 * n, *scale = rotation + 4 * n;
    for (uint64_t k = from; k < to; ++k) {
        const InstanceTransform t = instanceTransform(forest, forest.order[k], layout.anchors[v].data(), layout.unit);
        std::memcpy(translation + 3 * (k - from), t.translation, sizeof t.translation);
        std::memcpy(rotation + 4 * (k - from), t.rotation, sizeof t.rotation);
        for (int a = 0; a < 3; ++a) scale[3 * (k - from) + static_cast<uint64_t>(a)] = t.scale;
    }
}

}  // namespace

void writeInstances(const Layout& layout, OutputFile& out) {
    if (!layout.instances) return;
    const ForestInstances& forest = *layout.instances;
    std::vector<float> block;
    if (out.canWriteAt()) {
        // The trees taken in their own order, a block at a time, and each
        // variant's share of a block written at its place in the variant's
        // accessors: the trees' places, turns and scales are read once, in
        // order, where a variant after another would read them all again
        // (from memory, once they pass the caches) for its trees among them.
        constexpr uint64_t kBlockTrees = uint64_t(1) << 18;
        const uint64_t start = out.position();
        std::vector<uint64_t> next(forest.first.begin(), forest.first.end() - 1);
        for (uint64_t end = std::min(forest.trees(), kBlockTrees);; end = std::min(forest.trees(), end + kBlockTrees)) {
            for (uint32_t v = 0; v < forest.variants; ++v) {
                const uint64_t first = forest.first[v], count = forest.first[v + 1] - first, from = next[v];
                uint64_t to = from;
                while (to < first + count && forest.order[to] < end) ++to;
                if (to == from) continue;
                const uint64_t n = to - from;
                instanceBlock(layout, v, from, to, block);
                const uint64_t at = start + 40 * first, skip = from - first;
                out.writeAt(at + 12 * skip, block.data(), 12 * n);
                out.writeAt(at + 12 * count + 16 * skip, block.data() + 3 * n, 16 * n);
                out.writeAt(at + 28 * count + 12 * skip, block.data() + 7 * n, 12 * n);
                next[v] = to;
            }
            if (end == forest.trees()) break;
        }
        out.moveTo(start + 40 * forest.trees());
        return;
    }
    for (uint32_t v = 0; v < forest.variants; ++v) {
        instanceBlock(layout, v, forest.first[v], forest.first[v + 1], block);
        out.write(block.data(), block.size() * sizeof(float));
    }
}

void writeBinary(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                 const Layout& layout, OutputFile& out) {
    const std::vector<Piece> pieces = cutIntoPieces(es, layout);
    if (out.canWriteAt()) {
        writePiecesAt(es, plants, channels, layout, pieces, out);
    } else {
        // One stream (a device or FIFO): the pieces made on several threads
        // and written in their order, which is the file's.
        inOrder<std::vector<unsigned char>>(
            pieces.size(), exportThreads(),
            [&](size_t i, std::vector<unsigned char>& block) {
                PieceMaker maker;
                maker.make(es, plants, channels, layout, pieces[i], block);
            },
            [&](const std::vector<unsigned char>& block) { out.write(block.data(), block.size()); });
    }
    writeAnimation(layout, out);
    writeInstances(layout, out);
}

}  // namespace gltf
}  // namespace verdixcli
