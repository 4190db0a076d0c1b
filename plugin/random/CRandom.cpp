/*
 * Holds one module-wide state that drawing advances and seeding overwrites.
 */
#include "random/CRandom.h"

#include <cstdint>

namespace {
unsigned next = 1;
}

int cRand() { return cRandStep(next); }

void cSrand(unsigned seed) { next = seed; }

unsigned cRandState() { return next; }
