#pragma once
// The scene behind the host stand-in, its data model: mesh nodes (a
// transform and its shape), shaders with colours, shading groups with their
// members, and the selection. Command texts sent through MDGModifier reach
// it through execute(), which reads them (host/src/CommandInterpreter) and
// changes the model with the operations below.
//
// Meshes are stored compactly: points in blocks that never move, and face
// tables shared between meshes with the same topology (every tube has the
// same 30 faces), so that a plant of millions of segments stays small.
#include <verdixhost/SceneMemory.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace verdixhost {

struct Colour {
    float r = 0.5f;
    float g = 0.5f;
    float b = 0.5f;
};

struct Shader {
    std::string name;
    std::string type;  // "phong", "lambert", ...
    Colour colour;
};

struct ShadingGroup {
    std::string name;
    int shader = -1;  // index into shaders(), -1 when nothing is connected
};

struct Topology {
    std::vector<int> counts;    // vertices per face
    std::vector<int> connects;  // point indices, face after face
    long maxIndex = -1;         // the largest point index used
};

struct MeshNode {
    unsigned number;  // the n of polySurface<n> / polySurfaceShape<n>
    unsigned block;   // where the points are kept (see Scene::points)
    unsigned offset;
    unsigned pointCount;
    unsigned topology;  // index into topologies()
    int shadingGroup;   // index into shadingGroups(), -1 when in none
};

using MeshList = std::vector<MeshNode, LargePageAllocator<MeshNode>>;

class BlockSupply;
class Scene;
struct BatchRunner;

// Moving a scene first waits for what its pipeline still has to do (see
// Scene::settle): the base is moved before the members.
class SceneMoveGuard {
protected:
    SceneMoveGuard() = default;
    ~SceneMoveGuard() = default;
    SceneMoveGuard(SceneMoveGuard&& other) noexcept;
    SceneMoveGuard& operator=(SceneMoveGuard&& other) noexcept;
};

namespace detail {
// True while meshes or commands handed to the pipeline of the process's
// scene may not be in it yet.
extern std::atomic<bool> pipelineOpen;
}  // namespace detail

class Scene : private SceneMoveGuard {
public:
    static constexpr std::size_t kDefaultPointLimit = 200'000'000;

    Scene();
    ~Scene();
    Scene(Scene&&);
    Scene& operator=(Scene&&);

    // Empties the scene back to its start: only the default shader lambert1
    // and the shading group initialShadingGroup remain.
    void clear();
    // Empties the scene of its meshes, as between two plants: their points,
    // face tables and shading-group memberships, and the selection (only
    // meshes are ever selected). Shaders, shading groups, their colours and
    // connections stay, so a palette made once still shades later meshes.
    // Mesh numbering starts again at 1, as in a host that has made no mesh:
    // the next plant's nodes are named as in a fresh process. The point
    // limit and the journal are kept.
    void clearMeshes();

    // Adds a mesh; returns its index, or -1 (with an error on standard
    // error, once per run of failures) when the description is inconsistent
    // or the scene would hold more than pointLimit() points.
    // Points are read as x, y, z at the start of every stride floats.
    long addMesh(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount, const int* connects,
                 unsigned connectCount, unsigned stride = 3);

    // Runs one command text (see host/src/CommandInterpreter.cpp for the
    // commands this host knows). Returns false when the host rejects it; the
    // reason is reported on standard error like the host's error display.
    bool execute(std::string_view command);

    // --- the pipeline behind a walk ------------------------------------------
    // The host API (host/src/Api.cpp) hands a large plant's meshes and their
    // commands to a helper thread that puts them into the scene in the order
    // given, while the plug-in walks on. Everything that decides whether a
    // mesh is made and every error about it (the checks of addMesh, its
    // points copied into their block) stays on the caller's thread; a
    // command's error, found on the helper, is shown on standard error at
    // the next call of the host API, before anything the plug-in can print
    // after it. Every other operation and accessor of the scene first
    // settles: waits until the helper has done everything handed to it and
    // shows its errors.

    // As addMesh; the mesh node itself joins meshes() on the helper, after
    // every mesh and command handed over before it.
    long addMeshQueued(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount,
                       const int* connects, unsigned connectCount, unsigned stride);
    // Runs the command as execute does, on the helper behind the meshes
    // when the pipeline is open (true then, whatever the command gives), at
    // once otherwise (execute's answer).
    bool executeQueued(std::string_view command);
    // The number n of polySurface<n> of the mesh at index, given or still
    // on its way; false when there is no such mesh.
    bool meshNumber(std::size_t index, unsigned& number) const;
    void settle() const {
        if (detail::pipelineOpen.load(std::memory_order_relaxed)) settleQueued();
    }

    // Every command text received, in order, goes to this observer when set.
    void setJournal(std::function<void(std::string_view)> journal);

    void setPointLimit(std::size_t limit) { pointLimit_ = limit; }
    std::size_t pointLimit() const { return pointLimit_; }

