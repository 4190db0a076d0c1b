// The PNG contact sheet: its grid, the tiles copied into it, the labels set
// under them, the preview's frame on a box, and a family of grown plants
// drawn at one scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "ExportReaders.h"
#include "export/ExportGeometry.h"
#include "export/textures/Textures.h"
#include "input/GlbInput.h"
#include "preview/Preview.h"
#include "preview/PreviewCamera.h"
#include "sheet/Sheet.h"
#include "support/Process.h"

using namespace verdixcli;

namespace {

// Each pixel is the same three bytes and rows carry no padding, so rgb holds width * height * 3
// bytes: 300 for a 10 by 10 tile.
SheetTile solidTile(unsigned width, unsigned height, const unsigned char colour[3], const std::string& label) {
    SheetTile tile;
    tile.width = width;
    tile.height = height;
    tile.label = label;
    for (size_t i = 0; i < size_t(width) * height; ++i) tile.rgb.insert(tile.rgb.end(), colour, colour + 3);
    return tile;
}

struct Rect {
    unsigned x, y, width, height;
};

// Cells run row by row, with a gap before the first and between neighbours. With 3 columns, tile 4
// lands in column 1 of row 1. The height is tileHeight, not cellHeight, so the label strip stays
// out of the rectangle.
Rect tileRect(const SheetLayout& layout, size_t i) {
    const unsigned column = unsigned(i % layout.columns), row = unsigned(i / layout.columns);
    return {layout.gap + column * (layout.cellWidth + layout.gap), layout.gap + row * (layout.cellHeight + layout.gap),
            layout.cellWidth, layout.tileHeight};
}

Rect stripRect(const SheetLayout& layout, size_t i) {
    const Rect tile = tileRect(layout, i);
    return {tile.x, tile.y + layout.cellHeight - layout.labelHeight, layout.cellWidth, layout.labelHeight};
}

// Pixels of r darker than a mid grey: text, on the sheet's white strips.
size_t darkPixels(const Image& image, const Rect& r) {
    size_t dark = 0;
    for (unsigned y = r.y; y < r.y + r.height; ++y)
        for (unsigned x = r.x; x < r.x + r.width; ++x) {
            const unsigned char* p = &image.rgb[(size_t(y) * image.width + x) * 3];
            // The three channels must sum to less than 300, a mean under 100. r has to lie within
            // the image, since the index above is not checked.
            if (p[0] + p[1] + p[2] < 3 * 100) ++dark;
        }
    return dark;
}

// Grey levels strictly between the text's and the strip's: antialiasing.
size_t inBetweenPixels(const Image& image, const Rect& r) {
    size_t n = 0;
    for (unsigned y = r.y; y < r.y + r.height; ++y)
        for (unsigned x = r.x; x < r.x + r.width; ++x) {
            const unsigned char* p = &image.rgb[(size_t(y) * image.width + x) * 3];
            // Only the red byte is read, which is enough for grey text on white, where the
            // channels are equal. Levels 61 to 199 count.
            if (p[0] > 60 && p[0] < 200) ++n;
        }
    return n;
}

Image cut(const Image& image, const Rect& r) {
    Image out;
    out.width = r.width;
    out.height = r.height;
    for (unsigned y = r.y; y < r.y + r.height; ++y) {
        const unsigned char* row = &image.rgb[(size_t(y) * image.width + r.x) * 3];
        out.rgb.insert(out.rgb.end(), row, row + size_t(r.width) * 3);
    }
    return out;
}

}  // namespace

