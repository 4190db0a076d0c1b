#pragma once
// Foresight: the module's prediction of a run's size, made after mutation
// and before rewriting, so that a host can print it instead of growing or
// stop a run that would be too large before any of the work. The hooks
// are optional entry points with C linkage, looked up by name (dlsym) once
// the module is loaded; contracts in full in plugin/maya/Foresight.h of the
// module.
#include <cstdint>

// Counts saturate at UINT64_MAX (saturated is then 1). Per-tree counts are
// the same for every tree of a forest, which walks one string; the totals
// are the per-tree counts times trees.
struct VerdixForesight {
    // Rewriting.
    uint64_t symbols;      // the rewritten string's length, in symbols (exact)
    uint64_t stringLimit;  // the longest string rewriting builds (--max-string)
    int32_t fits;          // 1: rewriting will succeed; 0: it will fail with "Memory is not enough"
    int32_t recursion;     // rewriting steps (the recursion rounded up)
    int32_t marked;        // 1: a recursion with a point, whose last step grows by fraction
    float fraction;        // that fraction

    // The walk, per tree.
    int64_t trees;             // trees grown (a forest may place fewer: treesExact 0)
    uint64_t treeSteps;        // F and Z met: each a tube unless its length is 0 (an upper bound of the tubes)
    uint64_t treeYoungSteps;   // of them, those grown by fraction (all of length 0 at a fraction of 0)
    uint64_t treeLeaves;       // brace groups closed with 3 points or more: each a fan
    uint64_t treeLeafPoints;   // the points of those groups
    uint64_t treeSmallGroups;  // groups closed with fewer than 3 points (no mesh)
    uint64_t treeVertexLines;  // "v" lines written to vertex.dat

    // The run, all trees.
    uint64_t tubes;        // upper bound: trees * treeSteps
    uint64_t leaves;       // trees * treeLeaves
    uint64_t leafPoints;   // trees * treeLeafPoints
    uint64_t points;       // mesh points: 22 a tube, n + 1 a leaf of n points (upper bound with tubes)
    uint64_t triangles;    // 40 a tube (20 cap triangles, 10 quadrilaterals), n a leaf
    uint64_t vertexLines;  // lines of vertex.dat after the run's "g default": trees * treeVertexLines

    // 1 where the number is exact, 0 where it is an upper bound.
    int32_t symbolsExact;  // always 1 unless saturated
    int32_t tubesExact;    // 1 only when there is no step at all; otherwise an F or Z of length 0 draws nothing
    int32_t leavesExact;   // leaves, leafPoints, treeSmallGroups
    int32_t walkExact;     // treeSteps, treeYoungSteps, treeVertexLines
    int32_t treesExact;
    int32_t saturated;
};

extern "C" {
// The host's verdict on a prediction: non-zero grows the run, 0 stops it.
using VerdixForesightLimit = int (*)(const VerdixForesight* prediction, void* context);
// The host's verdict on the mutations a command was asked for (-m), before
// the first of them: non-zero mutates, 0 ends the command there. loaded is
// 1 when the L-system has an axiom, 0 when it has none (a file that could
// not be read), so that the run can grow nothing whatever the mutations.
using VerdixMutationLimit = int (*)(int32_t asked, int32_t loaded, void* context);

// The hooks' pointer types, for dlsym.
using VerdixForesightModeHook = void (*)(int mode, VerdixForesightLimit limit, void* context);
using VerdixLastForesightHook = int (*)(VerdixForesight* out);
using VerdixMutationProgressHook = void (*)(int32_t* done, int32_t* asked);
using VerdixMutationLimitHook = void (*)(VerdixMutationLimit limit, void* context);
}

// The modes of verdixForesightMode.
enum VerdixForesightModes : int {
    kVerdixForesightOff = 0,       // no prediction: runs as without the hook
    kVerdixForesightEstimate = 1,  // predict and stop before rewriting
    kVerdixForesightGuard = 2,     // predict, then grow only when the limit allows
};
