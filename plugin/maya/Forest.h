#pragma once
// The module's forest hooks: optional entry points with C linkage that a
// host looks up by name once the module is loaded. Their types are in
// <verdixhost/Forest.h>.
//
// A forest of N trees (-g N DEPTH WIDTH) places its trees from drand48 and
// walks each one where it stands. With K variants asked for, it places the
// same N trees, with the same draws and the same printed lines, and walks
// only the first min(N, K) of them where they stand (vertex.dat and the
// scene hold those walks); it then holds up to
// LTurtle::kInstancedForestLimit trees instead of LTurtle::kForestLimit.
// The host dresses the other trees as copies of the variants.
#include <verdixhost/Forest.h>

#ifndef VERDIX_EXPORT
#define VERDIX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The variants every later forest is walked as; 0 (as at load), or a
// negative count: every tree walked.
VERDIX_EXPORT void verdixForestInstances(int32_t variants);

// The trees of the last forest a Verdix command placed since the module
// was loaded (0 after a single plant): their count, and *places (when
// places is not null) pointed at their x and z, tree after tree, valid
// until the next command.
VERDIX_EXPORT uint64_t verdixLastForest(const double** places);

// The meshes the host made in each walk of that forest, walk after walk
// (the first min(N, K) trees of an instanced forest, every tree of a plain
// one): their count, and *meshes (when meshes is not null) pointed at them,
// valid until the next command. The walks' meshes follow one another in
// the scene from where the command's first one stands.
VERDIX_EXPORT uint64_t verdixLastForestWalks(const uint64_t** meshes);
