#pragma once
// What every export takes from the scene: which meshes go out, with which
// material, and each face table turned into triangles over vertices that
// carry a normal.
//
// Normals: faces that share an edge and have the same number of corners
// form one smooth group, and a point gets one vertex in each smooth group
// it belongs to, with the area-weighted mean of the group's face normals
// around it. For the plug-in's meshes this gives tubes with round sides
// (the ring of quads) and flat caps (each cap a fan of triangles): 20 + 11
// + 11 = 42 vertices; and leaves (one triangle fan) shaded smoothly over
// their n + 1 points.
#include <verdixhost/Scene.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace verdixcli {

// How one face table becomes vertices and triangles; shared by every mesh
// with that table.
struct MeshPlan {
    std::vector<uint32_t> vertexPoint;   // vertex -> point of the mesh
    std::vector<uint32_t> vertexGroup;   // vertex -> smooth group
    std::vector<uint32_t> cornerVertex;  // corner (in connects order) -> vertex
    std::vector<uint32_t> cornerPoint;   // corner -> point, as the face table has it
    std::vector<uint32_t> faceSize;      // corners of each face
    std::vector<uint32_t> faceGroup;     // smooth group of each face
    std::vector<uint32_t> triangles;     // three vertices a triangle, turning as the faces do
    std::vector<uint32_t> usedPoints;    // the points the faces use, ascending
    std::vector<uint32_t> vertexSlot;    // vertex -> index of its point in usedPoints
    uint32_t groupCount = 0;
    bool leaf = false;  // every face a triangle (tubes have quads)
    // The plug-in's tube (22 points: the two centres, then the start ring
    // and the end ring of 10 points each). Its side has a seam: the last
    // quad takes copies of the first column's two vertices, so that the
    // texture's U can run from 0 to 1 around the ring without a triangle
    // wrapping back. A copy shares its original's normal.
    bool tube = false;
    std::vector<uint8_t> vertexColumn;  // tubes: 0..9 around the ring, 10 the seam, kCentre a cap's centre
    std::vector<uint8_t> vertexAtEnd;   // tubes: 1 when the vertex lies at the tube's end
    std::vector<std::pair<uint32_t, uint32_t>> seams;  // (copy, original)
    static constexpr uint8_t kCentre = 255;
    // A tube whose caps use the side's vertices on their rings (only the
    // centres are their own): 24 vertices instead of 44. Those vertices keep
    // the side's normals, so a cap is shaded like the rim of the side.
    bool sharedCaps = false;
};

// Faces are cut into fans from their first corner; a triangle with a point
// twice (a face that names a point twice) is left out. A tube has 44
// vertices: 22 on its side (the ring of 10 and the seam's copy at each end)
// and 11 on each cap (with shared caps, only the cap's centre: 24).
MeshPlan makePlan(const verdixhost::Topology& topology, bool sharedCaps = false);

// The plan of the plug-in's tube drawn with fewer sides (3 to 10), over the
// same 22 points: the ring points kept are spread as evenly as ten allow,
// the first one among them, so U and the seam stay where they were; each
// cap is one flat polygon over its ring (sides - 2 triangles).
MeshPlan makeTubePlan(unsigned sides, bool sharedCaps = false);

// The bounds of points. Of equal values (0 and -0) the first stays, as
// std::min and std::max keep it, so runs of points bounded apart and
// combined in order give the bounds of one pass in order.
struct Box {
    float min[3] = {INFINITY, INFINITY, INFINITY};
    float max[3] = {-INFINITY, -INFINITY, -INFINITY};
    void add(const float* p) {
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], p[a]);
            max[a] = std::max(max[a], p[a]);
        }
    }
    void add(const Box& b) {
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], b.min[a]);
            max[a] = std::max(max[a], b.max[a]);
        }
    }
};

