#include "ExportGeometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "export/ExportParallel.h"

namespace verdixcli {

using verdixhost::MeshNode;
using verdixhost::Scene;
using verdixhost::Topology;

namespace {

// Union-find lookup that shortens the path as it climbs, each visited entry being pointed at its
// grandparent. With parent {0, 0, 1, 2}, starting at 3 sets parent[3] to 1, then goes from 1 to
// the root 0.
uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// An edge (its points in ascending order) of a face with that many corners.
struct EdgeKey {
    // The corner count is part of the key so that a cap's triangle and a side's quad on the same
    // edge do not match, which keeps the rim between them sharp.
    uint32_t a, b, corners;
    bool operator==(const EdgeKey& o) const { return a == o.a && b == o.b && corners == o.corners; }
};
struct EdgeHash {
    size_t operator()(const EdgeKey& e) const {
        // The product may wrap around 64 bits, which only costs a collision; operator== still
        // decides equality.
        return std::hash<uint64_t>()((static_cast<uint64_t>(e.a) << 32 | e.b) * 31 + e.corners);
    }
};

float unitValue(float v) {
    // Tested before the clamp, which would turn NaN into 0 and an infinity into 0 or 1 instead of
    // mid-grey.
    if (!std::isfinite(v)) return 0.5f;
    return std::min(1.0f, std::max(0.0f, v));
}

// Whether the faces are those of the plug-in's tube: the end cap, the start
// cap, then the side, quad k over ring points k and k + 1.
bool isTube(const Topology& topology) {
    // 20 triangles and 10 quads have 20 * 3 + 10 * 4 = 100 corners. Checking the sizes first also
    // keeps the loop over counts below within range.
    if (topology.counts.size() != 30 || topology.connects.size() != 100) return false;
    std::vector<int> connects;
    for (int k = 0; k < 10; ++k) connects.insert(connects.end(), {1, 12 + k, 12 + (k + 1) % 10});
    // The start cap names its ring backwards, so that it faces away from the end cap: k = 0 gives
    // {0, 3, 2}, while the end cap has {1, 12, 13}.
    for (int k = 0; k < 10; ++k) connects.insert(connects.end(), {0, 2 + (k + 1) % 10, 2 + k});
    for (int k = 0; k < 10; ++k) {
        const int k1 = (k + 1) % 10;
        // Quad 0 is {2, 3, 13, 12}; quad 9 wraps around to {11, 2, 12, 21}, the one that closes
        // the ring.
        connects.insert(connects.end(), {2 + k, 2 + k1, 12 + k1, 12 + k});
    }
    for (int f = 0; f < 30; ++f)
        if (topology.counts[static_cast<size_t>(f)] != (f < 20 ? 3 : 4)) return false;
    // The order has to match exactly, since the seam is found by face number and the columns by
    // point number. The same surface listed in another order is planned as an ordinary mesh.
    return topology.connects == connects;
}

constexpr uint32_t kSeamFace = 29;         // the side's last quad of the plug-in's tube
// Groups are numbered from 0 and there are no more of them than faces, so bit 31 stays free below
// 2^31 faces, and a seam copy cannot collide with an ordinary vertex.
constexpr uint64_t kSeamKey = 1ull << 31;  // set in the group part of a seam copy's key

// The plan of the faces, a tube's (with its seam at seamFace, the side's
// last quad, which ends at ring point 0) when seamFace is given.
MeshPlan buildPlan(const Topology& topology, uint32_t seamFace, bool sharedCaps);

}  // namespace

MeshPlan makePlan(const Topology& topology, bool sharedCaps) {
    // UINT32_MAX as the seam face tells buildPlan that this is no tube; sharedCaps then has no
    // effect.
    return buildPlan(topology, isTube(topology) ? kSeamFace : UINT32_MAX, sharedCaps);
}

MeshPlan makeTubePlan(unsigned sides, bool sharedCaps) {
    // Ring points spread as evenly as ten allow, the first one kept.
    std::vector<int> ring;
    // Integer division picks the ring points: 5 sides keep 0, 2, 4, 6, 8 and 3 sides keep 0, 3, 6.
    for (unsigned k = 0; k < sides; ++k) ring.push_back(static_cast<int>(k * 10 / sides));
    Topology t;
    const int n = static_cast<int>(ring.size());
    // Each cap one flat polygon over its ring, without the centre (the same
    // surface in fewer triangles), then the side's quads.
    for (int k = 0; k < n; ++k) t.connects.push_back(12 + ring[k]);
    // Walked backwards for the same reason as in the full tube: the two caps face opposite ways.
    for (int k = n - 1; k >= 0; --k) t.connects.push_back(2 + ring[k]);
    for (int k = 0; k < n; ++k) {
        // The last quad comes back to ring[0], which is 0, and so ends at points 2 and 12, where
        // buildPlan looks for the seam.
        const int a = ring[k], b = ring[(k + 1) % n];
        t.connects.insert(t.connects.end(), {2 + a, 2 + b, 12 + b, 12 + a});
    }
    t.counts.assign(2, n);
    t.counts.insert(t.counts.end(), sides, 4);
    for (int i : t.connects) t.maxIndex = std::max<long>(t.maxIndex, i);
    // Faces 0 and 1 are the caps and the quads follow, so the last quad is face sides + 1, for 5
    // sides face 6.
    return buildPlan(t, sides + 1, sharedCaps);
}

namespace {

// Works in an order that later steps depend on: smooth groups first, since they are part of each
// vertex's key, then vertices and triangles, then the tube's columns and seams, and last the
// compact point list. The counts must add up to the length of connects.
MeshPlan buildPlan(const Topology& topology, uint32_t seamFace, bool sharedCaps) {
    MeshPlan plan;
    const std::vector<int>& counts = topology.counts;
    const std::vector<int>& connects = topology.connects;
    const uint32_t faces = static_cast<uint32_t>(counts.size());
    // Running sums of the counts, with one extra entry so that the last face has an end too:
    // counts {3, 3, 4} give {0, 3, 6, 10}.
    std::vector<uint32_t> faceStart(faces + 1, 0);
    for (uint32_t f = 0; f < faces; ++f) faceStart[f + 1] = faceStart[f] + static_cast<uint32_t>(counts[f]);

    // Smooth groups: faces with as many corners that share an edge.
    std::vector<uint32_t> parent(faces);
    std::iota(parent.begin(), parent.end(), 0u);
    std::unordered_map<EdgeKey, uint32_t, EdgeHash> edgeFace;  // -> the first face seen on the edge
    // A table with no faces keeps this true, but it has no triangles either, so ExportScene leaves
    // its meshes out.
    plan.leaf = true;
    for (uint32_t f = 0; f < faces; ++f) {
        const uint32_t n = faceStart[f + 1] - faceStart[f];
        if (n != 3) plan.leaf = false;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t a = static_cast<uint32_t>(connects[faceStart[f] + k]);
            uint32_t b = static_cast<uint32_t>(connects[faceStart[f] + (k + 1) % n]);
            // A point named twice in a row makes no edge; keeping it would join faces that merely
            // touch at that point.
            if (a == b) continue;
            // Neighbouring faces usually run along their common edge in opposite directions;
            // ordering the ends gives both the same key.
            if (a > b) std::swap(a, b);
            auto [it, inserted] = edgeFace.emplace(EdgeKey{a, b, n}, f);
            if (!inserted) {
                // The map keeps the first face on the edge, and each later one is joined to it, so
                // three or more faces on one edge also end up in one group.
                const uint32_t ra = findRoot(parent, f), rb = findRoot(parent, it->second);
                // The lower face number becomes the root, so the result does not hang on the order
                // of the joins.
                if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
            }
        }
    }
    std::vector<uint32_t> groupOfRoot(faces, UINT32_MAX);
    std::vector<uint32_t>& faceGroup = plan.faceGroup;
    faceGroup.resize(faces);
    for (uint32_t f = 0; f < faces; ++f) {
        const uint32_t r = findRoot(parent, f);
        // Groups are numbered by their first face. In the full tube the end cap gets 0, the start
        // cap 1 and the side 2.
        if (groupOfRoot[r] == UINT32_MAX) groupOfRoot[r] = plan.groupCount++;
        faceGroup[f] = groupOfRoot[r];
    }
    plan.faceSize.assign(counts.begin(), counts.end());
    plan.cornerPoint.assign(connects.begin(), connects.end());

