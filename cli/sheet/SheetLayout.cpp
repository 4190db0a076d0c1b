// Where the PNG sheet puts its tiles and labels.
#include "sheet/SheetLayout.h"

#include <algorithm>
#include <cmath>

namespace verdixcli {

SheetLayout sheetLayout(const std::vector<SheetTile>& tiles) {
    SheetLayout layout;
    if (tiles.empty()) return layout;
    unsigned width = 0;
    for (const SheetTile& tile : tiles) {
        width = std::max(width, tile.width);
        layout.tileHeight = std::max(layout.tileHeight, tile.height);
    }
    const size_t n = tiles.size();
    layout.columns = static_cast<unsigned>(std::ceil(std::sqrt(double(n)) - 1e-9));
    while (size_t(layout.columns) * layout.columns < n) ++layout.columns;
    layout.rows = static_cast<unsigned>((n + layout.columns - 1) / layout.columns);
    // Labels of about 18 characters to a line at any tile size, but never
    // smaller than small print on a screen.
    layout.fontPixels = std::max(11u, std::min(32u, (width + 9) / 18));
    const unsigned lineHeight = labelLineHeight(layout.fontPixels);
    layout.labelHeight = kLabelLines * lineHeight + layout.fontPixels / 2 + 2;
    layout.gap = std::max(4u, width / 48);
    layout.cellWidth = width;
    layout.cellHeight = layout.tileHeight + layout.labelHeight;
    layout.width = layout.gap + layout.columns * (layout.cellWidth + layout.gap);
    layout.height = layout.gap + layout.rows * (layout.cellHeight + layout.gap);
    return layout;
}

}  // namespace verdixcli
