#pragma once
// The billboards' atlases (export/Impostor.h), drawn by the preview's
// renderer: each card's tile shows its plant straight from the card's side,
// orthographically, the tile's box the card's (so the picture lies on the
// card as the plant stands behind it), lit as the preview lights, with the
// plant's textures when the files have them; alpha 0 where no plant is, the
// colour there the plant's nearest (so that a filtered edge takes no
// background in), stored as RGBA PNG.
#include <string>

#include "export/Export.h"

namespace verdixcli {

// Draws every plant's atlas into the model's impostors. False with the
// reason in error (no OSMesa, a build without the preview).
bool drawImpostors(ExportModel& model, bool textures, std::string& error);

}  // namespace verdixcli
