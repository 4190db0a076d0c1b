#pragma once
// Wavefront OBJ from the export scene, with its materials in <name>.mtl:
// an object per plant, or per level of a plant ("tree_001_LOD0", ...) with
// lods above 1 (a file of one level, lodFiles: "tree_001_LOD1"). OBJ has
// no place for the wind and hierarchy channels. With pending, the files
// written are left there, closed, rather than put in place.
#include <string>

#include "export/Export.h"
#include "export/ExportGeometry.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"
#include "export/textures/Textures.h"

namespace verdixcli {

bool writeObj(const ExportScene& scene, const PlantStructure& plants, const VertexChannels& channels,
              const std::string& path, const ExportSettings& settings, std::string& error,
              PendingFiles* pending = nullptr);

// Where an OBJ file at path has a texture's PNG file: beside it,
// "<name>-bark.png" and so on.
std::string objTexturePath(const std::string& path, TextureKind kind);

}  // namespace verdixcli
