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
// Wind and hierarchy, for a vertex shader to bend the plant with:
// - wind (TEXCOORD_1): the bend weight, the path length from the plant's
//   root to the vertex over the plant's longest path (0 at the base of the
//   trunk, 1 at the farthest tip), and the phase of its branch in [0, 1);
// - hierarchy (TEXCOORD_2): the branch's order over the plant's highest
//   order (0 the trunk), and 1 for a leaf, 0 for a tube;
// - pivot (_PIVOT): the point where the vertex's branch leaves its parent.
#include <cstdint>
#include <vector>

#include "export/ExportGeometry.h"
#include "export/PlantStructure.h"

namespace verdixcli {

struct Channels {
    std::vector<float> uv;         // u, v a vertex
    std::vector<float> wind;       // bend weight, phase a vertex
    std::vector<float> hierarchy;  // order, leaf a vertex
    std::vector<float> pivot;      // x, y, z a vertex
};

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