// Unit normals of one mesh, three floats a vertex. A vertex whose faces
// have no area takes the normal of its whole smooth group, and failing that
// +y, so that every normal is of unit length.
class NormalMaker {
public:
    void compute(const MeshPlan& plan, const float* xyz, std::vector<float>& normals);

private:
    std::vector<float> vertexSum_;
    std::vector<float> groupSum_;
};

struct ExportMaterial {
    // What a material colours: a shader's every mesh, or (materials by
    // role) only its tubes or only its leaves.
    enum class Role { kAll, kBark, kLeaf };
    std::string name;  // the shader's, and with a role "<shader>_bark" or "<shader>_leaf"
    std::string shader;
    Role role = Role::kAll;
    verdixhost::Colour colour;  // within 0..1
    bool shiny = false;         // a phong (or other non-lambert) shader
    bool doubleSided = false;   // leaves use it
    uint64_t meshes = 0;
    uint64_t triangles = 0;
    uint64_t points = 0;  // used points
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
};

// The scene as the exports see it. A mesh is left out when a point of it
// is NaN or infinite (counted), or when it has no triangle at all. A mesh
// without a shader, or with one the scene does not know, takes the host's
// default material lambert1. Materials are one per shader used, or, by
// role, one for a shader's tubes (bark) and one for its leaves: tubes and
// leaves then never share a material, so that each takes its own textures.
class ExportScene {
public:
    explicit ExportScene(const verdixhost::Scene& scene, bool byRole = false);

    const verdixhost::Scene& scene() const { return scene_; }
    // The materials in use, in the scene's shader order.
    const std::vector<ExportMaterial>& materials() const { return materials_; }
    // Index into materials() of scene mesh i, or -1 when it is left out.
    int materialOf(std::size_t mesh) const { return meshMaterial_[mesh]; }
    // The plan of the mesh: as it is (sides 0), or a tube drawn with that
    // many sides (3 to 10, makeTubePlan), as levels of detail draw it;
    // other meshes are as they are either way. sharedCaps: a tube's caps on
    // the side's vertices (see MeshPlan). Which points a plan uses, and its
    // triangles, are the same either way.
    const MeshPlan& plan(const verdixhost::MeshNode& mesh, unsigned sides = 0, bool sharedCaps = false) const {
        const MeshPlan& full = *plans_[mesh.topology];
        if (!full.tube) return full;
        if (sides == 0) return sharedCaps ? *sharedPlans_[mesh.topology] : full;
        return *fewerSides_[sharedCaps ? 1 : 0][std::min(10u, std::max(3u, sides)) - 3];
    }
    // Triangles of a tube drawn with that many sides (0: as it is).
    static uint64_t tubeTriangles(unsigned sides) { return sides == 0 ? 40 : 4 * uint64_t(sides) - 4; }

    // The exported meshes, material after material, or in the scene's order.
    std::vector<uint32_t> meshOrder(bool sceneOrder) const;

    std::size_t exportedMeshes() const { return exported_; }
    std::size_t nonFiniteMeshes() const { return nonFinite_; }
    uint64_t vertices(bool sharedCaps = false) const { return vertices_[sharedCaps ? 1 : 0]; }
    uint64_t triangles() const { return triangles_; }
    // Bounds of every exported point; false when nothing is exported.
    bool bounds(float min[3], float max[3]) const;

private:
    const verdixhost::Scene& scene_;
    std::vector<std::unique_ptr<MeshPlan>> plans_;
    std::vector<std::unique_ptr<MeshPlan>> sharedPlans_;  // tubes' only
    std::unique_ptr<MeshPlan> fewerSides_[2][8];          // [shared caps][sides - 3]
    std::vector<ExportMaterial> materials_;
    std::vector<int> meshMaterial_;
    std::size_t exported_ = 0;
    std::size_t nonFinite_ = 0;
    uint64_t vertices_[2] = {0, 0};  // [shared caps]
    uint64_t triangles_ = 0;
};

}  // namespace verdixcli
