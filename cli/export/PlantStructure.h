#pragma once
// The plants of the scene as trees of branches, rebuilt from the geometry:
// a pass over the export model that the texture coordinates, the wind and
// hierarchy data, the per-plant nodes and the levels of detail read.
//
// How it is read from the meshes, in the order the walk made them:
// - A tube continues the tube whose end centre is its start centre (the
//   turtle steps on from there). Of the tubes that start at one tube's end,
//   the one that turns least from it continues its branch; the others start
//   branches of their own, one order higher, whose pivot is that point.
// - A tube that continues no tube starts a branch at its start. The first
//   such tube of a run of the Verdix command, and each later one that stands
//   at the same height at another place (a tree of a forest), starts a new
//   plant; any other (a branch after a move without drawing) is a branch of
//   order 1 of the plant it is in.
// - In an instanced forest, whose walks the module counts, each walk (one
//   variant) is one plant: its first mesh starts it, and a tube in it that
//   continues none is a branch of order 1, wherever it stands.
// - A leaf belongs to the branch of the last tube before it that ends at
//   the leaf's first point of its outline (the turtle starts a leaf where
//   it stands), or else of the last tube made before it, at that tube's
//   end.
// Meshes that are left out of the export (no triangle, a point that is not
// finite) belong to no plant.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export/ExportGeometry.h"

namespace verdixcli {

struct Branch {
    uint32_t parent = UINT32_MAX;  // the branch it leaves, UINT32_MAX for a plant's first
    uint32_t order = 0;            // 0 the trunk, its branches 1, theirs 2, ...
    uint32_t start = 0;            // the mesh whose first point is where it leaves its parent (or starts)
};

// A plant's meshes: scene mesh indices, ascending. They are one run of the
// scene's meshes less those left out of the export, so they are held as
// that run while none in it is left out, and listed only when one is.
class PlantMeshes {
public:
    std::size_t size() const { return count_; }
    uint32_t operator[](std::size_t m) const {
        return listed_.empty() ? first_ + static_cast<uint32_t>(m) : listed_[m];
    }
    uint32_t front() const { return (*this)[0]; }
    // The scene meshes first .. last that go out.
    void set(const ExportScene& es, std::size_t first, std::size_t last);

private:
    uint32_t first_ = 0;
    std::size_t count_ = 0;
    std::vector<uint32_t> listed_;
};

struct Plant {
    PlantMeshes meshes;
    float base[3] = {0, 0, 0};  // where it stands: its first mesh's start
    float reach = 0;            // the longest path from the root to a tip
    uint32_t maxOrder = 0;
    float min[3] = {0, 0, 0};  // bounds of its exported points
    float max[3] = {0, 0, 0};
};

class PlantStructure {
public:
    // runStarts: the first scene mesh of each Verdix command, ascending (an
    // empty list: the scene is one run). walkStarts: the first scene mesh of
    // each walk of an instanced forest, ascending, each walk one plant (an
    // empty list: the plants are read from the geometry alone).
    PlantStructure(const ExportScene& es, const std::vector<std::size_t>& runStarts,
                   const std::vector<std::size_t>& walkStarts = {});

