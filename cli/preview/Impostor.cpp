/*
 * Renders each plant from the three cards of its impostor and packs the views side by side into
 * one RGBA atlas, stored in the model as a PNG. A card becomes an orthographic camera, the
 * renderer fills a tile, and the tile's colours are spread past the drawn edge before it is
 * copied. Spreading has to come before the copy, or colour would run from one tile into its
 * neighbour.
 */
#include "preview/Impostor.h"

#include <algorithm>
#include <cmath>

#include "export/Impostor.h"
#include "export/PlantStructure.h"
#include "preview/Preview.h"
#include "preview/PreviewCamera.h"
#include "preview/PreviewPng.h"

namespace verdixcli {

namespace {

// Looking at the card from its normal's side: right along it, up y.
View cardView(const ImpostorCard& card, float reach) {
    View view;
    const double r[9] = {card.along[0],  card.along[1],  card.along[2], 0, 1, 0,
                         card.normal[0], card.normal[1], card.normal[2]};
    std::copy(r, r + 9, view.rotation);
    for (int k = 0; k < 3; ++k) view.centre[k] = card.axis[k];
    view.orthographic = true;
    view.left = card.from;
    view.right = card.to;
    view.bottom = card.bottom;
    view.top = card.top;
    // A plant flat in the card's plane (a lone leaf seen edge on, a point)
    // leaves the view a sliver to look through, never none, which OpenGL
    // refuses.
    const double least = 1e-6 * std::max(1.0, static_cast<double>(reach));
    // A span of zero at 0.3 with reach 10 has least 1e-5 and becomes 0.29999 to 0.30001.
    auto open = [least](double& low, double& high) {
        if (high - low >= least) return;
        const double middle = 0.5 * (low + high);
        low = middle - least;
        high = middle + least;
    };
    open(view.left, view.right);
    open(view.bottom, view.top);
    // The plant lies within reach of the axis, in front of the camera.
    view.distance = 2.0 * reach + 1;
    // With reach 5 the distance is 11 and the planes lie at 2.5 and 19.5; with reach 0 they are 0
    // and 2, so the range never collapses.
    view.nearPlane = view.distance - 1.5 * reach - 1;
    view.farPlane = view.distance + 1.5 * reach + 1;
    return view;
}

// The transparent pixels next to drawn ones take their mean colour, a few
// rings out.
void spreadColour(std::vector<unsigned char>& rgba, unsigned width, unsigned height) {
    // Alpha stays 0 in the pixels coloured here, so this separate mask records which ones already
    // hold a usable colour.
    std::vector<unsigned char> filled(size_t(width) * height);
    for (size_t i = 0; i < filled.size(); ++i) filled[i] = rgba[4 * i + 3] != 0;
    for (int ring = 0; ring < 4; ++ring) {
        // New pixels are marked in a copy, so a ring reads only colours of earlier rings and the
        // result does not depend on scan order.
        std::vector<unsigned char> next = filled;
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                const size_t i = size_t(y) * width + x;
                if (filled[i]) continue;
                unsigned sum[3] = {0, 0, 0}, n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Signed, so that the neighbour left of column 0 is -1 and fails the range
                        // test instead of wrapping round.
                        const long nx = long(x) + dx, ny = long(y) + dy;
                        if (nx < 0 || ny < 0 || nx >= long(width) || ny >= long(height)) continue;
                        const size_t j = size_t(ny) * width + size_t(nx);
                        if (!filled[j]) continue;
                        for (int c = 0; c < 3; ++c) sum[c] += rgba[4 * j + size_t(c)];
                        ++n;
                    }
                if (!n) continue;
                for (int c = 0; c < 3; ++c) rgba[4 * i + size_t(c)] = static_cast<unsigned char>(sum[c] / n);
                next[i] = 1;
            }
        filled.swap(next);
    }
}

}  // namespace

// Impostors and plants are paired by index, so both lists must keep the same order. A failure
// stops at once and leaves the pictures of earlier plants in place.
bool drawImpostors(ExportModel& model, bool textures, std::string& error) {
    const PlantStructure& plants = model.plants();
    for (size_t k = 0; k < model.impostors().size(); ++k) {
        Impostor& impostor = model.impostors()[k];
        const Plant& plant = plants.plants()[k];
        std::vector<uint32_t> meshes(plant.meshes.size());
        for (size_t m = 0; m < meshes.size(); ++m) meshes[m] = plant.meshes[m];
        // One reach for all the cards of a plant, taken from their largest absolute extent, gives
        // its three views the same depth range.
        float reach = 0;
        for (const ImpostorCard& card : impostor.cards)
            reach = std::max(
                {reach, std::fabs(card.from), std::fabs(card.to), std::fabs(card.top), std::fabs(card.bottom)});
        std::vector<unsigned char> atlas(size_t(impostor.width) * impostor.height * 4, 0), tile;
        for (int j = 0; j < 3; ++j) {
            const unsigned w = impostor.tileWidth[j], h = impostor.height;
            if (!renderViewPixels(model, cardView(impostor.cards[j], reach), meshes, w, h, textures, tile, error))
                return false;
            spreadColour(tile, w, h);
            // Row by row, since the atlas is wider than a tile: with width 300 and tileX 100, row
            // 2 starts at pixel 700, byte 2800.
            for (unsigned y = 0; y < h; ++y)
                std::copy_n(&tile[size_t(y) * w * 4], size_t(w) * 4,
                            &atlas[(size_t(y) * impostor.width + impostor.tileX[j]) * 4]);
        }
        impostor.png.clear();
        if (!encodePngRgba(atlas.data(), impostor.width, impostor.height, impostor.png)) {
            error = "PNG encoding failed";
            return false;
        }
    }
    return true;
}

}  // namespace verdixcli
