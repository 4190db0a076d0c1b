#pragma once
// Adds one mesh to the host scene as its own node, puts it into the default
// shading group, selects it and connects the palette shader of colour.
#include <maya/MStatus.h>

#include <cstdint>

#include "LOperation/LMeshData.h"

// The host's failure status when the mesh could not be created (after
// printing "Error"), kSuccess otherwise. A colour outside the palette wraps
// into it (modulo its size).
MStatus createMeshNode(const LMeshData& mesh, int16_t colour);
