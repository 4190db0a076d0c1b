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
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// Memory for the scene's large arrays, which are written from start to
// end: from 1 MiB on it is placed in whole 2 MiB pages offered to the
// kernel as large pages (a fault per 2 MiB instead of one per 4 KiB), and
// values are not zeroed before they are written.
void* allocateSceneMemory(std::size_t bytes);
template <typename T>
struct LargePageAllocator {
    static_assert(std::is_trivially_copyable_v<T>, "scene arrays hold plain values");
    using value_type = T;
    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / 2 / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateSceneMemory(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const LargePageAllocator<U>&) const {
        return false;
    }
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

struct FreeSceneMemory {
    void operator()(void* p) const noexcept { std::free(p); }
};

class Scene {
public:
    static constexpr std::size_t kDefaultPointLimit = 200'000'000;

    Scene();
    ~Scene();
    Scene(Scene&&);
    Scene& operator=(Scene&&);

    // Empties the scene back to its start: only the default shader lambert1
    // and the shading group initialShadingGroup remain.
    void clear();

    // Adds a mesh; returns its index, or -1 (with an error on standard
    // error, once per run of failures) when the description is inconsistent
    // or the scene would hold more than pointLimit() points.
    // Points are read as x, y, z at the start of every stride floats.
    long addMesh(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount, const int* connects,
                 unsigned connectCount, unsigned stride = 3);

    // Runs one command text. Returns false when the host rejects it; the
    // reason is reported on standard error like the host's error display.
    bool execute(std::string_view command);

    // Every command text received, in order, goes to this observer when set.
    void setJournal(std::function<void(std::string_view)> journal) { journal_ = std::move(journal); }

    void setPointLimit(std::size_t limit) { pointLimit_ = limit; }
    std::size_t pointLimit() const { return pointLimit_; }

    const MeshList& meshes() const { return meshes_; }
    const std::vector<Topology>& topologies() const { return topologies_; }
    const std::vector<Shader>& shaders() const { return shaders_; }
    const std::vector<ShadingGroup>& shadingGroups() const { return groups_; }
    const std::vector<std::string>& selection() const { return selection_; }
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

private:
    class Tokens;
    bool shadingNode(const Tokens& t);
    bool sets(const Tokens& t);
    bool addToSet(std::string_view set, const std::string_view* members, std::size_t count);
    bool connectAttr(const Tokens& t);
    bool setAttr(const Tokens& t);
    bool select(const Tokens& t);
    bool selectNames(const std::string_view* names, std::size_t count);
    bool defaultNavigation(const Tokens& t);
    bool connectToInstance(std::string_view source, std::string_view destination);
    // The commands made for every mesh, in the one form the plug-in writes
    // them; false for any other text.
    bool meshCommand(std::string_view command, bool& ok);
    int findIn(const std::vector<std::string>& names, std::string_view name) const;
    std::string uniqueName(const std::string& wanted) const;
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
    // Hands out new blocks, the next one made ready in the background.
    class BlockSupply;
    std::vector<PointBlock> blocks_;
    std::unique_ptr<BlockSupply> supply_;
    std::size_t pointTotal_ = 0;
    MeshList meshes_;
    std::vector<Topology> topologies_;
    std::vector<Shader> shaders_;
    std::vector<ShadingGroup> groups_;
    // Names in the order of shaders_ and groups_; a scene has a few dozen,
    // so a scan is faster than building a key for a map.
    std::vector<std::string> shaderNames_;
    std::vector<std::string> groupNames_;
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
