#pragma once
// An instanced forest: the places of its trees (as the module placed them)
// and how each tree is dressed as a copy of one of the variants walked.
// Trees 0 to variants - 1 are the walks themselves, where they stand; every
// tree after them takes a variant, a turn about the vertical and a scale
// near 1 from a generator of the host's own, seeded by the run's seed (the
// module's drand48 places the trees and draws nothing of this).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace verdixcli {

struct ForestInstances {
    // A tree's scale is within this much of 1.
    static constexpr float kScaleSpread = 0.1f;

    uint32_t variants = 0;       // the first trees, each walked
    std::vector<double> places;  // x, z of each tree, in the module's units
    std::vector<uint32_t> variant;
    std::vector<float> yaw;    // radians about y, in [0, 2 pi)
    std::vector<float> scale;  // in [1 - kScaleSpread, 1 + kScaleSpread)
    uint64_t trees() const { return variant.size(); }
    // The first scene mesh of each variant's walk, ascending (the walks'
    // meshes follow one another in the scene): each walk is one plant.
    // Empty when the module does not say where its walks start; the plants
    // are then read from the geometry alone.
    std::vector<std::size_t> walkStarts;
    // The trees of each variant: order holds tree indices variant after
    // variant, those of v from first[v] to first[v + 1], ascending.
    std::vector<uint32_t> order;
    std::vector<uint64_t> first;
};

// Dresses trees placed at places (x, z, tree after tree), the first
// variants of them walked, from seed. variants is at most trees.
ForestInstances dressForest(const double* places, uint64_t trees, uint32_t variants, uint64_t seed);

// One tree's transform in the file as glTF's instancing has it: the variant's
// points p, in the file's coordinates, go to translation + R(rotation) s p,
// rotation a unit quaternion (x, y, z, w). anchor is where the variant's
// walk started in the file (the file's image of its place), unit the file's
// metres a unit of the module's places.
struct InstanceTransform {
    float translation[3];
    float rotation[4];
    float scale;
};
InstanceTransform instanceTransform(const ForestInstances& forest, uint64_t tree, const float anchor[3], float unit);

}  // namespace verdixcli
