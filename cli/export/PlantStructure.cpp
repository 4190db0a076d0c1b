#include "export/PlantStructure.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "export/ExportParallel.h"

namespace verdixcli {

namespace {

// The bits of a point: the turtle reaching a point again reaches the same
// floats.
struct PointKey {
    uint32_t b[3];
    bool operator==(const PointKey& o) const { return std::memcmp(b, o.b, sizeof b) == 0; }
};
struct PointHash {
    size_t operator()(const PointKey& k) const {
        uint64_t h = k.b[0];
        h = h * 0x9E3779B97F4A7C15ull ^ k.b[1];
        h = h * 0x9E3779B97F4A7C15ull ^ k.b[2];
        return static_cast<size_t>(h ^ (h >> 29));
    }
};
PointKey keyOf(const float* p) {
    PointKey k;
    std::memcpy(k.b, p, sizeof k.b);
    return k;
}

// A point's hash; kNoTube stands for a mesh that is no tube.
constexpr uint32_t kNoTube = UINT32_MAX;
uint32_t hashOf(const float* p) {
    const uint64_t h = PointHash()(keyOf(p));
    const uint32_t folded = static_cast<uint32_t>(h ^ (h >> 32));
    return folded == kNoTube ? kNoTube - 1 : folded;
}

// The tube ending at each point of a share of the points, for the tubes
// seen so far: open addressing over a table at least twice the tubes,
// whose slots hold only the tube (its end is read from the scene when its
// hash matches), so that a million tubes cost 8 MB and no allocation each.
class EndingAt {
public:
    EndingAt(const ExportScene& es, const std::vector<uint32_t>& endHash, size_t tubes) : es_(es), endHash_(endHash) {
        size_t size = 16;
        while (size < 2 * tubes) size *= 2;
        slots_.assign(size, UINT32_MAX);
        mask_ = size - 1;
    }
    // The tube last set at p (whose hash is hash), or UINT32_MAX.
    uint32_t find(uint32_t hash, const PointKey& p) const {
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const uint32_t tube = slots_[i];
            if (tube == UINT32_MAX || (endHash_[tube] == hash && endOf(tube) == p)) return tube;
        }
    }
    // Tube ends at its end point (later tubes replace earlier ones there).
    void set(uint32_t tube) {
        const uint32_t hash = endHash_[tube];
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            uint32_t& slot = slots_[i];
            if (slot == UINT32_MAX || (endHash_[slot] == hash && endOf(slot) == endOf(tube))) {
                slot = tube;
                return;
            }
        }
    }

private:
    PointKey endOf(uint32_t tube) const { return keyOf(es_.scene().points(es_.scene().meshes()[tube]) + 3); }

    const ExportScene& es_;
    const std::vector<uint32_t>& endHash_;
    std::vector<uint32_t> slots_;
    size_t mask_ = 0;
};

// Work over the meshes in shares: a power of two of them, at least one a
// thread.
struct Shares {
    unsigned threads = 1;
    unsigned bits = 0;
    explicit Shares(size_t meshes) : threads(threadsFor(runsOf(meshes))) {
        while ((1u << bits) < threads) ++bits;
    }
    uint32_t count() const { return 1u << bits; }
    // The share of a hash, by its top bits (its low bits place it in a table).
    uint32_t ofHash(uint32_t hash) const { return bits ? hash >> (32 - bits) : 0; }
};

