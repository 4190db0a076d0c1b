#include "maya/MeshQueue.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "maya/MeshNode.h"

namespace {

// Meshes handed over at a time, and batches handed over and not yet made
// at most: a large walk holds well under a MB of them whatever its size.
constexpr std::size_t kBatchMeshes = 1024;
constexpr std::size_t kBatchesAhead = 3;

// A batch's points, written around the walk's caches. The command's thread
// reads them next, on another core, and the walk fills the batch again once
// its nodes are made: written the plain way, each line would be fetched
// from the other core's cache for the write, and again for the read.
// Streamed, they go to memory in whole lines, which the command's thread
// reads in order.
class StreamedPoints {
public:
    explicit StreamedPoints(std::size_t capacity) { reserve(capacity); }
    const LVector* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

    // Throws std::bad_alloc, and leaves the points as they were, when there
    // is no memory for more.
    void append(const LVector* from, std::size_t n) {
        if (n > capacity_ - size_) reserve(std::max(size_ + n, 2 * capacity_));
        stream(reinterpret_cast<char*>(data_.get() + size_), reinterpret_cast<const char*>(from), n * sizeof(LVector));
        size_ += n;
    }

    // Before another thread reads what was appended.
    static void publish() {
#if defined(__x86_64__)
        _mm_sfence();
#endif
    }

private:
    static_assert(sizeof(LVector) % 4 == 0 && alignof(LVector) >= 4,
                  "points are streamed four bytes at least at a time");

    void reserve(std::size_t capacity) {
        Storage more(static_cast<LVector*>(::operator new(capacity * sizeof(LVector))));
        if (size_ > 0) std::memcpy(more.get(), data_.get(), size_ * sizeof(LVector));
        data_ = std::move(more);
        capacity_ = capacity;
    }

    static void stream(char* to, const char* from, std::size_t bytes) {
#if defined(__x86_64__)
        if (bytes >= 4 && reinterpret_cast<std::uintptr_t>(to) % 8 != 0) {
            int32_t v;
            std::memcpy(&v, from, 4);
            _mm_stream_si32(reinterpret_cast<int*>(to), v);
            to += 4, from += 4, bytes -= 4;
        }
        for (; bytes >= 8; to += 8, from += 8, bytes -= 8) {
            long long v;
            std::memcpy(&v, from, 8);
            _mm_stream_si64(reinterpret_cast<long long*>(to), v);
        }
        if (bytes >= 4) {
            int32_t v;
            std::memcpy(&v, from, 4);
            _mm_stream_si32(reinterpret_cast<int*>(to), v);
        }
#else
        std::memcpy(to, from, bytes);
#endif
    }

    struct Release {
        void operator()(LVector* p) const { ::operator delete(p); }
    };
    using Storage = std::unique_ptr<LVector[], Release>;
    Storage data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The meshes of a batch: their points one after another, and the faces of
// each mesh whose faces are not those of the mesh before it (a plant's
// tubes all have the same faces, so they pass once a batch at most).
struct Batch {
    struct Mesh {
        uint32_t pointCount;
        int16_t colour;
        bool newFaces;  // the next faceSizes and faceIndices are its own
    };
    Batch() : points(22 * kBatchMeshes) { meshes.reserve(kBatchMeshes); }
    void clear() {
        meshes.clear();
        points.clear();
        faceSizes.clear();
        faceIndices.clear();
    }
    std::vector<Mesh> meshes;
    StreamedPoints points;
    std::vector<std::vector<int32_t>> faceSizes;
    std::vector<std::vector<int32_t>> faceIndices;
};

// Thrown into the walk when the command's thread has stopped making nodes.
struct Abandoned {};

}  // namespace

struct MeshQueue::Handoff {
    std::mutex mutex;
    std::condition_variable ready;  // a batch handed over, or the walk ended
    std::condition_variable room;   // a batch taken
    std::deque<std::unique_ptr<Batch>> full;
    std::vector<std::unique_ptr<Batch>> spare;
    std::unique_ptr<Batch> filling;  // the walk's thread alone
    bool walkEnded = false;
    bool abandoned = false;
    std::exception_ptr walkError;

    Handoff() { spare.reserve(kBatchesAhead + 3); }

    // On the walk's thread: the batch it fills next.
    Batch& batch() {
        if (!filling) {
            std::lock_guard<std::mutex> lock(mutex);
            if (spare.empty()) {
                filling = std::make_unique<Batch>();
            } else {
                filling = std::move(spare.back());
                spare.pop_back();
            }
        }
        return *filling;
    }

