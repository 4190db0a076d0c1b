#include "util/Allocation.h"

#include <cstdlib>

namespace {
unsigned long callsMade = 0;
unsigned long failingCall = 0;
}  // namespace

void* reallocateBuffer(void* buffer, std::size_t size) {
    ++callsMade;
    if (failingCall != 0 && callsMade == failingCall) return nullptr;
    return std::realloc(buffer, size);
}

unsigned long failAllocationAt(unsigned long n) {
    unsigned long made = callsMade;
    callsMade = 0;
    failingCall = n;
    return made;
}
