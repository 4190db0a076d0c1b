#pragma once
// What every exported vertex carries besides its position and normal, a
// pass over the export model and its plants (PlantStructure.h):
//
// Texture coordinates (glTF's TEXCOORD_0, OBJ's vt).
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
// Leaves, as a leaf texture lies on them (textured files): each is
// projected into its own plane (the plane of its area vector); V runs from
// its base (the mesh's point 1: the first point of the turtle's outline,
// where it began the leaf) to its tip (the outline's point farthest from
// the base), 0 at the base's end of the leaf and 1 at the tip's; U runs
// across, increasing to the right of that line seen from the side the area
// vector points to, the leaf's width centred on U = 0.5 (on the line from
// the base to the tip where the leaf is as wide on either side). Both at
// one scale, the leaf's length: a round leaf is a round patch of the
// texture, a narrow one a narrow strip about U = 0.5, and one wider than
// long passes 0 and 1 in U (the leaf texture takes its edges' colour
// there).
// Without textures (untextured files, as they were before): each fan is
// projected into its own plane (U along the fan's first edge) and fitted
// to [0, 1] in U and V.
//
// Tangents (glTF's TANGENT, for bark's normal map): on a tube, the
// direction U grows in around the ring at the vertex's column (a cap's
// centre takes its ring's first column's), and w, +1 or -1, such that
// cross(normal, tangent) * w points where V falls along the side: towards
// the image's first row, the normal map's +Y.
//
// Wind and hierarchy, for a vertex shader to sway the plant with (the
// shader is in docs/export.md). Every weight is 0 where the part it bends
// joins what carries it, and a part carries the values of the point it
// grows from, so a child moves with its parent wherever they meet:
// - wind (TEXCOORD_1): the main bend weight, the height above its plant's
//   base over the plant's height (clamped to [0, 1]) of a tube's vertex's
//   ring's centre (so that the rings that meet at a joint, about one
//   centre, go as one), or of a leaf's vertex raised or lowered as far as
//   its stem is from the height of its tube's axis beside it (so that the
//   stem goes with the tube); and the plant's phase;
// - hierarchy (TEXCOORD_2): the branch's order over the plant's highest
//   order (0 the trunk), and 1 for a leaf, 0 for a tube;
// - pivot (_PIVOT): the point where the vertex's branch leaves its parent;
// - bend (_BEND): the branch bends of the branches of orders 1, 2 and 3 the
//   vertex rides on, then its flutter weight. A branch's bend at a vertex
//   is the path length from the branch's pivot to where the vertex's way
//   from the root leaves the branch (on the branch itself: to the vertex),
//   over the plant's longest path (a leaf's vertices: at its stem, along
//   its tube); a branch of order 4 or more rides in the
//   third one as its order-3 ancestor's continuation. The flutter weight is
//   0 on tubes; on a leaf, the distance from its stem (its point nearest
//   the axis of the tube it grows from) over the farthest point's;
// - phases (_PHASE): the phases of those three branches (0 for those it
//   has not), then the leaf's own phase (0 on tubes).
// With vertex colours (COLOR_0): the order-1 bend and phase and the
// flutter weight and phase, what an engine that drops _BEND and _PHASE
// but keeps TEXCOORD_1 needs to sway the plant in two levels (see
// docs/export.md).
#include <cstdint>
#include <vector>

#include "export/ExportGeometry.h"
#include "export/PlantStructure.h"

namespace verdixcli {

struct Channels {
    std::vector<float> uv;         // u, v a vertex
    std::vector<float> wind;       // main bend weight, plant's phase a vertex
    std::vector<float> hierarchy;  // order, leaf a vertex
    std::vector<float> pivot;      // x, y, z a vertex
    std::vector<float> bend;       // bends of orders 1, 2, 3, flutter weight a vertex
    std::vector<float> phases;     // their phases, the leaf's phase a vertex
};

// The branches of orders 1, 2 and 3 the vertex rides on hold kBranchLevels
// bends and phases.
constexpr int kBranchLevels = 3;

class VertexChannels {
public:
    // trueLeafUVs: leaves as a leaf texture lies on them (see above).
    VertexChannels(const ExportScene& es, const PlantStructure& plants, bool trueLeafUVs = true);

    // The channels of each vertex of plan, the plan of scene mesh index (at
    // any level of detail).
    void compute(std::size_t index, const MeshPlan& plan, Channels& out) const;
    // Only the texture coordinates.
    void textureCoordinates(std::size_t index, const MeshPlan& plan, std::vector<float>& uv) const;
    // The tangents of a tube's vertices, x, y, z, w a vertex (see above);
    // a mesh that is no tube gets (1, 0, 0, 1).
    void tangents(std::size_t index, const MeshPlan& plan, std::vector<float>& out) const;

private:
    const ExportScene& es_;
    const PlantStructure& plants_;
    float perUnit_ = 1.0f;  // V per unit of path length
    bool trueLeafUVs_ = true;
};

}  // namespace verdixcli
