#include <verdixhost/Scene.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "BlockSupply.h"

namespace verdixhost {

namespace {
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
        const unsigned digit = static_cast<unsigned char>(name[i]) - '0';
        if (digit > 9) return false;
        value = value * 10 + digit;
    }
    if (value > UINT_MAX) return false;
    n = static_cast<unsigned>(value);
    return true;
}

}  // namespace

// --- the pipeline ---------------------------------------------------------

namespace detail {
std::atomic<bool> pipelineOpen{false};
}  // namespace detail

// Does a batch in its scene (a friend of the scene, for meshes_).
struct BatchRunner;

namespace {

// A plant smaller than this is made on the caller's thread alone, as a
// small one never starts the point supply's helper either.
constexpr std::size_t kPipelineAfter = 4096;
// Handed to the helper this many entries at a time (a tube is four): the
// helper wakes once for thousands of meshes.
constexpr std::size_t kBatchEntries = 16384;
// Batches handed over and not yet done, at most: the caller waits beyond.
constexpr std::size_t kBatchesAhead = 2;

thread_local bool onHelper = false;

// The helper's work, in order: mesh nodes to append to meshes_ and
// command texts to execute.
struct Batch {
    // A command's length, or kMesh for the next of meshes.
    static constexpr uint32_t kMesh = UINT32_MAX;
    Scene* scene = nullptr;
    std::vector<MeshNode> meshes;
    std::string text;  // the commands, one after another
    std::vector<uint32_t> entries;
    void clear() {
        meshes.clear();
        text.clear();
        entries.clear();
    }
};

class Pipeline {
public:
    ~Pipeline() {
        finish();
        detail::pipelineOpen.store(false, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (helper_.joinable()) helper_.join();
    }

    // Starts the helper when it is not running; false when it cannot be
    // started (the scene is then made on the caller's thread alone).
    bool start() {
        if (helper_.joinable()) return true;
        try {
            spare_.reserve(kBatchesAhead + 2);  // the helper allocates nothing
            helper_ = std::thread([this] { serve(); });
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    Batch& filling(Scene* scene) {
        if (!filling_) filling_ = freshBatch();
        filling_->scene = scene;
        return *filling_;
    }
    void handOverWhenFull() {
        if (filling_ && filling_->entries.size() >= kBatchEntries) handOver();
    }

    // Every batch handed over and the one being filled are done; the errors
    // they gave are shown, in order.
    void finish() {
        if (filling_ && !filling_->entries.empty()) handOver();
        std::string errors;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return queue_.empty() && !busy_; });
            errors.swap(errors_);
        }
        errorsWaiting.store(false, std::memory_order_relaxed);
        if (!errors.empty()) {
            std::fputs(errors.c_str(), stderr);
            std::fflush(stderr);
        }
    }

    // On the helper: an error line kept for finish to show.
    void keepError(std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.append(line.data(), line.size());
        errorsWaiting.store(true, std::memory_order_relaxed);
    }

    std::atomic<bool> errorsWaiting{false};

private:
    std::unique_ptr<Batch> freshBatch() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) return std::make_unique<Batch>();
        std::unique_ptr<Batch> b = std::move(spare_.back());
        spare_.pop_back();
        return b;
    }

    void handOver() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return queue_.size() < kBatchesAhead; });
            queue_.push_back(std::move(filling_));
        }
        wake_.notify_one();
    }

    void serve();

    std::unique_ptr<Batch> filling_;  // the caller's thread alone
    std::thread helper_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::unique_ptr<Batch>> queue_;
    std::vector<std::unique_ptr<Batch>> spare_;
    std::string errors_;
    bool busy_ = false;
    bool stop_ = false;
};

Pipeline& pipeline() {
    static Pipeline thePipeline;
    return thePipeline;
}

}  // namespace

struct BatchRunner {
    static void run(const Batch& b) {
        Scene& scene = *b.scene;
        std::size_t mesh = 0, text = 0;
        for (const uint32_t length : b.entries) {
            if (length == Batch::kMesh) {
                scene.meshes_.push_back(b.meshes[mesh++]);
            } else {
                scene.execute(std::string_view(b.text.data() + text, length));
                text += length;
            }
        }
    }
};

void Pipeline::serve() {
    onHelper = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::unique_ptr<Batch> b = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        BatchRunner::run(*b);
        b->clear();
        lock.lock();
        spare_.push_back(std::move(b));
        busy_ = false;
        done_.notify_all();
    }
}

SceneMoveGuard::SceneMoveGuard(SceneMoveGuard&& other) noexcept { static_cast<Scene&>(other).settle(); }

SceneMoveGuard& SceneMoveGuard::operator=(SceneMoveGuard&& other) noexcept {
    static_cast<Scene&>(*this).settle();
    static_cast<Scene&>(other).settle();
    return *this;
}

void Scene::settleQueued() const {
    if (onHelper) return;
    pipeline().finish();
    detail::pipelineOpen.store(false, std::memory_order_relaxed);
}

long Scene::addMeshQueued(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount,
                          const int* connects, unsigned connectCount, unsigned stride) {
    Pipeline& p = pipeline();
    if (p.errorsWaiting.load(std::memory_order_relaxed)) settle();
    const bool open = detail::pipelineOpen.load(std::memory_order_relaxed);
    if (!open && (admitted_ < kPipelineAfter || !p.start()))
        return addMesh(xyz, pointCount, counts, faceCount, connects, connectCount, stride);
    MeshNode mesh;
    const long index = placeMesh(xyz, pointCount, counts, faceCount, connects, connectCount, stride, mesh);
    if (index < 0) return -1;
    Batch& b = p.filling(this);
    b.entries.push_back(Batch::kMesh);
    b.meshes.push_back(mesh);
    // Opened now, or again when placing the mesh settled the scene.
    if (!detail::pipelineOpen.load(std::memory_order_relaxed))
        detail::pipelineOpen.store(true, std::memory_order_relaxed);
    return index;
}