    // On the walk's thread: the full batch goes to the command's thread,
    // once fewer than kBatchesAhead wait there.
    void handOver() {
        StreamedPoints::publish();
        {
            std::unique_lock<std::mutex> lock(mutex);
            room.wait(lock, [this] { return full.size() < kBatchesAhead || abandoned; });
            if (abandoned) throw Abandoned{};
            full.push_back(std::move(filling));
        }
        ready.notify_one();
    }

    // On the walk's thread, last: what it filled goes too.
    void end(std::exception_ptr error) {
        StreamedPoints::publish();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (filling && !filling->meshes.empty()) full.push_back(std::move(filling));
            walkError = std::move(error);
            walkEnded = true;
        }
        ready.notify_one();
    }

    // On the command's thread: the next batch, or none once the walk has
    // ended and every batch has been taken.
    std::unique_ptr<Batch> take() {
        std::unique_ptr<Batch> b;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [this] { return !full.empty() || walkEnded; });
            if (full.empty()) return b;
            b = std::move(full.front());
            full.pop_front();
        }
        room.notify_one();
        return b;
    }

    void giveBack(std::unique_ptr<Batch> b) {
        b->clear();
        std::lock_guard<std::mutex> lock(mutex);
        if (spare.size() < spare.capacity()) spare.push_back(std::move(b));
    }

    void abandon() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            abandoned = true;
        }
        room.notify_all();
    }
};

MeshQueue::MeshQueue() = default;
MeshQueue::~MeshQueue() = default;

void MeshQueue::add(const LMeshData& mesh, int16_t colour) {
    if (!handoff_) {
        made_ += createMeshNode(mesh, colour) == MS::kSuccess;
        return;
    }
    Handoff& h = *handoff_;
    Batch& b = h.batch();
    // A batch starts with the faces of its first mesh, so the command's
    // thread needs nothing of the batch before.
    const bool newFaces =
        b.meshes.empty() || mesh.faceSizes != b.faceSizes.back() || mesh.faceIndices != b.faceIndices.back();
    const std::size_t faces = b.faceSizes.size();
    try {
        if (newFaces) {
            b.faceSizes.push_back(mesh.faceSizes);
            b.faceIndices.push_back(mesh.faceIndices);
        }
        b.points.append(mesh.points.data(), mesh.points.size());
    } catch (...) {
        // Memory ran out (the points are appended whole or not at all): the
        // walk ends before this mesh, as it would have had the mesh been
        // made at once.
        b.faceSizes.resize(faces);
        b.faceIndices.resize(faces);
        throw;
    }
    b.meshes.push_back({static_cast<uint32_t>(mesh.points.size()), colour, newFaces});  // reserved
    if (b.meshes.size() == kBatchMeshes) h.handOver();
}

namespace {
// On the command's thread: the nodes of a batch, in order; returns how many
// the host made.
std::size_t makeNodes(const Batch& b) {
    const LVector* points = b.points.data();
    std::size_t faces = 0, made = 0;
    for (const Batch::Mesh& m : b.meshes) {
        if (m.newFaces) ++faces;
        made += createMeshNode(points, m.pointCount, b.faceSizes[faces - 1], b.faceIndices[faces - 1], m.colour) ==
                MS::kSuccess;
        points += m.pointCount;
    }
    return made;
}

// The processors this process may run on: a process pinned to fewer than
// the machine has would share them between the walk and the nodes.
unsigned processorsAllowed() {
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return std::thread::hardware_concurrency();
}
}  // namespace

void MeshQueue::walkAside(const std::function<void()>& walk) {
    if (processorsAllowed() == 1) {
        walk();
        return;
    }
    handoff_ = std::make_unique<Handoff>();
    Handoff& h = *handoff_;
    std::thread walker;
    try {
        walker = std::thread([&h, &walk] {
            std::exception_ptr error;
            try {
                walk();
            } catch (...) {
                error = std::current_exception();
            }
            h.end(std::move(error));
        });
    } catch (const std::system_error&) {
        handoff_.reset();
        walk();
        return;
    }
    try {
        while (std::unique_ptr<Batch> b = h.take()) {
            made_ += makeNodes(*b);
            h.giveBack(std::move(b));
        }
    } catch (...) {
        h.abandon();
        walker.join();
        handoff_.reset();
        throw;
    }
    walker.join();
    const std::exception_ptr error = h.walkError;
    handoff_.reset();
    if (error) std::rethrow_exception(error);
}
