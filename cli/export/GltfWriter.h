#pragma once
// glTF 2.0 from the export scene: binary (.glb) or JSON with a .bin beside
// it (.gltf), grouped and with the levels of detail and provenance that
// settings ask for. With pending, the files written are left there, closed,
// rather than put in place.
#include <string>

#include "export/Export.h"
#include "export/ExportGeometry.h"
#include "export/Impostor.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"

namespace verdixcli {

// impostors: each plant's billboard level, with its atlas (none: no such
// level).
bool writeGltf(const ExportScene& scene, const PlantStructure& plants, const VertexChannels& channels,
               const std::vector<Impostor>& impostors, const std::string& path, bool binary,
               const ExportSettings& settings, std::string& error, PendingFiles* pending = nullptr);

}  // namespace verdixcli
