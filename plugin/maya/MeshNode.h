#pragma once
// Adds one mesh to the host scene as its own node, puts it into the default
// shading group, selects it and connects the palette shader of colour.
#include <maya/MStatus.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LOperation/LMeshData.h"

// The host's failure status when the mesh could not be created (after
// printing "Error"), kSuccess otherwise. A colour outside the palette wraps
// into it (modulo its size).
MStatus createMeshNode(const LMeshData& mesh, int16_t colour);

// The same for a mesh given by its parts: pointCount points from points,
// and the faces.
MStatus createMeshNode(const LVector* points, std::size_t pointCount, const std::vector<int32_t>& faceSizes,
                       const std::vector<int32_t>& faceIndices, int16_t colour);
