#pragma once
// Breeding plants: the seeds of a family and how they are mixed, the
// host's side of seeding (its drand48, which places the trees of a forest),
// and the interface of the module's optional breeding hooks, which a host
// looks up by name (dlsym) once the module is loaded.
//
// A family: the host picks a seed S; sibling K is grown from
// siblingSeed(S, K). Before the Verdix command of a plant, it hands that one
// seed to both sides:
//
//     verdixhost::seedHostRandom(seed);  // the forest's places
//     verdixSeed(seed);                  // the module: mutation, variation
//
// The same seed gives the same plant in any process; each side derives its
// own generator states from the seed, so the two never share a stream.
#include <cstdint>

namespace verdixhost {

// SplitMix64's output function: a bijection of 64-bit values whose every
// output bit depends on every input bit.
constexpr uint64_t splitmix64(uint64_t x) {
    uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The seed of sibling k of the family seeded by family. For one family,
// different k give different seeds (splitmix64 is a bijection), and the
// seeds of neighbouring families and neighbouring siblings are unrelated.
constexpr uint64_t siblingSeed(uint64_t family, uint64_t k) { return splitmix64(splitmix64(family) + k); }

// The states one seed gives: the SplitMix64 sequence started at the seed
// with a tag, so that each user of a seed (the host's drand48, the module's
// generators) draws from a sequence of its own.
class SeedSequence {
public:
    constexpr SeedSequence(uint64_t seed, uint64_t tag) : state_(seed ^ splitmix64(tag)) {}
    constexpr uint64_t next() {
        const uint64_t out = splitmix64(state_);
        state_ += 0x9E3779B97F4A7C15ull;
        return out;
    }

private:
    uint64_t state_;
};

// The tags of the two users of a seed.
constexpr uint64_t kHostRandomTag = 0x686F737472616E64ull;    // "hostrand"
constexpr uint64_t kModuleRandomTag = 0x6D6F64756C65726Eull;  // "modulern"

// Restarts the host's drand48 from a state derived from seed (any 48-bit
// state is a full-period state of that generator). resetHostRandom (Scene.h)
// goes back to the unseeded start.
void seedHostRandom(uint64_t seed);

}  // namespace verdixhost

// --- the module's breeding hooks ----------------------------------------------
// Exported with C linkage by Verdix.so; all optional, looked up by these
// names after the module was loaded (initializePlugin). Contracts in full:
// plugin/maya/Breeding.h of the module.

// What the mutations of the last run changed.
struct VerdixMutationSummary {
    int32_t mutations;  // mutations applied (-m), 0 when none
    // The global values before the first mutation and after the last; NaN
    // for a line the L-system lacks.
    double recursionBefore, recursionAfter;
    double angleBefore, angleAfter;
    double thicknessBefore, thicknessAfter;
    int32_t rulesAdded, rulesRemoved;
    // Symbols inserted into or removed from the axiom and the rules; a
    // bracket pair counts two, and the occurrences of a deleted rule's
    // symbol count as removed.
    int32_t symbolsInserted, symbolsRemoved;
    // Parameters of symbols changed to another value, added or removed.
    int32_t parametersChanged, parametersAdded, parametersRemoved;
};

extern "C" {
using VerdixSeedHook = void (*)(uint64_t seed);
using VerdixKeepLineageHook = void (*)(int keep);
using VerdixTextHook = const char* (*)();
using VerdixSummaryHook = int (*)(VerdixMutationSummary* out);
}
