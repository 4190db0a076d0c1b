/*
 * Works out texture coordinates in two stages. The constructor walks the scene's meshes once, in
 * order, and stores a V for the start and end of each exported tube, handing V on from tube to
 * tube through a map keyed by end centre. compute then turns a mesh's plan into one pair per
 * vertex: tubes read the stored values, while leaves are projected afresh from their own points
 * and use no stored state. The scene given to compute has to be the one the constructor walked,
 * since the stored values are looked up by mesh index.
 */
#include "export/TextureSpace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace verdixcli {

namespace {
constexpr double kTwoPi = 6.28318530717958647692;

// Matching is by bits, without tolerance: centres that differ in the last bit of one float get
// different keys, and so do 0.0 and -0.0.
uint64_t key(const float* p) {
    // The three floats' bits; a point the turtle reaches again has the same.
    uint32_t b[3];
    std::memcpy(b, p, sizeof b);
    uint64_t h = b[0];
    h = h * 0x9E3779B97F4A7C15ull ^ b[1];
    h = h * 0x9E3779B97F4A7C15ull ^ b[2];
    return h;
}

double distance(const float* a, const float* b) {
    const double x = double(b[0]) - a[0], y = double(b[1]) - a[1], z = double(b[2]) - a[2];
    return std::sqrt(x * x + y * y + z * z);
}

void leafCoordinates(const MeshPlan& plan, const float* xyz, std::vector<float>& uv) {
    const size_t n = plan.vertexPoint.size();
    // Every early return below leaves this middle value, so a leaf without a usable plane still
    // has a full set of coordinates.
    uv.assign(2 * n, 0.5f);
    if (n < 3) return;
    auto at = [&](size_t v) { return xyz + 3 * static_cast<size_t>(plan.vertexPoint[v]); };
    // The plane's normal: the fan's area vector (Newell's sum over the
    // outline, which the fan's centre does not change).
    double normal[3] = {0, 0, 0};
    for (size_t t = 0; t < plan.triangles.size(); t += 3) {
        const float *a = at(plan.triangles[t]), *b = at(plan.triangles[t + 1]), *c = at(plan.triangles[t + 2]);
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        normal[0] += u[1] * w[2] - u[2] * w[1];
        normal[1] += u[2] * w[0] - u[0] * w[2];
        normal[2] += u[0] * w[1] - u[1] * w[0];
    }
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // Written as a negation so that a NaN length is refused along with zero; the second test
    // catches overflow to infinity.
    if (!(length > 0) || !std::isfinite(length)) return;
    for (double& c : normal) c /= length;
    // U along the first edge, in the plane; V across it.
    const float *o = at(0), *p = at(1);
    double e[3] = {double(p[0]) - o[0], double(p[1]) - o[1], double(p[2]) - o[2]};
    const double along = e[0] * normal[0] + e[1] * normal[1] + e[2] * normal[2];
    // A leaf need not be flat, so the edge's part along the normal is taken out: edge (1, 0, 1)
    // with normal (0, 0, 1) becomes (1, 0, 0).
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
        // Each axis is fitted by itself, so a leaf's proportions are not kept. With a from -1 to
        // 3, a vertex at 0 gets U 0.25.
        uv[2 * v] = a1 > a0 ? static_cast<float>((a[v] - a0) / (a1 - a0)) : 0.5f;
        uv[2 * v + 1] = b1 > b0 ? static_cast<float>((b[v] - b0) / (b1 - b0)) : 0.5f;
    }
}
}  // namespace

TextureSpace::TextureSpace(const ExportScene& es) {
    const auto& meshes = es.scene().meshes();
    vStart_.assign(meshes.size(), 0.0f);
    vEnd_.assign(meshes.size(), 0.0f);
    // Where each branch has got to: the V at a tube's end centre.
    std::unordered_map<uint64_t, float> reached;
    bool basis = false;
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (es.materialOf(i) < 0 || !es.plan(meshes[i]).tube) continue;
        const float* xyz = es.scene().points(meshes[i]);
        if (!basis) {
            const double radius = distance(xyz, xyz + 6);  // start centre to its ring
            if (radius > 0 && std::isfinite(radius)) perUnit_ = static_cast<float>(1.0 / (kTwoPi * radius));
            // Set even when the radius was unusable: the scale stays 1 then, and no later tube can
            // change it after V values have been stored with it.
            basis = true;
        }
        const auto from = reached.find(key(xyz));
        // A tube that starts where none has ended yet begins at 0. With radius 0.5 the scale is
        // about 0.318, so a first tube of length 2 ends at V 0.637 and its successor starts there.
        const float start = from == reached.end() ? 0.0f : from->second;
        vStart_[i] = start;
        vEnd_[i] = start + static_cast<float>(distance(xyz, xyz + 3) * perUnit_);
        reached[key(xyz + 3)] = vEnd_[i];
    }
}

void TextureSpace::compute(const ExportScene& es, std::size_t index, std::vector<float>& uv) const {
    const verdixhost::MeshNode& mesh = es.scene().meshes()[index];
    const MeshPlan& plan = es.plan(mesh);
    if (!plan.tube) {
        leafCoordinates(plan, es.scene().points(mesh), uv);
        return;
    }
    const size_t n = plan.vertexPoint.size();
    uv.resize(2 * n);
    for (size_t v = 0; v < n; ++v) {
        const uint8_t column = plan.vertexColumn[v];
        uv[2 * v] = column == MeshPlan::kCentre ? 0.5f : static_cast<float>(column) / 10.0f;
        uv[2 * v + 1] = plan.vertexAtEnd[v] ? vEnd_[index] : vStart_[index];
    }
}

}  // namespace verdixcli
