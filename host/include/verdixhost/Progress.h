#pragma once
// What a host shows of a long run while it goes: the meshes the plug-in has
// asked for so far, counted where the API receives them. Safe to read from
// any thread.
#include <cstdint>

namespace verdixhost {

// MFnMesh::create calls since the process started.
uint64_t meshesAsked();

}  // namespace verdixhost