// Each tube's parent: the last tube before it whose end is its start; each
// leaf's, the last tube before it whose end is the leaf's first point of
// its outline (where the turtle started it). The points are hashed on
// several threads; then each share of the hashes has
// a table of its own and goes through the tubes in order, finding and
// setting only the points in its share. Every find and set of one point
// falls in one share, in the order of one pass, so the parents are those
// one pass over the tubes finds.
void findParents(const ExportScene& es, std::vector<uint32_t>& parent) {
    const auto& meshes = es.scene().meshes();
    const size_t n = meshes.size();
    std::vector<uint32_t> startHash(n, kNoTube), endHash(n, kNoTube);
    onRuns(n, [&](size_t, size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            if (es.materialOf(i) < 0) continue;
            const float* xyz = es.scene().points(meshes[i]);
            if (!es.plan(meshes[i]).tube) {
                if (meshes[i].pointCount > 1) startHash[i] = hashOf(xyz + 3);
                continue;
            }
            startHash[i] = hashOf(xyz);
            endHash[i] = hashOf(xyz + 3);
        }
    });
    const Shares shares(n);
    // The tables are made here, so that the memory they leave behind is
    // this thread's to use again.
    std::vector<size_t> tubes(shares.count());
    for (size_t i = 0; i < n; ++i)
        if (endHash[i] != kNoTube) ++tubes[shares.ofHash(endHash[i])];
    std::vector<EndingAt> tables;
    tables.reserve(shares.count());
    for (uint32_t share = 0; share < shares.count(); ++share) tables.emplace_back(es, endHash, tubes[share]);
    std::atomic<uint32_t> nextShare{0};
    onWorkers(shares.threads, [&] {
        for (uint32_t share; (share = nextShare.fetch_add(1)) < shares.count();) {
            EndingAt& endingAt = tables[share];
            for (size_t i = 0; i < n; ++i) {
                const uint32_t start = startHash[i];
                if (start == kNoTube) continue;
                if (shares.ofHash(start) == share)
                    parent[i] =
                        endingAt.find(start, keyOf(es.scene().points(meshes[i]) + (endHash[i] == kNoTube ? 3 : 0)));
                if (endHash[i] != kNoTube && shares.ofHash(endHash[i]) == share) endingAt.set(static_cast<uint32_t>(i));
            }
        }
    });
}

// The bounds of the exported points of a plant's meshes: runs of them
// bounded on several threads, taken in order (see Box).
void boundPlant(const ExportScene& es, Plant& plant) {
    const auto& meshes = es.scene().meshes();
    const std::vector<Box> part = partsOfRuns(plant.meshes.size(), Box(), [&](size_t first, size_t end, Box& box) {
        for (size_t m = first; m < end; ++m) {
            const verdixhost::MeshNode& mesh = meshes[plant.meshes[m]];
            const float* xyz = es.scene().points(mesh);
            for (uint32_t point : es.plan(mesh).usedPoints) box.add(xyz + 3 * static_cast<size_t>(point));
        }
    });
    Box box;
    for (const Box& b : part) box.add(b);
    std::copy(box.min, box.min + 3, plant.min);
    std::copy(box.max, box.max + 3, plant.max);
}

double length(const float* a, const float* b) {
    const double x = double(b[0]) - a[0], y = double(b[1]) - a[1], z = double(b[2]) - a[2];
    return std::sqrt(x * x + y * y + z * z);
}

// Whether scene mesh i is an exported tube, with its length when it is: a
// tube ends its length further on than it starts; a leaf is a point.
bool tubeLength(const ExportScene& es, size_t i, float& tube) {
    const verdixhost::MeshNode& mesh = es.scene().meshes()[i];
    if (es.materialOf(i) < 0 || !es.plan(mesh).tube) return false;
    const float* xyz = es.scene().points(mesh);
    tube = static_cast<float>(length(xyz, xyz + 3));
    return true;
}

}  // namespace

