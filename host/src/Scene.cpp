/*
 * Keeps the scene's model: points packed into large float blocks, face lists shared between
 * meshes, and shaders and shading groups stored beside parallel lists of their names. placeMesh
 * checks a mesh, finds or adds its topology, makes room and copies the points; the filled MeshNode
 * is appended to meshes_ afterwards, by addMesh or by a helper. admitted_ counts the first step
 * and meshes_.size() the second, so the two can differ for a while. settle() closes that gap,
 * which is why lookups such as findMesh and edits such as addShader begin with it.
 */
#include <verdixhost/Scene.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BlockSupply.h"

namespace verdixhost {

namespace {
// These must stay arrays, not pointers: the templates that take them read the prefix length from
// the array type.
constexpr char kTransformPrefix[] = "polySurface";
constexpr char kShapePrefix[] = "polySurfaceShape";

// Reads "<prefix><n>" into n: n in decimal without a sign or a leading
// zero, within unsigned.
template <std::size_t N>
bool numberAfter(std::string_view name, const char (&prefix)[N], unsigned& n) {
    constexpr std::size_t size = N - 1;
    // Ten digits at most, so the value cannot pass 64 bits before it is
    // checked against unsigned.
    if (name.size() <= size || name.size() - size > 10 || std::memcmp(name.data(), prefix, size) != 0 ||
        name[size] == '0')
        return false;
    uint64_t value = 0;
    for (std::size_t i = size; i < name.size(); ++i) {
        // A character below '0' wraps to a huge unsigned value, so the single test against 9
        // rejects both sides of the digit range.
        const unsigned digit = static_cast<unsigned char>(name[i]) - '0';
        if (digit > 9) return false;
        value = value * 10 + digit;
    }
    // Ten digits can still be too many: 4294967296 passes the length test and is refused here,
    // with n left untouched.
    if (value > UINT_MAX) return false;
    n = static_cast<unsigned>(value);
    return true;
}

}  // namespace

// Answers from admitted_ alone, without settling, so it also works for a mesh whose node has not
// reached meshes_ yet.
bool Scene::meshNumber(std::size_t index, unsigned& number) const {
    if (index >= admitted_) return false;
    // Meshes are numbered 1, 2, ... in the order they are made (the
    // numbering starts again when the scene is emptied of them).
    number = static_cast<unsigned>(index + 1);
    return true;
}

// --- the model ------------------------------------------------------------

Scene::Scene() { clear(); }
// The helper must have finished appending before the members it writes to are destroyed.
Scene::~Scene() { settle(); }
Scene::Scene(Scene&&) = default;
Scene& Scene::operator=(Scene&&) = default;

// Leaves one shader and one group, both at index 0; the 0 in the group entry is the index of
// lambert1. Each name is pushed in the same order as its entry, because findIn returns a position
// that is used for both lists.
void Scene::clear() {
    settle();
    clearMeshes();
    shaders_.clear();
    groups_.clear();
    shaderNames_.clear();
    groupNames_.clear();
    shaders_.push_back({"lambert1", "lambert", {0.5f, 0.5f, 0.5f}});
    shaderNames_.push_back("lambert1");
    groups_.push_back({"initialShadingGroup", 0});
    groupNames_.push_back("initialShadingGroup");
}

// Drops meshes, points, topologies and the selection but keeps shaders and groups. admitted_ and
// nextMeshNumber_ have to be reset together, since a mesh's number is its index plus one.
void Scene::clearMeshes() {
    settle();
    admitted_ = 0;
    // Zero makes the next placeMesh enter its growth branch, where the real capacity of meshes_ is
    // read again.
    meshCapacity_ = 0;
    blocks_.clear();
    if (supply_) supply_->restart();
    pointTotal_ = 0;
    meshes_.clear();
    topologies_.clear();
    selection_.clear();
    nextMeshNumber_ = 1;
    reportedFull_ = false;
}

// Compares whole arrays, newest topology first: with six stored, indices 5, 4, 3 and 2 are tried.
// An older match is missed and merely gets stored again.
long Scene::findTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount) const {
    // Consecutive meshes nearly always share their topology (tube after
    // tube), so the most recent ones are checked before a new one is made.
    const size_t checked = topologies_.size() < 4 ? topologies_.size() : 4;
    for (size_t k = 0; k < checked; ++k) {
        const size_t i = topologies_.size() - 1 - k;
        const Topology& t = topologies_[i];
        if (t.counts.size() == faceCount && t.connects.size() == connectCount &&
            std::memcmp(t.counts.data(), counts, faceCount * sizeof(int)) == 0 &&
            std::memcmp(t.connects.data(), connects, connectCount * sizeof(int)) == 0)
            return static_cast<long>(i);
    }
    return -1;
}

