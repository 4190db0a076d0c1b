// The foresight hooks of the module (contracts in Foresight.h).
#include "maya/Foresight.h"

#include <algorithm>

#include "LOperation/LStringForesight.h"
#include "LOperation/lturtle.h"

namespace {
// Connects a host's C callbacks to the gates a run meets before it mutates and before it rewrites.
// The setter hooks store a callback with its context here and install decide or mutate as the
// gate, or a null gate to remove it. When a prediction arrives, decide converts it to the host's
// layout, keeps it for verdixLastForesight and answers with a verdict.
int currentMode = kVerdixForesightOff;
VerdixForesightLimit currentLimit = nullptr;
void* currentContext = nullptr;
bool havePrediction = false;
VerdixForesight lastPrediction{};
VerdixMutationLimit mutationLimit = nullptr;
void* mutationContext = nullptr;

// The test divides instead of multiplying, so it cannot overflow itself: with 3 trees, a count
// above UINT64_MAX / 3 is pinned to the maximum. A negative tree count becomes 0, which also skips
// the division.
uint64_t times(int64_t trees, uint64_t count, bool& saturated) {
    const uint64_t t = trees > 0 ? static_cast<uint64_t>(trees) : 0;
    if (t && count > UINT64_MAX / t) {
        saturated = true;
        return UINT64_MAX;
    }
    return t * count;
}

uint64_t plus(uint64_t a, uint64_t b, bool& saturated) {
    if (a > UINT64_MAX - b) {
        saturated = true;
        return UINT64_MAX;
    }
    return a + b;
}

VerdixForesight describe(const LForesight& p) {
    VerdixForesight d{};
    bool saturated = p.saturated;
    d.symbols = p.symbols;
    d.stringLimit = LString::stringLimit();
    d.fits = p.fits ? 1 : 0;
    d.recursion = p.recursion;
    d.marked = p.marked ? 1 : 0;
    d.fraction = p.fraction;
    d.trees = p.trees;
    d.treeSteps = p.steps;
    d.treeYoungSteps = p.youngSteps;
    d.treeLeaves = p.leaves;
    d.treeLeafPoints = p.leafPoints;
    d.treeSmallGroups = p.smallGroups;
    d.treeVertexLines = p.vertexLines;
    d.tubes = times(p.trees, p.steps, saturated);
    d.leaves = times(p.trees, p.leaves, saturated);
    d.leafPoints = times(p.trees, p.leafPoints, saturated);
    // Needs tubes, leaves and leafPoints filled first. One tube and one leaf of 4 points give 22 +
    // 4 + 1 = 27 points and 40 + 4 = 44 triangles.
    d.points = plus(plus(times(22, d.tubes, saturated), d.leafPoints, saturated), d.leaves, saturated);
    d.triangles = plus(times(40, d.tubes, saturated), d.leafPoints, saturated);
    d.vertexLines = times(p.trees, p.vertexLines, saturated);
    // Reads the prediction's own flag, because the local one may have been set only by scaling to
    // the whole forest.
    d.symbolsExact = p.saturated ? 0 : 1;
    d.tubesExact = p.steps == 0 || p.trees == 0 ? 1 : 0;
    d.leavesExact = p.walkExact && !p.leavesBounded ? 1 : 0;
    d.walkExact = p.walkExact ? 1 : 0;
    d.treesExact = p.treesExact ? 1 : 0;
    d.saturated = saturated ? 1 : 0;
    return d;
}

ForesightVerdict decide(const LForesight& prediction) {
    // Stored before the limit is called, so the prediction stays readable after a Stop.
    lastPrediction = describe(prediction);
    havePrediction = true;
    if (currentMode == kVerdixForesightEstimate) return ForesightVerdict::Estimate;
    if (currentLimit && currentLimit(&lastPrediction, currentContext) == 0) return ForesightVerdict::Stop;
    return ForesightVerdict::Grow;
}

// Calls mutationLimit without a null check, so it may be the gate only while that pointer is set.
bool mutate(int32_t asked, bool loaded) { return mutationLimit(asked, loaded ? 1 : 0, mutationContext) != 0; }
}  // namespace

VERDIX_EXPORT void verdixForesightMode(int mode, VerdixForesightLimit limit, void* context) {
    // An unknown mode counts as off; the last prediction is kept.
    const bool on = mode == kVerdixForesightEstimate || mode == kVerdixForesightGuard;
    currentMode = on ? mode : kVerdixForesightOff;
    currentLimit = mode == kVerdixForesightGuard ? limit : nullptr;
    currentContext = mode == kVerdixForesightGuard ? context : nullptr;
    setForesightGate(on ? decide : nullptr);
}

VERDIX_EXPORT int verdixLastForesight(VerdixForesight* out) {
    if (!out || !havePrediction) return 0;
    *out = lastPrediction;
    return 1;
}

VERDIX_EXPORT void verdixMutationLimit(VerdixMutationLimit limit, void* context) {
    mutationLimit = limit;
    mutationContext = limit ? context : nullptr;
    setMutationGate(limit ? mutate : nullptr);
}

VERDIX_EXPORT void verdixMutationProgress(int32_t* done, int32_t* asked) {
    // Read one after the other, for a display: a count is never shown above its total.
    const int32_t total = LTurtle::mutationsAsked.load(std::memory_order_relaxed);
    const int32_t made = LTurtle::mutationsDone.load(std::memory_order_relaxed);
    // With 7 made and a total read as 5, 5 is reported.
    if (done) *done = total ? std::min(made, total) : 0;
    if (asked) *asked = total;
}
