#pragma once
// glTF 2.0 from the export scene: binary (.glb) or JSON with a .bin beside
// it (.gltf).
#include <string>

#include "export/ExportGeometry.h"
#include "export/TextureSpace.h"

namespace verdixcli {

bool writeGltf(const ExportScene& scene, const TextureSpace& uv, const std::string& path, bool binary, bool keepNodes,
               std::string& error);

}  // namespace verdixcli