// The expected rows are the tiles divided by the columns, rounded up: 5 tiles need 3 columns and 2
// rows, while 2 tiles sit side by side in a single row.
TEST(SheetLayout, ColumnsAreTheCeilingOfTheSquareRoot) {
    const struct {
        size_t tiles;
        unsigned columns, rows;
    } cases[] = {{1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2}, {9, 3, 3}, {10, 4, 3}, {16, 4, 4}, {17, 5, 4}};
    const unsigned char grey[3] = {128, 128, 128};
    for (const auto& c : cases) {
        const std::vector<SheetTile> tiles(c.tiles, solidTile(40, 30, grey, "x"));
        const SheetLayout layout = sheetLayout(tiles);
        EXPECT_EQ(layout.columns, c.columns) << c.tiles << " tiles";
        EXPECT_EQ(layout.rows, c.rows) << c.tiles << " tiles";
        // Every cell, its tile and its label, lies within the sheet.
        const Rect last = stripRect(layout, size_t(c.columns) * c.rows - 1);
        // Index columns * rows - 1 is the bottom right cell even where no tile fills it: 5 tiles
        // make 3 * 2 cells, so cell 5 is checked though the last tile is 4. No other cell reaches
        // further right or down.
        EXPECT_LE(last.x + last.width, layout.width) << c.tiles << " tiles";
        EXPECT_LE(last.y + last.height, layout.height) << c.tiles << " tiles";
        EXPECT_GE(layout.cellWidth, 40u);
        EXPECT_EQ(layout.tileHeight, 30u);
    }
}

// Five tiles of different colours and sizes: each appears unchanged at its
// place, and each strip holds its label's text, antialiased.
TEST(SheetPng, TilesAndLabelsStandInTheirCells) {
    const std::string dir = scratchDir();
    const unsigned char colours[5][3] = {{200, 30, 30}, {30, 160, 40}, {40, 60, 200}, {220, 200, 40}, {20, 180, 190}};
    const std::string labels[5] = {
        "01  rec 7->8, angle 22.5->24.1, +1 rule",
        "02",
        "",
        "04  a label long enough that it cannot fit on two lines of a tile this narrow, so it ends in an ellipsis",
        "05  ångström ✓",
    };
    std::vector<SheetTile> tiles;
    for (int i = 0; i < 5; ++i)
        tiles.push_back(solidTile(i == 1 ? 150 : 180, i == 1 ? 100 : 120, colours[i], labels[i]));
    std::string error;
    ASSERT_TRUE(writeSheetPng(tiles, dir + "/sheet.png", error)) << error;
    Image image;
    ASSERT_TRUE(readPng(dir + "/sheet.png", image));
    // The layout is computed again from the same tiles, as writeSheetPng does not hand it back.
    // The size checks below tie it to the file before pixels are looked up by it.
    const SheetLayout layout = sheetLayout(tiles);
    ASSERT_EQ(image.width, layout.width);
    ASSERT_EQ(image.height, layout.height);
    EXPECT_EQ(layout.columns, 3u);
    EXPECT_GE(layout.fontPixels, 11u);

    for (size_t i = 0; i < tiles.size(); ++i) {
        const Rect cell = tileRect(layout, i);
        // A tile smaller than its area is expected in the middle: in an area of 180 by 120, the
        // 150 by 100 second tile starts 15 pixels in and 10 down. The subtraction is unsigned, so
        // the area must be at least as large as the tile.
        const unsigned x0 = cell.x + (cell.width - tiles[i].width) / 2,
                       y0 = cell.y + (cell.height - tiles[i].height) / 2;
        size_t wrong = 0;
        for (unsigned y = 0; y < tiles[i].height; ++y)
            for (unsigned x = 0; x < tiles[i].width; ++x)
                if (!std::equal(colours[i], colours[i] + 3, &image.rgb[(size_t(y0 + y) * image.width + x0 + x) * 3]))
                    ++wrong;
        EXPECT_EQ(wrong, 0u) << "tile " << i + 1;
    }
    size_t dark[5];
    for (size_t i = 0; i < 5; ++i) dark[i] = darkPixels(image, stripRect(layout, i));
    EXPECT_EQ(dark[2], 0u) << "an empty label draws nothing";
    EXPECT_GT(dark[1], 10u) << "\"02\"";
    EXPECT_GT(dark[0], 5 * dark[1]) << "a longer label, more ink";
    EXPECT_GT(dark[4], 10u) << "non-ASCII text";
    EXPECT_GT(inBetweenPixels(image, stripRect(layout, 0)), dark[0] / 4) << "antialiased edges";
    // The first label wraps: ink on the strip's lower half as well.
    for (size_t i : {size_t(0), size_t(3)}) {
        Rect lower = stripRect(layout, i);
        // Halve first, then shift by the halved height: a strip 40 high gives its rows 20 to 39,
        // still inside the strip.
        lower.height /= 2;
        lower.y += lower.height;
        EXPECT_GT(darkPixels(image, lower), 20u) << "label " << i + 1 << " has a second line";
    }
}

