#pragma once
// glTF 2.0 from the export scene: binary (.glb) or JSON with a .bin beside
// it (.gltf), with lods levels of detail per plant (1: the plant as it is;
// only without keepNodes).
#include <string>

#include "export/ExportGeometry.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"

namespace verdixcli {

bool writeGltf(const ExportScene& scene, const PlantStructure& plants, const VertexChannels& channels,
               const std::string& path, bool binary, bool keepNodes, unsigned lods, std::string& error);

}  // namespace verdixcli
