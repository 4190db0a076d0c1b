#pragma once
// The module's forest hooks, optional entry points with C linkage that a
// host looks up by name once the module is loaded (contracts in full:
// plugin/maya/Forest.h of the module).
//
// An instanced forest, K variants of N trees:
//
//   verdixForestInstances(K)
//   Verdix ... -g N DEPTH WIDTH        (places N trees, walks the first K)
//   verdixLastForest(&places)          (N: the x, z of every tree, in order)
//   verdixLastForestWalks(&meshes)     (min(N, K): the meshes of each walk)
//   verdixForestInstances(0)
#include <cstdint>

// Sets how many variants the forests of later Verdix commands are walked
// as (0, as at load: every tree is walked).
using VerdixForestInstancesHook = void (*)(int32_t variants);
// The trees of the last forest placed: their count, and *places (when not
// null) pointed at 2 doubles a tree, x then z, valid until the next command.
using VerdixLastForestHook = uint64_t (*)(const double** places);
// The meshes the host made in each walk of the last forest, walk after
// walk: their count (the walks made), and *meshes (when not null) pointed
// at one count a walk, valid until the next command.
using VerdixLastForestWalksHook = uint64_t (*)(const uint64_t** meshes);