    plan.tube = seamFace != UINT32_MAX;
    plan.sharedCaps = plan.tube && sharedCaps;
    const uint32_t side = plan.tube ? faceGroup[seamFace] : UINT32_MAX;
    // One vertex per (point, group) used; on a tube's seam, its own. With
    // shared caps, a cap's corners on its ring are the side's vertices there.
    std::unordered_map<uint64_t, uint32_t> vertexOf;
    plan.cornerVertex.resize(connects.size());
    for (uint32_t f = 0; f < faces; ++f) {
        for (uint32_t c = faceStart[f]; c < faceStart[f + 1]; ++c) {
            const uint32_t point = static_cast<uint32_t>(connects[c]);
            // Points 0 and 1 are the centres and keep the cap's own group. A ring corner such as
            // point 13 of the end cap takes the side's group and so finds the same key as the
            // quads there.
            const uint32_t group = plan.sharedCaps && point >= 2 ? side : faceGroup[f];
            uint64_t key = (static_cast<uint64_t>(point) << 32) | group;
            // Only the last quad gets the marked key; the first quad uses points 2 and 12
            // unmarked. That gives two vertices at one position, while vertexGroup holds the group
            // without the mark.
            if (plan.tube && f == seamFace && (point == 2 || point == 12)) key |= kSeamKey;
            // The size before the push is the new vertex's number; when the key is already there,
            // emplace changes nothing and returns the earlier vertex.
            auto [it, inserted] = vertexOf.emplace(key, static_cast<uint32_t>(plan.vertexPoint.size()));
            if (inserted) {
                plan.vertexPoint.push_back(point);
                plan.vertexGroup.push_back(group);
            }
            plan.cornerVertex[c] = it->second;
        }
        // A quad gives corners (0, 1, 2) and (0, 2, 3). The bound is written as k + 1 < n, because
        // n - 1 would wrap for a face without corners.
        for (uint32_t k = 1; k + 1 < faceStart[f + 1] - faceStart[f]; ++k) {
            const uint32_t a = plan.cornerVertex[faceStart[f]];
            const uint32_t b = plan.cornerVertex[faceStart[f] + k];
            const uint32_t c = plan.cornerVertex[faceStart[f] + k + 1];
            if (a == b || b == c || a == c) continue;
            plan.triangles.insert(plan.triangles.end(), {a, b, c});
        }
    }

