#include "util/Allocation.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {
unsigned long callsMade = 0;
unsigned long failingCall = 0;

bool failThisCall() {
    ++callsMade;
    return failingCall != 0 && callsMade == failingCall;
}

constexpr std::size_t kLargePage = 2u << 20;
// From this size on a buffer gets whole large pages: at worst it holds
// four times its size, for a fraction of the time to first touch it.
constexpr std::size_t kLargeFrom = kLargePage / 4;

// The one buffer kept between rewritings; freed when the module goes.
constexpr std::size_t kKeptLimit = 64u << 20;
struct Kept {
    std::mutex lock;
    void* buffer = nullptr;
    std::size_t capacity = 0;
    ~Kept() { std::free(buffer); }
} kept;
}  // namespace

void* reallocateBuffer(void* buffer, std::size_t size) {
    if (failThisCall()) return nullptr;
    return std::realloc(buffer, size);
}

void* replaceBuffer(void* buffer, std::size_t size) {
    if (failThisCall()) return nullptr;
    void* fresh = nullptr;
    {
        std::lock_guard<std::mutex> guard(kept.lock);
        // Not for a string far smaller: it would hold the memory a larger
        // one after it could use.
        if (kept.buffer && kept.capacity >= size && size > kept.capacity / 4) {
            fresh = kept.buffer;
            kept.buffer = nullptr;
            kept.capacity = 0;
        }
    }
    if (!fresh && size >= kLargeFrom && size <= SIZE_MAX - kLargePage) {
        const std::size_t whole = (size + kLargePage - 1) / kLargePage * kLargePage;
        fresh = std::aligned_alloc(kLargePage, whole);
#ifdef MADV_HUGEPAGE
        // A hint only; where it is not taken nothing changes.
        if (fresh) madvise(fresh, whole, MADV_HUGEPAGE);
#endif
    } else if (!fresh) {
        fresh = std::malloc(size ? size : 1);
    }
    if (!fresh) return nullptr;
    std::free(buffer);
    return fresh;
}

void releaseBuffer(void* buffer, std::size_t capacity) {
    if (!buffer) return;
    if (capacity <= kKeptLimit) {
        std::lock_guard<std::mutex> guard(kept.lock);
        if (capacity > kept.capacity) {
            std::swap(buffer, kept.buffer);
            kept.capacity = capacity;
        }
    }
    std::free(buffer);
}

void dropKeptBuffer() {
    std::lock_guard<std::mutex> guard(kept.lock);
    std::free(kept.buffer);
    kept.buffer = nullptr;
    kept.capacity = 0;
}

unsigned long failAllocationAt(unsigned long n) {
    unsigned long made = callsMade;
    callsMade = 0;
    failingCall = n;
    return made;
}
