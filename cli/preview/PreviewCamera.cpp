#include "preview/PreviewCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "export/ExportParallel.h"

namespace verdixcli {

namespace {
constexpr double kPi = 3.14159265358979323846;

void rotate(const double r[9], const double in[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = r[3 * i] * in[0] + r[3 * i + 1] * in[1] + r[3 * i + 2] * in[2];
}

}  // namespace

void toView(const View& view, const float* p, double out[3]) {
    const double d[3] = {p[0] - view.centre[0], p[1] - view.centre[1], p[2] - view.centre[2]};
    rotate(view.rotation, d, out);
}

namespace {

// Where the camera stands for a scene whose bounds are min and max: turned,
// centred on the box and far enough that its bounding sphere is in view
// whatever the aspect.
View placed(const float min[3], const float max[3], double aspect, double& radius) {
    View view;
    const double e = kElevation * kPi / 180, a = kAzimuth * kPi / 180;
    // R = Rx(e) * Ry(-a): turn the plant, then tilt its top towards the camera.
    const double ce = std::cos(e), se = std::sin(e), ca = std::cos(a), sa = std::sin(a);
    const double r[9] = {ca, 0, -sa, -se * sa, ce, -se * ca, ce * sa, se, ce * ca};
    std::memcpy(view.rotation, r, sizeof r);
    double size = 0;
    for (int k = 0; k < 3; ++k) {
        view.centre[k] = 0.5 * (double(min[k]) + max[k]);
        size = std::max(size, double(max[k]) - min[k]);
    }
    // A point-like scene still gets a little room around it.
    radius = std::max(0.5 * std::sqrt(3.0) * size, 1e-6 * (1 + std::fabs(view.centre[1])));
    const double ty = std::tan(0.5 * kFieldOfViewY * kPi / 180), tx = ty * aspect;
    view.distance = radius / std::sin(std::atan(std::min(tx, ty))) * 1.001;
    return view;
}

// Where points project to, as tangents of the angles off the view's axis.
struct Extent {
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY, z1 = -INFINITY;

    void add(const View& view, const float* p) {
        double q[3];
        toView(view, p, q);
        const double depth = view.distance - q[2];
        x0 = std::min(x0, q[0] / depth);
        x1 = std::max(x1, q[0] / depth);
        y0 = std::min(y0, q[1] / depth);
        y1 = std::max(y1, q[1] / depth);
        z1 = std::max(z1, q[2]);
    }
    void add(const Extent& e) {
        x0 = std::min(x0, e.x0);
        x1 = std::max(x1, e.x1);
        y0 = std::min(y0, e.y0);
        y1 = std::max(y1, e.y1);
        z1 = std::max(z1, e.z1);
    }
};

// The frustum fitted to the extent, with a margin on each side.
void fit(View& view, const Extent& extent, double radius, double aspect) {
    double w = std::max(extent.x1 - extent.x0, 1e-9), h = std::max(extent.y1 - extent.y0, 1e-9);
    if (w < h * aspect)
        w = h * aspect;
    else
        h = w / aspect;
    w /= 1 - 2 * kMargin;
    h /= 1 - 2 * kMargin;
    const double cx = 0.5 * (extent.x0 + extent.x1), cy = 0.5 * (extent.y0 + extent.y1);
    const double distance = view.distance;
    view.nearPlane = std::max(distance - std::min(extent.z1, radius) - 0.01 * radius, distance * 1e-3);
    view.farPlane = distance + radius * 1.01;
    view.left = (cx - 0.5 * w) * view.nearPlane;
    view.right = (cx + 0.5 * w) * view.nearPlane;
    view.bottom = (cy - 0.5 * h) * view.nearPlane;
    view.top = (cy + 0.5 * h) * view.nearPlane;
}
}  // namespace

View frame(const ExportScene& es, const float min[3], const float max[3], double aspect) {
    double radius = 0;
    View view = placed(min, max, aspect, radius);
    // The picture is fitted to where the points actually project: each run
    // of meshes on its own, on several threads, and the runs taken in order
    // (of equal values the first stays, as in one pass).
    const auto& meshes = es.scene().meshes();
    const std::vector<uint32_t> order = es.meshOrder(false);
    const std::vector<Extent> part = partsOfRuns(order.size(), Extent(), [&](size_t first, size_t end, Extent& extent) {
        for (size_t k = first; k < end; ++k) {
            const float* xyz = es.scene().points(meshes[order[k]]);
            for (uint32_t point : es.plan(meshes[order[k]]).usedPoints)
                extent.add(view, xyz + 3 * static_cast<size_t>(point));
        }
    });
    Extent extent;
    for (const Extent& e : part) extent.add(e);
    fit(view, extent, radius, aspect);
    return view;
}

// Whatever lies in the box projects inside the projection of its corners.
View frameBox(const float min[3], const float max[3], double aspect) {
    double radius = 0;
    View view = placed(min, max, aspect, radius);
    Extent extent;
    for (int corner = 0; corner < 8; ++corner) {
        const float p[3] = {corner & 1 ? max[0] : min[0], corner & 2 ? max[1] : min[1], corner & 4 ? max[2] : min[2]};
        extent.add(view, p);
    }
    fit(view, extent, radius, aspect);
    return view;
}

// The light's direction in the scene: eye space turned back by the view.
void lightDirection(const View& view, const double eyeLight[3], float light[3]) {
    const double length = std::sqrt(eyeLight[0] * eyeLight[0] + eyeLight[1] * eyeLight[1] + eyeLight[2] * eyeLight[2]);
    const double* r = view.rotation;
    for (int k = 0; k < 3; ++k)
        light[k] = static_cast<float>((r[k] * eyeLight[0] + r[3 + k] * eyeLight[1] + r[6 + k] * eyeLight[2]) / length);
}

// The camera in the scene: at distance on +z in eye space, turned back.
void eyePosition(const View& view, double eye[3]) {
    const double* r = view.rotation;
    for (int k = 0; k < 3; ++k) eye[k] = view.centre[k] + r[6 + k] * view.distance;
}

}  // namespace verdixcli