    if (plan.tube) {
        const size_t n = plan.vertexPoint.size();
        plan.vertexColumn.resize(n);
        plan.vertexAtEnd.resize(n);
        for (size_t v = 0; v < n; ++v) {
            const uint32_t point = plan.vertexPoint[v];
            plan.vertexAtEnd[v] = point == 1 || point >= 12;
            // Both rings map to the same columns: points 2 and 12 to 0, point 21 to 9. A tube with
            // fewer sides keeps the columns of the ten, for 3 sides 0, 3 and 6, so its texture
            // stays in place.
            plan.vertexColumn[v] = point < 2 ? MeshPlan::kCentre : static_cast<uint8_t>((point - 2) % 10);
        }
        for (uint32_t point : {2u, 12u}) {
            const uint64_t key = (static_cast<uint64_t>(point) << 32) | side;
            // Both keys exist by now, as the last quad made the copies and the first quad's
            // corners the originals; at() would throw otherwise.
            const uint32_t copy = vertexOf.at(key | kSeamKey), original = vertexOf.at(key);
            // The copy got column 0 from its point number just above, so this has to come after
            // that loop.
            plan.vertexColumn[copy] = 10;
            plan.seams.emplace_back(copy, original);
        }
    }
    // Points that no face names are dropped, as the two centres are in a tube with fewer sides.
    plan.usedPoints = plan.vertexPoint;
    std::sort(plan.usedPoints.begin(), plan.usedPoints.end());
    plan.usedPoints.erase(std::unique(plan.usedPoints.begin(), plan.usedPoints.end()), plan.usedPoints.end());
    plan.vertexSlot.resize(plan.vertexPoint.size());
    // The search always hits, since usedPoints was made from these same points. With 3 sides
    // usedPoints is {2, 5, 8, 12, 15, 18}, and point 12 gets slot 3.
    for (size_t v = 0; v < plan.vertexPoint.size(); ++v)
        plan.vertexSlot[v] = static_cast<uint32_t>(
            std::lower_bound(plan.usedPoints.begin(), plan.usedPoints.end(), plan.vertexPoint[v]) -
            plan.usedPoints.begin());
    return plan;
}

}  // namespace

