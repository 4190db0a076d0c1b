#pragma once
// Wavefront OBJ from the export scene, with its materials in <name>.mtl.
#include <string>

#include "export/ExportGeometry.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"

namespace verdixcli {

bool writeObj(const ExportScene& scene, const PlantStructure& plants, const VertexChannels& channels,
              const std::string& path, bool keepNodes, std::string& error);

}  // namespace verdixcli
