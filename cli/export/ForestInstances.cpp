#include "export/ForestInstances.h"

#include <verdixhost/Breeding.h>

#include <cmath>

namespace verdixcli {

namespace {
// The tag of the forest's dressing among the users of a seed.
constexpr uint64_t kDressingTag = 0x666F726573747276ull;  // "forestrv"

// A uniform float in [0, 1) from the high 24 bits of a draw.
float unitOf(uint64_t draw) { return static_cast<float>(draw >> 40) * (1.0f / 16777216.0f); }
}  // namespace

ForestInstances dressForest(const double* places, uint64_t trees, uint32_t variants, uint64_t seed) {
    ForestInstances f;
    f.variants = variants;
    f.places.assign(places, places + 2 * trees);
    f.variant.resize(trees);
    f.yaw.resize(trees);
    f.scale.resize(trees);
    verdixhost::SeedSequence draws(seed, kDressingTag);
    for (uint64_t i = 0; i < trees; ++i) {
        if (i < variants) {
            f.variant[i] = static_cast<uint32_t>(i);
            f.yaw[i] = 0;
            f.scale[i] = 1;
            continue;
        }
        // The variant from the draw's high half times the count: each as
        // likely as another to within 2^-32.
        f.variant[i] = static_cast<uint32_t>(((draws.next() >> 32) * variants) >> 32);
        f.yaw[i] = unitOf(draws.next()) * 6.2831853f;
        if (f.yaw[i] >= 6.2831853f) f.yaw[i] = 0;
        f.scale[i] = 1 + ForestInstances::kScaleSpread * (2 * unitOf(draws.next()) - 1);
    }
    f.first.assign(static_cast<size_t>(variants) + 1, 0);
    for (uint64_t i = 0; i < trees; ++i) ++f.first[f.variant[i] + 1];
    for (uint32_t v = 0; v < variants; ++v) f.first[v + 1] += f.first[v];
    f.order.resize(trees);
    std::vector<uint64_t> at(f.first.begin(), f.first.end() - 1);
    for (uint64_t i = 0; i < trees; ++i) f.order[at[f.variant[i]]++] = static_cast<uint32_t>(i);
    return f;
}

InstanceTransform instanceTransform(const ForestInstances& forest, uint64_t tree, const float anchor[3], float unit) {
    InstanceTransform t{};
    const uint32_t v = forest.variant[tree];
    const float half = 0.5f * forest.yaw[tree];
    const float c = std::cos(forest.yaw[tree]), s = std::sin(forest.yaw[tree]), k = forest.scale[tree];
    t.rotation[0] = 0;
    t.rotation[1] = std::sin(half);
    t.rotation[2] = 0;
    t.rotation[3] = std::cos(half);
    t.scale = k;
    // The tree's anchor: the variant's, moved by the tree's place less the
    // variant's; the variant turned and scaled about its anchor.
    const double dx = forest.places[2 * tree] - forest.places[2 * v];
    const double dz = forest.places[2 * tree + 1] - forest.places[2 * v + 1];
    const float ax = anchor[0] + static_cast<float>(dx * unit), az = anchor[2] + static_cast<float>(dz * unit);
    // R about y: (x, z) -> (c x + s z, -s x + c z).
    const float rx = k * (c * anchor[0] + s * anchor[2]), rz = k * (-s * anchor[0] + c * anchor[2]);
    t.translation[0] = ax - rx;
    t.translation[1] = anchor[1] - k * anchor[1];
    t.translation[2] = az - rz;
    return t;
}

}  // namespace verdixcli
