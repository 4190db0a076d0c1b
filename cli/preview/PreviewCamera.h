#pragma once
// Where the preview's camera stands: it looks at the plant from the front, a
// little from above and turned a little about the vertical, with a
// perspective framed on what the exported points project to.
#include "export/ExportGeometry.h"

namespace verdixcli {

constexpr double kFieldOfViewY = 30.0;  // degrees
constexpr double kElevation = 12.0;     // degrees, camera above the plant
constexpr double kAzimuth = 25.0;       // degrees, turned about y
constexpr double kMargin = 0.04;        // of the picture on each side

// Where the camera is: the scene turned about its centre, then seen from
// distance along -z through an off-centre frustum, or (orthographic)
// straight along -z through the box left..right, bottom..top of the turned
// scene, nearPlane to farPlane in front of the camera.
struct View {
    double rotation[9];  // row-major 3x3
    double centre[3];
    double distance = 1;
    double nearPlane = 0.1, farPlane = 10;
    double left = -1, right = 1, bottom = -1, top = 1;  // at the near plane
    bool orthographic = false;
};

// Point p of the scene turned into the view: x right, y up, z towards the
// camera, from the view's centre (the camera stands at z = distance).
void toView(const View& view, const float* p, double out[3]);

// The view that frames every exported point of es (whose bounds are min and
// max) in a picture of width / height aspect, with a margin on each side.
View frame(const ExportScene& es, const float min[3], const float max[3], double aspect);

// The view, from the same direction, that frames the whole box min..max
// instead: pictures of different scenes framed on one box share their
// scale and place, so the sizes of what they show compare.
View frameBox(const float min[3], const float max[3], double aspect);

// A direction given in eye space (eyeLight, of any length) as a unit vector in
// the scene.
void lightDirection(const View& view, const double eyeLight[3], float light[3]);

// The camera's position in the scene.
void eyePosition(const View& view, double eye[3]);

}  // namespace verdixcli
