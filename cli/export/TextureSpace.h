#pragma once
// Texture coordinates (glTF's TEXCOORD_0, OBJ's vt) of every exported mesh,
// a pass over the export model.
//
// Tubes: U runs once around the ring, from 0 at the ring's first point to 1
// at the seam (the plan's tenth column). V is the distance along the branch
// from where it starts at the plant's root, divided by the circumference of
// the scene's first tube at its start (the base of the plant's trunk), so
// that a square texture keeps its proportions on the trunk. A tube
// continues the one whose end centre is its start centre (the turtle steps
// on from there), so V runs on without a jump from a segment to the next
// one of its branch, and into each branch from where it leaves its parent.
// A cap takes the U and V of its ring; its centre U 0.5.
//
// Leaves: each fan is projected into its own plane (the plane of its area
// vector, U along the fan's first edge) and fitted to [0, 1] in U and V.
#include <cstdint>
#include <vector>

#include "export/ExportGeometry.h"

namespace verdixcli {

class TextureSpace {
public:
    explicit TextureSpace(const ExportScene& es);

    // Two floats (u, v) for each vertex of the plan of scene mesh index.
    void compute(const ExportScene& es, std::size_t index, std::vector<float>& uv) const;

private:
    std::vector<float> vStart_, vEnd_;  // per scene mesh; tubes only
    float perUnit_ = 1.0f;              // V per unit of distance
};

}  // namespace verdixcli
