#pragma once
// Foresight: the size of a run worked out from the L-system record just
// before rewriting, without building the string. Rewriting replaces every
// character on its own, so what the string holds after each step follows
// from how often each character occurs in the step before; the brace
// groups, whose leaves depend on the order of the symbols, are followed
// through a summary of what each character's expansion opens, closes and
// records. The cost grows with the number of steps and the length of the
// rules, not with the string.
//
// A run asks the gate (when one is set) whether to rewrite: the gate sees
// the prediction and answers.
#include <cstdint>

#include "LOperation/LString.h"

struct LForesight {
    bool loaded = false;      // the record has an axiom: rewriting will run
    uint64_t symbols = 0;     // FinalString's length, in symbols
    bool fits = false;        // rewriting stays within the string and work bounds
    int32_t recursion = 0;    // the steps rewriting makes
    bool marked = false;      // the last step encloses user rules in at signs
    float fraction = 0.0f;    // the growth fraction of the enclosed parts
    int64_t trees = 0;        // the trees the walk draws (at most; see treesExact)
    bool treesExact = false;  // false: a forest, which may place fewer
    // Per tree; the same string is walked for every tree.
    uint64_t steps = 0;        // F and Z the walk meets: each draws a tube unless its length is 0
    uint64_t youngSteps = 0;   // of them, those between at signs (zero-length at a fraction of 0)
    uint64_t leaves = 0;       // closed brace groups with three points or more: each a fan
    uint64_t leafPoints = 0;   // the points of those groups
    uint64_t smallGroups = 0;  // closed groups with fewer than three points, which draw nothing
    uint64_t marks = 0;        // the walked '.', 'f' and 'z' (recorded in a group or not)
    uint64_t vertexLines = 0;  // the lines the walk writes to vertex.dat
    // The counts of the walk are exact when the parameter groups and
    // generation marks of the rules keep to themselves (see the .cpp);
    // otherwise steps, marks, leaves and leafPoints are upper bounds.
    bool walkExact = false;
    // The brace summaries outgrew their bound: leaves and leafPoints are
    // upper bounds (every '}' a leaf, every mark a leaf point).
    bool leavesBounded = false;
    bool saturated = false;  // a count passed 2^64 - 1 and is held there
};

// The prediction for the record as it stands, for a run asking for
// treesAsked trees (the DN of the turtle). Prints nothing, changes nothing.
LForesight foresee(const LString& record, int32_t treesAsked);

// What a run does after the gate has seen its prediction.
enum class ForesightVerdict {
    Grow,      // rewrite and walk as without a gate
    Stop,      // end as a run whose rewriting made no string
    Estimate,  // end at once: the prediction was all that was asked
};
using ForesightGate = ForesightVerdict (*)(const LForesight& prediction);

// The gate every later run consults (nullptr, the default: none, and no
// prediction is made).
void setForesightGate(ForesightGate gate);
ForesightGate foresightGate();

// A run asked for mutations asks the mutation gate (when one is set)
// before the first of them, telling it whether the record has an axiom:
// false ends the run there, unmutated, with nothing rewritten or grown.
using MutationGate = bool (*)(int32_t asked, bool loaded);
void setMutationGate(MutationGate gate);
MutationGate mutationGate();