// Adds each face's area vector to its corners' vertices and to its group, then scales to unit
// length. xyz must reach every point the plan names. The sums are members, so that their memory is
// reused from mesh to mesh; threads therefore need a NormalMaker each.
void NormalMaker::compute(const MeshPlan& plan, const float* xyz, std::vector<float>& normals) {
    const size_t vertices = plan.vertexPoint.size();
    vertexSum_.assign(vertices * 3, 0.0f);
    groupSum_.assign(static_cast<size_t>(plan.groupCount) * 3, 0.0f);
    // Both pointers move on by one face at a time, so the loop has to visit each face in order and
    // advance them whatever the face holds.
    const uint32_t* point = plan.cornerPoint.data();
    const uint32_t* vertex = plan.cornerVertex.data();
    float* vertexSum = vertexSum_.data();
    for (size_t f = 0; f < plan.faceSize.size(); ++f) {
        const uint32_t n = plan.faceSize[f];
        // Twice the area vector: the fan of cross products from the first corner.
        const float* p0 = xyz + 3 * static_cast<size_t>(point[0]);
        // A unit square in x and y, turning from x to y, sums to (0, 0, 2). The length serves as
        // the weight, so larger faces count for more without a separate factor.
        float ax = 0, ay = 0, az = 0;
        for (uint32_t k = 1; k + 1 < n; ++k) {
            const float* p1 = xyz + 3 * static_cast<size_t>(point[k]);
            const float* p2 = xyz + 3 * static_cast<size_t>(point[k + 1]);
            const float ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
            const float vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
            ax += uy * vz - uz * vy;
            ay += uz * vx - ux * vz;
            az += ux * vy - uy * vx;
        }
        for (uint32_t k = 0; k < n; ++k) {
            // A shared cap leaves its ring's vertices the side's normals.
            if (plan.sharedCaps && plan.vertexGroup[vertex[k]] != plan.faceGroup[f]) continue;
            float* sum = vertexSum + 3 * static_cast<size_t>(vertex[k]);
            sum[0] += ax;
            sum[1] += ay;
            sum[2] += az;
        }
        // The group takes the face's whole area, also where a shared cap's ring corners were
        // passed over, so that a cap's centre can still fall back on it.
        float* group = &groupSum_[3 * static_cast<size_t>(plan.faceGroup[f])];
        group[0] += ax;
        group[1] += ay;
        group[2] += az;
        point += n;
        vertex += n;
    }
    // The seam's two columns are one edge of the smooth side.
    for (const auto& [copy, original] : plan.seams)
        for (int k = 0; k < 3; ++k) {
            float& a = vertexSum_[3 * static_cast<size_t>(copy) + static_cast<size_t>(k)];
            float& b = vertexSum_[3 * static_cast<size_t>(original) + static_cast<size_t>(k)];
            // Until now each column held only the quads on its own side of the seam. With (0, 0,
            // 2) and (0, 2, 0), both become (0, 2, 2) and shade alike.
            a = b = a + b;
        }
    normals.resize(vertices * 3);
    // The length in double: the sums are areas, whose squares pass the
    // float range for plants a million units across.
    auto unit = [](const float* s, float* out) {
        const double x = s[0], y = s[1], z = s[2];
        const double square = x * x + y * y + z * z;
        // Written as negated comparisons so that NaN fails as well; an infinite square fails the
        // second one. The caller then tries its next choice.
        if (!(square > 1e-30) || !(square < HUGE_VAL)) return false;
        const double scale = 1.0 / std::sqrt(square);
        out[0] = static_cast<float>(x * scale);
        out[1] = static_cast<float>(y * scale);
        out[2] = static_cast<float>(z * scale);
        return true;
    };
    for (size_t v = 0; v < vertices; ++v) {
        float* out = &normals[3 * v];
        if (unit(&vertexSum_[3 * v], out)) continue;
        // The faces of a group can cancel out, as those of an even ring do, and then this fails
        // too and +y is left.
        if (unit(&groupSum_[3 * static_cast<size_t>(plan.vertexGroup[v])], out)) continue;
        out[0] = 0.0f;
        out[1] = 1.0f;
        out[2] = 0.0f;
    }
}

