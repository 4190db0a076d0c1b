#pragma once
// Hands the scene new blocks of memory for its points, one at a time.
//
// New memory is slow the first time it is written: the kernel provides and
// clears each page then (on a virtual machine, for memory not used lately,
// at about 1 GB/s, a fifth of the walk of a large plant). Once a scene has
// outgrown its first block, the block after the one being filled is
// allocated ahead and a helper thread writes its pages, so that this
// overlaps the filling instead of stalling it. Small scenes never start
// the helper; without it, a block is made when it is needed.
//
// The helper lives as long as the supply, on a small stack, and never
// allocates: a thread that does gets a heap of its own from the C library,
// 64 MiB of address space, which a process under an address-space limit
// would rather spend on points.
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace verdixhost {

class BlockSupply {
public:
    explicit BlockSupply(std::size_t blockBytes) : bytes_(blockBytes) {}
    BlockSupply(const BlockSupply&) = delete;
    BlockSupply& operator=(const BlockSupply&) = delete;
    // Waits for the helper to finish the block it is writing, then stops it.
    ~BlockSupply();

    // A new block of the supply's size, from allocateSceneMemory; the caller
    // owns it. Throws std::bad_alloc when there is no memory for it.
    float* take();

    // The scene was emptied; a block made ready stays for its next meshes.
    void restart() { taken_ = 0; }

private:
    void prepare() noexcept;
    void start() noexcept;
    static void* run(void* supply);
    void serve();

    const std::size_t bytes_;
    float* next_ = nullptr;  // the block made ready (or being made ready)
    unsigned taken_ = 0;
    enum class Helper { kNotStarted, kRunning, kCannotStart } helper_ = Helper::kNotStarted;
    pthread_t thread_{};
    // Shared with the helper:
    std::mutex mutex_;
    std::condition_variable changed_;
    float* pending_ = nullptr;  // the block whose pages the helper is to write
    bool stop_ = false;
};

}  // namespace verdixhost
