#pragma once
// What the fuzz targets drive, one function a target. The regression test in
// tests/reliability replays the inputs the fuzzers found through these same
// functions, so that a fixed fault stays fixed in the normal build too.
//
// Each call sets the bounds that keep one execution short (the rewritten
// string, the scene's points, mutation and tree counts) and starts from an
// empty scene with the shading palette, as a loaded plug-in has it.
#include <cstddef>
#include <cstdint>

namespace verdixfuzz {

// Longest rewritten string, in symbols, for the reader and for a command.
// The string limit bounds rewriting's memory, not its time: a step costs the
// symbols it writes, so a text of recursion 32767 whose string grows a
// little each step writes up to 32767 times half the limit in all (hours at
// the default limit). Under coverage instrumentation a symbol costs about
// 20 ns, so these limits keep the slowest execution near 3 s (reader) and
// 11 s (command); the targets run with -timeout=30.
constexpr uint64_t kReaderStringLimit = 8192;
constexpr uint64_t kCommandStringLimit = 32768;
// The turtle's strings are at most this long (the bytes of one input).
constexpr uint64_t kTurtleStringLimit = 1000000;
// Most points the scene holds: about 900 tubes.
constexpr std::size_t kScenePointLimit = 20000;
// Largest -m value and largest tree count of -g that a command gets.
constexpr int kMutationCap = 20;
constexpr int kTreeCap = 8;

// The bytes as L-system text: parse, then iterate.
void readAndRewrite(const uint8_t* data, std::size_t size);

// The first line is the command's argument list, split on blanks and tabs;
// the rest is an L-system file, in memory, whose path replaces every value
// given to -f. Values of -m and the tree count of -g above their caps are
// lowered to them. Then one doIt.
void runCommand(const uint8_t* data, std::size_t size);

// The bytes as the rewritten string of a small record (recursion 5.5, angle
// 30, thickness 20), walked once by the turtle.
void walkString(const uint8_t* data, std::size_t size);

// Sends standard output (the plug-in's narration) to /dev/null.
void silenceNarration();

}  // namespace verdixfuzz
