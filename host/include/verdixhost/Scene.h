#pragma once
// The scene behind the host stand-in: mesh nodes (a transform and its shape),
// shaders with colours, shading groups with their members, and the
// selection. Command texts sent through MDGModifier are executed here.
//
// Meshes are stored compactly: points in one shared array, and face tables
// shared between meshes with the same topology (every tube has the same 30
// faces), so that a plant of millions of segments stays small.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace verdixhost {

struct Colour {
    float r = 0.5f;
    float g = 0.5f;
    float b = 0.5f;
};

struct Shader {
    std::string name;
    std::string type;   // "phong", "lambert", ...
    Colour colour;
};

struct ShadingGroup {
    std::string name;
    int shader = -1;    // index into shaders(), -1 when nothing is connected
};

struct Topology {
    std::vector<int> counts;     // vertices per face
    std::vector<int> connects;   // point indices, face after face
};

struct MeshNode {
    unsigned number;         // the n of polySurface<n> / polySurfaceShape<n>
    std::size_t firstPoint;  // index of the first point in the scene's point array
    unsigned pointCount;
    unsigned topology;       // index into topologies()
    int shadingGroup;        // index into shadingGroups(), -1 when in none
};

class Scene {
public:
    static constexpr std::size_t kDefaultPointLimit = 200'000'000;

    Scene();

    // Empties the scene back to its start: only the default shader lambert1
    // and the shading group initialShadingGroup remain.
    void clear();

    // Adds a mesh; returns its index, or -1 (with an error on standard
    // error, once per run of failures) when the description is inconsistent
    // or the scene would hold more than pointLimit() points.
    long addMesh(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount,
                 const int* connects, unsigned connectCount);

    // Runs one command text. Returns false when the host rejects it; the
    // reason is reported on standard error like the host's error display.
    bool execute(std::string_view command);

    // Every command text received, in order, goes to this observer when set.
    void setJournal(std::function<void(std::string_view)> journal) { journal_ = std::move(journal); }

    void setPointLimit(std::size_t limit) { pointLimit_ = limit; }
    std::size_t pointLimit() const { return pointLimit_; }

    const std::vector<MeshNode>& meshes() const { return meshes_; }
    const std::vector<Topology>& topologies() const { return topologies_; }
    const std::vector<Shader>& shaders() const { return shaders_; }
    const std::vector<ShadingGroup>& shadingGroups() const { return groups_; }
    const std::vector<std::string>& selection() const { return selection_; }
    // x, y, z of point i of the mesh.
    const float* points(const MeshNode& mesh) const { return &points_[mesh.firstPoint * 3]; }
    std::size_t pointCount() const { return points_.size() / 3; }

    static std::string transformName(const MeshNode& mesh);
    static std::string shapeName(const MeshNode& mesh);
    // The shader that shades the mesh, or -1.
    int shaderOf(const MeshNode& mesh) const;
    // Index of the shader or shading group with that name, or -1.
    int findShader(std::string_view name) const;
    int findShadingGroup(std::string_view name) const;
    // Index of the mesh whose transform, shape or DAG path
    // (|transform|shape) is name, or -1.
    long findMesh(std::string_view name) const;

private:
    struct Tokens;
    bool shadingNode(const Tokens& t);
    bool sets(const Tokens& t);
    bool connectAttr(const Tokens& t);
    bool setAttr(const Tokens& t);
    bool select(const Tokens& t);
    bool defaultNavigation(const Tokens& t);
    std::string uniqueName(const std::string& wanted) const;
    unsigned internTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount);

    std::vector<float> points_;
    std::vector<MeshNode> meshes_;
    std::vector<Topology> topologies_;
    std::vector<Shader> shaders_;
    std::vector<ShadingGroup> groups_;
    std::unordered_map<std::string, int> shaderIndex_;
    std::unordered_map<std::string, int> groupIndex_;
    std::vector<std::string> selection_;
    std::function<void(std::string_view)> journal_;
    std::size_t pointLimit_ = kDefaultPointLimit;
    unsigned nextMeshNumber_ = 1;
    bool reportedFull_ = false;
};

// The one scene of this host process.
Scene& scene();

// The host's error display: "// Error: text //" on standard error.
void displayError(std::string_view text);

// Restarts the host's drand48 sequence at its documented unseeded start.
void resetHostRandom();

}  // namespace verdixhost
