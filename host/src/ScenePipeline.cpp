// The queue that brings a long walk's meshes into the scene: the command's
// thread places each mesh and hands the scene's own work (appending the
// mesh nodes, running the MEL texts sent with them) in batches to a helper
// thread, which does it in order while the walk goes on. A scene settles
// (waits for the helper) before anything reads it; errors the helper finds
// are shown then, in their place.
#include <verdixhost/Scene.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace verdixhost {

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
