// The Foundation library's drand48: the 48-bit linear congruential
// generator of POSIX, x' = (a x + c) mod 2^48, starting from the documented
// unseeded state.
#include <maya/MTypes.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Scene.h>

#include <cstdint>

namespace {
constexpr uint64_t kStart = 0x1234ABCD330EULL;
constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
constexpr uint64_t kIncrement = 0xBULL;
constexpr uint64_t kMask = (1ULL << 48) - 1;
uint64_t state = kStart;
}  // namespace

extern "C" double drand48(void) noexcept {
    state = (kMultiplier * state + kIncrement) & kMask;
    return static_cast<double>(state) / static_cast<double>(1ULL << 48);
}

void verdixhost::resetHostRandom() { state = kStart; }

void verdixhost::seedHostRandom(uint64_t seed) {
    SeedSequence states(seed, kHostRandomTag);
    state = states.next() & kMask;
}
