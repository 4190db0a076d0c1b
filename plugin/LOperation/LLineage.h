#pragma once
// What the last run kept of its L-system, for breeding on it: the text as
// read, the text as it stood after its mutations (just before rewriting),
// and what the mutations changed. One record per loaded module, replaced
// by every run.
#include <cstdint>
#include <string>

#include "LOperation/LString.h"

struct LRunLineage {
    bool present = false;  // a run has reached its mutations
    // Kept only while texts are kept (setKeepLineageTexts): they can be as
    // long as the source.
    std::string asRead;
    std::string mutated;
    int32_t mutations = 0;
    // NaN for a global line the record lacks.
    double recursionBefore = 0.0, recursionAfter = 0.0;
    double angleBefore = 0.0, angleAfter = 0.0;
    double thicknessBefore = 0.0, thicknessAfter = 0.0;
    LMutationLog log;

    // Called by the run: before the first mutation, and after the last.
    void begin(const LString& record, int32_t mutationCount);
    void end(const LString& record);
};

LRunLineage& lastRunLineage();

// Texts are kept from the next run on while keep is true; false forgets
// the texts kept.
void setKeepLineageTexts(bool keep);
bool keepLineageTexts();

// A short label of what changed: "rec 7->8, angle 22.5->24.1, +1 rule,
// +2 symbols, 1 parameter"; "no change" when the mutations changed
// nothing, "not mutated" when there were none, "" before any run.
std::string describeMutations(const LRunLineage& lineage);