TEST(SheetPng, RefusesWhatItCannotDraw) {
    const std::string dir = scratchDir();
    const unsigned char grey[3] = {128, 128, 128};
    SheetTile shortTile = solidTile(10, 10, grey, "short");
    // One byte short of the 300 that 10 by 10 pixels need. This tile goes second in its case, so
    // the message must name picture 2, counted from 1.
    shortTile.rgb.resize(299);
    const struct {
        const char* name;
        std::vector<SheetTile> tiles;
        std::string path;
        const char* says;
    } cases[] = {
        {"no tiles", {}, dir + "/a.png", "at least one"},
        {"short pixels", {solidTile(10, 10, grey, "a"), shortTile}, dir + "/b.png", "picture 2 has 299 bytes"},
        {"no directory", {solidTile(10, 10, grey, "a")}, dir + "/missing/c.png", "cannot write"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(writeSheetPng(c.tiles, c.path, error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{}) << "nothing left behind";
}

// Every point of a box framed by frameBox is in view, and the box fills
// the picture but for the margin, whatever its shape and the aspect.
TEST(PreviewFrame, BoxIsInViewAndFillsIt) {
    // A cube, a tall thin box, a wide flat one, a single point and one away from the origin. The
    // point has no size, yet its frame must still have a width and a height, or the aspect check
    // fails.
    const struct {
        float min[3], max[3];
    } boxes[] = {{{-1, 0, -1}, {1, 2, 1}},
                 {{-0.1f, 0, -0.1f}, {0.1f, 10, 0.1f}},
                 {{-20, 0, -20}, {20, 0.5f, 20}},
                 {{3, 4, 5}, {3, 4, 5}},
                 {{100, -5, 7}, {130, 40, 9}}};
    for (const auto& b : boxes)
        for (double aspect : {1.0, 2.0, 0.5}) {
            const View view = frameBox(b.min, b.max, aspect);
            double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
            // Bits 0, 1 and 2 of corner pick max over min in x, y and z: corner 5 takes max x, min
            // y, max z. The view volume is convex, so eight corners inside mean the whole box is
            // inside.
            for (int corner = 0; corner < 8; ++corner) {
                const double p[3] = {corner & 1 ? b.max[0] : b.min[0], corner & 2 ? b.max[1] : b.min[1],
                                     corner & 4 ? b.max[2] : b.min[2]};
                double q[3];
                for (int i = 0; i < 3; ++i) {
                    q[i] = 0;
                    for (int k = 0; k < 3; ++k) q[i] += view.rotation[3 * i + k] * (p[k] - view.centre[k]);
                }
                // rotation is read row by row and applied relative to centre, so q is in camera
                // axes. The camera stands at distance along its z axis looking back, so a larger
                // q[2] is nearer.
                const double depth = view.distance - q[2];
                ASSERT_GT(depth, view.nearPlane * (1 - 1e-9));
                ASSERT_LT(depth, view.farPlane * (1 + 1e-9));
                // Similar triangles bring the corner onto the near plane, where left, right,
                // bottom and top are measured: x = 3 at depth 6 with the near plane at 2 becomes
                // 1.
                x0 = std::min(x0, q[0] / depth * view.nearPlane);
                x1 = std::max(x1, q[0] / depth * view.nearPlane);
                y0 = std::min(y0, q[1] / depth * view.nearPlane);
                y1 = std::max(y1, q[1] / depth * view.nearPlane);
            }
            const double w = view.right - view.left, h = view.top - view.bottom;
            EXPECT_NEAR(w / h, aspect, 1e-9);
            EXPECT_GE(x0, view.left - 1e-12 * w);
            EXPECT_LE(x1, view.right + 1e-12 * w);
            EXPECT_GE(y0, view.bottom - 1e-12 * h);
            EXPECT_LE(y1, view.top + 1e-12 * h);
            // Only the tighter direction has to reach the margin, as a tall box in a wide picture
            // leaves room at its sides. The margin is taken from both ends, hence 2 * kMargin
            // below: a margin of 0.05 would leave 0.9.
            const double filled = std::max((x1 - x0) / w, (y1 - y0) / h);
            // The point box spans nothing and so fills nothing. It is the one entry whose x bounds
            // are equal.
            if (b.min[0] != b.max[0]) {
                EXPECT_NEAR(filled, 1 - 2 * kMargin, 1e-6) << "aspect " << aspect;
            }
        }
}

// A family drawn on one box: every tile shows its plant in palette
// colours, and a plant drawn on a larger box than its own is smaller. Each
// plant is grown twice (growing starts the same each time): once for the
// box around them all, once to be drawn on it.
TEST(SheetPng, FamilyOfPlantsAtOneScale) {
    const std::vector<std::vector<std::string>> family[] = {
        {{"-t", "2"}}, {{"-t", "2", "-m", "2"}}, {{"-t", "12"}}, {{"-t", "2", "-m", "5"}}};
    float min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
    float firstOwn[2][3];
    for (const auto& commands : family) {
        float a[3], b[3];
        ASSERT_TRUE(ExportScene(growHere(commands)).bounds(a, b));
        if (&commands == &family[0]) std::copy(a, a + 3, firstOwn[0]), std::copy(b, b + 3, firstOwn[1]);
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], a[k]);
            max[k] = std::max(max[k], b[k]);
        }
    }
    const unsigned size = 160;
    std::vector<SheetTile> tiles;
    std::vector<std::map<std::string, verdixhost::Colour>> colours;
    for (size_t i = 0; i < std::size(family); ++i) {
        const verdixhost::Scene& scene = growHere(family[i]);
        colours.push_back(factsOf(scene).colours);
        SheetTile tile;
        tile.width = tile.height = size;
        tile.label = "0" + std::to_string(i + 1) + "  sibling";
        std::string error;
        // In the palette's colours alone, which the tiles are told by.
        ASSERT_TRUE(renderPreviewPixels(scene, size, size, min, max, tile.rgb, error, false, false)) << error;
        tiles.push_back(std::move(tile));
    }
    const std::string dir = scratchDir();
    std::string error;
    ASSERT_TRUE(writeSheetPng(tiles, dir + "/family.png", error)) << error;
    Image image;
    ASSERT_TRUE(readPng(dir + "/family.png", image));
    const SheetLayout layout = sheetLayout(tiles);
    ASSERT_EQ(image.width, layout.width);
    ASSERT_EQ(layout.columns, 2u);
    std::vector<size_t> plantPixels;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const PictureFacts facts = describePicture(cut(image, tileRect(layout, i)), colours[i]);
        EXPECT_GT(facts.explained, 50u) << "tile " << i + 1;
        EXPECT_LE(facts.unexplained, facts.explained / 4 + 20) << "tile " << i + 1;
        EXPECT_GT(darkPixels(image, stripRect(layout, i)), 20u) << "label " << i + 1;
        plantPixels.push_back(facts.explained + facts.unexplained);
    }
    // Species 12 is about twice as tall as species 2: on one box it covers
    // more of its tile.
    EXPECT_GT(plantPixels[2], 2 * plantPixels[0]);

    // The first plant framed on its own bounds fills more of the picture.
    Image alone;
    alone.width = alone.height = size;
    ASSERT_TRUE(
        renderPreviewPixels(growHere(family[0]), size, size, firstOwn[0], firstOwn[1], alone.rgb, error, false, false))
        << error;
    const PictureFacts facts = describePicture(alone, colours[0]);
    EXPECT_GT(facts.explained + facts.unexplained, 2 * plantPixels[0]);
}

