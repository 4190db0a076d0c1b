// The breeding hooks of the module (contracts in Breeding.h).
#include "maya/Breeding.h"

#include <string>

#include "LOperation/LLineage.h"
#include "random/RandomGenerator.h"

namespace {
// Holds the characters behind the pointer verdixLastMutationSummary returns, which must outlive
// the call.
std::string summaryLabel;
}  // namespace

VERDIX_EXPORT void verdixSeed(uint64_t seed) {
    verdixhost::SeedSequence states(seed, verdixhost::kModuleRandomTag);
    RandomSeeds seeds;
    // The order of these four draws is part of what a seed means: swapping two would give every
    // seed another plant. Each keeps the low 32 bits of a draw.
    seeds.mutation = static_cast<uint32_t>(states.next());
    seeds.variation = static_cast<uint32_t>(states.next());
    seeds.walk = static_cast<uint32_t>(states.next());
    seeds.streams = static_cast<uint32_t>(states.next());
    seedRandomServices(seeds);
}

VERDIX_EXPORT void verdixKeepLineage(int keep) { setKeepLineageTexts(keep != 0); }

// Points into the lineage record itself, with no copy made, so a change to that text ends the
// pointer's validity.
VERDIX_EXPORT const char* verdixLastLSystem() { return lastRunLineage().mutated.c_str(); }

VERDIX_EXPORT const char* verdixLastLSystemAsRead() { return lastRunLineage().asRead.c_str(); }

VERDIX_EXPORT const char* verdixLastMutationSummary() {
    // Replaces the text of the previous call, so a caller that wants to keep two labels copies the
    // first.
    summaryLabel = describeMutations(lastRunLineage());
    return summaryLabel.c_str();
}

VERDIX_EXPORT int verdixLastMutation(VerdixMutationSummary* out) {
    const LRunLineage& l = lastRunLineage();
    // Both conditions are tested before the first write, so a return of 0 leaves the caller's
    // structure as it was.
    if (!out || !l.present) return 0;
    out->mutations = l.mutations;
    out->recursionBefore = l.recursionBefore;
    out->recursionAfter = l.recursionAfter;
    out->angleBefore = l.angleBefore;
    out->angleAfter = l.angleAfter;
    out->thicknessBefore = l.thicknessBefore;
    out->thicknessAfter = l.thicknessAfter;
    // The counts of changes come from the mutation log, while the values before and after come
    // from the lineage record.
    out->rulesAdded = l.log.rulesAdded;
    out->rulesRemoved = l.log.rulesRemoved;
    out->symbolsInserted = l.log.symbolsInserted;
    out->symbolsRemoved = l.log.symbolsRemoved;
    out->parametersChanged = l.log.parametersChanged;
    out->parametersAdded = l.log.parametersAdded;
    out->parametersRemoved = l.log.parametersRemoved;
    return 1;
}
