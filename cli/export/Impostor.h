#pragma once
// A plant's billboard far level (ExportSettings::impostor): three crossed
// cards, upright planes through the trunk's axis (the vertical line through
// the plant's base) 60 degrees apart, each showing the plant as seen from
// its side, from one atlas of three tiles side by side, with alpha where
// the plant is not. The first card lies along the longer of the plant's
// extents in x and z; each reaches out from the axis as far as the plant's
// box allows it (its corners in the box), and from the plant's lowest point
// to its highest, so the cards together have about the plant's bounds. Two
// triangles a card.
//
// The cards are worked out here, in the scene's coordinates, from the
// plant's points; the atlas is drawn by the preview (preview/Impostor.h)
// and handed back to the model, since the export model knows no renderer.
#include <cstdint>
#include <string>
#include <vector>

#include "export/ExportGeometry.h"
#include "export/PlantStructure.h"

namespace verdixcli {

struct ImpostorCard {
    float axis[3];      // the trunk's axis at the height 0 of the scene
    float along[3];     // unit, horizontal: the card's width runs along it
    float normal[3];    // unit, horizontal: the side the tile shows the plant from
    float from, to;     // the card's width along `along`, from the axis
    float bottom, top;  // its height (y)
    float u0, u1;       // its tile in the atlas (V: 0 at the top, 1 at the bottom)
};

struct Impostor {
    ImpostorCard cards[3];
    unsigned width = 0, height = 0;  // the atlas, in pixels: a power of two wide, the tiles from the left
    // The tiles' places in pixels: tile k from tileX[k], tileWidth[k] wide.
    unsigned tileX[3] = {0, 0, 0}, tileWidth[3] = {0, 0, 0};
    std::string png;  // the atlas (RGBA), once drawn
};

constexpr unsigned kImpostorTileHeight = 256;

// The cards of plant k (of plants) and their atlas's layout, every tile
// kImpostorTileHeight pixels high and as wide as its card at that scale.
Impostor impostorOf(const ExportScene& es, const PlantStructure& plants, std::size_t k);

// The twelve vertices of the cards (four a card: its bottom and top at
// from, then at to) and their six triangles, in the file's coordinates
// (PlantStructure::place).
struct ImpostorMesh {
    float position[12][3];
    float normal[12][3];
    float uv[12][2];
    uint16_t triangles[18];
    float min[3], max[3];
};
ImpostorMesh impostorMesh(const Impostor& impostor, const PlantStructure& plants, std::size_t k);

}  // namespace verdixcli