ExportScene::ExportScene(const Scene& scene, bool byRole) : scene_(scene) {
    for (int shared = 0; shared < 2; ++shared)
        for (unsigned sides = 3; sides <= 10; ++sides)
            fewerSides_[shared][sides - 3] = std::make_unique<MeshPlan>(makeTubePlan(sides, shared));
    const verdixhost::MeshList& meshes = scene.meshes();
    const std::vector<verdixhost::Shader>& shaders = scene.shaders();
    plans_.resize(scene.topologies().size());
    sharedPlans_.resize(scene.topologies().size());
    meshMaterial_.assign(meshes.size(), -1);

    // Shader index of each mesh that goes out (by role, twice it for a
    // tube and one more for a leaf), held in meshMaterial_ until the
    // materials are known. Shader 0 is the host's default; shaders.size()
    // stands for a lambert1 of our own should the scene have no shader at
    // all.
    const size_t roles = byRole ? 2 : 1;
    std::vector<int> slot(roles * (shaders.size() + 1), -1);
    // Which meshes have only finite points, on several threads.
    std::vector<char> finite(meshes.size(), 1);
    onRuns(meshes.size(), [&](size_t, size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            const float* xyz = scene.points(meshes[i]);
            for (size_t k = 0; k < 3 * static_cast<size_t>(meshes[i].pointCount); ++k)
                if (!std::isfinite(xyz[k])) {
                    finite[i] = 0;
                    break;
                }
        }
    });
    for (size_t i = 0; i < meshes.size(); ++i) {
        const MeshNode& mesh = meshes[i];
        if (!finite[i]) {
            ++nonFinite_;
            continue;
        }
        std::unique_ptr<MeshPlan>& plan = plans_[mesh.topology];
        if (!plan) {
            plan = std::make_unique<MeshPlan>(makePlan(scene.topologies()[mesh.topology]));
            if (plan->tube)
                sharedPlans_[mesh.topology] =
                    std::make_unique<MeshPlan>(makePlan(scene.topologies()[mesh.topology], true));
        }
        if (plan->triangles.empty()) continue;
        const int shader = scene.shaderOf(mesh);
        size_t key = shaders.empty() ? shaders.size() : 0;
        if (shader >= 0 && static_cast<size_t>(shader) < shaders.size()) key = static_cast<size_t>(shader);
        key = roles * key + (byRole && !plan->tube ? 1 : 0);
        meshMaterial_[i] = static_cast<int>(key);
        slot[key] = 0;
    }
    for (size_t key = 0; key < slot.size(); ++key) {
        if (slot[key] < 0) continue;
        slot[key] = static_cast<int>(materials_.size());
        ExportMaterial m;
        const size_t shader = key / roles;
        if (shader < shaders.size()) {
            m.shader = shaders[shader].name;
            m.colour = {unitValue(shaders[shader].colour.r), unitValue(shaders[shader].colour.g),
                        unitValue(shaders[shader].colour.b)};
            m.shiny = shaders[shader].type != "lambert";
        } else {
            m.shader = "lambert1";
        }
        m.name = m.shader;
        if (byRole) {
            m.role = key % roles ? ExportMaterial::Role::kLeaf : ExportMaterial::Role::kBark;
            m.name += m.role == ExportMaterial::Role::kLeaf ? "_leaf" : "_bark";
        }
        materials_.push_back(std::move(m));
    }
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (meshMaterial_[i] < 0) continue;
        const MeshNode& mesh = meshes[i];
        const int index = slot[static_cast<size_t>(meshMaterial_[i])];
        ExportMaterial& m = materials_[static_cast<size_t>(index)];
        const MeshPlan& plan = *plans_[mesh.topology];
        meshMaterial_[i] = index;
        ++m.meshes;
        m.triangles += plan.triangles.size() / 3;
        m.points += plan.usedPoints.size();
        if (plan.leaf || m.role == ExportMaterial::Role::kLeaf) m.doubleSided = true;
        ++exported_;
        vertices_[0] += plan.vertexPoint.size();
        vertices_[1] += plan.tube ? sharedPlans_[mesh.topology]->vertexPoint.size() : plan.vertexPoint.size();
        triangles_ += plan.triangles.size() / 3;
    }
    // The materials' bounds: each run of meshes bounded on its own, on
    // several threads, and the runs taken in order (see Box).
    const std::vector<std::vector<Box>> part = partsOfRuns(
        meshes.size(), std::vector<Box>(materials_.size()), [&](size_t first, size_t end, std::vector<Box>& boxes) {
            for (size_t i = first; i < end; ++i) {
                if (meshMaterial_[i] < 0) continue;
                Box& box = boxes[static_cast<size_t>(meshMaterial_[i])];
                const float* xyz = scene.points(meshes[i]);
                for (uint32_t p : plans_[meshes[i].topology]->usedPoints) box.add(xyz + 3 * static_cast<size_t>(p));
            }
        });
    for (size_t k = 0; k < materials_.size(); ++k) {
        Box box;
        for (const std::vector<Box>& boxes : part) box.add(boxes[k]);
        std::copy(box.min, box.min + 3, materials_[k].min);
        std::copy(box.max, box.max + 3, materials_[k].max);
    }
}