    const std::vector<Plant>& plants() const { return plants_; }
    const std::vector<Branch>& branches() const { return branches_; }
    // For scene mesh i: its plant (UINT32_MAX when left out), its branch,
    // and the path length from its plant's root at its start and its end.
    uint32_t plantOf(std::size_t i) const {
        if (es_.materialOf(i) < 0) return UINT32_MAX;
        // Each plant's meshes are one run of the scene's, after the one before.
        const auto after = std::upper_bound(plants_.begin(), plants_.end(), i,
                                            [](std::size_t m, const Plant& p) { return m < p.meshes.front(); });
        return static_cast<uint32_t>(after - plants_.begin()) - 1;
    }
    uint32_t branchOf(std::size_t i) const { return branch_[i]; }
    float startDistance(std::size_t i) const { return start_[i]; }
    float endDistance(std::size_t i) const;
    bool isLeaf(std::size_t i) const { return es_.materialOf(i) >= 0 && !es_.plan(es_.scene().meshes()[i]).tube; }
    // Where branch b leaves its parent (the trunk: where it starts), in the
    // scene's coordinates.
    const float* pivot(uint32_t b) const { return es_.scene().points(es_.scene().meshes()[branches_[b].start]); }
    // The path length from the plant's root to branch b's pivot.
    float pivotDistance(uint32_t b) const { return start_[branches_[b].start]; }
    // The tube a leaf (scene mesh i) grows from (see above), UINT32_MAX
    // when there is none.
    uint32_t carrierOf(std::size_t i) const { return carrier_.empty() ? UINT32_MAX : carrier_[i]; }
    // Branch b's phase, in [0, 1): well spread over the branches' numbers,
    // so that siblings (consecutive numbers) sway out of step.
    static float phase(uint32_t b);
    // Leaf i's own phase, in [0, 1), apart from its branch's.
    static float leafPhase(std::size_t i) { return phase(~static_cast<uint32_t>(i)); }
    // The radius of the scene's first tube at its start, 0 when there is
    // no tube.
    float baseRadius() const { return baseRadius_; }

    // Scales the exported coordinates: each plant about its base so that it
    // stands height tall (height 0: as it is), then everything by scale.
    void setUnits(float height, float scale);
    // Where point p of a mesh of plant k goes in the files.
    void place(uint32_t k, const float* p, float* out) const {
        if (!scaled_) {
            out[0] = p[0], out[1] = p[1], out[2] = p[2];
            return;
        }
        const Plant& plant = plants_[k];
        const float s = plantScale_[k];
        for (int a = 0; a < 3; ++a) out[a] = (plant.base[a] + (p[a] - plant.base[a]) * s) * scale_;
    }
    bool scaled() const { return scaled_; }

private:
    const ExportScene& es_;
    std::vector<Plant> plants_;
    std::vector<Branch> branches_;
    std::vector<uint32_t> branch_;
    std::vector<float> start_;
    std::vector<uint32_t> carrier_;  // of each leaf (empty when the scene has none)
    float baseRadius_ = 0;
    std::vector<float> plantScale_;
    float scale_ = 1;
    bool scaled_ = false;
};

// A plant's levels of detail: for each level, each of the plant's meshes
// there (in the order of Plant::meshes): kLeftOut, or the sides its plan has
// (ExportScene::plan: 0 as it is, which level 0 draws every mesh with and
// later levels a leaf with; 3 to 10 a tube drawn with that many).
//
// Leaves: every second at level 1, every eighth at level 2, every 32nd at
// level 3, ..., and those that reach furthest along an axis, so that the
// plant keeps its bounds. Tubes, from level 1 on: each with sides by its
// radius against the plant's thickest tube's, thin twigs fewest (the
// thickest with the level's most, 8 at level 1, the others as many times
// that as the square root of their radius's share, at least 3); a level
// that would have more than half the triangles of the one before has its
// most lowered, each tube's with it, and where the sides reach their floor
// of 3 it leaves out the thinnest tubes (but those that reach furthest
// along an axis) until it has no more than that half. So each level has
// at most half the triangles of the one before, down to the meshes that
// hold the plant's bounds.
//
// everyTube: the levels as verdix made them before its format version 4:
// every tube kept, with 5 sides at level 1 and 3 from level 2 on; the
// leaves as above.
constexpr uint8_t kLeftOut = 255;
std::vector<std::vector<uint8_t>> planLevels(const ExportScene& es, const Plant& plant, unsigned levels,
                                             bool everyTube = false);

// The name of plant k of a scene with count plants: "tree_001" ...
std::string plantName(std::size_t k, std::size_t count);

}  // namespace verdixcli
