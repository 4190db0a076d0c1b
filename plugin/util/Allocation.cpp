#include "util/Allocation.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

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
}  // namespace

void* reallocateBuffer(void* buffer, std::size_t size) {
    if (failThisCall()) return nullptr;
    return std::realloc(buffer, size);
}

void* replaceBuffer(void* buffer, std::size_t size) {
    if (failThisCall()) return nullptr;
    void* fresh = nullptr;
    if (size >= kLargeFrom && size <= SIZE_MAX - kLargePage) {
        const std::size_t whole = (size + kLargePage - 1) / kLargePage * kLargePage;
        fresh = std::aligned_alloc(kLargePage, whole);
#ifdef MADV_HUGEPAGE
        // A hint only; where it is not taken nothing changes.
        if (fresh) madvise(fresh, whole, MADV_HUGEPAGE);
#endif
    } else {
        fresh = std::malloc(size ? size : 1);
    }
    if (fresh) std::free(buffer);
    return fresh;
}

unsigned long failAllocationAt(unsigned long n) {
    unsigned long made = callsMade;
    callsMade = 0;
    failingCall = n;
    return made;
}
