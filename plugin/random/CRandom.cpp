#include "random/CRandom.h"

#include <cstdint>

namespace {
uint32_t next = 1;
}

int cRand() {
    next = next * 1103515245u + 12345u;
    return static_cast<int>((next / 65536u) % 32768u);
}

void cSrand(unsigned seed) { next = seed; }

unsigned cRandState() { return next; }