namespace {

ProcessResult quiet(std::vector<std::string> args, const std::string& dir) {
    args.insert(args.begin(), "--quiet");
    return runVerdix(args, dir);
}

std::vector<std::string> familyOf(unsigned siblings, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-t", "2", "--family", std::to_string(siblings), "--seed", "5", "-o", "f.glb"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The layout of a sheet of n tiles as a family's sheets draw them.
SheetLayout familyLayout(size_t n) {
    std::vector<SheetTile> tiles(n);
    for (SheetTile& t : tiles) t.width = t.height = 320;
    return sheetLayout(tiles);
}

// The share of pixels of a and b (of one size) that differ by more than
// tolerance in a channel.
double differing(const Image& a, const Image& b, int tolerance) {
    size_t n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        for (size_t k = 0; k < 3; ++k)
            if (std::abs(int(a.rgb[i + k]) - int(b.rgb[i + k])) > tolerance) {
                ++n;
                break;
            }
    return double(n) / double(a.rgb.size() / 3);
}

}  // namespace

// A family's sheets are drawn from its siblings' files and the bounds its
// index records: the same pictures whether it grew in one process, in
// --jobs, or in shards merged afterwards (the merge grows nothing), from an
// index with bounds or one from before them; and the picture is the one its
// reference holds (within what another Mesa could draw differently).
TEST(SheetPng, AFamilysSheetsAreDrawnFromItsFilesAlikeHoweverItGrew) {
    const std::string dir = scratchDir();
    for (const char* sub : {"one", "jobs", "parts"}) std::filesystem::create_directories(dir + "/" + sub);
    const std::vector<std::string> sheets = {"--sheet", "f.png", "--sheet", "f.html"};
    ASSERT_EQ(quiet(familyOf(10, sheets), dir + "/one").exitCode, 0);
    std::vector<std::string> jobs = sheets;
    jobs.insert(jobs.end(), {"--jobs", "3"});
    ASSERT_EQ(quiet(familyOf(10, jobs), dir + "/jobs").exitCode, 0);
    for (const char* shard : {"1/3", "2/3", "3/3"})
        ASSERT_EQ(quiet(familyOf(10, {"--shard", shard}), dir + "/parts").exitCode, 0);
    writeFile(dir + "/vertex.dat", "from before\n");
    const ProcessResult merged =
        quiet({"--merge-index", "parts/f.json", "parts", "--sheet", "m.png", "--sheet", "m.html"}, dir);
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(readFile(dir + "/vertex.dat"), "from before\n") << "the merge grew nothing";
    for (const char* format : {".png", ".html"}) {
        SCOPED_TRACE(format);
        const std::string one = readFile(dir + "/one/f" + format);
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(readFile(dir + "/jobs/f" + format), one);
        EXPECT_EQ(readFile(dir + "/m" + format), one);
    }
    // An index without bounds: the frame from the files' headers.
    nlohmann::json old = nlohmann::json::parse(readFile(dir + "/parts/f.json"));
    for (nlohmann::json& s : old["siblings"]) s.erase("bounds");
    writeFile(dir + "/parts/old.json", old.dump());
    ASSERT_EQ(quiet({"--merge-index", "again.json", "parts/old.json", "--sheet", "old.png"}, dir).exitCode, 0);
    EXPECT_EQ(readFile(dir + "/old.png"), readFile(dir + "/one/f.png"));

    // The textured family's sheet, and the plain one of --no-textures files
    // (as sheets were drawn before they sampled textures).
    std::filesystem::create_directories(dir + "/plain");
    ASSERT_EQ(quiet(familyOf(10, {"--no-textures", "--sheet", "f.png"}), dir + "/plain").exitCode, 0);
    for (const auto& [file, name] : {std::pair<std::string, std::string>{"/one/f.png", "family-10.png"},
                                     {"/plain/f.png", "family-10-plain.png"}}) {
        SCOPED_TRACE(name);
        Image drawn, reference;
        ASSERT_TRUE(readPng(dir + file, drawn));
        ASSERT_TRUE(readPng(sourceDir() + "/tests/sheet/references/" + name, reference));
        ASSERT_EQ(drawn.width, reference.width);
        ASSERT_EQ(drawn.height, reference.height);
        EXPECT_LT(differing(drawn, reference, 24), 0.005);
        EXPECT_LT(differing(drawn, reference, 0), 0.05);
    }
}

// A tile drawn from a textured file samples verdix's bark and leaf at the
// file's texture coordinates, as the preview does: against the same parts
// in their colours alone, the same outline, the same hues, darker where
// the textures are; a file whose image is not one of verdix's textures is
// drawn in its colours alone, with a warning that names it.
TEST(SheetPng, TilesFromTexturedFilesSampleVerdixsTextures) {
    const std::string dir = scratchDir();
    ASSERT_EQ(quiet({"-t", "6", "-o", "six.glb"}, dir).exitCode, 0);
    GlbPlant plant;
    std::string why, bytes;
    ASSERT_TRUE(readVerdixGlbFile(dir + "/six.glb", plant, why, true, &bytes)) << why;
    ASSERT_EQ(plant.images.size(), 2u) << "bark and leaf, each once";
    size_t textured = 0;
    for (const GlbPrimitive& p : plant.primitives) {
        ASSERT_GE(p.image, 0);
        EXPECT_EQ(p.uvs.size(), p.positions.size() / 3 * 2);
        textured += p.uvs.size() / 2;
    }
    const GltfFacts facts = readGltf(dir + "/six.glb");
    ASSERT_EQ(facts.problem, "");
    EXPECT_EQ(textured, facts.texturedVertices);
    std::vector<DrawnPart> plain, sampled;
    for (const GlbPrimitive& p : plant.primitives) {
        DrawnPart part;
        part.positions = p.positions.data();
        part.normals = p.normals.data();
        part.vertices = p.positions.size() / 3;
        part.indices = p.indices.data();
        part.indexCount = p.indices.size();
        std::copy(p.colour, p.colour + 3, part.colour);
        part.twoSided = p.doubleSided;
        plain.push_back(part);
        part.uvs = p.uvs.data();
        part.texture = p.doubleSided ? TextureKind::kLeaf : TextureKind::kBark;
        sampled.push_back(part);
    }
    Image a, b;
    a.width = a.height = b.width = b.height = 320;
    std::string error;
    ASSERT_TRUE(renderPartsPixels(sampled, 320, 320, plant.min, plant.max, a.rgb, error)) << error;
    ASSERT_TRUE(renderPartsPixels(plain, 320, 320, plant.min, plant.max, b.rgb, error)) << error;
    const TexturedPicture shown = compareTextured(a, b);
    EXPECT_TRUE(shown.sameOutline);
    EXPECT_LE(shown.offHue, shown.plant / 100);
    EXPECT_GT(shown.darker, shown.plant / 3) << "the textures hardly show";

    // A family whose third sibling's bark image is not verdix's.
    ASSERT_EQ(quiet(familyOf(4, {"--sheet", "f.png"}), dir).exitCode, 0);
    std::string glb = readFile(dir + "/f-03.glb");
    const EmbeddedTexture& bark = embeddedTexture(TextureKind::kBark);
    const size_t at = glb.find(std::string(reinterpret_cast<const char*>(bark.png), bark.bytes));
    ASSERT_NE(at, std::string::npos);
    glb[at + bark.bytes / 2] ^= 0x55;
    writeFile(dir + "/f-03.glb", glb);
    const ProcessResult again = quiet({"--merge-index", "m.json", "f.json", "--sheet", "g.png"}, dir);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("warning: f-03.glb has a base colour image that is not one of verdix's textures; its "
                             "tile in g.png shows that material's colour alone"),
              std::string::npos)
        << again.err;
    Image before, after;
    ASSERT_TRUE(readPng(dir + "/f.png", before));
    ASSERT_TRUE(readPng(dir + "/g.png", after));
    const SheetLayout layout = familyLayout(4);
    for (size_t k = 0; k < 4; ++k) {
        const Image x = cut(before, tileRect(layout, k)), y = cut(after, tileRect(layout, k));
        if (k == 2)
            EXPECT_NE(x.rgb, y.rgb) << "its bark in its colour alone";
        else
            EXPECT_EQ(x.rgb, y.rgb) << "sibling " << k + 1;
    }
}

