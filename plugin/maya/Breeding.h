#pragma once
// The module's breeding hooks: optional entry points with C linkage that a
// host looks up by name once the module is loaded (after initializePlugin;
// they keep working after it until the module leaves the process). The
// summary's layout and the hooks' pointer types are in
// <verdixhost/Breeding.h>, which a host can include.
//
// Breeding a family from seed S, sibling K:
//
//   loadPlugin                                  (initializePlugin)
//   verdixKeepLineage(1)                        (once, when texts are wanted)
//   per plant:
//     seed = verdixhost::siblingSeed(S, K)      (or S itself for one plant)
//     verdixhost::seedHostRandom(seed)          (the forest's places)
//     verdixSeed(seed)
//     Verdix ...                                (the command)
//     verdixLastLSystem(), verdixLastMutationSummary(), ...
//
// Without verdixSeed the module runs from its fixed seeds, exactly as it
// always has; nothing here changes a run unless it is called.
#include <verdixhost/Breeding.h>

#include <cstdint>

#ifndef VERDIX_EXPORT
#define VERDIX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Restarts every random generator of the module from states derived from
// seed (verdixhost::SeedSequence with kModuleRandomTag): the mutation source,
// the C runtime's sequence, the turtle's tumble streams. The next Verdix
// command then mutates and varies its steps and turns as this seed says,
// the same in every process. From the first call on, mutation and the
// turtle draw from sequences of their own, so that a run's walk does not
// depend on how much its mutations drew: growing the kept L-system with
// "-m 0" after the same seed gives the same plant. Commands after the first
// go on from where the one before left the sequences, as unseeded ones do.
// Call it after loading the module (loading it again forgets the seed) and
// before the command; it does not touch the host's drand48.
VERDIX_EXPORT void verdixSeed(uint64_t seed);

// keep non-zero: every later run keeps the texts of its L-system (see
// verdixLastLSystem); 0: runs keep none and the texts kept are released.
// Off until called: the texts can be as long as the source.
VERDIX_EXPORT void verdixKeepLineage(int keep);

// The L-system of the last run as it stood after its mutations, just before
// rewriting, as text the reader (-f) reads: the lines in their order,
// comments included, numbers exactly as the run read them, then "@".
// Growing it with "-f" and "-m 0", after the same verdixSeed and
// seedHostRandom as the run, gives the same plant. A rule line the run no
// longer used (a shadowed or dead rule) is written as a comment
// "# inactive: ...". Never null: "" when no run kept texts (lineage not
// kept, or no run since). Valid until the next Verdix command or the next
// verdixKeepLineage call.
VERDIX_EXPORT const char* verdixLastLSystem();

// The same for the L-system as the last run read it, before mutation.
VERDIX_EXPORT const char* verdixLastLSystemAsRead();

// What the mutations of the last run changed, short enough for a label, in
// ASCII: "rec 7->8, angle 22.5->24.1, +1 rule, +2 symbols, 1 parameter"
// (each part only when it applies; numbers with four significant digits),
// "no change", "not mutated" (-m 0), or "" before any run. Kept whether or
// not lineage is. Valid until the next call of this function.
VERDIX_EXPORT const char* verdixLastMutationSummary();

// The same as numbers: fills *out and returns 1, or returns 0 and leaves
// *out alone when there was no run yet (or out is null).
VERDIX_EXPORT int verdixLastMutation(VerdixMutationSummary* out);