std::vector<uint32_t> ExportScene::meshOrder(bool sceneOrder) const {
    std::vector<uint32_t> order;
    order.reserve(exported_);
    if (sceneOrder) {
        for (size_t i = 0; i < meshMaterial_.size(); ++i)
            if (meshMaterial_[i] >= 0) order.push_back(static_cast<uint32_t>(i));
    } else {
        // Each material's meshes from where the ones before it end.
        std::vector<uint64_t> at(materials_.size());
        // Meshes of 2, 3 and 1 per material start at 0, 2 and 5. Each start then moves up as its
        // meshes are placed, which keeps the scene's order within a material.
        for (size_t k = 1; k < materials_.size(); ++k) at[k] = at[k - 1] + materials_[k - 1].meshes;
        order.resize(exported_);
        for (size_t i = 0; i < meshMaterial_.size(); ++i)
            if (meshMaterial_[i] >= 0) order[at[static_cast<size_t>(meshMaterial_[i])]++] = static_cast<uint32_t>(i);
    }
    return order;
}

bool ExportScene::bounds(float min[3], float max[3]) const {
    // Returns before writing, so min and max keep the caller's values when nothing goes out.
    if (materials_.empty()) return false;
    for (int axis = 0; axis < 3; ++axis) {
        min[axis] = INFINITY;
        max[axis] = -INFINITY;
        for (const ExportMaterial& m : materials_) {
            min[axis] = std::min(min[axis], m.min[axis]);
            max[axis] = std::max(max[axis], m.max[axis]);
        }
    }
    return true;
}

}  // namespace verdixcli