std::vector<std::vector<uint8_t>> planLevels(const ExportScene& es, const Plant& plant, unsigned levels,
                                             bool everyTube) {
    const auto& meshes = es.scene().meshes();
    const size_t n = plant.meshes.size();
    std::vector<std::vector<uint8_t>> plans(std::max(1u, levels), std::vector<uint8_t>(n, 0));
    if (levels <= 1) return plans;
    // The meshes that reach furthest along an axis, the leaves' and the
    // tubes' apart; each tube's radius; each mesh's triangles as it is.
    size_t extreme[2][6];
    float reach[2][6];
    for (int kind = 0; kind < 2; ++kind)
        for (int a = 0; a < 3; ++a) {
            extreme[kind][a] = extreme[kind][3 + a] = SIZE_MAX;
            reach[kind][a] = INFINITY;
            reach[kind][3 + a] = -INFINITY;
        }
    std::vector<float> radius(n, 0.0f);
    std::vector<uint64_t> triangles(n, 0);
    std::vector<bool> tube(n, false);
    float thickest = 0;
    for (size_t m = 0; m < n; ++m) {
        const verdixhost::MeshNode& mesh = meshes[plant.meshes[m]];
        const MeshPlan& plan = es.plan(mesh);
        const float* xyz = es.scene().points(mesh);
        tube[m] = plan.tube;
        triangles[m] = plan.triangles.size() / 3;
        if (plan.tube) {
            radius[m] = static_cast<float>(length(xyz, xyz + 6));
            if (std::isfinite(radius[m])) thickest = std::max(thickest, radius[m]);
        }
        const int kind = plan.tube ? 1 : 0;
        for (uint32_t point : plan.usedPoints)
            for (int a = 0; a < 3; ++a) {
                const float v = xyz[3 * point + static_cast<unsigned>(a)];
                if (v < reach[kind][a]) reach[kind][a] = v, extreme[kind][a] = m;
                if (v > reach[kind][3 + a]) reach[kind][3 + a] = v, extreme[kind][3 + a] = m;
            }
    }
    std::vector<bool> holdsBounds(n, false);
    for (int kind = 0; kind < 2; ++kind)
        for (size_t e : extreme[kind])
            if (e != SIZE_MAX) holdsBounds[e] = true;
    // The tubes, thinnest first (the first of equals first).
    std::vector<uint32_t> thinFirst;
    for (size_t m = 0; m < n; ++m)
        if (tube[m]) thinFirst.push_back(static_cast<uint32_t>(m));
    std::stable_sort(thinFirst.begin(), thinFirst.end(), [&](uint32_t a, uint32_t b) { return radius[a] < radius[b]; });
    // A tube's sides when the level's most is most.
    auto sidesOf = [&](size_t m, unsigned most) {
        const double share = thickest > 0 && std::isfinite(radius[m]) ? radius[m] / thickest : 1.0;
        const double sides = std::ceil(most * std::sqrt(std::min(1.0, std::max(0.0, share))));
        return static_cast<uint8_t>(std::min<double>(most, std::max(3.0, sides)));
    };
    uint64_t before = 0;  // the triangles of the level before
    for (size_t m = 0; m < n; ++m) before += triangles[m];
    unsigned most = 8;
    for (unsigned level = 1; level < levels; ++level) {
        std::vector<uint8_t>& plan = plans[level];
        uint64_t total = 0;
        size_t rank = 0;
        const size_t stride = size_t{1} << std::min(2 * level - 1, 30u);
        for (size_t m = 0; m < n; ++m) {
            if (tube[m]) continue;
            const bool kept = rank++ % stride == 0 || holdsBounds[m];
            plan[m] = kept ? 0 : kLeftOut;
            if (kept) total += triangles[m];
        }
        const uint64_t leaves = total;
        if (everyTube) {
            for (size_t m = 0; m < n; ++m)
                if (tube[m]) plan[m] = level == 1 ? 5 : 3;
            continue;
        }
        const uint64_t budget = before / 2;
        // The most sides that keep the level within its budget.
        for (;; --most) {
            total = leaves;
            for (size_t m = 0; m < n; ++m)
                if (tube[m]) {
                    plan[m] = sidesOf(m, most);
                    total += ExportScene::tubeTriangles(plan[m]);
                }
            if (total <= budget || most == 3) break;
        }
        // At the floor, the thinnest tubes left out.
        for (size_t k = 0; k < thinFirst.size() && total > budget; ++k) {
            const uint32_t m = thinFirst[k];
            if (holdsBounds[m]) continue;
            total -= ExportScene::tubeTriangles(plan[m]);
            plan[m] = kLeftOut;
        }
        before = total;
    }
    return plans;
}

std::string plantName(std::size_t k, std::size_t count) {
    (void)count;
    char name[32];
    std::snprintf(name, sizeof name, "tree_%03zu", k + 1);
    return name;
}

void PlantMeshes::set(const ExportScene& es, std::size_t first, std::size_t last) {
    first_ = static_cast<uint32_t>(first);
    count_ = 0;
    for (size_t i = first; i <= last; ++i) count_ += es.materialOf(i) >= 0;
    listed_.clear();
    if (count_ == last - first + 1) return;
    listed_.reserve(count_);
    for (size_t i = first; i <= last; ++i)
        if (es.materialOf(i) >= 0) listed_.push_back(static_cast<uint32_t>(i));
}

