/*
 * Makes the wind loop's morph target bytes and its keyframe data for a glTF file. Planning runs
 * over every vertex once to find each target's range, the number format and the byte offset of
 * each block that moves; encoding, where used, then compresses those blocks group by group, and
 * writing sends out either form followed by key times and weights. Small exports keep the planned
 * offsets, larger ones compute them again, so all passes must be given the same scene, channels
 * and layout. The threads share the plan but each works in buffers of its own.
 */
#include "export/WindTargets.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "export/ExportParallel.h"
#include "export/GltfCompression.h"
#include "output/OutputFile.h"

namespace verdixcli {
namespace gltf {

namespace {

// A wind loop's offset in a normalized short, a short's 32767 amplitude
// metres.
int16_t targetShort(float v, float amplitude) {
    // A target that moves nothing has amplitude 0; returning here avoids dividing by it.
    if (!(amplitude > 0)) return 0;
    // Rounds halves away from zero: 0.25 at amplitude 0.5 is 16383.5 and becomes 16384, and -0.25
    // becomes -16384.
    const long q = std::lround(static_cast<double>(v) / amplitude * 32767.0);
    // The clamp stops at -32767, not -32768, so that both signs have the same reach.
    return static_cast<int16_t>(std::min(32767L, std::max(-32767L, q)));
}

// The wind loop's offsets of the mesh written k-th, kWindTargets times 3
// floats a vertex, from the values its vertices hold in the file (quantized
// ones as a loader reads them back).
void meshTargets(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                 const Layout& layout, size_t k, const WindTargets& wind, NormalMaker& normalMaker,
                 std::vector<float>& normals, Channels& extra, std::vector<float>& out) {
    const uint32_t index = layout.order[k];
    const MeshPlan& plan = layout.planAt(es, k);
    normalMaker.compute(plan, es.scene().points(es.scene().meshes()[index]), normals);
    channels.compute(index, plan, extra);
    const float strength = wind.strength[plants.plantOf(index)];
    const size_t n = plan.vertexPoint.size();
    // Not cleared first: the loop below overwrites all 21 floats of each vertex.
    out.resize(n * kWindTargets * 3);
    const bool quantized = layout.format.quantized;
    // One cache for the whole mesh, since its vertices mostly repeat the same phases.
    SwayTargets sway;
    // The offsets must fit the weights and phases stored in the file, so quantized values take the
    // same rounding here and are divided by 65535, as glTF reads a normalized unsigned short.
    auto unit = [&](float v) { return quantized ? unitShort(v) / 65535.0f : v; };
    auto turn = [&](float v) { return quantized ? phaseShort(v) / 65535.0f : v; };
    for (size_t v = 0; v < n; ++v) {
        SwayInputs in;
        in.main = unit(extra.wind[2 * v]);
        in.plantPhase = turn(extra.wind[2 * v + 1]);
        for (int j = 0; j < 4; ++j) {
            in.bend[j] = unit(extra.bend[4 * v + size_t(j)]);
            in.phases[j] = turn(extra.phases[4 * v + size_t(j)]);
        }
        for (int a = 0; a < 3; ++a) {
            const float c = normals[3 * v + size_t(a)];
            // glTF reads a normalized signed byte as c / 127 held at -1 or above, so the same
            // limit applies here.
            in.normal[a] = quantized ? std::max(-1.0f, unitByte(c) / 127.0f) : c;
        }
        float offsets[kWindTargets][3];
        sway.offsets(in, strength, offsets);
        // The result runs vertex by vertex, with the targets side by side within each; the file
        // wants target by target, which the callers rearrange.
        std::memcpy(&out[v * kWindTargets * 3], offsets, sizeof offsets);
    }
}

// What making a primitive's targets keeps between primitives.
struct TargetMaker {
    // Scratch space that meshTargets overwrites for each mesh, so one maker must not be used by
    // two threads at once.
    NormalMaker normalMaker;
    std::vector<float> normals, offsets;
    Channels extra;
};

// Appends the bytes of primitive q's moving targets to out, target after
// target: from the offsets planWind kept, or made again.
void appendPrimitiveTargets(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                            const Layout& layout, const WindTargets& w, size_t q, TargetMaker& made,
                            std::vector<unsigned char>& out) {
    const Primitive& p = layout.primitives[q];
    // A target's place among the blocks that are written, or -1 for one left out. If only targets
    // 0, 1 and 3 move, their ranks are 0, 1 and 2. This has to follow the order in which planWind
    // handed out the byte offsets.
    int rank[kWindTargets];
    size_t moving = 0;
    for (int t = 0; t < kWindTargets; ++t)
        rank[t] = w.at[q * kWindTargets + size_t(t)] == UINT64_MAX ? -1 : static_cast<int>(moving++);
    const size_t start = out.size();
    out.resize(start + moving * p.vertices * w.stride);
    unsigned char* block = out.data() + start;
    auto place = [&](int t, uint64_t v, const float* c) {
        // Blocks lie one after another, each holding all the primitive's vertices, so a vertex is
        // found by its rank first and then by its number.
        unsigned char* o = block + (size_t(rank[t]) * p.vertices + v) * w.stride;
        if (w.shorts) {
            // The fourth short is padding that brings a vertex to 8 bytes, a multiple of 4.
            const int16_t s[4] = {targetShort(c[0], w.amplitude[t]), targetShort(c[1], w.amplitude[t]),
                                  targetShort(c[2], w.amplitude[t]), 0};
            std::memcpy(o, s, 8);
        } else {
            std::memcpy(o, c, 12);
        }
    };
    // Kept offsets are already target by target, so they need only the conversion to the file's
    // format.
    if (!w.kept.empty()) {
        for (int t = 0; t < kWindTargets; ++t)
            if (rank[t] >= 0)
                for (uint64_t v = 0; v < p.vertices; ++v) place(t, v, &w.kept[q][(size_t(t) * p.vertices + v) * 3]);
        return;
    }
    // Vertices of the primitive's earlier meshes; each mesh's own count from 0, so this shifts
    // them to their place in the block.
    uint64_t first = 0;
    for (size_t m = p.first; m < p.end; ++m) {
        meshTargets(es, plants, channels, layout, m, w, made.normalMaker, made.normals, made.extra, made.offsets);
        const size_t n = made.offsets.size() / (3 * kWindTargets);
        for (size_t v = 0; v < n; ++v)
            for (int t = 0; t < kWindTargets; ++t)
                if (rank[t] >= 0) place(t, first + v, &made.offsets[(v * kWindTargets + size_t(t)) * 3]);
        first += n;
    }
}

// The targets' bytes in the view's order, each run handed to put (a
// pointer and a length): floats that planWind kept as they are, else a
// primitive at a time made on several threads.
template <typename Put>
void makeTargets(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                 const Layout& layout, const WindTargets& w, Put put) {
    // Kept floats already have the file's layout, so each moving target goes out straight from
    // memory without a copy.
    if (!w.kept.empty() && !w.shorts) {
        for (size_t q = 0; q < layout.primitives.size(); ++q)
            for (size_t t = 0; t < kWindTargets; ++t)
                if (w.at[q * kWindTargets + t] != UINT64_MAX) {
                    const uint64_t n = layout.primitives[q].vertices;
                    put(reinterpret_cast<const unsigned char*>(&w.kept[q][t * n * 3]), n * 12);
                }
        return;
    }
    struct Made {
        TargetMaker maker;
        std::vector<unsigned char> block;
    };
    inOrder<Made>(
        layout.primitives.size(), threadsFor(layout.primitives.size()),
        [&](size_t q, Made& made) {
            // Clearing keeps the capacity, so a block's memory serves the next primitive too.
            made.block.clear();
            appendPrimitiveTargets(es, plants, channels, layout, w, q, made.maker, made.block);
        },
        [&](const Made& made) { put(made.block.data(), made.block.size()); });
}

}  // namespace

// Settles everything about the targets that must be known before their bytes are written. The
// steps build on each other: strengths, then offsets and their ranges, then amplitudes, then the
// choice of format, then the byte offsets.
WindTargets planWind(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                     const Layout& layout, const ExportSettings& settings) {
    WindTargets w;
    w.loop = std::make_unique<WindLoop>(settings.windLoop);
    for (uint32_t k = 0; k < plants.plants().size(); ++k) {
        const Plant& plant = plants.plants()[k];
        float base[3];
        // The plant's maximum is already placed but its base is not, so the base is placed before
        // the two are subtracted.
        plants.place(k, plant.base, base);
        const float tall = plant.max[1] - base[1];
        // A strength from the settings holds for all plants. Otherwise each gets a twentieth of
        // its height, 0.2 for a height of 4, and a plant with no usable height gets 0 and stays
        // still.
        w.strength.push_back(settings.windStrength > 0         ? settings.windStrength
                             : tall > 0 && std::isfinite(tall) ? 0.05f * tall
                                                               : 0.0f);
    }
    // Runs of a primitive's meshes, each a task, with where their vertices
    // start in it, and each run's ranges.
    constexpr size_t kRun = 64;
    // The vertex start is worked out beforehand so that workers can write into the same primitive
    // at once without locks, each run filling its own stretch. A primitive of 150 meshes makes
    // runs of 64, 64 and 22.
    struct Run {
        size_t primitive, first, end;
        uint64_t vertex;
    };
    std::vector<Run> runs;
    uint64_t vertices = 0;
    for (size_t q = 0; q < layout.primitives.size(); ++q) {
        const Primitive& p = layout.primitives[q];
        uint64_t at = 0;
        for (size_t m = p.first; m < p.end; m += kRun) {
            runs.push_back({q, m, std::min(p.end, m + kRun), at});
            for (size_t k = m; k < runs.back().end; ++k) at += layout.planAt(es, k).vertexPoint.size();
        }
        vertices += p.vertices;
    }
    // Each vertex takes 84 bytes, 7 targets of 3 floats. Above the limit nothing is kept, and an
    // empty list tells the later passes to compute the offsets again.
    if (vertices * kWindTargets * 12 <= WindTargets::kKeptBytes) {
        // Not cleared: the workers fill every value.
        for (size_t q = 0; q < layout.primitives.size(); ++q)
            w.kept.emplace_back(new float[layout.primitives[q].vertices * kWindTargets * 3]);
    }
    using Ranges = std::array<std::array<float, 6>, kWindTargets>;
    Ranges none;
    // An inverted range, minimum above maximum, so that the first value replaces both ends and a
    // range that met no vertex can still be told apart.
    none.fill({INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY});
    std::vector<Ranges> ofRun(runs.size(), none);
    std::atomic<size_t> next{0};
    onWorkers(threadsFor(runs.size()), [&] {
        NormalMaker normalMaker;
        std::vector<float> normals, offsets;
        Channels extra;
        // The shared counter gives each run to exactly one worker.
        for (size_t r; (r = next.fetch_add(1)) < runs.size();) {
            const Run& run = runs[r];
            // Each run has its own ranges, so the workers need no lock; they are merged afterwards
            // on one thread.
            Ranges& range = ofRun[r];
            const uint64_t count = layout.primitives[run.primitive].vertices;
            uint64_t at = run.vertex;
            for (size_t m = run.first; m < run.end; ++m) {
                meshTargets(es, plants, channels, layout, m, w, normalMaker, normals, extra, offsets);
                for (size_t v = 0; v < offsets.size(); v += 3 * kWindTargets)
                    for (int t = 0; t < kWindTargets; ++t)
                        for (int a = 0; a < 3; ++a) {
                            const float c = offsets[v + size_t(3 * t + a)];
                            range[size_t(t)][size_t(a)] = std::min(range[size_t(t)][size_t(a)], c);
                            range[size_t(t)][size_t(a) + 3] = std::max(range[size_t(t)][size_t(a) + 3], c);
                        }
                const size_t n = offsets.size() / (3 * kWindTargets);
                if (!w.kept.empty())
                    for (size_t t = 0; t < kWindTargets; ++t) {
                        // Turns the vertex by vertex order into target by target: target t begins
                        // after t full sets of the primitive's vertices, and this mesh at its own
                        // start within that set.
                        float* into = &w.kept[run.primitive][(t * count + at) * 3];
                        for (size_t v = 0; v < n; ++v)
                            std::memcpy(into + 3 * v, &offsets[(v * kWindTargets + t) * 3], 12);
                    }
                at += n;
            }
        }
    });
    const size_t primitives = layout.primitives.size();
    // Ranges are stored by primitive and then by target, so an index r stands for target r %
    // kWindTargets of primitive r / kWindTargets, as the loops below use it.
    w.ranges.assign(primitives * kWindTargets, none[0]);
    for (size_t r = 0; r < runs.size(); ++r)
        for (size_t t = 0; t < kWindTargets; ++t) {
            std::array<float, 6>& range = w.ranges[runs[r].primitive * kWindTargets + t];
            for (size_t a = 0; a < 3; ++a) {
                range[a] = std::min(range[a], ofRun[r][t][a]);
                range[a + 3] = std::max(range[a + 3], ofRun[r][t][a + 3]);
            }
        }
    for (std::array<float, 6>& range : w.ranges)
        if (!(range[0] <= range[3])) range.fill(0.0f);  // no vertex
    // One amplitude a target for the whole file, the largest offset on any axis in any primitive,
    // because all primitives share the animated weights.
    for (size_t r = 0; r < w.ranges.size(); ++r)
        for (float c : w.ranges[r])
            w.amplitude[r % kWindTargets] = std::max(w.amplitude[r % kWindTargets], std::fabs(c));
    // Shorts where half a step, amplitude / 65534, stays under a millimetre.
    w.shorts = layout.format.quantized;
    // The limit is an amplitude of about 65.5: 50 gives 0.00076 and passes, 70 gives 0.00107 and
    // fails. A single target over it switches all of them to floats, since they share one stride.
    for (float a : w.amplitude) w.shorts = w.shorts && a / 65534.0f < 0.001f;
    w.stride = w.shorts ? 8 : 12;
    // The ranges become the shorts the file holds. Rounding keeps order, so the ends stay the true
    // minimum and maximum of the stored values. This must come before the test for movement below,
    // which then also drops a target whose offsets all round to 0: 0.00001 at amplitude 1 is 0.33,
    // stored as 0.
    if (w.shorts)
        for (size_t r = 0; r < w.ranges.size(); ++r)
            for (float& c : w.ranges[r]) c = targetShort(c, w.amplitude[r % kWindTargets]);
    // The maximum value marks a target without a block, since 0 is the valid offset of the first
    // one.
    w.at.assign(w.ranges.size(), UINT64_MAX);
    for (size_t r = 0; r < w.ranges.size(); ++r) {
        bool moves = false;
        for (float c : w.ranges[r]) moves = moves || c != 0;
        if (!moves) continue;
        // Offsets are handed out without gaps, by primitive and then by target;
        // appendPrimitiveTargets and makeTargets produce their bytes in this same order.
        w.at[r] = w.bytes;
        w.bytes += w.stride * layout.primitives[r / kWindTargets].vertices;
    }
    return w;
}

// Compresses the planned blocks, one part for each group of primitives. It needs the offsets and
// stride from planWind, and it appends to the parts, so it is meant to run once for a plan.
void encodeWind(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
                const Layout& layout, const Compressed& c, WindTargets& w) {
    w.partOf.assign(layout.primitives.size(), 0);
    for (const ViewGroup& g : c.groups) {
        WindTargets::Part part;
        part.firstPrimitive = g.first;
        part.endPrimitive = g.end;
        part.first = UINT64_MAX;
        for (size_t q = g.first; q < g.end; ++q) {
            // The index this group's part will have once it is added at the end of the loop body.
            w.partOf[q] = w.parts.size();
            for (size_t t = 0; t < kWindTargets; ++t) {
                const uint64_t at = w.at[q * kWindTargets + t];
                if (at == UINT64_MAX) continue;
                // Offsets rise with the primitive, so a group's moving blocks form one unbroken
                // stretch that its lowest offset and its byte total describe.
                part.first = std::min(part.first, at);
                part.bytes += w.stride * layout.primitives[q].vertices;
            }
        }
        // A group in which nothing moves keeps 0 bytes; the workers skip it and its encoded data
        // stays empty.
        if (part.first == UINT64_MAX) part.first = 0;
        w.parts.push_back(std::move(part));
    }
    std::atomic<size_t> next{0};
    onWorkers(threadsFor(w.parts.size()), [&] {
        TargetMaker maker;
        std::vector<unsigned char> block;
        for (size_t k; (k = next.fetch_add(1)) < w.parts.size();) {
            WindTargets::Part& part = w.parts[k];
            if (!part.bytes) continue;
            block.clear();
            for (size_t q = part.firstPrimitive; q < part.endPrimitive; ++q)
                appendPrimitiveTargets(es, plants, channels, layout, w, q, maker, block);
            const size_t count = part.bytes / w.stride;
            // The encoder needs room for its worst case, so the buffer starts at that bound and is
            // then cut to the size actually written.
            part.encoded.resize(meshopt_encodeVertexBufferBound(count, w.stride));
            part.encoded.resize(
                meshopt_encodeVertexBuffer(part.encoded.data(), part.encoded.size(), block.data(), count, w.stride));
        }
    });
    // Placed after all workers are done, because a part's start depends on the encoded sizes
    // before it.
    uint64_t at = 0;
    for (WindTargets::Part& part : w.parts) {
        part.at = at;
        // Rounded up to a multiple of 4, so 4093 bytes take 4096; writeWind must add the same
        // padding or the later parts would not be where their offsets say.
        at += (part.encoded.size() + 3) / 4 * 4;
    }
}

void writeWind(const ExportScene& es, const PlantStructure& plants, const VertexChannels& channels,
               const Layout& layout, const WindTargets& w, OutputFile& out) {
    // Without a planned loop there is nothing to write, neither targets nor keyframes.
    if (!w.loop) return;
    static const char zeros[4] = {0, 0, 0, 0};
    if (w.compressed()) {
        for (const WindTargets::Part& part : w.parts) {
            out.write(part.encoded.data(), part.encoded.size());
            // Fills up to the next multiple of 4, such as 3 zeros after 4093 bytes.
            if (part.encoded.size() % 4) out.write(zeros, 4 - part.encoded.size() % 4);
        }
    } else if (w.bytes) {
        makeTargets(es, plants, channels, layout, w,
                    [&](const unsigned char* bytes, size_t size) { out.write(bytes, size); });
    }
    const uint32_t keys = w.loop->keys();
    // All key times come first, then the weights key by key with the seven targets together, the
    // order glTF expects for animated morph weights.
    std::vector<float> data;
    data.reserve(size_t(keys) * (1 + kWindTargets));
    for (uint32_t k = 0; k < keys; ++k) data.push_back(w.loop->time(k));
    for (uint32_t k = 0; k < keys; ++k)
        for (int t = 0; t < kWindTargets; ++t) data.push_back(w.weight(t, k));
    out.write(data.data(), data.size() * sizeof(float));
}

}  // namespace gltf

uint64_t gltfTargetBytes(const ExportSettings& settings, bool leaf) {
    if (!(settings.windLoop > 0)) return 0;
    // Bytes a vertex before compression. Tubes have no flutter weight, so their last two targets
    // are left out: 40 bytes quantized against 56 for a leaf, or 60 against 84 as floats.
    return (settings.quantized() ? 8 : 12) * (leaf ? kWindTargets : kWindTargets - 2);
}

uint64_t gltfWindAnimationBytes(const ExportSettings& settings) {
    if (!(settings.windLoop > 0)) return 0;
    // One time and seven weights a key, matching what writeWind appends: 10 seconds make 641 keys
    // and 20512 bytes.
    return 4ull * WindLoop(settings.windLoop).keys() * (1 + kWindTargets);
}

}  // namespace verdixcli