// The face sizes must add up to the number of connects: counts 4 and 3 need exactly 7. A negative
// count fails the test for 3, so the cast in the sum does not change a value.
bool Scene::validTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount,
                          unsigned pointCount) const {
    unsigned long expected = 0;
    for (unsigned f = 0; f < faceCount; ++f) {
        if (counts[f] < 3) {
            displayError("polygon with fewer than 3 vertices");
            return false;
        }
        expected += static_cast<unsigned>(counts[f]);
    }
    if (expected != connectCount) {
        displayError("inconsistent mesh description");
        return false;
    }
    for (unsigned i = 0; i < connectCount; ++i) {
        if (connects[i] < 0 || static_cast<unsigned>(connects[i]) >= pointCount) {
            displayError("mesh face refers to a point that does not exist");
            return false;
        }
    }
    return true;
}

// Expects arrays that validTopology has accepted. maxIndex lets later meshes with the same faces
// be checked by one comparison: connects 0 1 2 2 1 3 give 3, so such a mesh needs at least 4
// points.
unsigned Scene::addTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount) {
    Topology t{std::vector<int>(counts, counts + faceCount), std::vector<int>(connects, connects + connectCount), -1};
    for (int i : t.connects) t.maxIndex = std::max<long>(t.maxIndex, i);
    topologies_.push_back(std::move(t));
    return static_cast<unsigned>(topologies_.size() - 1);
}

long Scene::addMesh(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount, const int* connects,
                    unsigned connectCount, unsigned stride) {
    // Settling first keeps the order: the new node must land at the index placeMesh returns,
    // behind everything admitted earlier.
    settle();
    MeshNode mesh;
    const long index = placeMesh(xyz, pointCount, counts, faceCount, connects, connectCount, stride, mesh);
    if (index >= 0) meshes_.push_back(mesh);
    return index;
}