float PlantStructure::endDistance(std::size_t i) const {
    float tube;
    return tubeLength(es_, i, tube) ? start_[i] + tube : start_[i];
}

float PlantStructure::phase(uint32_t branch) {
    uint64_t z = branch + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<float>(z >> 40) / static_cast<float>(1u << 24);
}

PlantStructure::PlantStructure(const ExportScene& es, const std::vector<std::size_t>& runStarts,
                               const std::vector<std::size_t>& walkStarts)
    : es_(es) {
    const auto& meshes = es.scene().meshes();
    const size_t n = meshes.size();

    // Each tube's parent: the last tube before it whose end is its start.
    // The list of branches holds the parents until the walk below replaces
    // each (a parent comes before its child) with the mesh's branch.
    std::vector<uint32_t>& parent = branch_;
    parent.assign(n, UINT32_MAX);
    findParents(es, parent);
    // Its tables and hashes, given back before the arrays below are made:
    // they would otherwise take over part of that memory and leave the
    // rest unusable to the export after.
    malloc_trim(0);
    // The child that continues each tube: the one that turns least (the
    // first of those that turn as little). The best so far is worked out
    // again when a child comes, rather than kept for every tube.
    auto cosine = [&](uint32_t p, size_t i) {
        const float* a = es.scene().points(meshes[p]);
        const float* b = es.scene().points(meshes[i]);
        const double la = length(a, a + 3), lb = length(b, b + 3);
        if (!(la > 0 && lb > 0)) return 1.0;
        return ((double(a[3]) - a[0]) * (double(b[3]) - b[0]) + (double(a[4]) - a[1]) * (double(b[4]) - b[1]) +
                (double(a[5]) - a[2]) * (double(b[5]) - b[2])) /
               (la * lb);
    };
    // Whether each tube continues its parent's branch, a bit a tube. The
    // parents are shared out by their low bits, each share's children
    // taken in order.
    std::vector<bool> continues(n, false);
    {
        std::vector<uint32_t> continuation(n, UINT32_MAX);
        const Shares shares(n);
        std::atomic<uint32_t> nextShare{0};
        onWorkers(shares.threads, [&] {
            for (uint32_t share; (share = nextShare.fetch_add(1)) < shares.count();)
                for (size_t i = 0; i < n; ++i) {
                    const uint32_t p = parent[i];
                    if (p == UINT32_MAX || (p & (shares.count() - 1)) != share) continue;
                    if (continuation[p] == UINT32_MAX || cosine(p, i) > cosine(p, continuation[p]))
                        continuation[p] = static_cast<uint32_t>(i);
                }
        });
        for (size_t i = 0; i < n; ++i) continues[i] = parent[i] != UINT32_MAX && continuation[parent[i]] == i;
    }
    // A branch a mesh at most: room for them all from the start (pages only
    // where branches are written), so that the list is never copied. The
    // distances are made only now, after the passes above have freed theirs.
    branches_.reserve(n);
    start_.assign(n, 0.0f);
    // Where each mesh ends, kept while the branches are followed (later
    // worked out again when asked, the same way). It holds each tube's
    // length first, measured on several threads, so that the pass below,
    // which must go in order, reads no points for it.
    std::vector<float> ends(n, 0.0f);
    onRuns(n, [&](size_t, size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) tubeLength(es, i, ends[i]);
    });

    size_t run = 0, walk = 0;
    uint32_t current = UINT32_MAX;                 // the plant being filled
    size_t currentFirst = 0;                       // its first mesh
    std::vector<std::pair<size_t, size_t>> spans;  // each plant's first and last mesh
    uint32_t lastTube = UINT32_MAX;
    // A new plant standing where mesh i's first point is (its bounds come later).
    auto startPlant = [&](const float* xyz, size_t i) {
        Plant plant;
        std::memcpy(plant.base, xyz, sizeof plant.base);
        plants_.push_back(std::move(plant));
        current = static_cast<uint32_t>(plants_.size() - 1);
        currentFirst = i;
        spans.emplace_back(i, i);
    };
    auto newBranch = [&](uint32_t from, uint32_t order, size_t at) {
        Branch b;
        b.parent = from;
        b.order = order;
        b.start = static_cast<uint32_t>(at);
        branches_.push_back(b);
        plants_[current].maxOrder = std::max(plants_[current].maxOrder, order);
        return static_cast<uint32_t>(branches_.size() - 1);
    };
    for (size_t i = 0; i < n; ++i) {
        bool newRun = false;
        while (run < runStarts.size() && runStarts[run] <= i) {
            newRun = true;
            ++run;
        }
        while (walk < walkStarts.size() && walkStarts[walk] <= i) {
            newRun = true;
            ++walk;
        }
        // Inside a walk, no tube but its first starts a plant.
        const bool inWalk = walk > 0;
        if (newRun) {
            current = UINT32_MAX;
            lastTube = UINT32_MAX;
        }
        if (es.materialOf(i) < 0) {
            branch_[i] = 0;
            continue;
        }
        const MeshPlan& plan = es.plan(meshes[i]);
        const float* xyz = es.scene().points(meshes[i]);
        if (plan.tube) {
            const uint32_t p = parent[i];  // read before branch_[i] is written
            if (p != UINT32_MAX && current != UINT32_MAX && p >= currentFirst) {
                start_[i] = ends[p];
                branch_[i] = continues[i] ? branch_[p] : newBranch(branch_[p], branches_[branch_[p]].order + 1, i);
            } else {
                // A new plant at the start of a run, or at the height of the
                // plant before, elsewhere.
                const float* base = current == UINT32_MAX ? nullptr : plants_[current].base;
                const bool another =
                    !base || (!inWalk && xyz[1] == base[1] && (xyz[0] != base[0] || xyz[2] != base[2]));
                if (another) {
                    startPlant(xyz, i);
                    if (baseRadius_ == 0) baseRadius_ = static_cast<float>(length(xyz, xyz + 6));
                }
                start_[i] = 0;
                branch_[i] = newBranch(UINT32_MAX, another ? 0 : 1, i);
            }
            lastTube = static_cast<uint32_t>(i);
        } else {
            if (current == UINT32_MAX) startPlant(xyz, i);
            // The tube that ends where it starts, or else the last one made.
            const uint32_t p = parent[i];
            const uint32_t carrier = p != UINT32_MAX && lastTube != UINT32_MAX && p >= currentFirst ? p : lastTube;
            if (carrier != UINT32_MAX) {
                if (carrier_.empty()) carrier_.assign(n, UINT32_MAX);
                carrier_[i] = carrier;
                branch_[i] = branch_[carrier];
                start_[i] = ends[carrier];
            } else {
                branch_[i] = newBranch(UINT32_MAX, 0, i);
            }
        }
        // As endDistance(i) works it out (this mesh is exported).
        ends[i] = plan.tube ? start_[i] + ends[i] : start_[i];
        Plant& plant = plants_[current];
        spans[current].second = i;
        plant.reach = std::max(plant.reach, ends[i]);
    }
    for (size_t k = 0; k < plants_.size(); ++k) plants_[k].meshes.set(es, spans[k].first, spans[k].second);
    for (Plant& plant : plants_) boundPlant(es, plant);
    plantScale_.assign(plants_.size(), 1.0f);
}

void PlantStructure::setUnits(float height, float scale) {
    scale_ = scale;
    scaled_ = scale != 1.0f || height > 0;
    for (size_t k = 0; k < plants_.size(); ++k) {
        const float tall = plants_[k].max[1] - plants_[k].min[1];
        plantScale_[k] = height > 0 && tall > 0 ? height / tall : 1.0f;
    }
    for (size_t k = 0; k < plants_.size(); ++k) {
        Plant& plant = plants_[k];
        float a[3], b[3];
        place(static_cast<uint32_t>(k), plant.min, a);
        place(static_cast<uint32_t>(k), plant.max, b);
        for (int axis = 0; axis < 3; ++axis) {
            plant.min[axis] = std::min(a[axis], b[axis]);
            plant.max[axis] = std::max(a[axis], b[axis]);
        }
    }
}

}  // namespace verdixcli