// --sheet-page P draws siblings 64P-63 to 64P, each tile as the whole
// family's sheet draws it (one frame, the family's); a page past the family
// is refused, before anything grows when the family is the run's.
TEST(SheetPng, APageOfALargeFamilyIsFramedOnTheWholeFamily) {
    const std::string dir = scratchDir();
    ASSERT_EQ(quiet(familyOf(70, {"--jobs", "8", "--sheet", "all.png"}), dir).exitCode, 0);
    const ProcessResult page = quiet(
        {"--merge-index", "m.json", "f.json", "--sheet", "p2.png", "--sheet", "p2.html", "--sheet-page", "2"}, dir);
    ASSERT_EQ(page.exitCode, 0) << page.err;
    Image all, second;
    ASSERT_TRUE(readPng(dir + "/all.png", all));
    ASSERT_TRUE(readPng(dir + "/p2.png", second));
    const SheetLayout whole = familyLayout(70), six = familyLayout(6);
    ASSERT_EQ(second.width, six.width);
    ASSERT_EQ(second.height, six.height);
    for (size_t k = 0; k < 6; ++k) {
        const Image a = cut(all, tileRect(whole, 64 + k)), b = cut(second, tileRect(six, k));
        EXPECT_EQ(a.rgb, b.rgb) << "sibling " << 65 + k;
    }
    const std::string html = readFile(dir + "/p2.html");
    size_t views = 0;
    for (size_t at = html.find("class=\"view\""); at != std::string::npos; at = html.find("class=\"view\"", at + 1))
        ++views;
    EXPECT_EQ(views, 6u);
    EXPECT_NE(html.find("<main data-frame=\""), std::string::npos);

    const ProcessResult past = quiet(familyOf(70, {"--sheet", "p.png", "--sheet-page", "3"}), dir);
    EXPECT_EQ(past.exitCode, 2) << past.err;
    EXPECT_NE(past.err.find("--sheet-page 3 is past the family's pages (1 to 2, 64 siblings a page)"),
              std::string::npos)
        << past.err;
    const ProcessResult none =
        quiet({"--merge-index", "m.json", "f.json", "--sheet", "p5.png", "--sheet-page", "5"}, dir);
    EXPECT_EQ(none.exitCode, 2) << none.err;
    EXPECT_NE(none.err.find("page 5 (siblings 257 to 320) holds none of the family's siblings (its pages are 1 to 2)"),
              std::string::npos)
        << none.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/p5.png"));
    // A sibling's file that verdix did not write is not drawn.
    writeFile(dir + "/f-65.glb", "glTF" + std::string(40, '\0'));
    const ProcessResult foreign =
        quiet({"--merge-index", "m.json", "f.json", "--sheet", "bad.png", "--sheet-page", "2"}, dir);
    EXPECT_EQ(foreign.exitCode, 4) << foreign.err;
    EXPECT_NE(foreign.err.find("cannot write bad.png: "), std::string::npos) << foreign.err;
    EXPECT_NE(foreign.err.find("f-65.glb is not a .glb verdix wrote"), std::string::npos) << foreign.err;
}
