#include "modes/FamilySheets.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "OutputPlan.h"
#include "breeding/Breeding.h"
#include "export/textures/Textures.h"
#include "input/GlbInput.h"
#include "output/OutputFile.h"
#include "preview/Preview.h"
#include "sheet/Sheet.h"

namespace verdixcli {

namespace {

constexpr unsigned kTilePixels = 320;

struct Frame {
    float min[3] = {INFINITY, INFINITY, INFINITY};
    float max[3] = {-INFINITY, -INFINITY, -INFINITY};
    void add(const float lo[3], const float hi[3]) {
        for (int a = 0; a < 3; ++a) {
            min[a] = std::min(min[a], lo[a]);
            max[a] = std::max(max[a], hi[a]);
        }
    }
    bool empty() const { return !(min[0] <= max[0]); }
};

// Which of verdix's base colour textures an image a file holds is: the
// same bytes as this build's bark or leaf (the files a sheet draws are
// verdix's, whose textures are the same bytes every build), so that the
// tiles sample them as the preview does without decoding what a file
// holds. False for any other image.
bool ownTexture(const std::string& png, TextureKind& kind) {
    for (TextureKind k : {TextureKind::kBark, TextureKind::kLeaf}) {
        const EmbeddedTexture& t = embeddedTexture(k);
        if (png.size() == t.bytes && std::equal(png.begin(), png.end(), reinterpret_cast<const char*>(t.png))) {
            kind = k;
            return true;
        }
    }
    return false;
}

// A plant read from its file as the preview's renderer draws it, each
// primitive sampling its base colour's image when that is one of verdix's
// textures; foreign: whether one had any other image (drawn in its colour
// alone).
std::vector<DrawnPart> drawnParts(const GlbPlant& plant, bool& foreign) {
    std::vector<DrawnPart> parts;
    foreign = false;
    for (const GlbPrimitive& p : plant.primitives) {
        DrawnPart part;
        if (p.image >= 0) {
            if (ownTexture(plant.images[static_cast<std::size_t>(p.image)], part.texture))
                part.uvs = p.uvs.data();
            else
                foreign = true;
        }
        part.positions = p.positions.data();
        part.normals = p.normals.data();
        part.vertices = p.positions.size() / 3;
        part.indices = p.indices.data();
        part.indexCount = p.indices.size();
        std::copy(p.colour, p.colour + 3, part.colour);
        part.twoSided = p.doubleSided;
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

ExitCode drawFamilySheets(const Options& o, const FamilyIndex& index, const std::vector<std::string>& folders,
                          const std::vector<uint32_t>& folderOf) {
    const std::vector<SiblingEntry>& siblings = index.siblings;
    const unsigned family = index.head.siblings;
    // Where sibling i's file of that name is.
    const auto fileOf = [&](std::size_t i, const std::string& name) {
        const std::string& folder = folders[folderOf.empty() ? 0 : folderOf[i]];
        return folder.empty() ? name : (std::filesystem::path(folder) / name).string();
    };
    const auto glbOf = [&](std::size_t i) {
        for (const std::string& f : siblings[i].files)
            if (extensionOf(f) == ".glb") return fileOf(i, f);
        return std::string();
    };
    // One frame for every tile, every page: the box around the whole
    // family. Siblings of indexes from before bounds were recorded give
    // theirs from their files' headers.
    Frame frame;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        const SiblingEntry& s = siblings[i];
        if (s.bounded) {
            frame.add(s.min, s.max);
            continue;
        }
        GlbPlant plant;
        std::string unused;
        if (!glbOf(i).empty() && readVerdixGlbFile(glbOf(i), plant, unused, false) && plant.bounded)
            frame.add(plant.min, plant.max);
    }
    if (frame.empty()) {
        const float lo[3] = {-1, 0, -1}, hi[3] = {1, 2, 1};
        frame.add(lo, hi);
    }
    std::vector<std::size_t> shown;
    const unsigned first = o.sheetPage ? (o.sheetPage - 1) * kSheetPage + 1 : 1;
    const unsigned last = o.sheetPage ? std::min(family, o.sheetPage * kSheetPage) : family;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].sibling >= first && siblings[i].sibling <= last) shown.push_back(i);
    if (shown.empty()) {
        const unsigned pages = (family + kSheetPage - 1) / kSheetPage;
        hostMessage("no sheet written: page " + std::to_string(o.sheetPage) + " (siblings " + std::to_string(first) +
                    " to " + std::to_string(o.sheetPage * kSheetPage) + ") holds none of the family's siblings" +
                    (o.sheetPage > pages ? " (its pages are 1 to " + std::to_string(pages) + ")" : ""));
        return kExitUsage;
    }
    const auto label = [&](const SiblingEntry& s) {
        return siblingBase("", s.sibling, family).substr(1) + "  " + s.mutation;
    };
    ExitCode code = kExitSuccess;
    for (const std::string& sheet : o.sheets) {
        std::string error;
        const auto fail = [&](const std::string& why) {
            error = "cannot write " + sheet + ": " + why;
            return false;
        };
        // Sibling i's file, read and checked; false with why.
        const auto read = [&](std::size_t i, GlbPlant& plant, std::string* bytes) {
            const std::string glb = glbOf(i);
            if (glb.empty())
                return fail("sibling " + std::to_string(siblings[i].sibling) +
                            " has no .glb; the sheets show the siblings' .glb files (write them with -o " +
                            familyBase(o) + ".glb)");
            std::string why;
            if (!readVerdixGlbFile(glb, plant, why, true, bytes)) return fail(why);
            return true;
        };
        bool ok = true;
        if (extensionOf(sheet) == ".html") {
            std::vector<HtmlTile> tiles;
            for (std::size_t i : shown) {
                const SiblingEntry& s = siblings[i];
                HtmlTile tile;
                GlbPlant plant;
                if (!(ok = read(i, plant, &tile.glb))) break;
                tile.glbPath = glbOf(i);
                tile.label = label(s);
                const std::string name = std::filesystem::path(tile.glbPath).stem().string();
                tile.command =
                    "verdix -f " + name + ".lsys --family " + std::to_string(family) + " -o " + name + "-next.glb";
                tiles.push_back(std::move(tile));
            }
            ok = ok && writeSheetHtml(tiles, sheet, error, frame.min, frame.max);
        } else {
            std::vector<SheetTile> tiles;
            for (std::size_t i : shown) {
                GlbPlant plant;
                if (!(ok = read(i, plant, nullptr))) break;
                bool foreign = false;
                const std::vector<DrawnPart> parts = drawnParts(plant, foreign);
                if (foreign)
                    hostMessage("warning: " + glbOf(i) +
                                " has a base colour image that is not one of verdix's textures; its tile in " + sheet +
                                " shows that material's colour alone");
                SheetTile tile;
                tile.width = tile.height = kTilePixels;
                tile.label = label(siblings[i]);
                if (!(ok = renderPartsPixels(parts, tile.width, tile.height, frame.min, frame.max, tile.rgb, error))) {
                    error = "cannot write " + sheet + ": " + error;
                    break;
                }
                tiles.push_back(std::move(tile));
            }
            ok = ok && writeSheetPng(tiles, sheet, error);
        }
        if (ok) {
            hostMessage("wrote " + sheet);
        } else {
            hostMessage(error);
            code = kExitExport;
        }
    }
    return code;
}

}  // namespace verdixcli
