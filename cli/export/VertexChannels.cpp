/*
 * Fills the per-vertex channels from a mesh's plan and the plant structure. The path lengths,
 * branch orders, phases and pivots are read from PlantStructure, so nothing is accumulated here
 * and meshes can be computed in any order. compute calls textureCoordinates first and then adds
 * the wind, hierarchy and pivot values, while textureCoordinates also works alone. The scene and
 * plants are held by reference and must outlive the object.
 */
#include "export/VertexChannels.h"

#include <algorithm>
#include <cmath>

namespace verdixcli {

namespace {
constexpr double kTwoPi = 6.28318530717958647692;

void leafCoordinates(const MeshPlan& plan, const float* xyz, std::vector<float>& uv) {
    const size_t n = plan.vertexPoint.size();
    uv.assign(2 * n, 0.5f);
    if (n < 3) return;
    // Goes from a plan's vertex to its mesh point, since the plan numbers its vertices separately
    // from the points they use.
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
    if (!(length > 0) || !std::isfinite(length)) return;
    for (double& c : normal) c /= length;
    // U along the first edge, in the plane; V across it.
    const float *o = at(0), *p = at(1);
    double e[3] = {double(p[0]) - o[0], double(p[1]) - o[1], double(p[2]) - o[2]};
    const double along = e[0] * normal[0] + e[1] * normal[1] + e[2] * normal[2];
    for (int k = 0; k < 3; ++k) e[k] -= along * normal[k];
    const double el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    // Fails when the first two points coincide or their edge runs along the normal; U then has no
    // direction and the coordinates stay at 0.5.
    if (!(el > 0)) return;
    for (double& c : e) c /= el;
    // The cross product of two perpendicular unit vectors, so it has unit length already and needs
    // no division.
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
        // A leaf with no extent across its first edge would divide by zero here, so V takes the
        // middle.
        uv[2 * v + 1] = b1 > b0 ? static_cast<float>((b[v] - b0) / (b1 - b0)) : 0.5f;
    }
}
}  // namespace

VertexChannels::VertexChannels(const ExportScene& es, const PlantStructure& plants) : es_(es), plants_(plants) {
    const double radius = plants.baseRadius();
    // Without a usable radius, as when the scene has no tube and baseRadius is 0, the scale keeps
    // its default of 1.
    if (radius > 0 && std::isfinite(radius)) perUnit_ = static_cast<float>(1.0 / (kTwoPi * radius));
}

void VertexChannels::textureCoordinates(std::size_t index, const MeshPlan& plan, std::vector<float>& uv) const {
    const verdixhost::MeshNode& mesh = es_.scene().meshes()[index];
    if (!plan.tube) {
        leafCoordinates(plan, es_.scene().points(mesh), uv);
        return;
    }
    const size_t n = plan.vertexPoint.size();
    uv.resize(2 * n);
    // Both ends come from path lengths kept per mesh, not from the plan, so plans of different
    // detail for one mesh get the same V at its ends.
    const float start = plants_.startDistance(index) * perUnit_, end = plants_.endDistance(index) * perUnit_;
    for (size_t v = 0; v < n; ++v) {
        const uint8_t column = plan.vertexColumn[v];
        // The seam has a column of its own, so the last strip runs from 0.9 to 1 rather than back
        // to 0; column 5 gives 0.5.
        uv[2 * v] = column == MeshPlan::kCentre ? 0.5f : static_cast<float>(column) / 10.0f;
        uv[2 * v + 1] = plan.vertexAtEnd[v] ? end : start;
    }
}

void VertexChannels::compute(std::size_t index, const MeshPlan& plan, Channels& out) const {
    textureCoordinates(index, plan, out.uv);
    const size_t n = plan.vertexPoint.size();
    // The mesh must be an exported one: plantOf gives UINT32_MAX for one left out, which is no
    // index into the plants.
    const Plant& plant = plants_.plants()[plants_.plantOf(index)];
    const Branch& branch = plants_.branches()[plants_.branchOf(index)];
    // A plant with no path length divides by 1 instead of 0, so its weights come from the
    // distances themselves.
    const float reach = plant.reach > 0 ? plant.reach : 1.0f;
    // Capped at 1 to keep the weight in range. With a reach of 8, a tube from path length 2 to 4
    // bends by 0.25 at its start and 0.5 at its end.
    const float start = std::min(1.0f, plants_.startDistance(index) / reach);
    const float end = std::min(1.0f, plants_.endDistance(index) / reach);
    // A plant that is only a trunk has a highest order of 0 and gets 0 here. With a highest order
    // of 4, a branch of order 1 gets 0.25.
    const float order = plant.maxOrder ? static_cast<float>(branch.order) / static_cast<float>(plant.maxOrder) : 0.0f;
    const float leaf = plants_.isLeaf(index) ? 1.0f : 0.0f;
    const float phase = PlantStructure::phase(plants_.branchOf(index));
    const float* pivot = plants_.pivot(plants_.branchOf(index));
    out.wind.resize(2 * n);
    out.hierarchy.resize(2 * n);
    out.pivot.resize(3 * n);
    for (size_t v = 0; v < n; ++v) {
        // A leaf takes the start weight at all its vertices, so the weight does not vary across
        // it.
        out.wind[2 * v] = plan.tube && plan.vertexAtEnd[v] ? end : start;
        out.wind[2 * v + 1] = phase;
        out.hierarchy[2 * v] = order;
        out.hierarchy[2 * v + 1] = leaf;
        // Written in the scene's coordinates, as pivot() returns them; the scaling of
        // PlantStructure::place is not applied here.
        out.pivot[3 * v] = pivot[0];
        out.pivot[3 * v + 1] = pivot[1];
        out.pivot[3 * v + 2] = pivot[2];
    }
}

}  // namespace verdixcli