// Returns the new mesh's index and fills in mesh, or reports an error and returns -1. It does not
// append the node; the caller has to see to that, in order of admission.
long Scene::placeMesh(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount, const int* connects,
                      unsigned connectCount, unsigned stride, MeshNode& mesh) {
    if (pointCount == 0 || faceCount == 0) {
        displayError("inconsistent mesh description");
        return -1;
    }
    const long known = findTopology(counts, faceCount, connects, connectCount);
    if (known >= 0) {
        // A topology seen before was checked then; only its point range
        // depends on this mesh.
        if (topologies_[static_cast<size_t>(known)].maxIndex >= static_cast<long>(pointCount)) {
            displayError("mesh face refers to a point that does not exist");
            return -1;
        }
    } else if (!validTopology(counts, faceCount, connects, connectCount, pointCount)) {
        return -1;
    }
    // Written as a subtraction so that no sum can overflow; the first test keeps the difference
    // from going below zero. With a limit of 100 and 80 points held, 30 more are refused because
    // 80 > 70.
    if (pointCount > pointLimit_ || pointTotal_ > pointLimit_ - pointCount) {
        if (!reportedFull_) {
            displayError("the scene holds its limit of " + std::to_string(pointLimit_) +
                         " points; no further mesh is created");
            reportedFull_ = true;
        }
        return -1;
    }
    // Memory running out refuses the mesh as a full scene does, and
    // leaves the scene as it was.
    const std::size_t blockCount = blocks_.size();
    unsigned topology = 0;
    try {
        // capacity and used count floats, three to a point. A mesh lies whole in one block, and
        // only the last block is tried, so room left in earlier ones stays unused.
        if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < 3 * std::size_t{pointCount}) {
            PointBlock block;
            // An oversized mesh gets a block of exactly its size, which is then full, so the next
            // mesh opens another.
            if (pointCount > kBlockPoints) {
                block.capacity = 3 * static_cast<std::size_t>(pointCount);
                block.floats.reset(static_cast<float*>(allocateSceneMemory(sizeof(float) * block.capacity)));
            } else {
                if (!supply_) supply_ = std::make_unique<BlockSupply>(3 * sizeof(float) * kBlockPoints);
                block.capacity = 3 * kBlockPoints;
                block.floats.reset(supply_->take());
            }
            blocks_.push_back(std::move(block));
        }
        // The helper appends to meshes_ and never makes it grow: growing
        // waits until it has appended all it was given.
        if (admitted_ == meshCapacity_) {
            settle();
            // Once settled, meshes_.size() equals admitted_, so 64 meshes lead to a request for
            // 128. The capacity is read back because reserve may give more.
            meshes_.reserve(std::max<std::size_t>(64, 2 * meshes_.size()));
            meshCapacity_ = meshes_.capacity();
        }
        // Last of the steps that can throw, so a failure leaves no topology behind without a mesh.
        topology = known >= 0 ? static_cast<unsigned>(known) : addTopology(counts, faceCount, connects, connectCount);
    } catch (const std::bad_alloc&) {
        // Removes the block this call added, if it added one.
        blocks_.resize(blockCount);
        if (!reportedFull_) {
            displayError("the scene has no memory for more points; no further mesh is created");
            reportedFull_ = true;
        }
        return -1;
    }
    PointBlock& block = blocks_.back();
    mesh.number = nextMeshNumber_++;
    mesh.block = static_cast<unsigned>(blocks_.size() - 1);
    // Offsets count points, not floats: 300 floats used means the mesh starts at point 100.
    mesh.offset = static_cast<unsigned>(block.used / 3);
    mesh.pointCount = pointCount;
    mesh.topology = topology;
    mesh.shadingGroup = -1;
    float* out = block.floats.get() + block.used;
    block.used += 3 * static_cast<std::size_t>(pointCount);
    for (unsigned i = 0; i < pointCount; ++i, out += 3) {
        // stride is the distance between points in floats; with 4, the fourth float of each point
        // is skipped. Widening i first keeps the product from wrapping at 32 bits.
        const float* p = xyz + static_cast<std::size_t>(i) * stride;
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
    }
    pointTotal_ += pointCount;
    return static_cast<long>(admitted_++);
}

namespace {
template <std::size_t N>
std::size_t numberedName(const char (&prefix)[N], unsigned number, char* out) {
    constexpr std::size_t size = N - 1;
    std::memcpy(out, prefix, size);
    // An unsigned has at most ten digits, so twelve characters hold the number and its terminator.
    // The longer prefix has 16 characters, which makes 28 at most and fits the 32-byte buffers
    // below.
    char* end = std::to_chars(out + size, out + size + 12, number).ptr;
    *end = '\0';
    return static_cast<std::size_t>(end - out);
}
}  // namespace

std::size_t Scene::transformName(const MeshNode& mesh, char* out) {
    return numberedName(kTransformPrefix, mesh.number, out);
}

std::size_t Scene::shapeName(const MeshNode& mesh, char* out) { return numberedName(kShapePrefix, mesh.number, out); }

std::string Scene::transformName(const MeshNode& mesh) {
    char name[32];
    return std::string(name, transformName(mesh, name));
}

std::string Scene::shapeName(const MeshNode& mesh) {
    char name[32];
    return std::string(name, shapeName(mesh, name));
}

