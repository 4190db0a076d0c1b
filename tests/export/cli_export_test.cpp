// The verdix host's exports of grown plants: every species to .glb, .obj
// and a preview, forests and scripts with all their trees, and files that
// cannot be written. What the files should hold comes from growing the
// same plants in this process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "ExportReaders.h"
#include "export/PlantStructure.h"
#include "support/Process.h"

namespace {

// Compares a grown scene with the glb and obj written of it.
void expectFilesHoldTheScene(const SceneFacts& facts, const std::string& glb, const std::string& obj) {
    const GltfFacts gltf = readGltf(glb);
    ASSERT_EQ(gltf.problem, "") << glb;
    EXPECT_EQ(gltf.vertices, facts.sharedCapVertices());
    EXPECT_EQ(gltf.triangles, facts.triangles);
    EXPECT_EQ(gltf.bounds, facts.bounds);
    EXPECT_EQ(gltf.texturedVertices, gltf.vertices);
    // Every plant bends from its trunk's base (0) to its farthest tip (1).
    ASSERT_EQ(gltf.bendRange.size(), gltf.meshNames.size());
    for (const auto& [least, most] : gltf.bendRange) {
        EXPECT_LE(least, 0.05);
        EXPECT_GE(most, 0.95);
    }
    const ObjFacts o = readObj(obj);
    ASSERT_EQ(o.problem, "") << obj;
    EXPECT_EQ(o.points, facts.points);
    EXPECT_EQ(o.normals, facts.vertices);
    EXPECT_EQ(o.textures, facts.vertices);
    EXPECT_EQ(o.triangles, facts.triangles);
    EXPECT_EQ(o.bounds, facts.bounds);
}

// What three.js should find on a mesh: the texture, wind and hierarchy
// channels, and bark's tangents for its normal map.
nlohmann::json expectedAttributes(const nlohmann::json& mesh) {
    const std::string material = mesh.value("material", "");
    const bool bark = material.size() > 5 && material.compare(material.size() - 5, 5, "_bark") == 0;
    if (bark) return {"_pivot", "normal", "position", "tangent", "uv", "uv1", "uv2"};
    return {"_pivot", "normal", "position", "uv", "uv1", "uv2"};
}

class Species : public ::testing::TestWithParam<int> {};

TEST_P(Species, ExportsToGlbObjAndAPreviewThatHoldItsScene) {
    const std::string species = std::to_string(GetParam());
    const SceneFacts facts = factsOf(growHere({{"-t", species}}));
    ASSERT_GT(facts.meshes, 0u);
    EXPECT_EQ(facts.otherShapes, 0u) << "the plug-in made a mesh that is neither a tube nor a leaf";

    const std::string dir = scratchDir();
    std::vector<std::string> args = {"--quiet", "-t", species, "--out", "plant.glb", "--out", "plant.obj"};
#ifndef VERDIX_NO_PREVIEW
    args.insert(args.end(), {"--preview", "plant.png", "--size", "240x180"});
#endif
    const ProcessResult r = runVerdix(args, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectFilesHoldTheScene(facts, dir + "/plant.glb", dir + "/plant.obj");

#ifndef VERDIX_NO_PREVIEW
    // The textured preview against the plain one, whose pixels are each a
    // lit palette colour.
    const ProcessResult plainRun =
        runVerdix({"--quiet", "-t", species, "--no-textures", "--preview", "plain.png", "--size", "240x180"}, dir);
    ASSERT_EQ(plainRun.exitCode, 0) << plainRun.err;
    Image image, textured;
    ASSERT_TRUE(readPng(dir + "/plain.png", image));
    ASSERT_TRUE(readPng(dir + "/plant.png", textured));
    EXPECT_EQ(image.width, 240u);
    EXPECT_EQ(image.height, 180u);
    const TexturedPicture shown = compareTextured(textured, image);
    EXPECT_TRUE(shown.sameOutline);
    EXPECT_LE(shown.offHue, shown.plant / 100) << "pixels not of the plain picture's hue";
    EXPECT_GT(shown.darker, shown.plant / 3) << "the textures hardly show";
    PictureFacts picture = describePicture(image, facts.colours);
    EXPECT_GT(picture.explained, image.width * image.height / 500) << "hardly any plant in the picture";
    EXPECT_LE(picture.unexplained, picture.explained / 100) << "pixels in no colour of the plant";
    // The shader with the most triangles shows.
    auto most = std::max_element(facts.trianglesByShader.begin(), facts.trianglesByShader.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_GT(picture.pixelsOf[most->first], 0u) << most->first;
#endif
    EXPECT_VALID_GLTF(dir + "/plant.glb");
}

INSTANTIATE_TEST_SUITE_P(All, Species, ::testing::Range(0, 16));

// Levels of detail: the names Unity and Unreal read as a LOD group, linked
// by MSFT_lod; each level about half the triangles of the one before, in
// the plant's bounds, with every channel; and the units options.
TEST(Export, LevelsOfDetailAndUnits) {
    for (const char* species : {"2", "7", "11"}) {
        SCOPED_TRACE(species);
        const std::string dir = scratchDir();
        const ProcessResult r = runVerdix({"--quiet", "-t", species, "--lod", "3", "--out", "lod.glb"}, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const GltfFacts gltf = readGltf(dir + "/lod.glb");
        ASSERT_EQ(gltf.problem, "");
        ASSERT_EQ(gltf.meshNames, (std::vector<std::string>{"tree_001_LOD0", "tree_001_LOD1", "tree_001_LOD2"}));
        const nlohmann::json& doc = gltf.doc;
        EXPECT_EQ(doc["nodes"][0]["extensions"]["MSFT_lod"]["ids"], nlohmann::json({1, 2}));
        uint64_t triangles[3] = {0, 0, 0};
        float min[3][3], max[3][3];
        for (size_t level = 0; level < 3; ++level) {
            for (int a = 0; a < 3; ++a) min[level][a] = INFINITY, max[level][a] = -INFINITY;
            for (const nlohmann::json& p : doc["meshes"][level]["primitives"]) {
                triangles[level] += doc["accessors"][p["indices"].get<size_t>()]["count"].get<uint64_t>() / 3;
                const nlohmann::json& position = doc["accessors"][p["attributes"]["POSITION"].get<size_t>()];
                for (int a = 0; a < 3; ++a) {
                    min[level][a] = std::min(min[level][a], position["min"][a].get<float>());
                    max[level][a] = std::max(max[level][a], position["max"][a].get<float>());
                }
                // Bark has tangents for its normal map.
                const bool bark = doc["materials"][p["material"].get<size_t>()]["normalTexture"].is_object();
                EXPECT_EQ(p["attributes"].size(), bark ? 7u : 6u);
            }
        }
        EXPECT_LE(triangles[1], triangles[0] * 55 / 100);
        EXPECT_LE(triangles[2], triangles[0] * 30 / 100);
        float size = 0;
        for (int a = 0; a < 3; ++a) size = std::max(size, max[0][a] - min[0][a]);
        for (size_t level = 1; level < 3; ++level)
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(min[level][a], min[0][a], 0.02f * size);
                EXPECT_NEAR(max[level][a], max[0][a], 0.02f * size);
            }
        EXPECT_VALID_GLTF(dir + "/lod.glb");
    }

    // --height: the plant stands that tall; --scale multiplies that again.
    const std::string dir = scratchDir();
    const ProcessResult tall = runVerdix({"--quiet", "-t", "7", "--height=12", "--scale", "0.5", "-o", "t.glb"}, dir);
    ASSERT_EQ(tall.exitCode, 0) << tall.err;
    const GltfFacts t = readGltf(dir + "/t.glb");
    ASSERT_EQ(t.problem, "");
    EXPECT_NEAR(t.bounds.max[1] - t.bounds.min[1], 6.0f, 1e-3f);
    EXPECT_EQ(runVerdix({"--lod", "3", "--keep-nodes"}, dir).exitCode, 2);
    EXPECT_EQ(runVerdix({"--lod", "1"}, dir).exitCode, 2);
    EXPECT_EQ(runVerdix({"--height", "-1"}, dir).exitCode, 2);
}

// The triangles of each level of a glTF file's first plant, and the bounds
// of each level's positions.
struct Levels {
    std::vector<uint64_t> triangles;
    std::vector<Bounds> bounds;
};
Levels levelsOf(const nlohmann::json& doc) {
    Levels l;
    for (const nlohmann::json& mesh : doc["meshes"]) {
        uint64_t triangles = 0;
        Bounds b;
        for (const nlohmann::json& p : mesh["primitives"]) {
            triangles += doc["accessors"][p["indices"].get<size_t>()]["count"].get<uint64_t>() / 3;
            const nlohmann::json& position = doc["accessors"][p["attributes"]["POSITION"].get<size_t>()];
            float min[3], max[3];
            for (int a = 0; a < 3; ++a) min[a] = position["min"][a], max[a] = position["max"][a];
            b.add(min);
            b.add(max);
        }
        l.triangles.push_back(triangles);
        l.bounds.push_back(b);
    }
    return l;
}

// Levels that keep halving: for every species, each level of --lod 8 has
// at most half the triangles of the one before, down to the few meshes that
// hold the plant's bounds (which every level keeps, within 1% of the
// plant's size); species 6 pinned, and --lod-every-tube giving the levels
// files of format version 2 had (every tube kept, the halving stopping at
// level 2).
TEST(Export, EveryLevelHasAtMostHalfTheTrianglesOfTheOneBefore) {
    const std::string dir = scratchDir();
    for (int species = 0; species < 16; ++species) {
        SCOPED_TRACE(species);
        const ProcessResult r =
            runVerdix({"--quiet", "-t", std::to_string(species), "--lod", "8", "-o", "lod.glb"}, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const GltfFacts gltf = readGltf(dir + "/lod.glb");
        ASSERT_EQ(gltf.problem, "");
        const Levels levels = levelsOf(gltf.doc);
        ASSERT_EQ(levels.triangles.size(), 8u);
        if (species == 6) {
            EXPECT_EQ(levels.triangles, (std::vector<uint64_t>{84712, 25040, 12516, 6252, 3120, 1560, 780, 388}));
        }
        const Bounds& all = levels.bounds[0];
        float size = 0;
        for (int a = 0; a < 3; ++a) size = std::max(size, all.max[a] - all.min[a]);
        for (size_t level = 1; level < 8; ++level) {
            SCOPED_TRACE(level);
            // At the floor: as many as every level after, at most 12 meshes
            // (6 tubes and 6 leaves) of at most 40 triangles.
            const bool floor = levels.triangles[level] <= 480 &&
                               std::all_of(levels.triangles.begin() + long(level), levels.triangles.end(),
                                           [&](uint64_t t) { return t == levels.triangles[level]; });
            EXPECT_TRUE(2 * levels.triangles[level] <= levels.triangles[level - 1] || floor)
                << levels.triangles[level] << " after " << levels.triangles[level - 1];
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(levels.bounds[level].min[a], all.min[a], 0.01f * size);
                EXPECT_NEAR(levels.bounds[level].max[a], all.max[a], 0.01f * size);
            }
        }
    }
    const ProcessResult r = runVerdix({"--quiet", "-t", "6", "--lod", "8", "--lod-every-tube", "-o", "old.glb"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(levelsOf(readGltf(dir + "/old.glb").doc).triangles,
              (std::vector<uint64_t>{84712, 36224, 15212, 13036, 12488, 12352, 12316, 12308}));
    EXPECT_EQ(runVerdix({"--lod-every-tube"}, dir).exitCode, 2) << "without --lod";
}

// The billboard level: after the mesh levels (alone, level 1), named and
// linked as a level, its cards at most 24 triangles within 5% of the first
// level's bounds, on a material of its own (its atlas, MASK, both sides);
// each card's tile opaque where the plant stands behind the card (its
// first level's triangles, drawn here from the card's side) and clear
// elsewhere. Cases: a plant with levels, one alone, a forest (a billboard
// each).
TEST(Export, ABillboardLevelShowsThePlantFromItsCards) {
#ifdef VERDIX_NO_PREVIEW
    GTEST_SKIP() << "this build has no preview, which draws the billboards";
#else
    struct Case {
        int line;
        std::vector<std::string> args;
        size_t plants, levels;  // levels: with the billboard
    };
    const Case cases[] = {
        {__LINE__, {"-t", "6", "--lod", "3", "--impostor"}, 1, 4},
        {__LINE__, {"-t", "12", "--impostor"}, 1, 2},
        {__LINE__, {"-t", "1", "-g", "3", "60", "60", "--impostor", "--lod", "2"}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--quiet", "-o", "far.glb"});
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::vector<Corner>> corners;
        const GltfFacts gltf = readGltf(dir + "/far.glb", &corners);
        ASSERT_EQ(gltf.problem, "");
        const nlohmann::json& doc = gltf.doc;
        ASSERT_EQ(doc["meshes"].size(), c.plants * c.levels);
        for (size_t k = 0; k < c.plants; ++k) {
            SCOPED_TRACE(k);
            const size_t first = k * c.levels, last = first + c.levels - 1;
            const std::string name = verdixcli::plantName(k, c.plants);
            EXPECT_EQ(doc["meshes"][last]["name"], name + "_LOD" + std::to_string(c.levels - 1));
            std::vector<size_t> ids;
            for (size_t level = 1; level < c.levels; ++level) ids.push_back(first + level);
            EXPECT_EQ(doc["nodes"][first]["extensions"]["MSFT_lod"]["ids"], nlohmann::json(ids));
            EXPECT_EQ(doc["nodes"][first]["extras"]["MSFT_screencoverage"].size(), c.levels);
            const nlohmann::json& card = doc["meshes"][last]["primitives"];
            ASSERT_EQ(card.size(), 1u);
            ASSERT_EQ(corners[last].size(), 18u) << "three cards of two triangles";
            // Within 5% of the first level's bounds.
            const Levels levels = levelsOf(doc);
            const Bounds& plant = levels.bounds[first];
            const Bounds& board = levels.bounds[last];
            for (int a = 0; a < 3; ++a) {
                const float size = plant.max[a] - plant.min[a];
                EXPECT_NEAR(board.min[a], plant.min[a], 0.05f * size) << "axis " << a;
                EXPECT_NEAR(board.max[a], plant.max[a], 0.05f * size) << "axis " << a;
            }
            const nlohmann::json& material = doc["materials"][card[0]["material"].get<size_t>()];
            EXPECT_EQ(material["alphaMode"], "MASK");
            EXPECT_EQ(material["doubleSided"], true);
            const size_t image =
                doc["textures"][material["pbrMetallicRoughness"]["baseColorTexture"]["index"].get<size_t>()]["source"];
            Image atlas;
            ASSERT_TRUE(readPngBytes(gltf.images.at(image), atlas));
            // Each card: its corners (from bottom, from top, to bottom, to
            // top) give its frame and its tile; the first level's
            // triangles drawn from its side into the tile's pixels are the
            // plant's outline there.
            for (size_t j = 0; j < 3; ++j) {
                SCOPED_TRACE(j);
                std::vector<const Corner*> v;  // the card's four corners, in that order
                for (const Corner& corner : corners[last])
                    if (corner.uv[0] >= 0 && std::find_if(v.begin(), v.end(), [&](const Corner* o) {
                                                 return std::memcmp(o, &corner, sizeof corner) == 0;
                                             }) == v.end())
                        v.push_back(&corner);
                ASSERT_EQ(v.size(), 12u);
                std::sort(v.begin(), v.end(), [](const Corner* a, const Corner* b) {
                    return std::make_pair(a->uv[0], a->uv[1]) < std::make_pair(b->uv[0], b->uv[1]);
                });
                const Corner* const* q = &v[4 * j];  // from top, from bottom, to top, to bottom
                const unsigned x0 = unsigned(std::lround(q[0]->uv[0] * atlas.width));
                const unsigned x1 = unsigned(std::lround(q[2]->uv[0] * atlas.width));
                ASSERT_GT(x1, x0);
                double along[3], width = 0;
                for (int a = 0; a < 3; ++a) along[a] = q[2]->position[a] - q[0]->position[a];
                for (int a = 0; a < 3; ++a) width += along[a] * along[a];
                width = std::sqrt(width);
                const double bottom = q[1]->position[1], height = q[0]->position[1] - q[1]->position[1];
                const unsigned w = x1 - x0, h = atlas.height;
                std::vector<unsigned char> outline(size_t(w) * h, 0);
                for (size_t t = 0; t < corners[first].size(); t += 3) {
                    double px[3], py[3];
                    for (int c2 = 0; c2 < 3; ++c2) {
                        const float* p = corners[first][t + size_t(c2)].position;
                        double a = 0;
                        for (int a3 = 0; a3 < 3; ++a3) a += (p[a3] - q[0]->position[a3]) * along[a3] / width;
                        px[c2] = a / width * w;
                        py[c2] = (1 - (p[1] - bottom) / height) * h;
                    }
                    const double area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
                    if (area == 0) continue;
                    const long ylo = std::max(0L, long(std::floor(std::min({py[0], py[1], py[2]})))),
                               yhi = std::min(long(h) - 1, long(std::ceil(std::max({py[0], py[1], py[2]}))));
                    const long xlo = std::max(0L, long(std::floor(std::min({px[0], px[1], px[2]})))),
                               xhi = std::min(long(w) - 1, long(std::ceil(std::max({px[0], px[1], px[2]}))));
                    for (long y = ylo; y <= yhi; ++y)
                        for (long x = xlo; x <= xhi; ++x) {
                            const double cx = x + 0.5, cy = y + 0.5;
                            const double e0 = (px[1] - px[0]) * (cy - py[0]) - (py[1] - py[0]) * (cx - px[0]);
                            const double e1 = (px[2] - px[1]) * (cy - py[1]) - (py[2] - py[1]) * (cx - px[1]);
                            const double e2 = (px[0] - px[2]) * (cy - py[2]) - (py[0] - py[2]) * (cx - px[2]);
                            if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0))
                                outline[size_t(y) * w + size_t(x)] = 1;
                        }
                }
                size_t both = 0, plantOnly = 0, atlasOnly = 0;
                for (unsigned y = 0; y < h; ++y)
                    for (unsigned x = 0; x < w; ++x) {
                        const bool drawn = atlas.alpha[size_t(y) * atlas.width + x0 + x] > 127;
                        const bool there = outline[size_t(y) * w + x] != 0;
                        both += drawn && there;
                        plantOnly += there && !drawn;
                        atlasOnly += drawn && !there;
                    }
                EXPECT_GT(both, 200u) << "the plant shows";
                EXPECT_LT(double(plantOnly + atlasOnly), 0.01 * double(both)) << plantOnly << " and " << atlasOnly;
            }
        }
        // three.js cuts the cards out by the atlas's alpha.
        const ThreeSummary three = loadWithThree(dir + "/far.glb");
        if (three.available) {
            ASSERT_EQ(three.why, "");
            size_t boards = 0;
            for (const nlohmann::json& m : three.summary["materials"]) {
                if (m["name"].get<std::string>().find("_billboard") == std::string::npos) continue;
                ++boards;
                EXPECT_EQ(m["alphaTest"], 0.5);
                EXPECT_EQ(m["side"], 2);
                EXPECT_EQ(m["maps"]["map"]["image"], m["name"]);
            }
            EXPECT_EQ(boards, c.plants);
        }
        EXPECT_VALID_GLTF(dir + "/far.glb");
    }
    EXPECT_EQ(runVerdix({"--impostor", "--keep-nodes"}, scratchDir()).exitCode, 2);
#endif
}

// The Khronos validator passes files of every kind the textures and the
// billboards meet (no error, no warning): plain, a textured forest,
// compressed with textures and tangents, a billboard of a compressed file,
// one node per mesh.
TEST(Export, TheValidatorPassesEveryKindOfTexturedFile) {
    const std::vector<std::vector<std::string>> cases = {
        {"-t", "6", "--no-textures", "-o", "f.glb"},
        {"-t", "1", "-g", "5", "100", "100", "-o", "f.glb"},
        {"-t", "4", "--compress", "-o", "f.gltf"},
#ifndef VERDIX_NO_PREVIEW
        {"-t", "9", "--lod", "3", "--impostor", "--compress", "-o", "f.glb"},
#endif
        {"--keep-nodes", "-t", "12", "-g", "3", "40", "40", "-o", "f.gltf"},
    };
    for (const std::vector<std::string>& c : cases) {
        SCOPED_TRACE(c[1] + " " + c[2]);
        const std::string dir = scratchDir();
        std::vector<std::string> args = c;
        args.push_back("--quiet");
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_VALID_GLTF(dir + "/" + c[c.size() - 1]);
    }
}

// A growth animation: a keyframe a frame, each frame the plant grown at
// its recursion (the last one the plain run, to the byte of vertex.dat),
// never shrinking; three.js plays it from frame to frame.
TEST(Export, GrowthAnimation) {
    const std::string dir = scratchDir();
    ASSERT_EQ(runVerdix({"--quiet", "-t", "7", "-o", "plain.glb"}, dir).exitCode, 0);
    const std::string plain = readFile(dir + "/vertex.dat");
    std::vector<std::string> args = {"--quiet", "-t", "7", "--grow-frames", "24", "-o", "grow.glb"};
#ifndef VERDIX_NO_PREVIEW
    args.insert(args.end(), {"--preview", "grow.gif", "--size", "64x64"});
#endif
    const ProcessResult r = runVerdix(args, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir + "/vertex.dat"), plain) << "the last frame is the plain run";
#ifndef VERDIX_NO_PREVIEW
    // An animated GIF: its header, and an image (0x2C after a graphics
    // control block) a frame.
    const std::string gif = readFile(dir + "/grow.gif");
    ASSERT_EQ(gif.compare(0, 6, "GIF89a"), 0);
    size_t images = 0;
    for (size_t at = gif.find("\x21\xF9\x04"); at != std::string::npos; at = gif.find("\x21\xF9\x04", at + 1))
        images += at + 8 < gif.size() && gif[at + 8] == '\x2C';
    EXPECT_EQ(images, 24u);
#endif
    EXPECT_EQ(runVerdix({"--preview", "x.gif"}, dir).exitCode, 2) << "a GIF only of a growth";
    const GltfFacts gltf = readGltf(dir + "/grow.glb");
    ASSERT_EQ(gltf.problem, "");
    const nlohmann::json& doc = gltf.doc;
    ASSERT_EQ(doc["animations"].size(), 1u);
    const nlohmann::json& growth = doc["animations"][0];
    EXPECT_EQ(doc["accessors"][growth["samplers"][0]["input"].get<size_t>()]["count"], 24);
    // The frames that grew something, in order, each at least as large as
    // the one before; the last one shows when the file is not played.
    double volume = 0;
    for (const nlohmann::json& mesh : doc["meshes"]) {
        float min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (const nlohmann::json& p : mesh["primitives"]) {
            const nlohmann::json& position = doc["accessors"][p["attributes"]["POSITION"].get<size_t>()];
            for (int a = 0; a < 3; ++a) {
                min[a] = std::min(min[a], position["min"][a].get<float>());
                max[a] = std::max(max[a], position["max"][a].get<float>());
            }
        }
        const double v = double(max[0] - min[0]) * (max[1] - min[1]) * (max[2] - min[2]);
        EXPECT_GE(v, volume) << mesh["name"];
        volume = v;
    }
    EXPECT_EQ(doc["nodes"].back().count("scale"), 0u);
    EXPECT_EQ(doc["nodes"][0]["scale"], nlohmann::json({0, 0, 0}));
    EXPECT_VALID_GLTF(dir + "/grow.glb");
    const ThreeSummary three = loadWithThree(dir + "/grow.glb");
    if (three.available) {
        ASSERT_EQ(three.why, "");
        const nlohmann::json& played = three.summary["animations"][0];
        EXPECT_EQ(played["name"], "growth");
        EXPECT_EQ(played["atEnd"], nlohmann::json::array({doc["nodes"].back()["name"]}));
        EXPECT_EQ(played["halfway"].size(), 1u);
    }
}

// A textured plant as the clients a technical artist would pick read it:
// three.js (under node) puts bark's base colour and normal map on every
// bark material, the leaf's base colour on every leaf material (double-
// sided, clamped at its edges), each image at its size; Blender 3.4 puts
// them into its materials' nodes from the .glb (the base colour through
// the factor's multiply) and from the .obj with its PNG files.
TEST(Export, TexturedFilesOpenWithEveryMapInPlace) {
    const std::string dir = scratchDir();
    const ProcessResult r = runVerdix({"--quiet", "-t", "2", "-o", "plant.glb", "-o", "plant.obj"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json bark = {{"image", "bark"}, {"width", 512}, {"height", 512}, {"wrap", {"repeat", "repeat"}}};
    const nlohmann::json normal = {
        {"image", "bark-normal"}, {"width", 512}, {"height", 512}, {"wrap", {"repeat", "repeat"}}};
    const nlohmann::json leaf = {{"image", "leaf"}, {"width", 256}, {"height", 256}, {"wrap", {"clamp", "clamp"}}};
    auto isBark = [](const std::string& name) { return name.find("_bark") != std::string::npos; };
    const ThreeSummary three = loadWithThree(dir + "/plant.glb");
    if (three.available) {
        ASSERT_EQ(three.why, "");
        ASSERT_EQ(three.summary["materials"].size(), 5u);
        for (const nlohmann::json& m : three.summary["materials"]) {
            SCOPED_TRACE(m["name"].get<std::string>());
            if (isBark(m["name"])) {
                EXPECT_EQ(m["maps"], nlohmann::json({{"map", bark}, {"normalMap", normal}}));
                EXPECT_EQ(m["side"], 0);
            } else {
                EXPECT_EQ(m["maps"], nlohmann::json({{"map", leaf}}));
                EXPECT_EQ(m["side"], 2) << "double-sided";
            }
        }
    }
    for (const char* file : {"plant.glb", "plant.obj"}) {
        SCOPED_TRACE(file);
        const BlenderMaterials blender = importWithBlender(dir + "/" + file);
        if (!blender.available) GTEST_SKIP() << blender.why;
        ASSERT_EQ(blender.why, "");
        ASSERT_EQ(blender.materials.size(), 5u);
        const bool obj = std::string(file).find(".obj") != std::string::npos;
        const std::string colour = obj ? "Base Color" : "A";  // glTF's through the factor's multiply
        const std::string prefix = obj ? "plant-" : "";
        const std::string suffix = obj ? ".png" : "";
        for (const nlohmann::json& m : blender.materials) {
            SCOPED_TRACE(m["name"].get<std::string>());
            nlohmann::json images = nlohmann::json::array();
            if (isBark(m["name"])) {
                images.push_back({{"image", prefix + "bark" + suffix}, {"size", {512, 512}}, {"feeds", {colour}}});
                images.push_back(
                    {{"image", prefix + "bark-normal" + suffix}, {"size", {512, 512}}, {"feeds", {"Normal"}}});
            } else {
                images.push_back({{"image", prefix + "leaf" + suffix}, {"size", {256, 256}}, {"feeds", {colour}}});
            }
            // In the order of their names, as the script lists them.
            std::sort(images.begin(), images.end(),
                      [](const nlohmann::json& a, const nlohmann::json& b) { return a["image"] < b["image"]; });
            EXPECT_EQ(m["images"], images);
        }
    }
}

// Node names of a glb written with --keep-nodes, against the scene's.
void expectOneNodePerMesh(const SceneFacts& facts, const std::string& glb) {
    const GltfFacts gltf = readGltf(glb);
    ASSERT_EQ(gltf.problem, "");
    ASSERT_GT(gltf.nodeNames.size(), facts.meshes) << "the meshes' nodes, then the plants'";
    for (size_t i = 0; i < facts.numbers.size(); ++i)
        ASSERT_EQ(gltf.nodeNames[i], "polySurface" + std::to_string(facts.numbers[i]));
}

TEST(Export, AForestAndATwoRunScriptExportEveryTree) {
    struct Case {
        int line;
        std::vector<std::vector<std::string>> commands;  // Verdix flags, one list a run
        bool script;
        size_t plants;
    };
    const Case cases[] = {
        {__LINE__, {{"-g", "5", "100", "100"}}, false, 5},
        {__LINE__, {{"-t", "1"}, {"-t", "1"}}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const SceneFacts facts = factsOf(growHere(c.commands));
        size_t oneRun = factsOf(growHere({c.commands[0]})).meshes;
        if (c.script)
            EXPECT_EQ(facts.meshes, 2 * oneRun) << "the second run adds its tree to the first";
        else
            EXPECT_GT(facts.meshes, 4 * oneRun / 5) << "five trees, not one";  // trees differ a little

        const std::string dir = scratchDir();
        std::vector<std::string> args = {"--quiet", "--out", "all.glb", "--out", "all.obj", "--out", "nodes.glb"};
        if (c.script) {
            std::string text;
            for (const auto& run : c.commands) {
                text += "Verdix";
                for (const std::string& w : run) text += " " + w;
                text += "\n";
            }
            writeFile(dir + "/two.txt", text);
            args.insert(args.end(), {"--script", "two.txt"});
        } else {
            args.insert(args.end(), c.commands[0].begin(), c.commands[0].end());
        }
        ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        expectFilesHoldTheScene(facts, dir + "/all.glb", dir + "/all.obj");
        // nodes.glb was written without --keep-nodes: one node per plant.
        const GltfFacts merged = readGltf(dir + "/nodes.glb");
        ASSERT_EQ(merged.nodeNames.size(), c.plants);
        for (size_t k = 0; k < c.plants; ++k) EXPECT_EQ(merged.nodeNames[k], verdixcli::plantName(k, c.plants));
        // three.js, as a web page loads the file: the plants by name, and
        // the texture, wind and hierarchy channels on every mesh.
        const ThreeSummary three = loadWithThree(dir + "/all.glb");
        if (three.available) {
            ASSERT_EQ(three.why, "");
            for (size_t k = 0; k < c.plants; ++k)
                EXPECT_NE(std::find(three.summary["objects"].begin(), three.summary["objects"].end(),
                                    verdixcli::plantName(k, c.plants)),
                          three.summary["objects"].end());
            ASSERT_FALSE(three.summary["meshes"].empty());
            for (const nlohmann::json& mesh : three.summary["meshes"])
                EXPECT_EQ(mesh["attributes"], expectedAttributes(mesh)) << mesh["name"];
        }
        args.push_back("--keep-nodes");
        r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        expectOneNodePerMesh(facts, dir + "/nodes.glb");
        EXPECT_VALID_GLTF(dir + "/nodes.glb");
    }
}

// --compress: the same plant in under 45% of the bytes (the smallest
// species in under 55%, a file of one node per mesh, mostly
// JSON, in under 70%), valid, and (a .glb) decoded by three.js into exactly the data of the
// plain file (names, attributes, every value's sum, the indices), for a plant, a growth animation, levels of detail and
// a forest of one node per mesh; an OBJ says it is not compressed.
TEST(Export, CompressedFilesHoldTheSameDataInFarFewerBytes) {
    struct Case {
        int line;
        std::vector<std::string> args;
        const char* extension;
        double most;  // of the plain file's bytes
    };
    const Case cases[] = {
        {__LINE__, {"-t", "1"}, ".glb", 0.45},
        {__LINE__, {"-t", "7", "--grow-frames", "4"}, ".glb", 0.45},
        {__LINE__, {"-t", "4", "--lod", "3"}, ".gltf", 0.45},
        {__LINE__, {"-t", "2"}, ".glb", 0.55},  // the smallest: the JSON's share is largest
        // A node, a mesh and seven accessors a scene mesh: mostly JSON,
        // which stays as it is.
        {__LINE__, {"--keep-nodes", "-t", "12", "-g", "3", "40", "40"}, ".glb", 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        const std::string plain = dir + "/plain" + c.extension, small = dir + "/small" + c.extension;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--quiet", "--out", plain});
        ASSERT_EQ(runVerdix(args, dir).exitCode, 0);
        args.back() = small;
        args.push_back("--compress");
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_VALID_GLTF(small);
        // The geometry's bytes: the file's (and its .bin's) without its
        // images, which are PNG files compressed already.
        auto bytes = [](const std::string& file) {
            const std::string bin = file.substr(0, file.size() - 5) + ".bin";
            return std::filesystem::file_size(file) + (file.back() == 'f' ? std::filesystem::file_size(bin) : 0) -
                   readGltf(file).imageBytes;
        };
        EXPECT_LT(static_cast<double>(bytes(small)), c.most * static_cast<double>(bytes(plain)))
            << bytes(small) << " against " << bytes(plain);
        const std::string text = readFile(small);
        uint32_t jsonLength = 0;
        if (c.extension == std::string(".glb")) std::memcpy(&jsonLength, text.data() + 12, 4);
        const nlohmann::json doc =
            nlohmann::json::parse(c.extension == std::string(".glb") ? text.substr(20, jsonLength) : text);
        EXPECT_NE(
            std::find(doc["extensionsRequired"].begin(), doc["extensionsRequired"].end(), "EXT_meshopt_compression"),
            doc["extensionsRequired"].end());
        if (c.extension != std::string(".glb")) continue;
        const ThreeSummary fromPlain = loadWithThree(plain), fromSmall = loadWithThree(small);
        if (fromPlain.available) {
            ASSERT_EQ(fromPlain.why, "");
            ASSERT_EQ(fromSmall.why, "");
            EXPECT_EQ(fromSmall.summary, fromPlain.summary);
        }
    }
    const std::string dir = scratchDir();
    const ProcessResult r = runVerdix({"-t", "2", "--compress", "--out", "p.obj"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("p.obj holds no wind or hierarchy data (the bend weight, phase, order and pivot of .glb and "
                         ".gltf), and is not compressed (--compress is for .glb and .gltf)"),
              std::string::npos)
        << r.err;
}

// Caps: a glTF file shares them without options (as with --shared-caps)
// and --flat-caps gives each its own vertices, the same triangles within
// the same bounds in over five fourths of the vertices and of the bytes;
// both are valid and three.js reads every channel of the shared one. Cases:
// a plant, levels of detail, and a forest of one node per mesh. An OBJ
// file has flat caps unless --shared-caps; the two options together are
// refused. The estimate counts 24 vertices a tube, 44 with --flat-caps
// (and an OBJ file's 44 beside the 24).
TEST(Export, SharedCapsGiveTheSameTrianglesInFewerVertices) {
    const std::vector<std::vector<std::string>> cases = {
        {"-t", "7"}, {"-t", "4", "--lod", "3"}, {"--keep-nodes", "-t", "12", "-g", "3", "40", "40"}};
    for (const std::vector<std::string>& c : cases) {
        SCOPED_TRACE(c[1]);
        const std::string dir = scratchDir();
        auto run = [&](std::vector<std::string> extra) {
            std::vector<std::string> args = c;
            args.push_back("--quiet");
            args.insert(args.end(), extra.begin(), extra.end());
            const ProcessResult r = runVerdix(args, dir);
            EXPECT_EQ(r.exitCode, 0) << r.err;
        };
        run({"--out", "shared.glb", "--out", "flat.obj"});
        run({"--out", "flat.glb", "--flat-caps"});
        run({"--out", "asked.glb", "--out", "shared.obj", "--shared-caps"});
        const GltfFacts flat = readGltf(dir + "/flat.glb"), shared = readGltf(dir + "/shared.glb");
        ASSERT_EQ(shared.problem, "");
        EXPECT_EQ(shared.triangles, flat.triangles);
        EXPECT_EQ(shared.bounds, flat.bounds);
        EXPECT_LT(static_cast<double>(shared.vertices), 0.8 * static_cast<double>(flat.vertices));
        // Of the geometry: the images are the same in both.
        EXPECT_LT(static_cast<double>(std::filesystem::file_size(dir + "/shared.glb") - shared.imageBytes),
                  0.8 * static_cast<double>(std::filesystem::file_size(dir + "/flat.glb") - flat.imageBytes));
        EXPECT_EQ(readGltf(dir + "/asked.glb").vertices, shared.vertices);
        const ObjFacts flatObj = readObj(dir + "/flat.obj"), sharedObj = readObj(dir + "/shared.obj");
        EXPECT_EQ(flatObj.normals, flat.vertices);
        EXPECT_EQ(sharedObj.normals, shared.vertices);
        EXPECT_EQ(sharedObj.triangles, flatObj.triangles);
        EXPECT_EQ(shared.texturedVertices, shared.vertices);
        EXPECT_VALID_GLTF(dir + "/shared.glb");
        EXPECT_VALID_GLTF(dir + "/flat.glb");
        const ThreeSummary three = loadWithThree(dir + "/shared.glb");
        if (three.available) {
            ASSERT_EQ(three.why, "");
            for (const nlohmann::json& mesh : three.summary["meshes"])
                EXPECT_EQ(mesh["attributes"], expectedAttributes(mesh)) << mesh["name"];
        }
    }
    const ProcessResult both = runVerdix({"--shared-caps", "--flat-caps"}, scratchDir());
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("--shared-caps and --flat-caps"), std::string::npos) << both.err;
    // "at most 174 tubes, ..., 14,456 vertices": 20 fewer a tube.
    auto number = [](const std::string& text, const std::string& after, const std::string& before) -> uint64_t {
        const size_t end = text.find(before);
        if (end == std::string::npos) return 0;
        size_t start = text.rfind(after, end);
        start = start == std::string::npos ? 0 : start + after.size();
        std::string digits;
        for (size_t k = start; k < end; ++k)
            if (std::isdigit(static_cast<unsigned char>(text[k]))) digits += text[k];
        return digits.empty() ? 0 : std::stoull(digits);
    };
    const std::string dir = scratchDir();
    const ProcessResult plain = runVerdix({"--quiet", "-t", "7", "--estimate", "--flat-caps"}, dir);
    const ProcessResult shared = runVerdix({"--quiet", "-t", "7", "--estimate"}, dir);
    ASSERT_EQ(shared.exitCode, 0) << shared.err;
    const uint64_t tubes = number(plain.err, "at most ", " tubes");
    ASSERT_GT(tubes, 0u) << plain.err;
    EXPECT_EQ(number(plain.err, "points, ", " vertices") - number(shared.err, "points, ", " vertices"), 20 * tubes)
        << plain.err << shared.err;
    // An OBJ file's flat caps are counted beside them.
    EXPECT_EQ(number(shared.err, "(", " in an .obj)"), number(plain.err, "points, ", " vertices")) << shared.err;
}

TEST(Export, AFileThatCannotBeWrittenFailsByNameAndLeavesNothing) {
    struct Case {
        int line;
        std::vector<std::string> args;
        const char* named;   // in the message
        const char* reason;  // in the message
        bool beforeGrowing;  // refused before the plug-in is loaded
    };
    const char* const missing = "the folder missing does not exist (make it first: mkdir -p missing)";
    const Case cases[] = {
        {__LINE__, {"--out", "missing/plant.glb"}, "missing/plant.glb", missing, true},
        {__LINE__, {"--out", "missing/plant.gltf"}, "missing/plant.gltf", missing, true},
        {__LINE__, {"--out", "missing/plant.obj"}, "missing/plant.obj", missing, true},
        {__LINE__, {"--out", "taken.glb"}, "taken.glb", "Is a directory", false},
        {__LINE__, {"--out", "taken.obj"}, "taken.obj", "Is a directory", false},
        {__LINE__, {"--out", "plant.fbx"}, "plant.fbx", "unknown format", true},
        {__LINE__, {"--preview", "missing/plant.png"}, "missing/plant.png", missing, true},
        {__LINE__, {"--out", "good.glb", "--out", "missing/plant.glb"}, "missing/plant.glb", missing, true},
        {__LINE__, {"--out", "good.glb", "--out", "taken.glb"}, "taken.glb", "Is a directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        std::filesystem::create_directory(dir + "/taken.glb");
        std::filesystem::create_directory(dir + "/taken.obj");
        std::vector<std::string> args = {"--quiet", "-t", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(std::string("cannot write ") + c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // Refused before growing, nothing is written, vertex.dat not even
        // emptied; a file that fails as it is written keeps the others.
        std::vector<std::string> expected = {"taken.glb", "taken.obj"};
        if (!c.beforeGrowing) expected.push_back("vertex.dat");
        if (!c.beforeGrowing && c.args[1] == std::string("good.glb")) expected.insert(expected.begin(), "good.glb");
        EXPECT_EQ(filesIn(dir), expected);
    }
}

#ifndef VERDIX_NO_PREVIEW
// The preview is drawn while the files are written: each output is still
// made or refused on its own, and the messages come in the outputs' order,
// the files' first.
TEST(Export, APreviewBesideTheFilesReportsAfterThem) {
    struct Case {
        int line;
        std::vector<std::string> args;
        std::vector<std::string> messages;  // in this order
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {__LINE__,
         {"--out", "taken.glb", "--out", "good.glb", "--preview", "taken.png"},
         {"cannot write taken.glb", "wrote good.glb", "cannot write taken.png"},
         {"good.glb"}},
        {__LINE__,
         {"--out", "taken.obj", "--preview", "good.png"},
         {"cannot write taken.obj", "wrote good.png"},
         {"good.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        for (const char* taken : {"taken.glb", "taken.obj", "taken.png"})
            std::filesystem::create_directory(dir + "/" + taken);
        std::vector<std::string> args = {"--quiet", "-t", "6", "--size", "320x240"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        std::size_t at = 0;
        for (const std::string& m : c.messages) {
            const std::size_t found = r.err.find(m, at);
            ASSERT_NE(found, std::string::npos) << m << " after byte " << at << " of\n" << r.err;
            at = found + m.size();
        }
        std::vector<std::string> expected = c.files;
        expected.insert(expected.end(), {"taken.glb", "taken.obj", "taken.png", "vertex.dat"});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(dir), expected);
    }
}
#endif

// Runs verdix with its files limited to a size its exports exceed, so that
// writing them fails part way, as on a full disk.
ProcessResult runWithFileSizeLimit(const std::vector<std::string>& args, const std::string& dir, rlim_t limit) {
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = limit;
    // Ignored, SIGXFSZ lets the write fail with EFBIG instead of ending the process.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    ProcessResult r = runVerdix(args, dir);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return r;
}

TEST(Export, AnExportThatFailsPartWayKeepsTheFilesThatWereThere) {
    struct Case {
        int line;
        std::vector<std::string> args;
        std::vector<std::string> files;  // written before, and still so after
    };
    const Case cases[] = {
        {__LINE__, {"--out", "plant.glb"}, {"plant.glb"}},
        {__LINE__, {"--out", "plant.gltf"}, {"plant.bin", "plant.gltf"}},
        {__LINE__, {"--out", "plant.obj"}, {"plant.mtl", "plant.obj"}},
#ifndef VERDIX_NO_PREVIEW
        {__LINE__, {"--preview", "plant.png"}, {"plant.png"}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        for (const std::string& f : c.files) writeFile(dir + "/" + f, "a good file: " + f);
        std::vector<std::string> args = {"--quiet", "-t", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Species 1 writes some megabytes of glTF or OBJ and a picture of
        // over 100 KB at the default size; vertex.dat fails quietly.
        const ProcessResult r = runWithFileSizeLimit(args, dir, 64 * 1024);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_NE(r.err.find("cannot write plant."), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        for (const std::string& f : c.files) EXPECT_EQ(readFile(dir + "/" + f), "a good file: " + f) << f;
        std::vector<std::string> expected = c.files;
        expected.push_back("vertex.dat");
        EXPECT_EQ(filesIn(dir), expected);
    }
}

}  // namespace