bool Scene::executeQueued(std::string_view command) {
    if (!detail::pipelineOpen.load(std::memory_order_relaxed)) return execute(command);
    Pipeline& p = pipeline();
    Batch& b = p.filling(this);
    b.entries.push_back(static_cast<uint32_t>(command.size()));
    b.text.append(command.data(), command.size());
    p.handOverWhenFull();
    return true;
}

void Scene::setJournal(std::function<void(std::string_view)> journal) {
    settle();
    if (!journal) {
        journal_ = nullptr;
        return;
    }
    // A command run on this thread while the helper still has some comes
    // after them in the journal too.
    journal_ = [journal = std::move(journal)](std::string_view command) {
        if (!onHelper) pipelinedScene().settle();
        journal(command);
    };
}

bool Scene::meshNumber(std::size_t index, unsigned& number) const {
    if (index >= admitted_) return false;
    // Meshes are numbered 1, 2, ... in the order they are made (the
    // numbering starts again when the scene is emptied of them).
    number = static_cast<unsigned>(index + 1);
    return true;
}

// --- the model ------------------------------------------------------------

Scene::Scene() { clear(); }
Scene::~Scene() { settle(); }
Scene::Scene(Scene&&) = default;
Scene& Scene::operator=(Scene&&) = default;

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

void Scene::clearMeshes() {
    settle();
    admitted_ = 0;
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

unsigned Scene::addTopology(const int* counts, unsigned faceCount, const int* connects, unsigned connectCount) {
    Topology t{std::vector<int>(counts, counts + faceCount), std::vector<int>(connects, connects + connectCount), -1};
    for (int i : t.connects) t.maxIndex = std::max<long>(t.maxIndex, i);
    topologies_.push_back(std::move(t));
    return static_cast<unsigned>(topologies_.size() - 1);
}

long Scene::addMesh(const float* xyz, unsigned pointCount, const int* counts, unsigned faceCount, const int* connects,
                    unsigned connectCount, unsigned stride) {
    settle();
    MeshNode mesh;
    const long index = placeMesh(xyz, pointCount, counts, faceCount, connects, connectCount, stride, mesh);
    if (index >= 0) meshes_.push_back(mesh);
    return index;
}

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
        if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < 3 * std::size_t{pointCount}) {
            PointBlock block;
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
            meshes_.reserve(std::max<std::size_t>(64, 2 * meshes_.size()));
            meshCapacity_ = meshes_.capacity();
        }
        topology = known >= 0 ? static_cast<unsigned>(known) : addTopology(counts, faceCount, connects, connectCount);
    } catch (const std::bad_alloc&) {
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
    mesh.offset = static_cast<unsigned>(block.used / 3);
    mesh.pointCount = pointCount;
    mesh.topology = topology;
    mesh.shadingGroup = -1;
    float* out = block.floats.get() + block.used;
    block.used += 3 * static_cast<std::size_t>(pointCount);
    for (unsigned i = 0; i < pointCount; ++i, out += 3) {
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
        return (n >= 1 && n <= meshes_.size() && meshes_[n - 1].number == n) ? static_cast<long>(n - 1) : -1;
    };
    unsigned n = 0;
    if (!name.empty() && name[0] == '|') {
        // |polySurface<n>|polySurfaceShape<n>
        size_t bar = name.find('|', 1);
        if (bar == std::string_view::npos) return findMesh(name.substr(1));
        unsigned m = 0;
        if (numberAfter(name.substr(1, bar - 1), kTransformPrefix, n) &&
            numberAfter(name.substr(bar + 1), kShapePrefix, m) && n == m)
            return byNumber(n);
        return -1;
    }
    if (numberAfter(name, kShapePrefix, n)) return byNumber(n);
    if (numberAfter(name, kTransformPrefix, n)) return byNumber(n);
    return -1;
}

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
    shaderNames_.push_back(name);
    shaders_.push_back({std::move(name), std::string(type), {0.5f, 0.5f, 0.5f}});
    return static_cast<int>(shaders_.size() - 1);
}

int Scene::addShadingGroup(std::string_view wanted) {
    settle();
    std::string name = uniqueName(wanted);
    groupNames_.push_back(name);
    groups_.push_back({std::move(name), -1});
    return static_cast<int>(groups_.size() - 1);
}

int Scene::groupOfShader(int shader) const {
    settle();
    for (std::size_t g = 0; g < groups_.size(); ++g)
        if (groups_[g].shader == shader) return static_cast<int>(g);
    return -1;
}

void Scene::setSelection(const std::string_view* names, std::size_t count) {
    settle();
    // The strings keep their capacity from one selection to the next.
    selection_.resize(count);
    for (std::size_t i = 0; i < count; ++i) selection_[i].assign(names[i].data(), names[i].size());
}

Scene& pipelinedScene() {
    static Scene theScene;
    return theScene;
}

Scene& scene() {
    Scene& s = pipelinedScene();
    s.settle();
    return s;
}

void displayError(std::string_view text) {
    if (onHelper) {
        pipeline().keepError("// Error: " + std::string(text) + " //\n");
        return;
    }
    // What the helper found before this comes first.
    pipelinedScene().settle();
    std::fprintf(stderr, "// Error: %.*s //\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace verdixhost