// Gives -1 both for a mesh without a group and for a group without a shader.
int Scene::shaderOf(const MeshNode& mesh) const {
    settle();
    return mesh.shadingGroup < 0 ? -1 : groups_[static_cast<size_t>(mesh.shadingGroup)].shader;
}

int Scene::findIn(const std::vector<std::string>& names, std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

int Scene::findShader(std::string_view name) const {
    settle();
    return findIn(shaderNames_, name);
}

int Scene::findShadingGroup(std::string_view name) const {
    settle();
    return findIn(groupNames_, name);
}

long Scene::findMesh(std::string_view name) const {
    settle();
    // Meshes are numbered 1, 2, ... in creation order, so a name maps to
    // its index directly.
    auto byNumber = [this](unsigned n) -> long {
        // Testing n >= 1 first keeps n - 1 from wrapping.
        return (n >= 1 && n <= meshes_.size() && meshes_[n - 1].number == n) ? static_cast<long>(n - 1) : -1;
    };
    unsigned n = 0;
    if (!name.empty() && name[0] == '|') {
        // |polySurface<n>|polySurfaceShape<n>
        size_t bar = name.find('|', 1);
        // No second bar exists here, so the call recurses only once.
        if (bar == std::string_view::npos) return findMesh(name.substr(1));
        unsigned m = 0;
        // Both halves must carry the same number: |polySurface5|polySurfaceShape6 names no mesh.
        if (numberAfter(name.substr(1, bar - 1), kTransformPrefix, n) &&
            numberAfter(name.substr(bar + 1), kShapePrefix, m) && n == m)
            return byNumber(n);
        return -1;
    }
    // The order of these two tests does not matter: read as a transform, polySurfaceShape7 fails
    // at the "S".
    if (numberAfter(name, kShapePrefix, n)) return byNumber(n);
    if (numberAfter(name, kTransformPrefix, n)) return byNumber(n);
    return -1;
}

// Shaders and groups share one set of names here. The suffix is appended even after a digit: in a
// cleared scene, asking for lambert1 gives lambert11.
std::string Scene::uniqueName(std::string_view wanted) const {
    if (findShader(wanted) < 0 && findShadingGroup(wanted) < 0) return std::string(wanted);
    for (unsigned k = 1;; ++k) {
        std::string candidate = std::string(wanted) + std::to_string(k);
        if (findShader(candidate) < 0 && findShadingGroup(candidate) < 0) return candidate;
    }
}

int Scene::addShader(std::string_view wanted, std::string_view type) {
    settle();
    std::string name = uniqueName(wanted);
    // Copied before the next line moves the string away.
    shaderNames_.push_back(name);
    shaders_.push_back({std::move(name), std::string(type), {0.5f, 0.5f, 0.5f}});
    return static_cast<int>(shaders_.size() - 1);
}

int Scene::addShadingGroup(std::string_view wanted) {
    settle();
    std::string name = uniqueName(wanted);
    groupNames_.push_back(name);
    // The new group has no shader until one is connected; -1 marks that.
    groups_.push_back({std::move(name), -1});
    return static_cast<int>(groups_.size() - 1);
}

// When several groups use the shader, the one made first is returned.
int Scene::groupOfShader(int shader) const {
    settle();
    for (std::size_t g = 0; g < groups_.size(); ++g)
        if (groups_[g].shader == shader) return static_cast<int>(g);
    return -1;
}

// Stores the names as given, without looking them up; a count of zero empties the selection.
void Scene::setSelection(const std::string_view* names, std::size_t count) {
    settle();
    // The strings keep their capacity from one selection to the next.
    selection_.resize(count);
    for (std::size_t i = 0; i < count; ++i) selection_[i].assign(names[i].data(), names[i].size());
}

// Returns the one shared scene, made on first use, without waiting for the helper, so nodes may
// still be on their way to meshes_.
Scene& pipelinedScene() {
    static Scene theScene;
    return theScene;
}

// The same scene, but settled, for callers that read its lists directly.
Scene& scene() {
    Scene& s = pipelinedScene();
    s.settle();
    return s;
}

}  // namespace verdixhost
