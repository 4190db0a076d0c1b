// The verdix host's exports of grown plants: every species to .glb, .obj
// and a preview, the wind, hierarchy and bark data of their branches,
// levels of detail, growth animations, forests (scaled tree by tree) and
// scripts with all their trees, and files that cannot be written. What the files should hold comes from growing the
// same plants in this process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ExportReaders.h"
#include "export/ExportGeometry.h"
#include "export/ForestInstances.h"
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
    if (bark) return {"_bend", "_phase", "_pivot", "normal", "position", "tangent", "uv", "uv1", "uv2"};
    return {"_bend", "_phase", "_pivot", "normal", "position", "uv", "uv1", "uv2"};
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
                EXPECT_EQ(p["attributes"].size(), bark ? 9u : 8u);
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

// The billboard level in the other kinds of files with levels: with
// --lod-files, a file of its own after the mesh levels' (its cards, its
// atlas and their material alone, as the file of every level holds them);
// in an instanced forest, each variant's, drawn at every tree of its
// variant as its other levels are.
TEST(Export, ABillboardLevelGoesIntoLodFilesAndInstancedForests) {
#ifdef VERDIX_NO_PREVIEW
    GTEST_SKIP() << "this build has no preview, which draws the billboards";
#else
    const std::string dir = scratchDir();
    const ProcessResult whole = runVerdix({"--quiet", "-t", "6", "--lod", "3", "--impostor", "-o", "whole.glb"}, dir);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const ProcessResult split =
        runVerdix({"-t", "6", "--lod", "3", "--impostor", "--lod-files", "-o", "far.glb", "-o", "far.obj"}, dir);
    ASSERT_EQ(split.exitCode, 0) << split.err;
    EXPECT_NE(split.err.find("levels 1 to 3 in far_LOD1.glb ... far_LOD3.glb)"), std::string::npos) << split.err;
    EXPECT_NE(split.err.find("levels 1 and 2 in far_LOD1.obj and far_LOD2.obj)"), std::string::npos) << split.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/far_LOD3.obj"));
    const GltfFacts all = readGltf(dir + "/whole.glb"), board = readGltf(dir + "/far_LOD3.glb");
    ASSERT_EQ(all.problem, "");
    ASSERT_EQ(board.problem, "");
    const nlohmann::json& d = board.doc;
    EXPECT_EQ(board.nodeNames, (std::vector<std::string>{"tree_001_LOD3"}));
    ASSERT_EQ(d["meshes"].size(), 1u);
    EXPECT_EQ(d["meshes"][0]["name"], "tree_001_LOD3");
    EXPECT_EQ(all.doc["meshes"][3]["name"], "tree_001_LOD3");
    EXPECT_EQ(board.vertices, 12u);
    EXPECT_EQ(board.triangles, 6u);
    EXPECT_FALSE(d.contains("extensionsUsed"));
    EXPECT_FALSE(d.contains("scenes") && d["scenes"].size() > 1);
    ASSERT_EQ(d["materials"].size(), 1u);
    EXPECT_EQ(d["materials"][0]["name"], "tree_001_billboard");
    EXPECT_EQ(d["materials"][0]["alphaMode"], "MASK");
    // The same cards and atlas as the file of every level holds.
    ASSERT_EQ(board.images.size(), 1u);
    const nlohmann::json& cards = all.doc["meshes"][3]["primitives"][0];
    const size_t atlas = all.doc["textures"][all.doc["materials"][cards["material"].get<size_t>()]
                                                    ["pbrMetallicRoughness"]["baseColorTexture"]["index"]
                                                        .get<size_t>()]["source"];
    EXPECT_EQ(board.images[0], all.images.at(atlas));
    const nlohmann::json& position = all.doc["accessors"][cards["attributes"]["POSITION"].get<size_t>()];
    const nlohmann::json& own = d["accessors"][d["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<size_t>()];
    EXPECT_EQ(own["min"], position["min"]);
    EXPECT_EQ(own["max"], position["max"]);
    for (const char* file : {"far.glb", "far_LOD1.glb", "far_LOD2.glb", "far_LOD3.glb"})
        EXPECT_VALID_GLTF(dir + "/" + file);

    // An instanced forest, in one file and in a file a level.
    for (const bool files : {false, true}) {
        SCOPED_TRACE(files ? "--lod-files" : "one file");
        const std::string at = scratchDir();
        std::vector<std::string> args = {"--quiet",     "-t", "1",     "-g", "20",         "100", "100",
                                         "--instances", "3",  "--lod", "2",  "--impostor", "-o",  "f.glb"};
        if (files) args.push_back("--lod-files");
        const ProcessResult r = runVerdix(args, at);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const GltfFacts first = readGltf(at + "/f.glb", true);
        const GltfFacts last = files ? readGltf(at + "/f_LOD2.glb", true) : first;
        ASSERT_EQ(first.problem, "");
        ASSERT_EQ(last.problem, "");
        // Each variant's level 0 and billboard stand at the same trees.
        for (size_t v = 0; v < 3; ++v) {
            SCOPED_TRACE(v);
            const std::string name = verdixcli::plantName(v, 3);
            auto nodeNamed = [](const GltfFacts& g, const std::string& n) -> const nlohmann::json* {
                for (const nlohmann::json& node : g.doc["nodes"])
                    if (node.value("name", "") == n) return &node;
                return nullptr;
            };
            const nlohmann::json* near = nodeNamed(first, name + "_LOD0");
            const nlohmann::json* far = nodeNamed(last, name + "_LOD2");
            ASSERT_TRUE(near && far);
            const nlohmann::json& a = (*near)["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
            const nlohmann::json& b = (*far)["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
            for (const char* attribute : {"TRANSLATION", "ROTATION", "SCALE"}) {
                const std::vector<float> x = first.values(a[attribute].get<size_t>());
                const std::vector<float> y = last.values(b[attribute].get<size_t>());
                ASSERT_FALSE(x.empty());
                EXPECT_EQ(x, y) << attribute;
            }
            const nlohmann::json& mesh = last.doc["meshes"][(*far)["mesh"].get<size_t>()];
            EXPECT_EQ(last.doc["materials"][mesh["primitives"][0]["material"].get<size_t>()]["name"],
                      name + "_billboard");
        }
        EXPECT_VALID_GLTF(at + "/f.glb");
        if (files) EXPECT_VALID_GLTF(at + "/f_LOD2.glb");
    }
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
#ifndef VERDIX_NO_PREVIEW
        // Plants flat in a card's plane: a lone leaf seen edge on, and a
        // leaf that is a point.
        {"-f", "edge.lsys", "--impostor", "-o", "f.glb"},
        {"-f", "point.lsys", "--impostor", "-o", "f.glb"},
#endif
    };
    for (const std::vector<std::string>& c : cases) {
        SCOPED_TRACE(c[1] + " " + c[2]);
        const std::string dir = scratchDir();
        writeFile(dir + "/edge.lsys", "1\n30\n20\n{.f.}\n@\n");
        writeFile(dir + "/point.lsys", "1\n30\n20\n{.f(0).f(0).}\n@\n");
        std::vector<std::string> args = c;
        args.push_back("--quiet");
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_VALID_GLTF(dir + "/" + c[c.size() - 1]);
    }
}

// The wind, hierarchy and bark data of grown plants, read back from the
// .glb each piece against its mesh as grown here. The main bend weight is
// the height above the plant's base over the plant's height of every
// leaf's vertex and every tube's ring's centre, the plant's phase one for
// the file. The branch bends of orders 1, 2, 3
// add up to the path length from the vertex's order-1 branch's pivot (0 on
// the trunk): on a tube of a branch they rise from its start to its end,
// and every tube goes on from the sum of the tube it continues or leaves
// (so a branch starts at the bends of where it leaves its parent). V runs
// by the tube's length over the circumference of the trunk's base. A tube
// goes on from the order, phases and pivot of the tube it continues, or
// starts a branch of a higher order whose pivot is its start; one that
// continues no tube starts at V 0 (the trunk, or a branch after a move
// without drawing). A leaf (flag 1) takes the bends, phases, order and
// pivot of the tube that ends at its first point (or else the tube made
// before it), at that tube's end, and flutters from 0 at one of its points
// to 1 at the farthest, with a phase of its own.
TEST(Export, WindHierarchyAndBarkOfGrownPlantsFollowTheirBranches) {
    for (const char* species : {"2", "7", "13"}) {
        SCOPED_TRACE(species);
        const verdixhost::Scene& scene = growHere({{"-t", species}});
        const std::string dir = scratchDir();
        const ProcessResult r = runVerdix({"--quiet", "-t", species, "-o", "plant.glb"}, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const GltfFacts gltf = readGltf(dir + "/plant.glb", true);
        ASSERT_EQ(gltf.problem, "");
        const std::vector<std::vector<long>> meshOf = meshesOfPieces(gltf, scene);
        const float baseY = scene.points(scene.meshes()[0])[1];
        const float tall = gltf.bounds.max[1] - baseY;
        ASSERT_GT(tall, 0);
        const float plantPhase = gltf.primitives.at(0).vertices.at(0).plantPhase;
        // What each mesh carries in the file, at its start and its end.
        struct Carried {
            bool read = false;
            float sum[2] = {-1, 2}, v[2] = {0, 0};  // [at end]: the most bend at the start, the least at the end
            float order = -1, leaf = -1;
            float phases[4] = {-1, -1, -1, -1};
            float pivot[3] = {0, 0, 0};
            float flutter[2] = {2, -1};  // least, most
            bool uniform = true;         // one order, leaf flag, phases and pivot over its vertices
        };
        std::vector<Carried> carried(scene.meshes().size());
        for (size_t p = 0; p < gltf.primitives.size(); ++p)
            for (size_t k = 0; k < meshOf[p].size(); ++k) {
                ASSERT_GE(meshOf[p][k], 0) << "piece " << k << " of primitive " << p << " is no mesh grown";
                const size_t i = size_t(meshOf[p][k]);
                Carried& c = carried[i];
                ASSERT_FALSE(c.read) << "mesh " << i << " twice";
                c.read = true;
                const bool tube = scene.meshes()[i].pointCount == 22;
                for (uint32_t v : gltf.primitives[p].pieces[k]) {
                    const GltfVertex& x = gltf.primitives[p].vertices[v];
                    const int point = pointAt(scene, i, x.position);
                    const int end = tube && (point == 1 || point >= 12) ? 1 : 0;
                    const float y = tube ? scene.points(scene.meshes()[i])[3 * end + 1] : x.position[1];
                    const float height = std::min(1.0f, std::max(0.0f, (y - baseY) / tall));
                    ASSERT_NEAR(x.main, height, 2e-6) << "vertex " << v;
                    ASSERT_EQ(x.plantPhase, plantPhase);
                    const float sum = x.bend[0] + x.bend[1] + x.bend[2];
                    c.sum[end] = end ? std::min(c.sum[1], sum) : std::max(c.sum[0], sum);
                    c.flutter[0] = std::min(c.flutter[0], x.bend[3]);
                    c.flutter[1] = std::max(c.flutter[1], x.bend[3]);
                    if (tube) c.v[end] = x.uv[1];
                    if (c.order < 0) {
                        c.order = x.order, c.leaf = x.leaf;
                        std::copy(x.phases, x.phases + 4, c.phases);
                        std::copy(x.pivot, x.pivot + 3, c.pivot);
                    }
                    c.uniform = c.uniform && c.order == x.order && c.leaf == x.leaf &&
                                std::equal(x.phases, x.phases + 4, c.phases) &&
                                std::equal(x.pivot, x.pivot + 3, c.pivot);
                }
                if (!tube) c.sum[1] = c.sum[0];
            }
        const verdixcli::ExportScene es(scene);
        ASSERT_EQ(std::count_if(carried.begin(), carried.end(), [](const Carried& c) { return c.read; }),
                  long(es.exportedMeshes()));
        auto same = [](const float* a, const float* b) { return std::equal(a, a + 3, b); };
        double perUnit = 0;  // V per unit of length: over the circumference of the first tube's start
        size_t continued = 0, branched = 0, leaves = 0;
        long lastTube = -1;
        std::map<std::array<float, 3>, long> endingAt;  // the last tube ending at each point
        std::set<float> leafPhases;
        for (size_t i = 0; i < scene.meshes().size(); ++i) {
            const Carried& c = carried[i];
            if (!c.read) continue;
            SCOPED_TRACE("mesh " + std::to_string(i));
            EXPECT_TRUE(c.uniform);
            const float* xyz = scene.points(scene.meshes()[i]);
            if (scene.meshes()[i].pointCount != 22) {
                // A leaf, on the tube that ends at its first point, or else the tube before it.
                ++leaves;
                EXPECT_EQ(c.leaf, 1.0f);
                ASSERT_GE(lastTube, 0);
                const auto stem = endingAt.find({xyz[3], xyz[4], xyz[5]});
                const Carried& t = carried[size_t(stem == endingAt.end() ? lastTube : stem->second)];
                EXPECT_NEAR(c.sum[0], t.sum[1], 2e-5);
                EXPECT_TRUE(std::equal(c.phases, c.phases + 3, t.phases));
                EXPECT_EQ(c.order, t.order);
                EXPECT_TRUE(same(c.pivot, t.pivot));
                EXPECT_EQ(c.flutter[0], 0.0f);
                EXPECT_EQ(c.flutter[1], 1.0f);
                leafPhases.insert(c.phases[3]);
                continue;
            }
            EXPECT_EQ(c.leaf, 0.0f);
            EXPECT_EQ(c.flutter[1], 0.0f);
            EXPECT_EQ(c.phases[3], 0.0f);
            const double length =
                std::sqrt(std::pow(double(xyz[3]) - xyz[0], 2) + std::pow(double(xyz[4]) - xyz[1], 2) +
                          std::pow(double(xyz[5]) - xyz[2], 2));
            if (perUnit == 0) {
                const double radius =
                    std::sqrt(std::pow(double(xyz[6]) - xyz[0], 2) + std::pow(double(xyz[7]) - xyz[1], 2) +
                              std::pow(double(xyz[8]) - xyz[2], 2));
                perUnit = 1 / (2 * M_PI * radius);
            }
            if (c.order == 0) {
                EXPECT_EQ(c.sum[0], 0.0f);
                EXPECT_EQ(c.sum[1], 0.0f);
                EXPECT_TRUE(std::equal(c.phases, c.phases + 3, std::array<float, 3>{}.begin()));
            } else if (length > 0) {
                EXPECT_LT(c.sum[0], c.sum[1]) << "the branch bend falls along the tube";
            }
            EXPECT_NEAR(c.v[1] - c.v[0], length * perUnit, 1e-4 * std::max(1.0, double(c.v[1])));
            const auto parent = endingAt.find({xyz[0], xyz[1], xyz[2]});
            if (parent == endingAt.end()) {
                // The trunk's first tube, or a branch after a move without
                // drawing (order 1): from bend and V 0 at its start.
                EXPECT_EQ(c.sum[0], 0.0f);
                EXPECT_EQ(c.v[0], 0.0f);
                if (lastTube < 0) {
                    EXPECT_EQ(c.order, 0.0f);
                } else {
                    EXPECT_GT(c.order, 0.0f);
                }
                EXPECT_TRUE(same(c.pivot, xyz)) << "the pivot of a branch that leaves no tube is its start";
            } else {
                const Carried& from = carried[size_t(parent->second)];
                EXPECT_NEAR(c.sum[0], from.sum[1], 2e-5);
                EXPECT_NEAR(c.v[0], from.v[1], 1e-5 * std::max(1.0f, c.v[0]));
                if (c.order == from.order) {
                    ++continued;
                    EXPECT_TRUE(std::equal(c.phases, c.phases + 3, from.phases));
                    EXPECT_TRUE(same(c.pivot, from.pivot)) << "a branch with two pivots";
                } else {
                    ++branched;
                    EXPECT_GT(c.order, from.order);
                    EXPECT_TRUE(same(c.pivot, xyz)) << "a branch's pivot is where it leaves its parent";
                }
            }
            endingAt[{xyz[3], xyz[4], xyz[5]}] = long(i);
            lastTube = long(i);
        }
        if (leaves > 1) {
            EXPECT_GT(leafPhases.size(), 1u);
        }
        EXPECT_GT(continued, 0u);
        EXPECT_GT(branched, 0u);
        EXPECT_GT(leaves, 0u);
    }
}

// --lod 4 and 5 with --lod-every-tube (the levels of files of format
// version 3 and before) go on thinning at every level: each level has fewer
// triangles than the one before; every tube stays, with 10, 5 and then 3
// sides (24, 12 and 8 vertices), and of the leaves every second at level 1,
// every eighth at level 2, every 32nd at level 3, every 128th at level 4,
// with at most the six that reach furthest along an axis besides.
TEST(Export, EveryLevelOfDetailHasFewerTrianglesThanTheOneBefore) {
    struct Case {
        int line;
        const char* species;
        unsigned lods;
    };
    const Case cases[] = {{__LINE__, "7", 4}, {__LINE__, "7", 5}, {__LINE__, "3", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        const ProcessResult r = runVerdix(
            {"--quiet", "-t", c.species, "--lod", std::to_string(c.lods), "--lod-every-tube", "-o", "lod.glb"}, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const GltfFacts gltf = readGltf(dir + "/lod.glb", true);
        ASSERT_EQ(gltf.problem, "");
        ASSERT_EQ(gltf.meshNames.size(), c.lods);
        std::vector<uint64_t> triangles(c.lods, 0), tubes(c.lods, 0), leaves(c.lods, 0);
        const size_t tubeVertices[] = {24, 12, 8};
        for (const GltfPrimitive& p : gltf.primitives) {
            triangles[p.mesh] += p.indices.size() / 3;
            for (const std::vector<uint32_t>& piece : p.pieces) {
                if (p.vertices[piece[0]].leaf == 1) {
                    ++leaves[p.mesh];
                } else {
                    ++tubes[p.mesh];
                    EXPECT_EQ(piece.size(), tubeVertices[std::min<size_t>(p.mesh, 2)]) << "level " << p.mesh;
                }
            }
        }
        ASSERT_GT(leaves[0], 128u * (c.lods - 2)) << "too few leaves to thin at every level";
        for (unsigned level = 1; level < c.lods; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            EXPECT_LT(triangles[level], triangles[level - 1]);
            EXPECT_EQ(tubes[level], tubes[0]);
            const uint64_t stride = uint64_t(1) << (2 * level - 1);
            const uint64_t every = (leaves[0] + stride - 1) / stride;
            EXPECT_GE(leaves[level], every);
            EXPECT_LE(leaves[level], every + 6);
        }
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

// --no-tangents: the same file without bark's TANGENT, its binary part
// shorter by exactly 16 bytes a bark vertex (4 quantized), the normal map
// still on every bark material; three.js and Blender take the normal map
// as they do with tangents, and the validator's one complaint is that the
// tangent space is left to the viewer, once a bark primitive.
TEST(Export, NoTangentsLeavesOutBarksTangentsAndNothingElse) {
    for (const bool quantized : {false, true}) {
        SCOPED_TRACE(quantized ? "quantized" : "floats");
        const std::string dir = scratchDir();
        std::vector<std::string> args = {"--quiet", "-t", "6"};
        if (quantized) args.push_back("--quantize");
        std::vector<std::string> with = args, without = args;
        with.insert(with.end(), {"-o", "with.glb"});
        without.insert(without.end(), {"--no-tangents", "-o", "without.glb"});
        for (const auto& run : {with, without}) {
            const ProcessResult r = runVerdix(run, dir);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const GltfFacts a = readGltf(dir + "/with.glb"), b = readGltf(dir + "/without.glb");
        ASSERT_EQ(a.problem, "");
        ASSERT_EQ(b.problem, "");
        uint64_t barkVertices = 0, barkPrimitives = 0;
        for (const nlohmann::json& mesh : b.doc["meshes"])
            for (const nlohmann::json& p : mesh["primitives"]) {
                const nlohmann::json& material = b.doc["materials"][p["material"].get<size_t>()];
                EXPECT_FALSE(p["attributes"].contains("TANGENT"));
                if (!material.contains("normalTexture")) continue;
                ++barkPrimitives;
                barkVertices += b.doc["accessors"][p["attributes"]["POSITION"].get<size_t>()]["count"].get<uint64_t>();
            }
        ASSERT_GT(barkPrimitives, 0u);
        EXPECT_EQ(a.doc["materials"], b.doc["materials"]);
        EXPECT_EQ(a.doc["buffers"][0]["byteLength"].get<uint64_t>() - b.doc["buffers"][0]["byteLength"].get<uint64_t>(),
                  barkVertices * (quantized ? 4 : 16));
        EXPECT_EQ(a.vertices, b.vertices);
        EXPECT_EQ(a.bounds, b.bounds);
        const Validation v = validateGltf(dir + "/without.glb");
        if (v.available) {
            size_t warnings = 0;
            for (size_t at = 0;
                 (at = v.report.find("warning MESH_PRIMITIVE_GENERATED_TANGENT_SPACE", at)) != std::string::npos; ++at)
                ++warnings;
            EXPECT_EQ(warnings, barkPrimitives) << v.report;
            EXPECT_NE(v.report.find(": 0 errors, " + std::to_string(barkPrimitives) + " warnings"), std::string::npos)
                << v.report;
        }
    }
    const std::string dir = scratchDir();
    ASSERT_EQ(runVerdix({"--quiet", "-t", "2", "--no-tangents", "-o", "plant.glb"}, dir).exitCode, 0);
    const ThreeSummary three = loadWithThree(dir + "/plant.glb");
    if (three.available) {
        ASSERT_EQ(three.why, "");
        size_t normalMaps = 0;
        for (const nlohmann::json& m : three.summary["materials"]) normalMaps += m["maps"].contains("normalMap");
        EXPECT_EQ(normalMaps, 3u);
        for (const nlohmann::json& mesh : three.summary["meshes"])
            for (const nlohmann::json& name : mesh["attributes"]) EXPECT_NE(name, "tangent");
    }
    const BlenderMaterials blender = importWithBlender(dir + "/plant.glb");
    if (blender.available) {
        ASSERT_EQ(blender.why, "");
        size_t normalMaps = 0;
        for (const nlohmann::json& m : blender.materials)
            for (const nlohmann::json& image : m["images"])
                normalMaps += image["image"] == "bark-normal" && image["feeds"] == nlohmann::json({"Normal"});
        EXPECT_EQ(normalMaps, 3u);
    }
    EXPECT_EQ(runVerdix({"-t", "2", "--no-tangents", "--no-textures"}, dir).exitCode, 2);
}

// A growth's keyframes are at k / F for --fps F (24 without it): the times
// k / F of frames 0 .. N-1, bounded by 0 and (N - 1) / F, shared by every
// node's sampler (STEP); each frame's node is at scale 1 at one keyframe,
// later for each node than for the one before and the last frame for the
// last, and 0 at every other.
TEST(Export, GrowthKeyframesAreFramesOverTheFps) {
    struct Case {
        int line;
        std::vector<std::string> fps;
        unsigned frames;
        float rate;
    };
    const Case cases[] = {
        {__LINE__, {}, 4, 24},
        {__LINE__, {"--fps", "10"}, 5, 10},
        {__LINE__, {"--fps", "2.5"}, 3, 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        std::vector<std::string> args = {"--quiet", "-t",      "2", "--grow-frames", std::to_string(c.frames),
                                         "-o",      "grow.glb"};
        args.insert(args.end(), c.fps.begin(), c.fps.end());
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const GltfFacts gltf = readGltf(dir + "/grow.glb", true);
        ASSERT_EQ(gltf.problem, "");
        const nlohmann::json& doc = gltf.doc;
        ASSERT_EQ(doc["animations"].size(), 1u);
        const nlohmann::json& growth = doc["animations"][0];
        const size_t nodes = doc["nodes"].size();
        ASSERT_GT(nodes, 1u);
        ASSERT_LE(nodes, c.frames);
        ASSERT_EQ(growth["samplers"].size(), nodes);
        ASSERT_EQ(growth["channels"].size(), nodes);
        const size_t input = growth["samplers"][0]["input"].get<size_t>();
        const std::vector<float> times = gltf.values(input);
        ASSERT_EQ(times.size(), c.frames);
        for (unsigned k = 0; k < c.frames; ++k) EXPECT_FLOAT_EQ(times[k], float(k) / c.rate) << "frame " << k;
        EXPECT_EQ(doc["accessors"][input]["min"], nlohmann::json::array({0}));
        EXPECT_FLOAT_EQ(doc["accessors"][input]["max"][0].get<float>(), float(c.frames - 1) / c.rate);
        int before = -1;
        for (size_t n = 0; n < nodes; ++n) {
            SCOPED_TRACE("node " + std::to_string(n));
            const nlohmann::json& sampler = growth["samplers"][n];
            EXPECT_EQ(sampler["input"], input);
            EXPECT_EQ(sampler["interpolation"], "STEP");
            EXPECT_EQ(growth["channels"][n]["target"], nlohmann::json({{"node", n}, {"path", "scale"}}));
            const std::vector<float> scales = gltf.values(sampler["output"].get<size_t>());
            ASSERT_EQ(scales.size(), 3 * c.frames);
            int shown = -1;
            for (unsigned k = 0; k < c.frames; ++k) {
                const float s = scales[3 * k];
                EXPECT_TRUE(s == 0 || s == 1) << s;
                EXPECT_TRUE(scales[3 * k + 1] == s && scales[3 * k + 2] == s);
                if (s == 1) {
                    EXPECT_EQ(shown, -1) << "shown at two keyframes";
                    shown = int(k);
                }
            }
            EXPECT_GT(shown, before);
            before = shown;
        }
        EXPECT_EQ(before, int(c.frames) - 1) << "the last node is the last frame";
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

// --height on a forest scales each tree about its own base: each tree
// stands that tall, with its base (its trunk's pivot) where the narration
// placed it, and its bounds those of the tree as grown stretched about
// that base; --scale then multiplies every coordinate.
TEST(Export, HeightScalesEachTreeOfAForestAboutItsOwnBase) {
    struct Case {
        int line;
        float height, scale;
    };
    const Case cases[] = {{__LINE__, 5, 1}, {__LINE__, 3, 2}};
    const std::string dir = scratchDir();
    const std::vector<std::string> forest = {"-t", "2", "-g", "4", "40", "40"};
    // Each tree's bounds in a file, and its trunk's pivots.
    auto treesOf = [](const GltfFacts& gltf) {
        std::vector<Bounds> bounds(gltf.meshNames.size());
        std::vector<std::set<std::array<float, 3>>> bases(gltf.meshNames.size());
        for (const GltfPrimitive& p : gltf.primitives)
            for (const GltfVertex& v : p.vertices) {
                bounds[p.mesh].add(v.position);
                if (v.order == 0) bases[p.mesh].insert({v.pivot[0], v.pivot[1], v.pivot[2]});
            }
        return std::make_pair(bounds, bases);
    };
    std::vector<std::string> args = forest;
    args.insert(args.end(), {"-o", "grown.glb"});
    const ProcessResult grownRun = runVerdix(args, dir);  // not quiet: the narration places the trees
    ASSERT_EQ(grownRun.exitCode, 0) << grownRun.err;
    std::vector<std::array<float, 3>> places;
    {
        std::istringstream in(grownRun.out);
        for (std::string line; std::getline(in, line);) {
            int tree = -1;
            float x = 0, z = 0;
            if (std::sscanf(line.c_str(), "%dth %f %f", &tree, &x, &z) == 3 && tree == int(places.size()))
                places.push_back({x, 0, z});
        }
    }
    ASSERT_EQ(places.size(), 4u) << grownRun.out;
    const GltfFacts grownFile = readGltf(dir + "/grown.glb", true);
    ASSERT_EQ(grownFile.problem, "");
    const std::vector<Bounds> grown = treesOf(grownFile).first;
    ASSERT_EQ(grown.size(), 4u);
    std::set<float> heights;
    for (const Bounds& b : grown) heights.insert(b.max[1] - b.min[1]);
    ASSERT_GT(heights.size(), 1u) << "the trees of the forest grew alike: one factor for all would pass";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        args = forest;
        args.insert(args.end(), {"--quiet", "--height", std::to_string(c.height), "--scale", std::to_string(c.scale),
                                 "-o", "tall.glb"});
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const GltfFacts tall = readGltf(dir + "/tall.glb", true);
        ASSERT_EQ(tall.problem, "");
        const auto [bounds, bases] = treesOf(tall);
        ASSERT_EQ(bounds.size(), grown.size());
        for (size_t k = 0; k < grown.size(); ++k) {
            SCOPED_TRACE("tree " + std::to_string(k + 1));
            const float* base = places[k].data();
            EXPECT_NEAR(bounds[k].max[1] - bounds[k].min[1], c.height * c.scale, 1e-4f * c.height * c.scale);
            ASSERT_EQ(bases[k].size(), 1u) << "a trunk with more than one pivot";
            for (int a = 0; a < 3; ++a) {
                SCOPED_TRACE("axis " + std::to_string(a));
                EXPECT_NEAR((*bases[k].begin())[size_t(a)], base[a] * c.scale, 1e-4f * c.scale);
                const float stretch = c.height / (grown[k].max[1] - grown[k].min[1]);
                EXPECT_NEAR(bounds[k].min[a], (base[a] + (grown[k].min[a] - base[a]) * stretch) * c.scale,
                            1e-3f * c.scale);
                EXPECT_NEAR(bounds[k].max[a], (base[a] + (grown[k].max[a] - base[a]) * stretch) * c.scale,
                            1e-3f * c.scale);
            }
        }
    }
}

// --compress: the same plant in under 45% of the bytes of the plain file
// of its layout (--quantize, which compression implies; the smallest
// species in under 55%, a file of one node per mesh, mostly JSON, in under
// 70%), valid, and (a .glb) decoded by three.js into exactly the data of
// that file (names, attributes, every value's sum, the indices), for a
// plant, a growth animation, levels of detail and a forest of one node per
// mesh; an OBJ says it is not compressed.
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
        args.insert(args.end(), {"--quiet", "--quantize", "--out", plain});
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
    EXPECT_NE(r.err.find("p.obj holds no wind or hierarchy data (the bend weight, phase, "
                         "order and pivot of .glb and "
                         ".gltf), and is not compressed (--compress is for .glb and .gltf)"),
              std::string::npos)
        << r.err;
}

// The layouts of a glTF file's vertices: by default every attribute a float
// and no extension at all (92 bytes a vertex); --quantize the compact layout
// of KHR_mesh_quantization, which the file then requires (60 bytes), as
// --compress has it; --wind-colors adds COLOR_0 (108 and 68 bytes). Each is
// valid; the buffer holds the vertices at that size and the indices; every
// value of a quantized file is the plain one's within half a step of its
// integers; COLOR_0 holds the order-1 bend and phase and the flutter weight
// and phase of _BEND and _PHASE as they are.
TEST(Export, EachLayoutHoldsTheSameVerticesAtItsSize) {
    struct Case {
        int line;
        std::vector<std::string> args;
        uint64_t stride;
        std::vector<std::string> required;
        int normal,
            wind;  // component types: 5126 float, 5120 byte, 5123 unsigned short
        bool colours;
    };
    const Case cases[] = {
        {__LINE__, {}, 92, {}, 5126, 5126, false},
        {__LINE__, {"--quantize"}, 60, {"KHR_mesh_quantization"}, 5120, 5123, false},
        {__LINE__, {"--wind-colors"}, 108, {}, 5126, 5126, true},
        {__LINE__, {"--wind-colors", "--quantize"}, 68, {"KHR_mesh_quantization"}, 5120, 5123, true},
        {__LINE__, {"--compress"}, 60, {"KHR_mesh_quantization", "EXT_meshopt_compression"}, 5120, 5123, false},
        {__LINE__,
         {"--compress", "--wind-colors"},
         68,
         {"KHR_mesh_quantization", "EXT_meshopt_compression"},
         5120,
         5123,
         true},
    };
    const std::string dir = scratchDir();
    // Without textures: the buffer holds the vertices and the indices alone.
    ASSERT_EQ(runVerdix({"--quiet", "-t", "7", "--no-textures", "-o", "floats.glb"}, dir).exitCode, 0);
    std::string problem;
    const std::vector<GltfAttributeData> floats = readAttributeData(dir + "/floats.glb", problem);
    ASSERT_EQ(problem, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = {"--quiet", "-t", "7", "--no-textures", "-o", "plant.glb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string path = dir + "/plant.glb";
        EXPECT_VALID_GLTF(path);
        const std::string text = readFile(path);
        uint32_t jsonLength = 0;
        std::memcpy(&jsonLength, text.data() + 12, 4);
        const nlohmann::json doc = nlohmann::json::parse(text.substr(20, jsonLength));
        EXPECT_EQ(doc.value("extensionsRequired", std::vector<std::string>()), c.required);
        const bool compressed = std::find(c.args.begin(), c.args.end(), "--compress") != c.args.end();
        const nlohmann::json& vertices = doc["bufferViews"][0];
        EXPECT_EQ(compressed ? vertices["extensions"]["EXT_meshopt_compression"]["byteStride"] : vertices["byteStride"],
                  c.stride);
        const nlohmann::json& attributes = doc["meshes"][0]["primitives"][0]["attributes"];
        EXPECT_EQ(attributes.contains("COLOR_0"), c.colours);
        EXPECT_EQ(doc["accessors"][attributes["NORMAL"].get<size_t>()]["componentType"], c.normal);
        for (const char* wind : {"TEXCOORD_1", "TEXCOORD_2", "_BEND", "_PHASE"})
            EXPECT_EQ(doc["accessors"][attributes[wind].get<size_t>()]["componentType"], c.wind);
        for (const char* plain : {"POSITION", "TEXCOORD_0", "_PIVOT"})
            EXPECT_EQ(doc["accessors"][attributes[plain].get<size_t>()]["componentType"], 5126);
        if (compressed) continue;
        const std::vector<GltfAttributeData> file = readAttributeData(path, problem);
        ASSERT_EQ(problem, "");
        ASSERT_EQ(file.size(), floats.size());
        uint64_t vertexCount = 0, indexBytes = 0;
        for (size_t k = 0; k < file.size(); ++k) {
            SCOPED_TRACE(k);
            vertexCount += file[k].vertices;
            indexBytes += (6 * file[k].triangles + 3) / 4 * 4;
            ASSERT_EQ(file[k].vertices, floats[k].vertices);
            for (const auto& [name, values] : floats[k].values) {
                SCOPED_TRACE(name);
                const std::vector<double>& here = file[k].values.at(name);
                ASSERT_EQ(here.size(), values.size());
                // Half a step of a normalized byte or short, and the phase
                // kept below 1.
                const double step = c.normal == 5126 ? 0 : name == "NORMAL" ? 0.5 / 127 : 1.5 / 65535;
                double worst = 0;
                for (size_t i = 0; i < values.size(); ++i) worst = std::max(worst, std::fabs(here[i] - values[i]));
                EXPECT_LE(worst, step + 1e-7);
            }
            if (!c.colours) continue;
            // COLOR_0: the order-1 bend and phase, the flutter weight and phase.
            const std::vector<double>& colour = file[k].values.at("COLOR_0");
            const std::vector<double>& bend = file[k].values.at("_BEND");
            const std::vector<double>& phases = file[k].values.at("_PHASE");
            ASSERT_EQ(colour.size(), 4 * file[k].vertices);
            for (size_t v = 0; v < file[k].vertices; ++v) {
                const double expected[4] = {bend[4 * v], phases[4 * v], bend[4 * v + 3], phases[4 * v + 3]};
                for (int j = 0; j < 4; ++j) ASSERT_EQ(colour[4 * v + size_t(j)], expected[j]) << "vertex " << v;
            }
        }
        EXPECT_EQ(doc["buffers"][0]["byteLength"], vertexCount * c.stride + indexBytes);
    }
    // An OBJ file holds none of it, and says so.
    const ProcessResult obj = runVerdix({"-t", "2", "--wind-colors", "--out", "p.obj"}, dir);
    ASSERT_EQ(obj.exitCode, 0) << obj.err;
    EXPECT_NE(obj.err.find("p.obj holds no wind or hierarchy data (the bend "
                           "weight, phase, order and pivot of .glb and "
                           ".gltf, and their vertex colours)"),
              std::string::npos)
        << obj.err;
}

// --lod-files: the first level in the file named, each level after it in a
// file of its own beside it (tree_LOD1.glb, ...; an OBJ's with their .mtl,
// a .gltf's with their .bin), each holding that level of every plant alone
// (named <plant>_LOD<level>, no MSFT_lod, one scene), the triangles of that
// level in the single file; the run says where the levels went. It goes
// with --lod, and a level that cannot be written leaves every file of
// before as it was.
TEST(Export, LodFilesHoldOneLevelEach) {
    struct Case {
        int line;
        const char* out;
        std::vector<std::string> files;  // of the levels, their companions too
    };
    const Case cases[] = {
        {__LINE__, "tree.glb", {"tree.glb", "tree_LOD1.glb", "tree_LOD2.glb"}},
        {__LINE__,
         "tree.gltf",
         {"tree.bin", "tree.gltf", "tree_LOD1.bin", "tree_LOD1.gltf", "tree_LOD2.bin", "tree_LOD2.gltf"}},
        {__LINE__,
         "tree.obj",
         {"tree-bark-normal.png", "tree-bark.png", "tree-leaf.png", "tree.mtl", "tree.obj", "tree_LOD1-bark-normal.png",
          "tree_LOD1-bark.png", "tree_LOD1-leaf.png", "tree_LOD1.mtl", "tree_LOD1.obj", "tree_LOD2-bark-normal.png",
          "tree_LOD2-bark.png", "tree_LOD2-leaf.png", "tree_LOD2.mtl", "tree_LOD2.obj"}},
    };
    const std::vector<std::string> forest = {"--quiet", "-t", "7", "-g", "2", "30", "30", "--lod", "3"};
    const std::string single = scratchDir();
    std::vector<std::string> args = forest;
    args.insert(args.end(), {"-o", "one.glb", "-o", "one.obj"});
    ASSERT_EQ(runVerdix(args, single).exitCode, 0);
    const GltfFacts one = readGltf(single + "/one.glb");
    ASSERT_EQ(one.problem, "");
    ASSERT_EQ(one.meshNames.size(), 6u);  // two plants, three levels each
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        args = forest;
        args.insert(args.end(), {"--lod-files", "-o", c.out});
        ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> expected = c.files;
        expected.push_back("vertex.dat");
        EXPECT_EQ(filesIn(dir), expected);
        const std::string extension = std::string(c.out).substr(4);
        EXPECT_NE(r.err.find("wrote " + std::string(c.out) + " (2 plants, "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; levels 1 and 2 in tree_LOD1" + extension + " and tree_LOD2" + extension + ")"),
                  std::string::npos)
            << r.err;
        for (unsigned level = 0; level < 3; ++level) {
            SCOPED_TRACE(level);
            const std::string path = dir + (level ? "/tree_LOD" + std::to_string(level) : "/tree") + extension;
            const std::vector<std::string> names = {"tree_001_LOD" + std::to_string(level),
                                                    "tree_002_LOD" + std::to_string(level)};
            // The level's triangles in the single file: its mesh of each plant.
            uint64_t triangles = 0;
            for (size_t m = 0; m < one.meshNames.size(); ++m)
                if (one.meshNames[m] == names[0] || one.meshNames[m] == names[1])
                    for (const nlohmann::json& p : one.doc["meshes"][m]["primitives"])
                        triangles += one.doc["accessors"][p["indices"].get<size_t>()]["count"].get<uint64_t>() / 3;
            ASSERT_GT(triangles, 0u);
            if (extension == ".obj") {
                const ObjFacts obj = readObj(path);
                ASSERT_EQ(obj.problem, "");
                EXPECT_EQ(obj.objects, names);
                EXPECT_EQ(obj.triangles, triangles);
                continue;
            }
            const GltfFacts gltf = readGltf(path);
            ASSERT_EQ(gltf.problem, "");
            EXPECT_EQ(gltf.meshNames, names);
            EXPECT_EQ(gltf.nodeNames, names);
            EXPECT_EQ(gltf.triangles, triangles);
            EXPECT_FALSE(gltf.doc.contains("extensionsUsed"));
            EXPECT_EQ(gltf.doc["scenes"].size(), 1u);
            EXPECT_EQ(gltf.doc["asset"]["extras"]["verdix"]["options"], nlohmann::json({"--lod", "3", "--lod-files"}));
            EXPECT_VALID_GLTF(path);
        }
        // A level that cannot be written: every file stays as it was.
        for (const std::string& file : c.files) std::filesystem::remove(dir + "/" + file);
        for (const std::string& file : c.files) writeFile(dir + "/" + file, "before: " + file);
        const std::string last = "tree_LOD2" + extension;
        std::filesystem::remove(dir + "/" + last);
        std::filesystem::create_directory(dir + "/" + last);
        r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_NE(r.err.find("cannot write " + last + ": Is a directory"), std::string::npos) << r.err;
        for (const std::string& file : c.files) {
            if (file == last) continue;
            EXPECT_EQ(readFile(dir + "/" + file), "before: " + file) << file;
        }
        EXPECT_EQ(filesIn(dir), expected);
    }
    const ProcessResult alone = runVerdix({"--lod-files", "-t", "2"}, single);
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_NE(alone.err.find("--lod-files writes a file for each level of "
                             "detail: it goes with --lod N"),
              std::string::npos)
        << alone.err;
}

// The options of the files change nothing before them: the plug-in's
// narration, vertex.dat and the journal are those of the run without them,
// byte for byte.
TEST(Export, FileOptionsLeaveTheRunAsItWas) {
    const std::string dir = scratchDir();
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"-t", "11", "--journal", "journal.txt", "-o", "plant.glb", "-o", "plant.obj"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return std::vector<std::string>{r.out, readFile(dir + "/vertex.dat"), readFile(dir + "/journal.txt")};
    };
    const std::vector<std::string> plain = run({});
    ASSERT_FALSE(plain[0].empty());
    ASSERT_FALSE(plain[1].empty());
    ASSERT_FALSE(plain[2].empty());
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"--quantize"}, {"--wind-colors"}, {"--lod", "3", "--lod-files"}, {"--compress", "--wind-colors"}}) {
        SCOPED_TRACE(extra[0]);
        EXPECT_EQ(run(extra), plain);
    }
}

// The million-tube plant with --quantize stays within its size: 1,761,606,000
// bytes of vertices (60 bytes each of its 25,165,800, the 44 of the single
// pivot and phase of before and 16 of _BEND and _PHASE) and indices, and a
// document that records --quantize (and --no-textures: without textures,
// the buffer holds nothing else) and leaves out the byte offsets that are
// 0 (1,762,064,624 bytes in all; 1,359,318,276 in the layout of before).
TEST(Export, TheMillionTubePlantQuantizedKeepsItsSize) {
    const std::string dir = scratchDir();
    writeFile(dir + "/million-segments.lsys", readFile(sourceDir() + "/bench/million-segments.lsys"));
    const ProcessResult r =
        runVerdix({"--quiet", "-f", "million-segments.lsys", "--quantize", "--no-textures", "-o", "q.glb"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string path = dir + "/q.glb";
    const uint64_t size = std::filesystem::file_size(path);
    std::string head(20, '\0');
    {
        std::ifstream in(path, std::ios::binary);
        in.read(head.data(), 20);
    }
    uint32_t jsonLength = 0;
    std::memcpy(&jsonLength, head.data() + 12, 4);
    std::filesystem::remove(path);
    // The binary chunk exactly; the whole file no larger than it is now.
    EXPECT_EQ(size - jsonLength - 28, 1761606000u);
    EXPECT_LE(size, 1762064624u);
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
    // Ignored, SIGXFSZ lets the write fail with EFBIG instead of ending the
    // process.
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

// A .glb's JSON and its binary chunk.
struct GlbParts {
    nlohmann::json doc;
    std::string bin;
};
GlbParts readGlb(const std::string& path) {
    const std::string bytes = readFile(path);
    GlbParts parts;
    if (bytes.size() < 20) return parts;
    uint32_t jsonLength = 0, binLength = 0;
    std::memcpy(&jsonLength, bytes.data() + 12, 4);
    parts.doc = nlohmann::json::parse(bytes.substr(20, jsonLength));
    if (bytes.size() >= 28 + size_t(jsonLength)) {
        std::memcpy(&binLength, bytes.data() + 20 + jsonLength, 4);
        parts.bin = bytes.substr(28 + size_t(jsonLength), binLength);
    }
    return parts;
}

// The floats of an accessor of a view without stride.
std::vector<float> floatsOf(const GlbParts& glb, uint64_t accessor) {
    const nlohmann::json& a = glb.doc["accessors"][accessor];
    const nlohmann::json& view = glb.doc["bufferViews"][a["bufferView"].get<size_t>()];
    const size_t width = a["type"] == "VEC4" ? 4 : a["type"] == "VEC3" ? 3 : 1;
    const size_t at = view.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0));
    std::vector<float> out(width * a["count"].get<size_t>());
    std::memcpy(out.data(), glb.bin.data() + at, out.size() * sizeof(float));
    return out;
}

// The placement lines of a run's narration ("12th -3.141593 2.718282").
std::vector<std::string> placementLines(const std::string& narration) {
    std::vector<std::string> lines;
    std::istringstream in(narration);
    for (std::string line; std::getline(in, line);) {
        int tree = -1;
        float x = 0, z = 0;
        if (std::sscanf(line.c_str(), "%dth %f %f", &tree, &x, &z) == 3) lines.push_back(line);
    }
    return lines;
}

// --instances K: the trees of the plain forest of the same N and seed, the
// same drand48 draws and printed lines, vertex.dat holding the first K walks
// of the plain forest's, and each tree a copy of one of them standing where
// the plain forest's tree stands (its walk's start carried to the tree's
// place), turned only about the vertical and scaled by 0.9 to 1.1; the
// instancing extension used, not required; valid; three.js makes every
// tree; --regrow grows the same file again.
TEST(Export, AnInstancedForestStandsWhereThePlainForestStands) {
    struct Case {
        int line;
        int trees;
        const char* seed;
    };
    const Case cases[] = {{__LINE__, 1, "3"},   {__LINE__, 2, "3"},    {__LINE__, 8, "3"},   {__LINE__, 8, "11"},
                          {__LINE__, 500, "3"}, {__LINE__, 500, "11"}, {__LINE__, 5000, "3"}};
    constexpr size_t kVariants = 4;
    const std::string dir = scratchDir();
    writeFile(dir + "/fork.lsys", "0\n30\n20\nF[+F]F\n@\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<std::string> forest = {"-f", "fork.lsys", "-g",     std::to_string(c.trees),
                                                 "80", "60",        "--seed", c.seed};
        std::vector<std::string> args = forest;
        args.insert(args.end(), {"-o", "plain.glb"});
        const ProcessResult plain = runVerdix(args, dir);
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        const std::string plainVertices = readFile(dir + "/vertex.dat");
        args = forest;
        args.insert(args.end(), {"--instances", std::to_string(kVariants), "-o", "forest.glb"});
        const ProcessResult instanced = runVerdix(args, dir);
        ASSERT_EQ(instanced.exitCode, 0) << instanced.err;
        const std::string vertices = readFile(dir + "/vertex.dat");
        const std::vector<std::string> lines = placementLines(plain.out);
        EXPECT_EQ(placementLines(instanced.out), lines);
        ASSERT_EQ(lines.size(), c.trees > 1 ? size_t(c.trees) : 0u);
        const size_t walked = std::min<size_t>(size_t(c.trees), kVariants);
        EXPECT_EQ(plainVertices.compare(0, vertices.size(), vertices), 0) << "the first walks of the plain forest";
        EXPECT_EQ(vertices.size() == plainVertices.size(), size_t(c.trees) <= kVariants);

        const GlbParts glb = readGlb(dir + "/forest.glb");
        const nlohmann::json used = glb.doc.value("extensionsUsed", nlohmann::json::array());
        const bool listed = std::find(used.begin(), used.end(), "EXT_mesh_gpu_instancing") != used.end();
        EXPECT_EQ(listed, c.trees > 1);
        EXPECT_FALSE(glb.doc.contains("extensionsRequired"));
        EXPECT_VALID_GLTF(dir + "/forest.glb");
        if (c.trees == 1) continue;
        EXPECT_NE(instanced.err.find(" trees as instances of " + std::to_string(walked) + " plants"), std::string::npos)
            << instanced.err;
        // Where each copy's walk start goes, against the places printed.
        std::vector<std::array<double, 2>> printed, placed;
        for (const std::string& line : lines) {
            int tree = 0;
            double x = 0, z = 0;
            std::sscanf(line.c_str(), "%dth %lf %lf", &tree, &x, &z);
            printed.push_back({x, z});
        }
        ASSERT_EQ(glb.doc["nodes"].size(), walked);
        for (size_t v = 0; v < walked; ++v) {
            const nlohmann::json& ext = glb.doc["nodes"][v]["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
            const std::vector<float> t = floatsOf(glb, ext["TRANSLATION"]), r = floatsOf(glb, ext["ROTATION"]),
                                     k = floatsOf(glb, ext["SCALE"]);
            ASSERT_EQ(t.size() / 3, r.size() / 4);
            ASSERT_EQ(t.size(), k.size());
            const double ax = printed[v][0], az = printed[v][1];
            for (size_t i = 0; i < t.size() / 3; ++i) {
                const double qy = r[4 * i + 1], qw = r[4 * i + 3];
                EXPECT_EQ(r[4 * i], 0.0f);
                EXPECT_EQ(r[4 * i + 2], 0.0f);
                EXPECT_NEAR(qy * qy + qw * qw, 1.0, 1e-6);
                EXPECT_EQ(k[3 * i], k[3 * i + 1]);
                EXPECT_EQ(k[3 * i], k[3 * i + 2]);
                EXPECT_GE(k[3 * i], 0.9f);
                EXPECT_LE(k[3 * i], 1.1f);
                EXPECT_EQ(t[3 * i + 1], 0.0f);
                const double angle = 2 * std::atan2(qy, qw), cs = std::cos(angle), sn = std::sin(angle);
                placed.push_back(
                    {t[3 * i] + k[3 * i] * (cs * ax + sn * az), t[3 * i + 2] + k[3 * i] * (-sn * ax + cs * az)});
            }
        }
        ASSERT_EQ(placed.size(), printed.size());
        std::sort(placed.begin(), placed.end());
        std::sort(printed.begin(), printed.end());
        for (size_t i = 0; i < placed.size(); ++i) {
            EXPECT_NEAR(placed[i][0], printed[i][0], 1e-3);
            EXPECT_NEAR(placed[i][1], printed[i][1], 1e-3);
        }
        const ThreeSummary three = loadWithThree(dir + "/forest.glb");
        if (three.available) {
            ASSERT_EQ(three.why, "");
            uint64_t copies = 0;
            for (const nlohmann::json& mesh : three.summary["meshes"]) copies += mesh.value("instances", uint64_t(0));
            EXPECT_EQ(copies, uint64_t(c.trees));
        }
        if (c.trees == 500) {
            const ProcessResult again = runVerdix({"--quiet", "--regrow", "forest.glb", "-o", "again.glb"}, dir);
            ASSERT_EQ(again.exitCode, 0) << again.err;
            EXPECT_EQ(readFile(dir + "/again.glb"), readFile(dir + "/forest.glb"));
        }
    }
}

// Plants whose walks the geometry cannot tell apart: the fly (species 12),
// whose first tube stands off the ground at a height each walk varies, and
// a plant of leaves only. Their instanced forests have a plant a variant,
// each node's mesh one walk (as many vertices as the plant grown alone),
// and each node the variant's trees: the variant itself where it was
// walked first, then the trees the dressing gives it, in order, each turned
// and scaled as dressed and standing with the variant's place on its own.
TEST(Export, AnInstancedForestOfPlantsTheGeometryCannotPartHasAPlantAVariant) {
    struct Case {
        int line;
        std::vector<std::string> plant;  // the L-system
        int trees;
        uint32_t variants;
        const char* seed;  // nullptr: none (the dressing's seed is 0)
    };
    const Case cases[] = {
        {__LINE__, {"-t", "12"}, 40, 4, nullptr},
        {__LINE__, {"-f", "leaves.lsys"}, 12, 3, "11"},
    };
    const std::string dir = scratchDir();
    writeFile(dir + "/leaves.lsys", "3\n30\n20\nB\nB=[+gB{.-f+f+f}][-gB{.-f+f+f}]\n@\n");
    auto vertexCount = [](const GlbParts& glb, const nlohmann::json& mesh) {
        uint64_t count = 0;
        for (const nlohmann::json& p : mesh["primitives"])
            count += glb.doc["accessors"][p["attributes"]["POSITION"].get<size_t>()]["count"].get<uint64_t>();
        return count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> alone = c.plant;
        if (c.seed) alone.insert(alone.end(), {"--seed", c.seed});
        std::vector<std::string> args = alone;
        alone.insert(alone.end(), {"-o", "alone.glb"});
        const ProcessResult single = runVerdix(alone, dir);
        ASSERT_EQ(single.exitCode, 0) << single.err;
        const GlbParts one = readGlb(dir + "/alone.glb");
        ASSERT_EQ(one.doc["meshes"].size(), 1u);
        const uint64_t walkVertices = vertexCount(one, one.doc["meshes"][0]);
        ASSERT_GT(walkVertices, 0u);

        args.insert(args.end(), {"-g", std::to_string(c.trees), "3", "10", "--instances", std::to_string(c.variants),
                                 "-o", "forest.glb"});
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(
            r.err.find(std::to_string(c.trees) + " trees as instances of " + std::to_string(c.variants) + " plants"),
            std::string::npos)
            << r.err;
        EXPECT_VALID_GLTF(dir + "/forest.glb");
        std::vector<double> places;
        for (const std::string& line : placementLines(r.out)) {
            int tree = 0;
            double x = 0, z = 0;
            std::sscanf(line.c_str(), "%dth %lf %lf", &tree, &x, &z);
            places.insert(places.end(), {x, z});
        }
        ASSERT_EQ(places.size(), 2 * size_t(c.trees));
        const verdixcli::ForestInstances dressed =
            verdixcli::dressForest(places.data(), uint64_t(c.trees), c.variants, c.seed ? std::stoull(c.seed) : 0);

        const GlbParts glb = readGlb(dir + "/forest.glb");
        ASSERT_EQ(glb.doc["nodes"].size(), size_t(c.variants));
        uint64_t copies = 0;
        for (uint32_t v = 0; v < c.variants; ++v) {
            SCOPED_TRACE("variant " + std::to_string(v));
            const nlohmann::json& node = glb.doc["nodes"][v];
            char name[16];
            std::snprintf(name, sizeof name, "tree_%03u", v + 1);
            EXPECT_EQ(node["name"], name);
            EXPECT_EQ(vertexCount(glb, glb.doc["meshes"][node["mesh"].get<size_t>()]), walkVertices)
                << "one walk a variant";
            const nlohmann::json& ext = node["extensions"]["EXT_mesh_gpu_instancing"]["attributes"];
            const std::vector<float> t = floatsOf(glb, ext["TRANSLATION"]), q = floatsOf(glb, ext["ROTATION"]),
                                     k = floatsOf(glb, ext["SCALE"]);
            const uint64_t count = dressed.first[v + 1] - dressed.first[v];
            ASSERT_EQ(t.size(), 3 * count);
            ASSERT_EQ(q.size(), 4 * count);
            ASSERT_EQ(k.size(), 3 * count);
            copies += count;
            const double ax = places[2 * v], az = places[2 * v + 1];
            for (uint64_t j = 0; j < count; ++j) {
                const uint32_t tree = dressed.order[dressed.first[v] + j];
                SCOPED_TRACE("tree " + std::to_string(tree));
                if (j == 0) {
                    EXPECT_EQ(tree, v) << "the variant itself, where it was walked";
                    EXPECT_EQ(std::vector<float>(t.begin(), t.begin() + 3), std::vector<float>(3, 0.0f));
                    EXPECT_EQ(std::vector<float>(q.begin(), q.begin() + 4), (std::vector<float>{0, 0, 0, 1}));
                }
                const double yaw = dressed.yaw[tree], cs = std::cos(yaw), sn = std::sin(yaw);
                EXPECT_NEAR(q[4 * j + 1], std::sin(yaw / 2), 1e-6);
                EXPECT_NEAR(q[4 * j + 3], std::cos(yaw / 2), 1e-6);
                EXPECT_EQ(q[4 * j], 0.0f);
                EXPECT_EQ(q[4 * j + 2], 0.0f);
                for (int a = 0; a < 3; ++a) EXPECT_EQ(k[3 * j + size_t(a)], dressed.scale[tree]);
                // The variant's place goes to the tree's.
                const double s = dressed.scale[tree];
                EXPECT_NEAR(t[3 * j] + s * (cs * ax + sn * az), places[2 * tree], 1e-3);
                EXPECT_EQ(t[3 * j + 1], 0.0f);
                EXPECT_NEAR(t[3 * j + 2] + s * (-sn * ax + cs * az), places[2 * tree + 1], 1e-3);
            }
        }
        EXPECT_EQ(copies, uint64_t(c.trees));
    }
}

// The same plants in a plain forest: a plant a tree placed, each a node of
// its own (the geometry alone read each whole forest as one plant), and
// species 14, a tree of pieces with gaps, likewise; species 0, whose
// forest the geometry parts, as it was.
TEST(Export, APlainForestOfPlantsTheGeometryCannotPartHasAPlantATree) {
    struct Case {
        int line;
        std::vector<std::string> plant;
    };
    const Case cases[] = {
        {__LINE__, {"-t", "12"}},
        {__LINE__, {"-t", "14"}},
        {__LINE__, {"-f", "leaves.lsys"}},
        {__LINE__, {"-t", "0"}},
    };
    const std::string dir = scratchDir();
    writeFile(dir + "/leaves.lsys", "3\n30\n20\nB\nB=[+gB{.-f+f+f}][-gB{.-f+f+f}]\n@\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = c.plant;
        args.insert(args.end(), {"-g", "6", "3", "60", "-o", "forest.glb"});
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const size_t placed = placementLines(r.out).size();
        ASSERT_GT(placed, 1u);
        EXPECT_NE(r.err.find("(" + std::to_string(placed) + " plants,"), std::string::npos) << r.err;
        const GlbParts glb = readGlb(dir + "/forest.glb");
        std::vector<std::string> names;
        for (const nlohmann::json& node : glb.doc["scenes"][0]["nodes"])
            names.push_back(glb.doc["nodes"][node.get<size_t>()]["name"]);
        ASSERT_EQ(names.size(), placed);
        EXPECT_EQ(names.front(), "tree_001");
        EXPECT_EQ(names.back(), "tree_00" + std::to_string(placed));
        EXPECT_VALID_GLTF(dir + "/forest.glb");
    }
}

}  // namespace
