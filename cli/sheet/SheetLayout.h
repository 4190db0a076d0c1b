#pragma once
// What the sheet's layout and its drawing of labels share.
#include "sheet/Sheet.h"

namespace verdixcli {

// Lines of label text under each tile.
constexpr unsigned kLabelLines = 2;

// From one baseline to the next, for labels of fontPixels.
inline unsigned labelLineHeight(unsigned fontPixels) { return (fontPixels * 5 + 3) / 4; }

}  // namespace verdixcli
