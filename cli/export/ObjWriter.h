#pragma once
// Wavefront OBJ from the export scene, with its materials in <name>.mtl.
#include <string>

#include "export/ExportGeometry.h"
#include "export/TextureSpace.h"

namespace verdixcli {

bool writeObj(const ExportScene& scene, const TextureSpace& uv, const std::string& path, bool keepNodes,
              std::string& error);

}  // namespace verdixcli
