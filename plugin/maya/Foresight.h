#pragma once
// The module's foresight hooks: optional entry points with C linkage that a
// host looks up by name once the module is loaded (after initializePlugin).
// The prediction's layout, the limit's type and the modes are in
// <verdixhost/Foresight.h>, which a host can include.
//
// Printing a prediction instead of growing (--estimate):
//
//   loadPlugin
//   verdixForesightMode(kVerdixForesightEstimate, nullptr, nullptr)
//   Verdix ...                        (reads, mutates, predicts, stops)
//   verdixLastForesight(&prediction)  (1: print it; 0: no L-system to predict)
//
// Stopping a run that would pass a limit:
//
//   loadPlugin
//   verdixForesightMode(kVerdixForesightGuard, limit, context)
//   Verdix ...                        (limit(&prediction, context) decides)
//   verdixLastForesight(&prediction)  (why it stopped, or what it grew)
//
// Until verdixForesightMode is called with another mode than 0 no
// prediction is made and every run is what it always was.
//
// Mutation comes before any prediction and can take hours (-m 2147483647):
// a host that only predicts can decline it.
//
//   verdixMutationLimit(limit, context)
//   Verdix ... -m N                   (limit(N, loaded, context) decides)
#include <verdixhost/Foresight.h>

#ifndef VERDIX_EXPORT
#define VERDIX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Sets what every later Verdix command does once its L-system is read and
// mutated, before rewriting (until the next call; loading the module again
// resets it to 0):
//
// 0  nothing: no prediction, the run unchanged (limit and context unused).
// 1  predicts and ends the command there: nothing is rewritten or grown,
//    nothing is written to vertex.dat (its "g default" line comes after
//    rewriting) and nothing reaches the scene. Standard output has what it
//    has up to "Before parse the Lstring" and nothing after it; the command
//    succeeds.
// 2  predicts and calls limit (when not null) with the prediction and
//    context. Non-zero: the run goes on exactly as without foresight, byte
//    for byte. 0: the run ends as one whose rewriting made no string: it
//    prints "Fail to create the lstring" after "Before parse the Lstring",
//    writes nothing to vertex.dat or the scene, and the command succeeds.
//    The host prints its own message saying which limit was passed.
//
// A command whose L-system has no axiom (a file that could not be read)
// makes no prediction in any mode: it fails as it always has.
VERDIX_EXPORT void verdixForesightMode(int mode, VerdixForesightLimit limit, void* context);

// Fills *out with the prediction of the last command that made one and
// returns 1; returns 0 and leaves *out alone when no command made one since
// the module was loaded (or out is null).
VERDIX_EXPORT int verdixLastForesight(VerdixForesight* out);

// How far the mutation of the command now running has come: *done of
// *asked mutations (the -m count; both 0 before the first command and
// between commands once the mutation is over). Safe to call from any
// thread of the host at any time, as a progress display does; either
// pointer may be null.
VERDIX_EXPORT void verdixMutationProgress(int32_t* done, int32_t* asked);

// Sets the host's check of the mutations of every later Verdix command
// (null, the default: none; loading the module again resets it). A command
// asked for mutations (-m above 0) calls limit(count, loaded, context) once
// its L-system is read, before the first mutation. Non-zero: the command
// goes on exactly as without the check. 0: it ends there, unmutated:
// standard output has what it has up to "Before initial string" and
// nothing after it, nothing is rewritten or grown, nothing is written to
// vertex.dat or the scene, no prediction is made, and the command fails.
// A command asked for no mutation does not call limit.
VERDIX_EXPORT void verdixMutationLimit(VerdixMutationLimit limit, void* context);