    const MeshList& meshes() const {
        settle();
        return meshes_;
    }
    const std::vector<Topology>& topologies() const { return topologies_; }
    const std::vector<Shader>& shaders() const {
        settle();
        return shaders_;
    }
    const std::vector<ShadingGroup>& shadingGroups() const {
        settle();
        return groups_;
    }
    const std::vector<std::string>& selection() const {
        settle();
        return selection_;
    }
    // The mesh's points as x, y, z floats, pointCount of them in a row.
    const float* points(const MeshNode& mesh) const { return blocks_[mesh.block].floats.get() + 3 * mesh.offset; }
    std::size_t pointCount() const { return pointTotal_; }

    static std::string transformName(const MeshNode& mesh);
    static std::string shapeName(const MeshNode& mesh);
    // The same names written into out (at least 32 chars); returns their length.
    static std::size_t transformName(const MeshNode& mesh, char* out);
    static std::size_t shapeName(const MeshNode& mesh, char* out);
    // The shader that shades the mesh, or -1.
    int shaderOf(const MeshNode& mesh) const;
    // Index of the shader or shading group with that name, or -1.
    int findShader(std::string_view name) const;
    int findShadingGroup(std::string_view name) const;
    // Index of the mesh whose transform, shape or DAG path
    // (|transform|shape) is name, or -1.
    long findMesh(std::string_view name) const;

    // The model's operations behind the host's commands. Indexes are those
    // of shaders(), shadingGroups() and meshes(), and must be valid.

    // A new shader or shading group named wanted, or wanted with the first
    // number after it that no shader or group has; returns its index.
    int addShader(std::string_view wanted, std::string_view type);
    int addShadingGroup(std::string_view wanted);
    void connectShader(int shader, int group) {
        settle();
        groups_[static_cast<std::size_t>(group)].shader = shader;
    }
    void setColour(int shader, Colour colour) {
        settle();
        shaders_[static_cast<std::size_t>(shader)].colour = colour;
    }
    void assign(long mesh, int group) {
        settle();
        meshes_[static_cast<std::size_t>(mesh)].shadingGroup = group;
    }
    // The first shading group the shader is connected to, or -1.
    int groupOfShader(int shader) const;
    // Replaces the selection with these names (the caller has checked them).
    void setSelection(const std::string_view* names, std::size_t count);

private:
    friend class SceneMoveGuard;
    friend struct BatchRunner;
    void settleQueued() const;
    // The checks of addMesh, the block and the copy of the points; fills
    // mesh and gives its index (admitted_ - 1), or -1.
    long placeMesh(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount, const int* connects,
                   unsigned connectCount, unsigned stride, MeshNode& mesh);
    int findIn(const std::vector<std::string>& names, std::string_view name) const;
    std::string uniqueName(std::string_view wanted) const;
    long findTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount) const;
    bool validTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount,
                       unsigned pointCount) const;
    unsigned addTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount);

    // Points live in blocks that are filled and never moved: the scene
    // grows without copying what it holds, and a mesh's points stay in
    // one block. A block holds as many points as fill two large pages
    // (a larger mesh has a block of its own size).
    static constexpr std::size_t kBlockPoints = (4u << 20) / (3 * sizeof(float));
    struct PointBlock {
        std::unique_ptr<float[], FreeSceneMemory> floats;
        std::size_t used = 0;      // floats written, from the start
        std::size_t capacity = 0;  // floats the block holds
    };
    std::vector<PointBlock> blocks_;
    // Hands out new blocks, the next one made ready in the background.
    std::unique_ptr<BlockSupply> supply_;
    std::size_t pointTotal_ = 0;
    // meshes_ and selection_ are written by the pipeline's helper while the
    // caller's thread goes on with the members around them: each has cache
    // lines of its own.
    alignas(64) MeshList meshes_;
    alignas(64) std::vector<Topology> topologies_;
    std::vector<Shader> shaders_;
    std::vector<ShadingGroup> groups_;
    // Names in the order of shaders_ and groups_; a scene has a few dozen,
    // so a scan is faster than building a key for a map.
    std::vector<std::string> shaderNames_;
    std::vector<std::string> groupNames_;
    alignas(64) std::vector<std::string> selection_;
    alignas(64) std::function<void(std::string_view)> journal_;
    // The helper reads journal_ for every command; what follows is written
    // for every mesh, so it starts a line of its own.
    alignas(64) std::size_t pointLimit_ = kDefaultPointLimit;
    unsigned nextMeshNumber_ = 1;
    // meshes_.size() and the meshes on their way to it; read and written by
    // the caller's thread alone.
    std::size_t admitted_ = 0;
    std::size_t meshCapacity_ = 0;  // meshes_.capacity(), kept here
    bool reportedFull_ = false;
};

// The one scene of this host process, settled.
Scene& scene();
// The same scene as it stands, for the host API's calls during a walk.
Scene& pipelinedScene();

// The host's error display: "// Error: text //" on standard error.
void displayError(std::string_view text);

// Restarts the host's drand48 sequence at its documented unseeded start.
void resetHostRandom();

}  // namespace verdixhost
