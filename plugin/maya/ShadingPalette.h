#pragma once
// The twelve phong shaders that colour the plants, each with its shading
// group. shaderPalette holds their names in palette order; a turtle colour
// is a position in it.
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <vector>

extern std::vector<MString> shaderPalette;

// Creates the shaders and shading groups in the host scene (four commands
// a shader, 48 in all) and appends the names to palette.
MStatus createShadingPalette(std::vector<MString>& palette);
