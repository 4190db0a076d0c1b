/*
 * Hands out large blocks of floats and, from the second one on, has the next block's pages written
 * ahead by a helper thread. take() passes on the prepared block if there is one, else allocates,
 * and then calls prepare() to queue another. The two threads meet in pending_, guarded by mutex_
 * and signalled through changed_: non-null means the helper still writes to that block. next_
 * belongs to the calling side alone.
 */
#include <sys/mman.h>
#include <verdixhost/SceneMemory.h>

#include <cstdlib>
#include <new>

#include "BlockSupply.h"

namespace verdixhost {

void* allocateSceneMemory(std::size_t bytes) {
    constexpr std::size_t kLargePage = 2u << 20;
    void* p = nullptr;
    if (bytes >= kLargePage / 2) {
        // Rounded up because aligned_alloc wants a multiple of the alignment: 3 MiB becomes 4 MiB.
        const std::size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        p = std::aligned_alloc(kLargePage, whole);
#ifdef MADV_HUGEPAGE
        if (p) madvise(p, whole, MADV_HUGEPAGE);  // a hint only
#endif
    } else {
        // malloc(0) may return null, which the test below would take for exhausted memory.
        p = std::malloc(bytes ? bytes : 1);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

namespace {
// Writes one byte of every page, so that the kernel provides them all now.
void writePages(void* memory, std::size_t bytes) {
    volatile char* p = static_cast<volatile char*>(memory);
    for (std::size_t at = 0; at < bytes; at += 4096) p[at] = 0;
}
}  // namespace

BlockSupply::~BlockSupply() {
    if (helper_ == Helper::kRunning) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, or the helper could miss it between testing its condition and
            // going to sleep.
            stop_ = true;
        }
        changed_.notify_all();
        pthread_join(thread_, nullptr);  // after it has finished any block
    }
    std::free(next_);
}

float* BlockSupply::take() {
    float* block = next_;
    if (block) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Without this wait the helper's zeros could land on data the caller has already stored.
        changed_.wait(lock, [this] { return pending_ == nullptr; });
        next_ = nullptr;
    } else {
        block = static_cast<float*>(allocateSceneMemory(bytes_));
    }
    // The first take prepares nothing, so a supply used once never starts a thread.
    if (++taken_ > 1) prepare();
    return block;
}

void BlockSupply::prepare() noexcept {
    if (helper_ == Helper::kNotStarted) start();
    if (helper_ != Helper::kRunning) return;
    float* block = nullptr;
    try {
        block = static_cast<float*>(allocateSceneMemory(bytes_));
    } catch (const std::bad_alloc&) {
        return;  // only the head start is lost
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = block;
    }
    changed_.notify_all();
    next_ = block;
}

void BlockSupply::start() noexcept {
    // Set first, so that any failure below is final and later calls don't try again.
    helper_ = Helper::kCannotStart;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_attr_setstacksize(&attributes, 128u << 10);
    if (pthread_create(&thread_, &attributes, &BlockSupply::run, this) == 0) helper_ = Helper::kRunning;
    pthread_attr_destroy(&attributes);
}

void* BlockSupply::run(void* supply) {
    static_cast<BlockSupply*>(supply)->serve();
    return nullptr;
}

// The helper: writes the pages of each block handed to it until told to
// stop.
void BlockSupply::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ != nullptr || stop_; });
        // pending_ is tested before stop_, so a block already handed over is still finished.
        if (!pending_) return;
        float* const block = pending_;
        lock.unlock();
        writePages(block, bytes_);
        lock.lock();
        pending_ = nullptr;
        changed_.notify_all();
    }
}

}  // namespace verdixhost
