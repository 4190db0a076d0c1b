/*
 * Turns one plant's points into three upright cards and the pixel layout of their atlas, then
 * turns such cards into vertices and triangles. The first step boxes the plant, clips each card's
 * line against that box and packs the tiles from left to right; the second reads only the finished
 * cards. The png stays empty here.
 */
#include "export/Impostor.h"

#include <algorithm>
#include <cmath>

namespace verdixcli {

namespace {
// Caps a tile at 2048 / 3 - 2 = 680 pixels, so three tiles and two gaps take at most 2044.
constexpr unsigned kAtlasWidest = 2048;
// The cards' u0 and u1 lie right on the tile edges, so without a gap linear filtering would blend
// in the neighbouring tile.
constexpr unsigned kTileGap = 2;  // transparent pixels between tiles
}  // namespace

Impostor impostorOf(const ExportScene& es, const PlantStructure& plants, std::size_t k) {
    const Plant& plant = plants.plants()[k];
    const auto& meshes = es.scene().meshes();
    Box box;
    for (std::size_t m = 0; m < plant.meshes.size(); ++m) {
        const verdixhost::MeshNode& mesh = meshes[plant.meshes[m]];
        const float* xyz = es.scene().points(mesh);
        // Only points the plan uses count, so stray ones cannot widen the cards.
        for (uint32_t p : es.plan(mesh).usedPoints) box.add(xyz + 3 * static_cast<std::size_t>(p));
    }
    Impostor impostor;
    // With no meshes the box is empty: width and height stay 0 and the cards are left unfilled, so
    // check for that before reading them.
    if (plant.meshes.size() == 0) return impostor;
    const double ax = plant.base[0], az = plant.base[2];
    // The first card along the longer extent; the others 60 and 120
    // degrees on (cosines and sines of multiples of 60 degrees, exactly).
    const bool alongX = box.max[0] - box.min[0] >= box.max[2] - box.min[2];
    const double half = 0.5, root = 0.86602540378443864676;
    const double cosines[3] = {1, half, -half}, sines[3] = {0, root, root};
    // The floor keeps a flat plant from dividing by zero below. A plant 8 units high gets 256 / 8
    // = 32 pixels a unit.
    const double height = std::max(1e-6, double(box.max[1]) - box.min[1]);
    const double scale = kImpostorTileHeight / height;  // pixels a unit
    unsigned x = 0;
    for (int j = 0; j < 3; ++j) {
        // The direction in the xz plane, turned from x (or z) by 60 j.
        double dx = cosines[j], dz = sines[j];
        // A quarter turn, (dx, dz) to (-dz, dx), so card 0 runs along z and the 60 degree steps
        // are kept.
        if (!alongX) std::swap(dx, dz), dx = -dx;
        ImpostorCard& card = impostor.cards[j];
        card.axis[0] = static_cast<float>(ax);
        card.axis[1] = 0;
        card.axis[2] = static_cast<float>(az);
        card.along[0] = static_cast<float>(dx);
        card.along[1] = 0;
        card.along[2] = static_cast<float>(dz);
        card.normal[0] = static_cast<float>(-dz);
        card.normal[1] = 0;
        card.normal[2] = static_cast<float>(dx);
        // As far each way as keeps the corners in the box.
        double from = -INFINITY, to = INFINITY;
        // Narrows from and to to the stretch of the card's line between two box sides. With the
        // base at 0, direction 0.5 and sides at -2 and 2 it gives -4 to 4; direction 0.866 and
        // sides at -1 and 1 then cut that to about -1.155 to 1.155. A line parallel to the sides
        // is not limited by them.
        auto limit = [&](double direction, double origin, double low, double high) {
            if (std::fabs(direction) < 1e-12) return;
            const double a = (low - origin) / direction, b = (high - origin) / direction;
            from = std::max(from, std::min(a, b));
            to = std::min(to, std::max(a, b));
        };
        limit(dx, ax, box.min[0], box.max[0]);
        limit(dz, az, box.min[2], box.max[2]);
        // A base outside the box would leave the axis off the card; both ends are pulled back to
        // include it.
        if (!(from <= 0)) from = 0;
        if (!(to >= 0)) to = 0;
        card.from = static_cast<float>(from);
        card.to = static_cast<float>(to);
        card.bottom = box.min[1];
        card.top = box.max[1];
        const double pixels = std::round((to - from) * scale);
        // At least 4 pixels, at most 680. A capped tile loses only horizontal resolution, as the
        // card keeps its from and to.
        impostor.tileWidth[j] =
            static_cast<unsigned>(std::min<double>(kAtlasWidest / 3 - kTileGap, std::max(4.0, pixels)));
        impostor.tileX[j] = x;
        x += impostor.tileWidth[j] + (j < 2 ? kTileGap : 0);
    }
    // A power of two wide, the rest transparent: mipmapped by any viewer.
    impostor.width = 1;
    while (impostor.width < x) impostor.width *= 2;
    impostor.height = kImpostorTileHeight;
    for (int j = 0; j < 3; ++j) {
        // Needs the final atlas width, hence a second loop.
        impostor.cards[j].u0 = static_cast<float>(impostor.tileX[j]) / static_cast<float>(impostor.width);
        impostor.cards[j].u1 =
            static_cast<float>(impostor.tileX[j] + impostor.tileWidth[j]) / static_cast<float>(impostor.width);
    }
    return impostor;
}

ImpostorMesh impostorMesh(const Impostor& impostor, const PlantStructure& plants, std::size_t k) {
    ImpostorMesh mesh;
    // Inverted bounds, so the first vertex sets both.
    for (int a = 0; a < 3; ++a) mesh.min[a] = INFINITY, mesh.max[a] = -INFINITY;
    for (int j = 0; j < 3; ++j) {
        const ImpostorCard& card = impostor.cards[j];
        // Bottom and top at from, then at to.
        const float across[4] = {card.from, card.from, card.to, card.to};
        const float up[4] = {card.bottom, card.top, card.bottom, card.top};
        const float u[4] = {card.u0, card.u0, card.u1, card.u1};
        const float v[4] = {1, 0, 1, 0};
        for (int c = 0; c < 4; ++c) {
            const int at = 4 * j + c;
            const float p[3] = {card.axis[0] + across[c] * card.along[0], up[c],
                                card.axis[2] + across[c] * card.along[2]};
            // Bounds are taken from the placed position, so they match the vertices as written.
            plants.place(static_cast<uint32_t>(k), p, mesh.position[at]);
            for (int a = 0; a < 3; ++a) {
                mesh.normal[at][a] = card.normal[a];
                mesh.min[a] = std::min(mesh.min[a], mesh.position[at][a]);
                mesh.max[a] = std::max(mesh.max[a], mesh.position[at][a]);
            }
            mesh.uv[at][0] = u[c];
            mesh.uv[at][1] = v[c];
        }
        // Turning counter-clockwise seen from the normal's side.
        const uint16_t b = static_cast<uint16_t>(4 * j);
        const uint16_t triangles[6] = {b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3),
                                       b, static_cast<uint16_t>(b + 3), static_cast<uint16_t>(b + 1)};
        std::copy(triangles, triangles + 6, mesh.triangles + 6 * j);
    }
    return mesh;
}

}  // namespace verdixcli
