#pragma once
// A wind loop's morph targets in a glTF file, a part of the glTF writer
// (private to export/, as GltfLayout.h is): the sway of WindLoop.h at each
// vertex of the file, its ranges and amplitudes planned on several threads,
// then the targets' bytes written as they are or encoded as a compressed
// file holds them, and the animation's keyframes and weights.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "export/Export.h"
#include "export/ExportGeometry.h"
#include "export/GltfLayout.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"
#include "export/WindLoop.h"

namespace verdixcli {

class OutputFile;

namespace gltf {

struct Compressed;

// A wind loop's morph targets (WindLoop.h), after the billboards: of each
// primitive, each target that moves some vertex, its offsets one after the
// other (target after target, primitive after primitive) in one view, 3
// floats a vertex, or quantized (when half a step stays under a
// millimetre) 3 normalized signed shorts and 2 bytes unused, each target
// kind over one amplitude for the whole file (its largest coordinate),
// which the weights carry. A target that moves nothing is an accessor of
// zeros without data. Then the animation's data: the keyframe times, and
// at each time the weights of the targets. Compressed, the view is cut
// where the vertices' views are (ViewGroup), each part a view encoded as
// the vertices are, their bytes after the billboards, standing one after
// the other in buffer 1 after the tangents.
struct WindTargets {
    std::unique_ptr<WindLoop> loop;  // null: no wind loop
    bool shorts = false;
    float amplitude[kWindTargets] = {};  // shorts: the metres of a short's 32767
    uint64_t stride = 12;                // 8 with shorts
    std::vector<float> strength;         // of each plant, metres
    // Per primitive and target: the least and greatest of each coordinate
    // as held (floats, or the shorts as numbers); where in the view its
    // offsets are (UINT64_MAX: it moves nothing, no data).
    std::vector<std::array<float, 6>> ranges;
    std::vector<uint64_t> at;
    uint64_t bytes = 0;  // of the view
    // Compressed files': the parts, each the targets of a run of
    // primitives, from first in the view, bytes long, encoded, at in buffer 0.
    struct Part {
        size_t firstPrimitive = 0, endPrimitive = 0;
        uint64_t first = 0, bytes = 0, at = 0;
        std::vector<unsigned char> encoded;
    };
    std::vector<Part> parts;
    std::vector<size_t> partOf;  // of each primitive
    bool compressed() const { return !parts.empty(); }
    // Each primitive's offsets as planWind made them, target after target,
    // 3 floats a vertex, kept for the writing when they are few enough
    // (kKeptBytes); empty: made again.
    static constexpr uint64_t kKeptBytes = 256ull << 20;
    std::vector<std::unique_ptr<float[]>> kept;
    uint64_t inBuffer() const {
        if (!compressed()) return bytes;
        uint64_t in = 0;
        for (const Part& p : parts) in += (p.encoded.size() + 3) / 4 * 4;
        return in;
    }
    uint64_t animationBytes() const { return loop ? 4ull * loop->keys() * (1 + kWindTargets) : 0; }
    // What target t's weight is at key, its amplitude carried.
    float weight(int t, uint32_t key) const {
        const float w = loop->weight(t, key);
        return shorts ? w * amplitude[t] : w;
    }
};

// The wind loop of the layout's primitives: each plant's strength, the
// range of every target of every primitive over its vertices (on several
// threads), the amplitudes and whether shorts hold them, and where each
// target that moves something stands in the view.
WindTargets planWind(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                     const Layout& layout, const ExportSettings& settings);

// The targets encoded as compressed files hold them: a part for each of
// the vertices' views, encoded on several threads.
void encodeWind(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                const Layout& layout, const Compressed& c, WindTargets& w);

// The targets, then the animation's keyframe times and, at each, the
// targets' weights.
void writeWind(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
               const Layout& layout, const WindTargets& w, OutputFile& out);

}  // namespace gltf
}  // namespace verdixcli
