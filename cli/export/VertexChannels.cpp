#include "export/VertexChannels.h"

#include <algorithm>
#include <cmath>

namespace verdixcli {

namespace {
constexpr double kTwoPi = 6.28318530717958647692;

double distance(const float* p, const double* q) {
    return std::sqrt(std::pow(p[0] - q[0], 2) + std::pow(p[1] - q[1], 2) + std::pow(p[2] - q[2], 2));
}

// Where p falls along the segment a b, from 0 at a to 1 at b (1 when it
// has no length).
template <typename P>
double along(const P* p, const float* a, const float* b) {
    const double ab[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double ap[3] = {double(p[0]) - a[0], double(p[1]) - a[1], double(p[2]) - a[2]};
    const double l2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    return l2 > 0 ? std::min(1.0, std::max(0.0, (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / l2)) : 1.0;
}

// From p to the segment a b.
double segmentDistance(const float* p, const float* a, const float* b) {
    const double t = along(p, a, b);
    const double c[3] = {a[0] + t * (double(b[0]) - a[0]), a[1] + t * (double(b[1]) - a[1]),
                         a[2] + t * (double(b[2]) - a[2])};
    return distance(p, c);
}

// The unit area vector of a leaf's triangles, false when it has none.
bool leafNormal(const MeshPlan& plan, const float* xyz, double normal[3]) {
    auto at = [&](size_t v) { return xyz + 3 * static_cast<size_t>(plan.vertexPoint[v]); };
    normal[0] = normal[1] = normal[2] = 0;
    for (size_t t = 0; t < plan.triangles.size(); t += 3) {
        const float *a = at(plan.triangles[t]), *b = at(plan.triangles[t + 1]), *c = at(plan.triangles[t + 2]);
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        normal[0] += u[1] * w[2] - u[2] * w[1];
        normal[1] += u[2] * w[0] - u[0] * w[2];
        normal[2] += u[0] * w[1] - u[1] * w[0];
    }
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (!(length > 0) || !std::isfinite(length)) return false;
    for (int k = 0; k < 3; ++k) normal[k] /= length;
    return true;
}

// Fitted to [0, 1] on each axis, U along the first edge.
void fittedLeafCoordinates(const MeshPlan& plan, const float* xyz, std::vector<float>& uv) {
    const size_t n = plan.vertexPoint.size();
    uv.assign(2 * n, 0.5f);
    if (n < 3) return;
    auto at = [&](size_t v) { return xyz + 3 * static_cast<size_t>(plan.vertexPoint[v]); };
    double normal[3];
    if (!leafNormal(plan, xyz, normal)) return;
    // U along the first edge, in the plane; V across it.
    const float *o = at(0), *p = at(1);
    double e[3] = {double(p[0]) - o[0], double(p[1]) - o[1], double(p[2]) - o[2]};
    const double along = e[0] * normal[0] + e[1] * normal[1] + e[2] * normal[2];
    for (int k = 0; k < 3; ++k) e[k] -= along * normal[k];
    const double el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (!(el > 0)) return;
    for (double& c : e) c /= el;
    const double f[3] = {normal[1] * e[2] - normal[2] * e[1], normal[2] * e[0] - normal[0] * e[2],
                         normal[0] * e[1] - normal[1] * e[0]};
    std::vector<double> a(n), b(n);
    double a0 = INFINITY, a1 = -INFINITY, b0 = INFINITY, b1 = -INFINITY;
    for (size_t v = 0; v < n; ++v) {
        const float* q = at(v);
        const double d[3] = {double(q[0]) - o[0], double(q[1]) - o[1], double(q[2]) - o[2]};
        a[v] = d[0] * e[0] + d[1] * e[1] + d[2] * e[2];
        b[v] = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
        a0 = std::min(a0, a[v]);
        a1 = std::max(a1, a[v]);
        b0 = std::min(b0, b[v]);
        b1 = std::max(b1, b[v]);
    }
    for (size_t v = 0; v < n; ++v) {
        uv[2 * v] = a1 > a0 ? static_cast<float>((a[v] - a0) / (a1 - a0)) : 0.5f;
        uv[2 * v + 1] = b1 > b0 ? static_cast<float>((b[v] - b0) / (b1 - b0)) : 0.5f;
    }
}

// As a leaf texture lies: V from the base to the tip, U across, one scale.
void trueLeafCoordinates(const MeshPlan& plan, const float* xyz, std::vector<float>& uv) {
    const size_t n = plan.vertexPoint.size();
    uv.assign(2 * n, 0.5f);
    if (n < 3) return;
    double normal[3];
    if (!leafNormal(plan, xyz, normal)) return;
    // The base: the mesh's point 1 where the plan uses it, else its first
    // vertex's point.
    uint32_t basePoint = plan.vertexPoint[0];
    for (uint32_t p : plan.vertexPoint)
        if (p == 1) basePoint = 1;
    const float* o = xyz + 3 * static_cast<size_t>(basePoint);
    // Each vertex in the plane, from the base; then how far along the axis
    // and to its side. (The thread's own room: a plant has many leaves.)
    thread_local std::vector<double> d, along, side;
    d.resize(3 * n);
    for (size_t v = 0; v < n; ++v) {
        const float* q = xyz + 3 * static_cast<size_t>(plan.vertexPoint[v]);
        double e[3] = {double(q[0]) - o[0], double(q[1]) - o[1], double(q[2]) - o[2]};
        const double off = e[0] * normal[0] + e[1] * normal[1] + e[2] * normal[2];
        for (int k = 0; k < 3; ++k) d[3 * v + size_t(k)] = e[k] - off * normal[k];
    }
    // The tip: the vertex farthest from the base (the first of equals).
    size_t tip = 0;
    double farthest = 0;
    for (size_t v = 0; v < n; ++v) {
        const double* e = &d[3 * v];
        const double square = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        if (square > farthest) farthest = square, tip = v;
    }
    if (!(farthest > 0) || !std::isfinite(farthest)) return;
    const double reach = std::sqrt(farthest);
    const double axis[3] = {d[3 * tip] / reach, d[3 * tip + 1] / reach, d[3 * tip + 2] / reach};
    // Across: to the right of the axis seen from the normal's side.
    const double across[3] = {axis[1] * normal[2] - axis[2] * normal[1], axis[2] * normal[0] - axis[0] * normal[2],
                              axis[0] * normal[1] - axis[1] * normal[0]};
    along.resize(n);
    side.resize(n);
    double low = INFINITY, high = -INFINITY, left = INFINITY, right = -INFINITY;
    for (size_t v = 0; v < n; ++v) {
        const double* e = &d[3 * v];
        along[v] = e[0] * axis[0] + e[1] * axis[1] + e[2] * axis[2];
        side[v] = e[0] * across[0] + e[1] * across[1] + e[2] * across[2];
        low = std::min(low, along[v]);
        high = std::max(high, along[v]);
        left = std::min(left, side[v]);
        right = std::max(right, side[v]);
    }
    const double length = high - low, middle = (left + right) / 2;
    if (!(length > 0)) return;
    for (size_t v = 0; v < n; ++v) {
        uv[2 * v] = static_cast<float>(0.5 + (side[v] - middle) / length);
        uv[2 * v + 1] = static_cast<float>((along[v] - low) / length);
    }
}
}  // namespace

VertexChannels::VertexChannels(const ExportScene& es, const PlantStructure& plants, bool trueLeafUVs)
    : es_(es), plants_(plants), trueLeafUVs_(trueLeafUVs) {
    const double radius = plants.baseRadius();
    if (radius > 0 && std::isfinite(radius)) perUnit_ = static_cast<float>(1.0 / (kTwoPi * radius));
}

void VertexChannels::textureCoordinates(std::size_t index, const MeshPlan& plan, std::vector<float>& uv) const {
    const verdixhost::MeshNode& mesh = es_.scene().meshes()[index];
    if (!plan.tube) {
        (trueLeafUVs_ ? trueLeafCoordinates : fittedLeafCoordinates)(plan, es_.scene().points(mesh), uv);
        return;
    }
    const size_t n = plan.vertexPoint.size();
    uv.resize(2 * n);
    const float start = plants_.startDistance(index) * perUnit_, end = plants_.endDistance(index) * perUnit_;
    for (size_t v = 0; v < n; ++v) {
        const uint8_t column = plan.vertexColumn[v];
        uv[2 * v] = column == MeshPlan::kCentre ? 0.5f : static_cast<float>(column) / 10.0f;
        uv[2 * v + 1] = plan.vertexAtEnd[v] ? end : start;
    }
}

void VertexChannels::tangents(std::size_t index, const MeshPlan& plan, std::vector<float>& out) const {
    const size_t n = plan.vertexPoint.size();
    out.resize(4 * n);
    if (!plan.tube) {
        for (size_t v = 0; v < n; ++v) {
            float* t = &out[4 * v];
            t[0] = 1, t[1] = 0, t[2] = 0, t[3] = 1;
        }
        return;
    }
    const float* xyz = es_.scene().points(es_.scene().meshes()[index]);
    auto point = [&](uint32_t p) { return xyz + 3 * static_cast<size_t>(p); };
    // Around each ring (the start ring from point 2, the end ring from 12)
    // at each column: from the column before to the one after.
    float around[2][10][3];
    for (int r = 0; r < 2; ++r)
        for (unsigned c = 0; c < 10; ++c) {
            const uint32_t first = r ? 12 : 2;
            const float *a = point(first + (c + 9) % 10), *b = point(first + (c + 1) % 10);
            float* t = around[r][c];
            for (int k = 0; k < 3; ++k) t[k] = b[k] - a[k];
            const float square = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
            if (square > 0 && std::isfinite(square)) {
                const float scale = 1.0f / std::sqrt(square);
                for (int k = 0; k < 3; ++k) t[k] *= scale;
            } else {
                t[0] = 1, t[1] = 0, t[2] = 0;
            }
        }
    // The handedness, one for the tube: the side's outward normal at the
    // start ring's first column crossed with the tangent there, against
    // the way V falls (from the end towards the start).
    const float *centre = point(0), *rim = point(2), *end = point(1);
    const float* t0 = around[0][0];
    const double out0[3] = {double(rim[0]) - centre[0], double(rim[1]) - centre[1], double(rim[2]) - centre[2]};
    const double b[3] = {out0[1] * t0[2] - out0[2] * t0[1], out0[2] * t0[0] - out0[0] * t0[2],
                         out0[0] * t0[1] - out0[1] * t0[0]};
    const double falls[3] = {double(centre[0]) - end[0], double(centre[1]) - end[1], double(centre[2]) - end[2]};
    const float w = b[0] * falls[0] + b[1] * falls[1] + b[2] * falls[2] < 0 ? -1.0f : 1.0f;
    for (size_t v = 0; v < n; ++v) {
        const uint8_t column = plan.vertexColumn[v];
        const float* t = around[plan.vertexAtEnd[v] ? 1 : 0][column == MeshPlan::kCentre ? 0 : column % 10];
        float* o = &out[4 * v];
        o[0] = t[0], o[1] = t[1], o[2] = t[2], o[3] = w;
    }
}

void VertexChannels::compute(std::size_t index, const MeshPlan& plan, Channels& out) const {
    textureCoordinates(index, plan, out.uv);
    const size_t n = plan.vertexPoint.size();
    const uint32_t k = plants_.plantOf(index);
    const Plant& plant = plants_.plants()[k];
    const uint32_t b = plants_.branchOf(index);
    const Branch& branch = plants_.branches()[b];
    const float reach = plant.reach > 0 ? plant.reach : 1.0f;
    float start = plants_.startDistance(index), end = plants_.endDistance(index);
    const float order = plant.maxOrder ? static_cast<float>(branch.order) / static_cast<float>(plant.maxOrder) : 0.0f;
    const bool leaf = plants_.isLeaf(index);
    const float* pivot = plants_.pivot(b);
    const float plantPhase = PlantStructure::phase(plants_.branchOf(plant.meshes.front()));
    // The branches of orders 1 .. kBranchLevels this one rides on (itself
    // among them), found up its parents.
    uint32_t ancestor[kBranchLevels + 1] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    for (uint32_t a = b; a != UINT32_MAX; a = plants_.branches()[a].parent) {
        const uint32_t o = plants_.branches()[a].order;
        if (o == 0) break;
        if (o <= kBranchLevels) ancestor[o] = a;
    }
    const int levels = static_cast<int>(std::min<uint32_t>(branch.order, kBranchLevels));
    // Each level's bend: constant up to the deepest, which runs on along the
    // vertex's path (from start to end on a tube).
    float bend[kBranchLevels] = {0, 0, 0}, phases[kBranchLevels] = {0, 0, 0};
    float deepest = 0;  // the deepest level's pivot distance
    for (int j = 1; j <= levels; ++j) {
        const uint32_t a = ancestor[j];
        phases[j - 1] = PlantStructure::phase(a);
        if (j < levels) {
            bend[j - 1] = std::min(1.0f, (plants_.pivotDistance(ancestor[j + 1]) - plants_.pivotDistance(a)) / reach);
        } else {
            deepest = plants_.pivotDistance(a);
        }
    }
    const float atStart = std::min(1.0f, std::max(0.0f, (start - deepest) / reach));
    const float atEnd = std::min(1.0f, std::max(0.0f, (end - deepest) / reach));
    // The main bend: height over the plant's, in the file's coordinates
    // (plant.max is placed, see PlantStructure::setUnits), of the vertex's
    // place on the plant (a tube's: its ring's centre).
    float base[3];
    plants_.place(k, plant.base, base);
    const float tall = plant.max[1] - base[1];
    const float perHeight = tall > 0 ? 1.0f / tall : 0.0f;
    const float* xyz = es_.scene().points(es_.scene().meshes()[index]);
    // A leaf flutters about its stem: its point nearest the axis of the
    // tube it grows from (its first point without one).
    const uint32_t carrier = leaf ? plants_.carrierOf(index) : UINT32_MAX;
    double stem[3] = {0, 0, 0}, perFlutter = 0;
    float lift = 0;  // from the stem to the height of the tube's axis beside it
    if (leaf) {
        const MeshPlan& whole = es_.plan(es_.scene().meshes()[index]);
        const float* axis = carrier != UINT32_MAX ? es_.scene().points(es_.scene().meshes()[carrier]) : nullptr;
        double nearest = INFINITY;
        for (uint32_t p : whole.usedPoints) {
            const float* q = xyz + 3 * static_cast<size_t>(p);
            const double d = axis ? segmentDistance(q, axis, axis + 3) : p;
            if (d < nearest) nearest = d, std::copy(q, q + 3, stem);
        }
        double farthest = 0;
        for (uint32_t p : whole.usedPoints) farthest = std::max(farthest, distance(xyz + 3 * size_t(p), stem));
        if (farthest > 0) perFlutter = 1 / farthest;
        // It bends as its tube does where its stem is along it.
        if (axis) {
            const double t = along(stem, axis, axis + 3);
            lift = static_cast<float>(axis[1] + t * (double(axis[4]) - axis[1]) - stem[1]);
            start = end = static_cast<float>(plants_.startDistance(carrier) +
                                             t * (plants_.endDistance(carrier) - plants_.startDistance(carrier)));
        }
    }
    const float leafPhase = leaf ? PlantStructure::leafPhase(index) : 0.0f;
    out.wind.resize(2 * n);
    out.hierarchy.resize(2 * n);
    out.pivot.resize(3 * n);
    out.bend.resize(4 * n);
    out.phases.resize(4 * n);
    for (size_t v = 0; v < n; ++v) {
        const float* q = xyz + 3 * static_cast<size_t>(plan.vertexPoint[v]);
        // A tube's vertex bends with its ring's centre, so that a ring goes
        // as one with the ring it joins.
        // A leaf's vertex goes with its stem on its tube's axis.
        const float lifted[3] = {q[0], q[1] + lift, q[2]};
        float placed[3];
        plants_.place(k, plan.tube ? xyz + (plan.vertexAtEnd[v] ? 3 : 0) : lifted, placed);
        out.wind[2 * v] = std::min(1.0f, std::max(0.0f, (placed[1] - base[1]) * perHeight));
        out.wind[2 * v + 1] = plantPhase;
        out.hierarchy[2 * v] = order;
        out.hierarchy[2 * v + 1] = leaf ? 1.0f : 0.0f;
        out.pivot[3 * v] = pivot[0];
        out.pivot[3 * v + 1] = pivot[1];
        out.pivot[3 * v + 2] = pivot[2];
        float* w = &out.bend[4 * v];
        float* f = &out.phases[4 * v];
        for (int j = 0; j < kBranchLevels; ++j) w[j] = bend[j], f[j] = phases[j];
        if (levels > 0) w[levels - 1] = plan.tube && plan.vertexAtEnd[v] ? atEnd : atStart;
        w[3] = leaf ? static_cast<float>(std::min(1.0, distance(q, stem) * perFlutter)) : 0.0f;
        f[3] = leafPhase;
    }
}

}  // namespace verdixcli
