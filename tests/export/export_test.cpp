// The exports of scenes built here: every format and grouping read back
// to the scene, materials, the wind, hierarchy and bark data of a plant of
// known branches, meshes left out for NaN or infinite points, empty
// scenes, and the preview's picture.
#include "export/Export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "ExportReaders.h"
#include "export/ExportGeometry.h"
#include "export/ExportParallel.h"
#include "export/PlantStructure.h"
#include "export/VertexChannels.h"
#include "export/textures/Textures.h"
#include "preview/Preview.h"
#include "support/Process.h"

namespace {

using verdixhost::Scene;

// A tube as the plug-in makes it: point 0 the start centre, 1 the end
// centre, 2..11 the start ring, 12..21 the end ring; ten triangles capping
// each end and ten quads around.
long addTube(Scene& scene, const float from[3], const float to[3], float radius) {
    std::vector<float> xyz(66);
    for (int k = 0; k < 3; ++k) {
        xyz[size_t(k)] = from[k];
        xyz[size_t(3 + k)] = to[k];
    }
    for (int k = 0; k < 10; ++k) {
        const float a = float(k) * 0.6283185f, c = radius * std::cos(a), s = radius * std::sin(a);
        const float* ends[2] = {from, to};
        for (int e = 0; e < 2; ++e) {
            float* p = &xyz[size_t(3 * (2 + 10 * e + k))];
            p[0] = ends[e][0] + c;
            p[1] = ends[e][1];
            p[2] = ends[e][2] - s;
        }
    }
    std::vector<int> counts, connects;
    for (int k = 0; k < 10; ++k) {
        counts.push_back(3);
        connects.insert(connects.end(), {1, 12 + k, 12 + (k + 1) % 10});
    }
    for (int k = 0; k < 10; ++k) {
        counts.push_back(3);
        connects.insert(connects.end(), {0, 2 + (k + 1) % 10, 2 + k});
    }
    for (int k = 0; k < 10; ++k) {
        counts.push_back(4);
        connects.insert(connects.end(), {2 + k, 2 + (k + 1) % 10, 12 + (k + 1) % 10, 12 + k});
    }
    return scene.addMesh(xyz.data(), 22, counts.data(), 30, connects.data(), unsigned(connects.size()));
}

// A leaf: a fan from the centre of the outline's points.
long addLeaf(Scene& scene, const std::vector<float>& outline) {
    const unsigned n = unsigned(outline.size() / 3);
    std::vector<float> xyz(3, 0.0f);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned k = 0; k < 3; ++k) xyz[k] += outline[3 * i + k] / float(n);
    xyz.insert(xyz.end(), outline.begin(), outline.end());
    std::vector<int> counts(n, 3), connects;
    for (unsigned i = 0; i < n; ++i) connects.insert(connects.end(), {0, int(i + 1), int(i + 2 > n ? 1 : i + 2)});
    return scene.addMesh(xyz.data(), n + 1, counts.data(), n, connects.data(), unsigned(connects.size()));
}

void addShader(Scene& scene, const std::string& name, const std::string& rgb) {
    ASSERT_TRUE(scene.execute("shadingNode -asShader phong -n " + name + ";"));
    ASSERT_TRUE(scene.execute("sets -renderable true -noSurfaceShader true -empty -name " + name + "SG;"));
    ASSERT_TRUE(scene.execute("connectAttr -f " + name + ".outColor " + name + "SG.surfaceShader;"));
    ASSERT_TRUE(scene.execute("setAttr \"" + name + ".color\" -type double3 " + rgb + " ;"));
}

void shade(Scene& scene, long mesh, const std::string& group) {
    ASSERT_GE(mesh, 0);
    ASSERT_TRUE(scene.execute("sets -e -fe " + group + " " + Scene::shapeName(scene.meshes()[size_t(mesh)])));
}

// Tubes and leaves with palette shaders, a leaf of no area, meshes without
// a shader or with a shading group that has none, a shader with colours
// outside 0..1, and two meshes with a NaN or an infinite point.
void buildGarden(Scene& scene) {
    scene.clear();
    addShader(scene, "RedShade", "1 0 0");
    addShader(scene, "GreenShade", "0 1 0");
    addShader(scene, "CyanShade", "1 0 1");
    addShader(scene, "OddShade", "2 -1 0.5");
    ASSERT_TRUE(scene.execute("sets -renderable true -noSurfaceShader true -empty -name EmptySG;"));
    const float o[3] = {0, 0, 0}, up[3] = {0, 2, 0}, top[3] = {0.5f, 3, 0}, side[3] = {3, 1, 1};
    shade(scene, addTube(scene, o, up, 0.2f), "RedShadeSG");
    shade(scene, addTube(scene, up, top, 0.1f), "RedShadeSG");
    shade(scene, addTube(scene, up, side, 0.05f), "CyanShadeSG");
    shade(scene, addLeaf(scene, {0.5f, 3, 0, 0.7f, 3.2f, 0.1f, 0.9f, 3.1f, -0.1f, 0.7f, 2.9f, 0}), "GreenShadeSG");
    shade(scene, addLeaf(scene, {3, 1, 1, 3, 1, 1, 3, 1, 1}), "GreenShadeSG");  // no area
    addTube(scene, side, top, 0.05f);                                           // no shader at all
    shade(scene, addTube(scene, top, up, 0.02f), "EmptySG");                    // a group without shader
    shade(scene, addLeaf(scene, {-1, 1, 0, -1.2f, 1.2f, 0, -1.1f, 1.3f, 0.2f}), "OddShadeSG");
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    shade(scene, addLeaf(scene, {1, 1, 1, 2, 2, nan, 1, 2, 1}), "GreenShadeSG");
    const float far[3] = {inf, 0, 0};
    shade(scene, addTube(scene, o, far, 0.1f), "RedShadeSG");
}

float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

TEST(ExportScene, EveryFormatAndGroupingReadsBackToTheScene) {
    Scene scene;
    buildGarden(scene);
    const SceneFacts facts = factsOf(scene);
    ASSERT_EQ(facts.nonFinite, 2u);
    ASSERT_EQ(facts.otherShapes, 0u);
    struct Case {
        int line;
        const char* file;
        bool keepNodes;
        bool textures;
        bool quantize = false;
    };
    const Case cases[] = {
        {__LINE__, "garden.glb", false, true},          {__LINE__, "garden.glb", true, true},
        {__LINE__, "garden.gltf", false, true},         {__LINE__, "garden.gltf", true, true},
        {__LINE__, "garden.obj", false, true},          {__LINE__, "garden.obj", true, true},
        {__LINE__, "plain.glb", false, false},          {__LINE__, "plain.glb", true, false},
        {__LINE__, "plain.gltf", false, false},         {__LINE__, "plain.obj", false, false},
        {__LINE__, "plain.obj", true, false},           {__LINE__, "quantized.glb", false, true, true},
        {__LINE__, "quantized.gltf", true, true, true}, {__LINE__, "quantized-plain.glb", false, false, true},
    };
    const std::string dir = scratchDir();
    std::vector<std::string> exportedNames;  // polySurface<n> of the meshes that go out
    for (unsigned n : facts.numbers) exportedNames.push_back("polySurface" + std::to_string(n));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = dir + "/" + c.file;
        verdixcli::ExportSettings settings;
        settings.keepNodes = c.keepNodes;
        settings.textures = c.textures;
        // Textured, a material for each shader's tubes and one for its
        // leaves, each with the shader's colour; plain, one a shader.
        const std::map<std::string, verdixhost::Colour> materials =
            c.textures ? facts.materialsByRole() : facts.colours;
        const std::string base = std::string(c.file).substr(0, std::string(c.file).find('.'));
        settings.quantize = c.quantize;
        verdixcli::ExportResult result;
        std::string error;
        ASSERT_TRUE(verdixcli::exportFile(scene, path, settings, error, &result)) << error;
        EXPECT_EQ(result.nonFiniteMeshes, 2u);
        EXPECT_EQ(result.meshesWritten, facts.meshes);
        EXPECT_EQ(verdixcli::leftOutNote(result, c.file),
                  "2 meshes with NaN or infinite points were left out of " + std::string(c.file));

        if (std::string(c.file).find(".obj") != std::string::npos) {
            const ObjFacts obj = readObj(path);
            ASSERT_EQ(obj.problem, "");
            EXPECT_EQ(obj.mtllib, base + ".mtl");
            EXPECT_EQ(obj.points, facts.points);
            EXPECT_EQ(obj.normals, facts.vertices);
            EXPECT_EQ(obj.triangles, facts.triangles);
            EXPECT_EQ(obj.bounds, facts.bounds);
            if (c.keepNodes) {
                EXPECT_EQ(obj.materialsUsed.size(), obj.objects.size());
                EXPECT_EQ(obj.objects, exportedNames);
            } else {
                // An object per plant, each using the materials of its meshes.
                std::vector<std::string> names;
                for (const auto& entry : materials) names.push_back(entry.first);
                std::vector<std::string> used = obj.materialsUsed;
                std::sort(used.begin(), used.end());
                used.erase(std::unique(used.begin(), used.end()), used.end());
                EXPECT_EQ(used, names);
                ASSERT_FALSE(obj.objects.empty());
                for (size_t k = 0; k < obj.objects.size(); ++k) EXPECT_EQ(obj.objects[k], verdixcli::plantName(k, 0));
            }
            for (const std::string& used : obj.materialsUsed) {
                SCOPED_TRACE(used);
                ASSERT_EQ(obj.materials.count(used), 1u);
                const verdixhost::Colour& want = materials.at(used);
                const verdixhost::Colour& kd = obj.materials.at(used);
                EXPECT_EQ(kd.r, unit(want.r));
                EXPECT_EQ(kd.g, unit(want.g));
                EXPECT_EQ(kd.b, unit(want.b));
                // Bark's base colour and normal map, a leaf's base colour,
                // in PNG files beside, as verdix holds them.
                std::map<std::string, std::string> maps;
                if (c.textures && used.find("_bark") != std::string::npos)
                    maps = {{"map_Kd", base + "-bark.png"},
                            {"norm", base + "-bark-normal.png"},
                            {"map_Bump", base + "-bark-normal.png"}};
                if (c.textures && used.find("_leaf") != std::string::npos) maps = {{"map_Kd", base + "-leaf.png"}};
                const auto found = obj.maps.find(used);
                EXPECT_EQ(found == obj.maps.end() ? decltype(maps)() : found->second, maps);
            }
            std::vector<std::string> textures;
            for (const std::string& f : filesIn(dir))
                if (f.rfind(base + "-", 0) == 0) textures.push_back(f);
            const std::vector<std::string> beside = {base + "-bark-normal.png", base + "-bark.png", base + "-leaf.png"};
            EXPECT_EQ(textures, c.textures ? beside : std::vector<std::string>());
            for (const auto& [kind, name] : {std::pair{verdixcli::TextureKind::kBark, "-bark.png"},
                                             std::pair{verdixcli::TextureKind::kLeaf, "-leaf.png"}})
                if (c.textures) {
                    const verdixcli::EmbeddedTexture& t = verdixcli::embeddedTexture(kind);
                    EXPECT_EQ(readFile(dir + "/" + base + name),
                              std::string(reinterpret_cast<const char*>(t.png), t.bytes));
                }
            continue;
        }

        const GltfFacts gltf = readGltf(path);
        ASSERT_EQ(gltf.problem, "");
        EXPECT_EQ(gltf.vertices, facts.sharedCapVertices());
        EXPECT_EQ(gltf.triangles, facts.triangles);
        EXPECT_EQ(gltf.bounds, facts.bounds);
        // Unit normals: as floats, or within a step of normalized bytes.
        EXPECT_LT(gltf.worstNormal, c.quantize ? 0.01 : 1e-6);
        EXPECT_EQ(gltf.doc.contains("extensionsRequired"), c.quantize);
        EXPECT_EQ(gltf.texturedVertices, gltf.vertices);
        if (c.keepNodes) {
            // The meshes' nodes, then a node for each plant holding them.
            ASSERT_GT(gltf.nodeNames.size(), exportedNames.size());
            EXPECT_EQ(std::vector<std::string>(gltf.nodeNames.begin(), gltf.nodeNames.begin() + exportedNames.size()),
                      exportedNames);
            for (size_t k = exportedNames.size(); k < gltf.nodeNames.size(); ++k)
                EXPECT_EQ(gltf.nodeNames[k], verdixcli::plantName(k - exportedNames.size(), 0));
            std::vector<std::string> shapes;
            for (unsigned n : facts.numbers) shapes.push_back("polySurfaceShape" + std::to_string(n));
            EXPECT_EQ(gltf.meshNames, shapes);
        } else {
            ASSERT_FALSE(gltf.meshNames.empty());
            for (size_t k = 0; k < gltf.meshNames.size(); ++k) EXPECT_EQ(gltf.meshNames[k], verdixcli::plantName(k, 0));
            EXPECT_EQ(gltf.nodeNames, gltf.meshNames);
        }
        ASSERT_EQ(gltf.doc.at("materials").size(), materials.size());
        // Textured: every material's textures, each image once.
        std::map<std::string, size_t> imageOf;
        for (size_t k = 0; k < gltf.doc.value("images", nlohmann::json::array()).size(); ++k)
            imageOf[gltf.doc["images"][k]["name"]] = k;
        EXPECT_EQ(imageOf.size(), c.textures ? 3u : 0u);
        auto texture = [&](const nlohmann::json& info) -> std::string {
            if (!info.is_object()) return "";
            return gltf
                .doc["images"][gltf.doc["textures"][info["index"].get<size_t>()]["source"].get<size_t>()]["name"];
        };
        for (const nlohmann::json& m : gltf.doc["materials"]) {
            const std::string name = m.at("name");
            SCOPED_TRACE(name);
            ASSERT_EQ(materials.count(name), 1u);
            const verdixhost::Colour& want = materials.at(name);
            EXPECT_EQ(m["pbrMetallicRoughness"]["baseColorFactor"],
                      nlohmann::json({unit(want.r), unit(want.g), unit(want.b), 1.0}));
            const bool bark = c.textures && name.find("_bark") != std::string::npos;
            const bool leaf = c.textures && name.find("_leaf") != std::string::npos;
            EXPECT_EQ(m.value("doubleSided", false), c.textures ? leaf : facts.shaderOnLeaves.at(name));
            EXPECT_EQ(texture(m["pbrMetallicRoughness"].value("baseColorTexture", nlohmann::json())), bark   ? "bark"
                                                                                                      : leaf ? "leaf"
                                                                                                             : "");
            EXPECT_EQ(texture(m.value("normalTexture", nlohmann::json())), bark ? "bark-normal" : "");
        }
        EXPECT_VALID_GLTF(path);
    }
    // The meshes without a (known) shader went to the host's default.
    EXPECT_EQ(facts.trianglesByShader.at("lambert1"), 80u);
}

// Texture coordinates over real plants: U around each ring from 0 to 1, V
// from 0 at the trunk's base, growing along each tube and carried on
// without a jump into the tube that continues it; leaves within [0, 1].
TEST(VertexChannels, TextureCoordinatesRunAroundEachRingAndAlongEachBranch) {
    for (const char* species : {"0", "2", "7", "13"}) {
        SCOPED_TRACE(species);
        const verdixhost::Scene& scene = growHere({{"-t", species}});
        const verdixcli::ExportScene es(scene);
        const verdixcli::PlantStructure plants(es, {});
        const verdixcli::VertexChannels channels(es, plants);
        std::map<std::tuple<float, float, float>, float> endV;  // V at each tube's end centre
        std::vector<float> uv;
        bool first = true;
        size_t tubes = 0, continued = 0;
        for (size_t i = 0; i < scene.meshes().size(); ++i) {
            if (es.materialOf(i) < 0) continue;
            const verdixcli::MeshPlan& plan = es.plan(scene.meshes()[i]);
            channels.textureCoordinates(i, plan, uv);
            ASSERT_EQ(uv.size(), 2 * plan.vertexPoint.size());
            float start = -1, end = -1, seam = -1;
            for (size_t v = 0; v < plan.vertexPoint.size(); ++v) {
                const float u = uv[2 * v], w = uv[2 * v + 1];
                ASSERT_TRUE(std::isfinite(u) && std::isfinite(w));
                ASSERT_GE(u, 0.0f);
                ASSERT_LE(u, 1.0f);
                if (!plan.tube) {
                    ASSERT_GE(w, 0.0f);
                    ASSERT_LE(w, 1.0f);
                    continue;
                }
                (plan.vertexAtEnd[v] ? end : start) = w;
                if (plan.vertexColumn[v] == 10) seam = u;
            }
            if (!plan.tube) continue;
            ++tubes;
            EXPECT_EQ(seam, 1.0f);
            EXPECT_GT(end, start);
            const float* xyz = scene.points(scene.meshes()[i]);
            if (first) {
                EXPECT_EQ(start, 0.0f) << "the trunk's base";
            }
            first = false;
            const auto from = endV.find({xyz[0], xyz[1], xyz[2]});
            if (from != endV.end()) {
                EXPECT_EQ(start, from->second);
                ++continued;
            }
            endV[{xyz[3], xyz[4], xyz[5]}] = end;
        }
        EXPECT_GT(tubes, 0u);
        EXPECT_GT(continued, tubes / 2) << "most tubes continue another";
    }
}

// Leaf UVs as a leaf texture lies, over leaves of several shapes: the point
// farthest from the outline's first point (the base) at V = 1, the base at
// V = 0 where it is the leaf's end (the leaves written here: the turtle
// starts them with "."); a flat leaf's UV patch a copy of the leaf at one
// scale (every two vertices as far apart in UV, times the leaf's length,
// as in space); the patch's width centred on U = 0.5, U growing to the
// right seen from the side the leaf faces; so its aspect is the leaf's: a
// rhombus leaning theta at its base tan(theta), a hexagon from a corner
// sqrt(3) / 2. The species' leaves are also curled (pitched inside their
// braces) and start with a step.
TEST(VertexChannels, LeavesLieInTheTextureAsTheLeafTextureDoes) {
    const double degrees = 3.14159265358979 / 180;
    auto rhombus = [](int half) {
        return "1\n30\n10\nFL\nL=[{.-(" + std::to_string(half) + ")f+(" + std::to_string(2 * half) + ")f+(" +
               std::to_string(180 - 2 * half) + ")f}]\n@\n";
    };
    struct Case {
        int line;
        std::vector<std::vector<std::string>> commands;  // "FILE" stands for text's file
        std::string text;
        std::vector<double> aspects;  // of its leaves, each within 5%; none: any
    };
    const std::string herb = sourceDir() + "/docs/examples/02-herb.lsys";
    const std::string tree = sourceDir() + "/docs/examples/03-tree.lsys";
    const Case cases[] = {
        {__LINE__, {{"-f", "FILE"}}, rhombus(30), {std::tan(30 * degrees)}},
        {__LINE__, {{"-f", "FILE"}}, rhombus(10), {std::tan(10 * degrees)}},
        // Wider than long: U passes 0 and 1.
        {__LINE__, {{"-f", "FILE"}}, rhombus(55), {std::tan(55 * degrees)}},
        {__LINE__, {{"-f", "FILE"}}, "1\n30\n10\nFL\nL=[{.-(60)f+(60)f+(60)f+(60)f+(60)f+(60)f}]\n@\n", {0.8660254}},
        // The herb's leaves and its flower's petals (tipped 45 degrees).
        {__LINE__, {{"-f", herb}}, "", {std::tan(30 * degrees), std::tan(25 * degrees)}},
        {__LINE__, {{"-f", tree}}, "", {}},
        {__LINE__, {{"-t", "2"}}, "", {}},
        {__LINE__, {{"-t", "11"}}, "", {}},
        {__LINE__, {{"-t", "13"}}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::vector<std::string>> commands = c.commands;
        if (!c.text.empty()) {
            const std::string file = scratchDir() + "/leaf.lsys";
            writeFile(file, c.text);
            for (auto& command : commands)
                for (std::string& word : command)
                    if (word == "FILE") word = file;
        }
        const verdixhost::Scene& scene = growHere(commands);
        const verdixcli::ExportScene es(scene, true);
        const verdixcli::PlantStructure plants(es, {});
        const verdixcli::VertexChannels channels(es, plants, true);
        std::vector<float> uv;
        std::vector<double> aspects;
        size_t leaves = 0;
        for (size_t i = 0; i < scene.meshes().size(); ++i) {
            if (es.materialOf(i) < 0 || !plants.isLeaf(i)) continue;
            const verdixcli::MeshPlan& plan = es.plan(scene.meshes()[i]);
            const float* xyz = scene.points(scene.meshes()[i]);
            channels.textureCoordinates(i, plan, uv);
            ++leaves;
            const size_t n = plan.vertexPoint.size();
            auto at = [&](size_t v) { return xyz + 3 * size_t(plan.vertexPoint[v]); };
            auto distance = [](const float* a, const float* b) {
                const double x = double(a[0]) - b[0], y = double(a[1]) - b[1], z = double(a[2]) - b[2];
                return std::sqrt(x * x + y * y + z * z);
            };
            size_t base = 0, tip = 0;
            for (size_t v = 0; v < n; ++v)
                if (plan.vertexPoint[v] == 1) base = v;
            for (size_t v = 0; v < n; ++v)
                if (distance(at(v), at(base)) > distance(at(tip), at(base))) tip = v;
            const double length = distance(at(tip), at(base));
            ASSERT_GT(length, 0);
            if (!c.aspects.empty()) {
                EXPECT_NEAR(uv[2 * base + 1], 0.0, 1e-5) << "the base";
            }
            EXPECT_NEAR(uv[2 * tip + 1], 1.0, 1e-5) << "the tip";
            float low = INFINITY, high = -INFINITY;
            for (size_t v = 0; v < n; ++v) {
                low = std::min(low, uv[2 * v]);
                high = std::max(high, uv[2 * v]);
                if (!c.aspects.empty())
                    for (size_t w = 0; w < v; ++w) {
                        const double du = double(uv[2 * v]) - uv[2 * w], dv = double(uv[2 * v + 1]) - uv[2 * w + 1];
                        EXPECT_NEAR(std::sqrt(du * du + dv * dv) * length, distance(at(v), at(w)), 1e-4 * length);
                    }
            }
            EXPECT_NEAR((low + high) / 2, 0.5, 1e-5) << "centred";
            aspects.push_back(double(high) - low);
            // Seen from the side the leaf faces, U grows to the right of
            // the way from the base to the tip: (tip - base) x (a point to
            // the right - base) points away from that side.
            size_t right = 0;
            for (size_t v = 0; v < n; ++v)
                if (uv[2 * v] > uv[2 * right]) right = v;
            if (uv[2 * right] > 0.5f + 1e-3f) {
                double nx = 0, ny = 0, nz = 0;  // the area vector
                for (size_t t = 0; t < plan.triangles.size(); t += 3) {
                    const float *a = at(plan.triangles[t]), *b = at(plan.triangles[t + 1]),
                                *d = at(plan.triangles[t + 2]);
                    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
                    const double w[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
                    nx += u[1] * w[2] - u[2] * w[1];
                    ny += u[2] * w[0] - u[0] * w[2];
                    nz += u[0] * w[1] - u[1] * w[0];
                }
                const float *o = at(base), *t = at(tip), *r = at(right);
                const double a[3] = {double(t[0]) - o[0], double(t[1]) - o[1], double(t[2]) - o[2]};
                const double b[3] = {double(r[0]) - o[0], double(r[1]) - o[1], double(r[2]) - o[2]};
                const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                         a[0] * b[1] - a[1] * b[0]};
                EXPECT_LT(cross[0] * nx + cross[1] * ny + cross[2] * nz, 0) << "U to the right";
            }
        }
        EXPECT_GT(leaves, 0u);
        for (double want : c.aspects) {
            const size_t near = size_t(std::count_if(aspects.begin(), aspects.end(),
                                                     [&](double a) { return std::fabs(a - want) <= 0.05 * want; }));
            EXPECT_GT(near, 0u) << "no leaf of aspect " << want;
        }
        for (double a : aspects) {
            if (c.aspects.empty()) break;
            EXPECT_TRUE(std::any_of(c.aspects.begin(), c.aspects.end(),
                                    [&](double want) { return std::fabs(a - want) <= 0.05 * want; }))
                << "a leaf of aspect " << a;
        }
    }
}

// A sapling of known branches, standing at base, its meshes in the order a
// walk would make them: a trunk of three tubes up y (2, 2 and 1 long, the
// first of radius 0.2), a first branch leaving the trunk at its first joint
// (two tubes, the second turning less than a twig that leaves the first
// branch at the same point), a side branch leaving at that joint too, and
// a leaf after the last tube of the first branch, of the twig and of the
// trunk. Tubes are shaded Bark, leaves Leaf.
struct Sapling {
    long trunk[3], branch[2], twig, side;
    long leafOfBranch, leafOfTwig, leafOfTrunk;
};
Sapling buildSapling(Scene& scene, const float base[3]) {
    scene.clear();
    addShader(scene, "Bark", "0.4 0.3 0.2");
    addShader(scene, "Leaf", "0.2 0.6 0.1");
    auto at = [&](float x, float y, float z) { return std::array<float, 3>{base[0] + x, base[1] + y, base[2] + z}; };
    auto tube = [&](std::array<float, 3> from, std::array<float, 3> to, float radius) {
        const long mesh = addTube(scene, from.data(), to.data(), radius);
        shade(scene, mesh, "BarkSG");
        return mesh;
    };
    auto leaf = [&](std::array<float, 3> stem) {
        std::vector<float> outline;
        for (const std::array<float, 3>& d :
             {std::array<float, 3>{0, 0, 0}, {0.3f, 0.2f, 0.1f}, {0.5f, 0.1f, -0.1f}, {0.3f, -0.1f, 0}})
            outline.insert(outline.end(), {stem[0] + d[0], stem[1] + d[1], stem[2] + d[2]});
        const long mesh = addLeaf(scene, outline);
        shade(scene, mesh, "LeafSG");
        return mesh;
    };
    Sapling s;
    s.trunk[0] = tube(at(0, 0, 0), at(0, 2, 0), 0.2f);
    s.branch[0] = tube(at(0, 2, 0), at(1, 3, 0), 0.08f);
    s.branch[1] = tube(at(1, 3, 0), at(2, 3.5f, 0), 0.06f);
    s.leafOfBranch = leaf(at(2, 3.5f, 0));
    s.twig = tube(at(1, 3, 0), at(1, 4, 0), 0.04f);
    s.leafOfTwig = leaf(at(1, 4, 0));
    s.side = tube(at(0, 2, 0), at(-1, 3, 0), 0.08f);
    s.trunk[1] = tube(at(0, 2, 0), at(0, 4, 0), 0.15f);
    s.trunk[2] = tube(at(0, 4, 0), at(0, 5, 0), 0.1f);
    s.leafOfTrunk = leaf(at(0, 4.5f, 0));  // below the trunk's tip: the plant stays 5 tall
    return s;
}

// Wind, hierarchy and bark in a glTF file, over the sapling, 5 tall, whose
// longest path is the trunk's 5: each vertex's main bend weight is its
// height over 5 (a tube's vertex: its ring's centre's); its order-1 bend is the path length from its order-1
// branch's pivot over 5 (0 on the trunk), rising along the branch, and the
// twig's order-1 bend is that of the point where it leaves the branch, its
// order-2 bend its own path length from there; a leaf takes those of its
// tube's end, and a flutter weight from 0 at its stem to 1 at its farthest
// point; the order-1 phase is the branch's (the twig's that of the branch
// it grows on, the side's another), the order-2 phase the twig's, and each
// leaf has a phase of its own; the plant's phase is one for every vertex;
// the order is the branch's over the highest (2, the twig); the leaf flag
// is 1 on leaves and 0 on tubes; the pivot is where the vertex's own
// branch leaves its parent (the trunk's: its base), placed as the positions
// are; and V is the path length over the trunk base's circumference,
// 2 pi 0.2. Scaling the plant moves the pivots with it and changes no
// weight.
TEST(VertexChannels, WindHierarchyAndBarkInAGltfFileFollowEachBranch) {
    const float base[3] = {3, 0, -1};
    Scene scene;
    const Sapling s = buildSapling(scene, base);
    const double r2 = std::sqrt(2.0), r125 = std::sqrt(1.25), reach = 5, circumference = 2 * M_PI * 0.2;
    const double leafSize = std::sqrt(0.27);  // from a leaf's stem to its farthest point
    enum { kTrunk, kBranch, kTwig, kSide };
    struct Want {
        int line;
        long mesh;
        double from, to;    // path length from the root at the mesh's start and end
        double bend[2][2];  // order-1 and order-2 bends (path lengths) at the start and the end
        int branch;
        float order;
        float pivot[3];  // from base
        float stem[3];   // a leaf's, from base
    };
    const Want wants[] = {
        {__LINE__, s.trunk[0], 0, 2, {{0, 0}, {0, 0}}, kTrunk, 0, {0, 0, 0}, {}},
        {__LINE__, s.trunk[1], 2, 4, {{0, 0}, {0, 0}}, kTrunk, 0, {0, 0, 0}, {}},
        {__LINE__, s.trunk[2], 4, 5, {{0, 0}, {0, 0}}, kTrunk, 0, {0, 0, 0}, {}},
        {__LINE__, s.leafOfTrunk, 5, 5, {{0, 0}, {0, 0}}, kTrunk, 0, {0, 0, 0}, {0, 4.5f, 0}},
        {__LINE__, s.branch[0], 2, 2 + r2, {{0, r2}, {0, 0}}, kBranch, 0.5f, {0, 2, 0}, {}},
        {__LINE__, s.branch[1], 2 + r2, 2 + r2 + r125, {{r2, r2 + r125}, {0, 0}}, kBranch, 0.5f, {0, 2, 0}, {}},
        {__LINE__,
         s.leafOfBranch,
         2 + r2 + r125,
         2 + r2 + r125,
         {{r2 + r125, r2 + r125}, {0, 0}},
         kBranch,
         0.5f,
         {0, 2, 0},
         {2, 3.5f, 0}},
        {__LINE__, s.twig, 2 + r2, 3 + r2, {{r2, r2}, {0, 1}}, kTwig, 1, {1, 3, 0}, {}},
        {__LINE__, s.leafOfTwig, 3 + r2, 3 + r2, {{r2, r2}, {1, 1}}, kTwig, 1, {1, 3, 0}, {1, 4, 0}},
        {__LINE__, s.side, 2, 2 + r2, {{0, r2}, {0, 0}}, kSide, 0.5f, {0, 2, 0}, {}},
    };
    struct Units {
        int line;
        float height, scale;
        float stretch;  // the plant's, about its base, before the scale: 10 tall over the sapling's 5
    };
    const Units units[] = {{__LINE__, 0, 1, 1}, {__LINE__, 0, 2, 1}, {__LINE__, 10, 0.25f, 2}};
    std::map<long, const Want*> wantOf;
    for (const Want& w : wants) wantOf[w.mesh] = &w;
    const std::string dir = scratchDir();
    GltfFacts grown;                        // the file of the plant as grown (the first case)
    std::vector<std::vector<long>> meshOf;  // of each of its pieces
    for (const Units& u : units) {
        SCOPED_TRACE(u.line);
        const std::string path = dir + "/sapling" + std::to_string(u.line) + ".glb";
        verdixcli::ExportSettings settings;
        settings.height = u.height;
        settings.scale = u.scale;
        std::string error;
        ASSERT_TRUE(verdixcli::exportFile(scene, path, settings, error)) << error;
        GltfFacts gltf = readGltf(path, true);
        ASSERT_EQ(gltf.problem, "");
        if (meshOf.empty()) {
            grown = gltf;
            meshOf = meshesOfPieces(grown, scene);
        }
        const double unit = u.stretch * u.scale;  // a length of the sapling's, in the file
        // The same primitives and pieces, vertex for vertex, at every size.
        ASSERT_EQ(gltf.primitives.size(), meshOf.size());
        // Each branch's phases of orders 1 and 2 over its vertices, and the leaves' own.
        std::map<int, std::set<std::pair<float, float>>> phasesOf;
        std::set<float> plantPhases, leafPhases;
        size_t pieces = 0;
        for (size_t p = 0; p < gltf.primitives.size(); ++p) {
            const GltfPrimitive& primitive = gltf.primitives[p];
            ASSERT_EQ(primitive.pieces, grown.primitives[p].pieces);
            for (size_t k = 0; k < primitive.pieces.size(); ++k) {
                ASSERT_EQ(wantOf.count(meshOf[p][k]), 1u) << "piece " << k << " is no mesh of the sapling";
                const Want& w = *wantOf[meshOf[p][k]];
                SCOPED_TRACE(w.line);
                ++pieces;
                const bool tube = scene.meshes()[size_t(w.mesh)].pointCount == 22;
                float flutter[2] = {2, -1};
                for (uint32_t v : primitive.pieces[k]) {
                    const GltfVertex& x = primitive.vertices[v];
                    // Its point of the mesh (0 and 2..11 at the start, 1 and 12..21 at the end).
                    const int point = pointAt(scene, size_t(w.mesh), grown.primitives[p].vertices[v].position);
                    ASSERT_GE(point, 0);
                    const bool atEnd = tube && (point == 1 || point >= 12);
                    const double along = atEnd ? w.to : w.from;
                    // A tube's from its ring's centre, a leaf's from the vertex.
                    const float* centre = scene.points(scene.meshes()[size_t(w.mesh)]) + (atEnd ? 3 : 0);
                    EXPECT_NEAR(x.main,
                                tube ? (centre[1] - base[1]) / 5
                                     : std::max(0.0, (x.position[1] - base[1] * u.scale) / (5 * unit)),
                                2e-6)
                        << "point " << point;
                    for (int level = 0; level < 2; ++level)
                        EXPECT_NEAR(x.bend[level], w.bend[level][atEnd] / reach, 2e-5)
                            << "point " << point << ", order " << level + 1;
                    EXPECT_EQ(x.bend[2], 0.0f);
                    EXPECT_EQ(x.phases[2], 0.0f);
                    if (tube) {
                        EXPECT_NEAR(x.uv[1], along / circumference, 1e-5) << "point " << point;
                        EXPECT_EQ(x.bend[3], 0.0f);
                        EXPECT_EQ(x.phases[3], 0.0f);
                    } else {
                        double d = 0;
                        for (int a = 0; a < 3; ++a)
                            d += std::pow(x.position[a] - (base[a] + w.stem[a] * u.stretch) * u.scale, 2);
                        EXPECT_NEAR(x.bend[3], std::sqrt(d) / (leafSize * unit), 1e-5) << "point " << point;
                        flutter[0] = std::min(flutter[0], x.bend[3]);
                        flutter[1] = std::max(flutter[1], x.bend[3]);
                        leafPhases.insert(x.phases[3]);
                    }
                    phasesOf[w.branch].insert({x.phases[0], x.phases[1]});
                    plantPhases.insert(x.plantPhase);
                    for (float phase : x.phases) {
                        EXPECT_GE(phase, 0.0f);
                        EXPECT_LT(phase, 1.0f);
                    }
                    EXPECT_EQ(x.leaf, tube ? 0.0f : 1.0f);
                    EXPECT_NEAR(x.order, w.order, 1e-4);
                    for (int a = 0; a < 3; ++a)
                        EXPECT_NEAR(x.pivot[a], (base[a] + w.pivot[a] * u.stretch) * u.scale, 1e-5) << "axis " << a;
                }
                if (!tube) {
                    EXPECT_EQ(flutter[0], 0.0f);
                    EXPECT_EQ(flutter[1], 1.0f);
                }
            }
        }
        EXPECT_EQ(pieces, std::size(wants));
        EXPECT_EQ(plantPhases.size(), 1u);
        EXPECT_EQ(leafPhases.size(), 3u) << "leaves that flutter in step";
        // One pair of phases a branch: none on the trunk; the branch's on
        // the twig, with one of its own; the side's another.
        ASSERT_EQ(phasesOf.size(), 4u);
        for (const auto& [branch, values] : phasesOf) EXPECT_EQ(values.size(), 1u) << "branch " << branch;
        const auto [trunk1, trunk2] = *phasesOf[kTrunk].begin();
        const auto [branch1, branch2] = *phasesOf[kBranch].begin();
        const auto [twig1, twig2] = *phasesOf[kTwig].begin();
        const auto [side1, side2] = *phasesOf[kSide].begin();
        EXPECT_EQ(trunk1, 0.0f);
        EXPECT_EQ(trunk2, 0.0f);
        EXPECT_GT(branch1, 0.0f);
        EXPECT_EQ(branch2, 0.0f);
        EXPECT_EQ(twig1, branch1);
        EXPECT_GT(twig2, 0.0f);
        EXPECT_NE(side1, branch1) << "siblings that sway in step";
        EXPECT_EQ(side2, 0.0f);
    }
}

// A plant large enough for the structure to be worked out on several
// threads: F=F[+F][&F]F at depth 8, 65,536 tubes. Each rewriting turns a
// tube into a stem of two and two side branches, so there are
// 2 (4^8 - 1) / 3 branches besides the trunk, of orders up to 8; and each
// tube starts where the last tube before it that ended there left off.
TEST(PlantStructure, ALargePlantsBranchesAreThoseOfItsRules) {
    const std::string file = scratchDir() + "/branching.lsys";
    std::ofstream(file) << "8\n25.7\n20\nF\nF=F[+F][&F]F\n@\n";
    const verdixhost::Scene& scene = growHere({{"-f", file}});
    const verdixcli::ExportScene es(scene);
    const verdixcli::PlantStructure plants(es, {});
    ASSERT_EQ(plants.plants().size(), 1u);
    EXPECT_EQ(plants.plants()[0].meshes.size(), 65536u);
    EXPECT_EQ(plants.branches().size(), 1u + 2u * (65536u - 1u) / 3u);
    EXPECT_EQ(plants.plants()[0].maxOrder, 8u);
    std::map<std::tuple<float, float, float>, size_t> endingAt;
    size_t mismatched = 0;
    for (size_t i = 0; i < scene.meshes().size(); ++i) {
        const float* xyz = scene.points(scene.meshes()[i]);
        const auto from = endingAt.find({xyz[0], xyz[1], xyz[2]});
        const float expected = from == endingAt.end() ? 0.0f : plants.endDistance(from->second);
        mismatched += plants.startDistance(i) != expected;
        endingAt[{xyz[3], xyz[4], xyz[5]}] = i;
    }
    EXPECT_EQ(mismatched, 0u);
}

// An instanced forest's walks, each one plant, against the geometry's own
// reading. Walk 0 draws a trunk and, at its base's height further on, a
// tube that continues none; walk 1 stands off that height, a tube and a
// leaf; walk 2 is leaves only. Read from the geometry, walk 0's second
// tube starts the second plant and the rest joins it; given where the
// walks start, each walk is a plant, the tube apart in walk 0 a branch of
// order 1, and no leaf grows from a tube of another walk.
TEST(PlantStructure, EachWalkOfAnInstancedForestIsOnePlant) {
    Scene scene;
    scene.clear();
    const float base[3] = {0, 0.3f, 0}, up[3] = {0, 2, 0}, top[3] = {0, 3, 0};
    const float apart[3] = {5, 0.3f, 0}, apartTop[3] = {5, 1, 0};
    const float off[3] = {10, 0.35f, 0}, offTop[3] = {10, 1.5f, 0};
    addTube(scene, base, up, 0.2f);                                       // 0: walk 0
    addTube(scene, up, top, 0.1f);                                        // 1
    addTube(scene, apart, apartTop, 0.1f);                                // 2
    addTube(scene, off, offTop, 0.1f);                                    // 3: walk 1
    addLeaf(scene, {10, 1.5f, 0, 10.2f, 1.7f, 0, 10.4f, 1.5f, 0.1f});     // 4
    addLeaf(scene, {20, 0, 0, 20.2f, 0.3f, 0, 20.4f, 0.1f, 0.1f});        // 5: walk 2
    addLeaf(scene, {20.5f, 0.5f, 0, 20.7f, 0.8f, 0, 20.9f, 0.6f, 0.1f});  // 6
    const verdixcli::ExportScene es(scene);
    struct Case {
        int line;
        std::vector<size_t> walkStarts;
        std::vector<uint32_t> plantOf;    // of each mesh
        std::vector<float> baseX;         // of each plant
        uint32_t apartOrder;              // mesh 2's branch
        std::vector<uint32_t> carrierOf;  // of leaves 4, 5, 6
    };
    constexpr uint32_t kNone = UINT32_MAX;
    const Case cases[] = {
        {__LINE__, {}, {0, 0, 1, 1, 1, 1, 1}, {0, 5}, 0, {3, 3, 3}},
        {__LINE__, {0, 3, 5}, {0, 0, 0, 1, 1, 2, 2}, {0, 10, 20.2f}, 1, {3, kNone, kNone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const verdixcli::PlantStructure plants(es, {0}, c.walkStarts);
        ASSERT_EQ(plants.plants().size(), c.baseX.size());
        for (size_t i = 0; i < c.plantOf.size(); ++i) EXPECT_EQ(plants.plantOf(i), c.plantOf[i]) << "mesh " << i;
        for (size_t k = 0; k < c.baseX.size(); ++k) {
            const verdixcli::Plant& plant = plants.plants()[k];
            EXPECT_NEAR(plant.base[0], c.baseX[k], 1e-5f) << "plant " << k;
            EXPECT_EQ(plant.meshes.front(),
                      uint32_t(std::find(c.plantOf.begin(), c.plantOf.end(), uint32_t(k)) - c.plantOf.begin()));
        }
        EXPECT_EQ(plants.branches()[plants.branchOf(0)].order, 0u);
        EXPECT_EQ(plants.branchOf(1), plants.branchOf(0)) << "the trunk goes on";
        EXPECT_EQ(plants.branches()[plants.branchOf(2)].order, c.apartOrder);
        EXPECT_EQ(plants.branches()[plants.branchOf(3)].order, c.walkStarts.empty() ? 1u : 0u);
        for (size_t leaf = 4; leaf <= 6; ++leaf) EXPECT_EQ(plants.carrierOf(leaf), c.carrierOf[leaf - 4]) << leaf;
    }
}

// Shared caps, with every number of sides levels of detail draw a tube
// with: the same triangles over the same points, the side's vertices alone
// on the rings (24 as it is, 2 sides + 2 with fewer sides), each ring
// vertex with the side's normal and each cap centre with its flat one, as
// the tube with caps of their own has them.
TEST(ExportScene, SharedCapsKeepTheTubesTrianglesAndTheSidesNormals) {
    const verdixhost::Scene& scene = growHere({{"-t", "7"}});
    const verdixcli::ExportScene es(scene);
    size_t i = 0;
    while (i < scene.meshes().size() && !es.plan(scene.meshes()[i]).tube) ++i;
    ASSERT_LT(i, scene.meshes().size());
    const verdixhost::MeshNode& tube = scene.meshes()[i];
    const float* xyz = scene.points(tube);
    for (unsigned sides : {0u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
        SCOPED_TRACE(sides);
        const verdixcli::MeshPlan &a = es.plan(tube, sides), &b = es.plan(tube, sides, true);
        EXPECT_EQ(b.vertexPoint.size(), sides ? 2 * sides + 2 : 24u);
        EXPECT_EQ(a.triangles.size() / 3, verdixcli::ExportScene::tubeTriangles(sides));
        ASSERT_EQ(b.triangles.size(), a.triangles.size());
        for (size_t c = 0; c < a.triangles.size(); ++c)
            EXPECT_EQ(b.vertexPoint[b.triangles[c]], a.vertexPoint[a.triangles[c]]) << "corner " << c;
        verdixcli::NormalMaker maker;
        std::vector<float> na, nb;
        maker.compute(a, xyz, na);
        maker.compute(b, xyz, nb);
        // The flat plan's normal at (point, column) on the side (the group
        // of the quads), and at the centres.
        const size_t quad =
            static_cast<size_t>(std::find(a.faceSize.begin(), a.faceSize.end(), 4u) - a.faceSize.begin());
        ASSERT_LT(quad, a.faceSize.size());
        for (size_t v = 0; v < b.vertexPoint.size(); ++v) {
            size_t match = SIZE_MAX;
            for (size_t u = 0; u < a.vertexPoint.size(); ++u) {
                const bool onSide = a.vertexGroup[u] == a.faceGroup[quad];
                if (a.vertexPoint[u] == b.vertexPoint[v] && a.vertexColumn[u] == b.vertexColumn[v] &&
                    (b.vertexColumn[v] == verdixcli::MeshPlan::kCentre || onSide))
                    match = u;
            }
            ASSERT_NE(match, SIZE_MAX) << "vertex " << v;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(nb[3 * v + k], na[3 * match + k]) << "vertex " << v;
        }
    }
}

// What a worker throws (memory running out while it formats, say) comes
// out of onWorkers on the calling thread once every worker has returned,
// and the tasks the others took are still done.
TEST(ExportParallel, AWorkersExceptionComesOutAfterEveryWorkerReturns) {
    std::atomic<size_t> next{0}, done{0};
    EXPECT_THROW(verdixcli::onWorkers(4,
                                      [&] {
                                          for (size_t task; (task = next.fetch_add(1)) < 100;) {
                                              if (task == 37) throw std::bad_alloc();
                                              ++done;
                                          }
                                      }),
                 std::bad_alloc);
    EXPECT_EQ(done.load(), 99u);
}

// The workers are as many as the processors the process may run on, not
// the machine's: a run pinned to one processor formats on one thread.
TEST(ExportParallel, ExportThreadsFollowTheProcessAffinity) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = verdixcli::exportThreads();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(verdixcli::exportThreads(), std::min(8u, static_cast<unsigned>(CPU_COUNT(&before))));
}

// Every task is prepared once and taken once with the buffer it was
// prepared in, for any number of threads, and inOrder takes them in task
// order; what prepare or take throws stops the rest and comes out once the
// workers have returned.
TEST(ExportParallel, PreparedTasksAreTakenOnceAndStopAtAFailure) {
    struct Case {
        unsigned threads;
        size_t failAt;  // SIZE_MAX: none
        bool inTake;
    };
    for (const bool ordered : {false, true})
        for (const Case& c : {Case{1, SIZE_MAX, false}, Case{2, SIZE_MAX, false}, Case{8, SIZE_MAX, false},
                              Case{8, 300, false}, Case{8, 300, true}, Case{1, 5, true}}) {
            SCOPED_TRACE(::testing::Message() << (ordered ? "in order, " : "") << c.threads << " threads, failing at "
                                              << c.failAt << (c.inTake ? " in take" : ""));
            constexpr size_t kTasks = 2000;
            std::vector<std::atomic<int>> prepared(kTasks);
            std::vector<int> taken(kTasks, 0);
            bool mismatch = false, outOfOrder = false;
            size_t expected = 0;  // in order, the next to be taken
            auto prepare = [&](size_t task, std::vector<size_t>& buffer) {
                if (task == c.failAt && !c.inTake) throw std::bad_alloc();
                // Slow after the failure, so that the rest cannot all be
                // done before it is seen.
                if (task > c.failAt) std::this_thread::sleep_for(std::chrono::microseconds(500));
                ++prepared[task];
                buffer.assign(64, task);
            };
            auto take = [&](size_t task, const std::vector<size_t>& buffer) {
                if (task == c.failAt && c.inTake) throw std::runtime_error("full");
                ++taken[task];
                mismatch |= buffer.size() != 64 || buffer.front() != task || buffer.back() != task;
            };
            auto run = [&] {
                if (!ordered) {
                    verdixcli::preparedForOne<std::vector<size_t>>(kTasks, c.threads, prepare, take);
                    return;
                }
                verdixcli::inOrder<std::vector<size_t>>(kTasks, c.threads, prepare,
                                                        [&](const std::vector<size_t>& buffer) {
                                                            outOfOrder |= buffer.empty() || buffer.front() != expected;
                                                            take(expected++, buffer);
                                                        });
            };
            if (c.failAt == SIZE_MAX) {
                run();
                for (size_t t = 0; t < kTasks; ++t) ASSERT_TRUE(prepared[t] == 1 && taken[t] == 1) << "task " << t;
            } else {
                if (c.inTake)
                    EXPECT_THROW(run(), std::runtime_error);
                else
                    EXPECT_THROW(run(), std::bad_alloc);
                size_t done = 0;
                for (size_t t = 0; t < kTasks; ++t) {
                    EXPECT_LE(taken[t], prepared[t]) << "task " << t;
                    done += static_cast<size_t>(taken[t]);
                }
                EXPECT_LT(done, kTasks / 2);  // stopped, well before the end
            }
            EXPECT_FALSE(mismatch);
            EXPECT_FALSE(outOfOrder);
        }
}

TEST(ExportScene, AnEmptySceneWritesFilesThatReadAsEmpty) {
    Scene scene;
    const std::string dir = scratchDir();
    for (const char* name : {"empty.glb", "empty.gltf", "empty.obj"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        std::string error;
        verdixcli::ExportResult result;
        ASSERT_TRUE(verdixcli::exportFile(scene, path, {}, error, &result)) << error;
        EXPECT_EQ(result.meshesWritten, 0u);
        EXPECT_EQ(verdixcli::leftOutNote(result, name), "");
        if (std::string(name).find(".obj") != std::string::npos) {
            const ObjFacts obj = readObj(path);
            EXPECT_EQ(obj.problem, "");
            EXPECT_EQ(obj.points + obj.triangles + obj.objects.size(), 0u);
        } else {
            const GltfFacts gltf = readGltf(path);
            EXPECT_EQ(gltf.problem, "");
            EXPECT_EQ(gltf.vertices + gltf.meshNames.size(), 0u);
            EXPECT_VALID_GLTF(path);
        }
    }
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"empty.glb", "empty.gltf", "empty.mtl", "empty.obj"}));
}

TEST(ExportScene, NormalsOfAVeryLargePlantStillFaceOut) {
    // A leaf in the plane z = 0, a million million units across: its
    // normal is along z, not the fallback straight up.
    Scene scene;
    const float s = 1e12f;
    addLeaf(scene, {0, 0, 0, s, 0, 0, s, s, 0, 0, s, 0});
    const std::string path = scratchDir() + "/large.obj";
    std::string error;
    ASSERT_TRUE(verdixcli::exportFile(scene, path, {}, error, nullptr)) << error;
    std::istringstream in(readFile(path));
    size_t normals = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("vn ", 0) != 0) continue;
        ++normals;
        float x = 0, y = 0, z = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "vn %f %f %f", &x, &y, &z), 3) << line;
        EXPECT_NEAR(std::fabs(z), 1.0f, 1e-6f) << line;
    }
    EXPECT_EQ(normals, 5u);
}

TEST(ExportScene, AnUnknownExtensionIsRefusedByName) {
    Scene scene;
    const std::string dir = scratchDir();
    for (const char* name : {"plant.fbx", "plant", "plant.glb.part"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(verdixcli::exportFile(scene, dir + "/" + name, {}, error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_NE(error.find(".glb, .gltf or .obj"), std::string::npos) << error;
    }
    EXPECT_TRUE(filesIn(dir).empty());
}

TEST(Preview, ShowsTheGardenInItsColoursWithoutTheNonFiniteMeshes) {
#ifdef VERDIX_NO_PREVIEW
    GTEST_SKIP() << "this build has no preview (VERDIX_PREVIEW off)";
#endif
    Scene scene;
    buildGarden(scene);
    const SceneFacts facts = factsOf(scene);
    const std::string path = scratchDir() + "/garden.png";
    std::string error;
    verdixcli::ExportResult result;
    // In the palette's colours alone (without textures), which the picture
    // is told by.
    ASSERT_TRUE(verdixcli::renderPreview(scene, path, {320, 200, false, false}, error, &result)) << error;
    EXPECT_EQ(result.nonFiniteMeshes, 2u);
    EXPECT_EQ(result.meshesWritten, facts.meshes);
    Image image;
    ASSERT_TRUE(readPng(path, image));
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 200u);
    PictureFacts picture = describePicture(image, facts.colours);
    EXPECT_GT(picture.explained, image.width * image.height / 50);
    EXPECT_EQ(picture.unexplained, 0u);
    for (const char* shader : {"RedShade", "CyanShade", "GreenShade"})
        EXPECT_GT(picture.pixelsOf[shader], 0u) << shader;
}

// The textures verdix is built with: their sizes, all of them within a
// small plant's budget; bark seamless where it wraps (across its first and
// last columns and rows no more change than between neighbours inside), its
// normal map of unit normals facing out; the leaf's midrib on U = 0.5 from
// the first row to the last, lighter than the lamina beside it, and plain
// lamina at the left and right edges.
TEST(Textures, BarkIsSeamlessAndTheLeafLiesInItsTile) {
#ifdef VERDIX_NO_PREVIEW
    GTEST_SKIP() << "reading PNG files needs libpng, which this build leaves out with the preview";
#else
    using verdixcli::TextureKind;
    auto decoded = [](TextureKind kind) {
        const verdixcli::EmbeddedTexture& t = verdixcli::embeddedTexture(kind);
        Image image;
        EXPECT_TRUE(readPngBytes(std::string(reinterpret_cast<const char*>(t.png), t.bytes), image)) << t.name;
        EXPECT_EQ(image.width, t.width);
        EXPECT_EQ(image.height, t.height);
        return image;
    };
    const Image bark = decoded(TextureKind::kBark), normal = decoded(TextureKind::kBarkNormal),
                leaf = decoded(TextureKind::kLeaf);
    EXPECT_EQ(bark.width, 512u);
    EXPECT_EQ(normal.width, 512u);
    EXPECT_EQ(leaf.width, 256u);
    EXPECT_LT(verdixcli::embeddedTextureBytes(), 512u * 1024);
    // The mean difference between columns a and b (rows, across).
    auto step = [](const Image& im, bool columns, unsigned a, unsigned b) {
        double sum = 0;
        const unsigned n = columns ? im.height : im.width;
        for (unsigned i = 0; i < n; ++i)
            for (unsigned c = 0; c < 3; ++c) {
                const size_t p = columns ? (size_t(i) * im.width + a) : (size_t(a) * im.width + i);
                const size_t q = columns ? (size_t(i) * im.width + b) : (size_t(b) * im.width + i);
                sum += std::abs(int(im.rgb[3 * p + c]) - int(im.rgb[3 * q + c]));
            }
        return sum / (3.0 * n);
    };
    for (const Image* im : {&bark, &normal})
        for (bool columns : {true, false}) {
            SCOPED_TRACE(std::string(im == &bark ? "bark " : "normal map ") + (columns ? "across U" : "along V"));
            double inside = 0;
            for (unsigned k = 0; k + 1 < 512; ++k) inside += step(*im, columns, k, k + 1) / 511;
            EXPECT_GT(inside, 0.3) << "a texture with relief";
            EXPECT_LT(step(*im, columns, 511, 0), 2 * inside);
        }
    for (size_t i = 0; i < size_t(normal.width) * normal.height; ++i) {
        const double n[3] = {normal.rgb[3 * i] / 127.5 - 1, normal.rgb[3 * i + 1] / 127.5 - 1,
                             normal.rgb[3 * i + 2] / 127.5 - 1};
        ASSERT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 0.02) << i;
        ASSERT_GT(n[2], 0.3) << i;
    }
    auto grey = [&](unsigned x, unsigned y) { return int(leaf.rgb[3 * (size_t(y) * leaf.width + x)]); };
    unsigned lighter = 0;
    for (unsigned y = 0; y < 230; ++y) lighter += grey(128, y) > grey(112, y) + 20 && grey(128, y) > grey(144, y) + 20;
    // (A vein beside it now and then.)
    EXPECT_GT(lighter, 200u) << "the midrib runs from the base (row 0) towards the tip";
    for (unsigned x : {0u, 255u}) {
        int least = 255, most = 0;
        for (unsigned y = 0; y < 256; ++y) least = std::min(least, grey(x, y)), most = std::max(most, grey(x, y));
        EXPECT_LT(most - least, 30) << "plain lamina at column " << x;
    }
#endif
}

// The preview with textures: the outline of the plain picture, each pixel
// the plain one's colour the texture darker, and the textures showing.
TEST(Preview, TexturesDarkenThePaletteColoursWithinTheSameOutline) {
#ifdef VERDIX_NO_PREVIEW
    GTEST_SKIP() << "this build has no preview (VERDIX_PREVIEW off)";
#endif
    for (const char* species : {"6", "2"}) {
        SCOPED_TRACE(species);
        const verdixhost::Scene& scene = growHere({{"-t", species}});
        float min[3], max[3];
        ASSERT_TRUE(verdixcli::ExportScene(scene).bounds(min, max));
        Image plain, textured;
        plain.width = textured.width = 400;
        plain.height = textured.height = 300;
        std::string error;
        ASSERT_TRUE(
            verdixcli::renderPreviewPixels(scene, 400, 300, min, max, plain.rgb, error, false, /*textures=*/false))
            << error;
        ASSERT_TRUE(verdixcli::renderPreviewPixels(scene, 400, 300, min, max, textured.rgb, error)) << error;
        const TexturedPicture shown = compareTextured(textured, plain);
        EXPECT_TRUE(shown.sameOutline);
        EXPECT_GT(shown.plant, 2000u);
        EXPECT_LE(shown.offHue, shown.plant / 100);
        EXPECT_GT(shown.darker, shown.plant / 2);
    }
}

TEST(Preview, OfAnEmptySceneIsThePlainBackground) {
#ifdef VERDIX_NO_PREVIEW
    GTEST_SKIP() << "this build has no preview (VERDIX_PREVIEW off)";
#endif
    Scene scene;
    const std::string path = scratchDir() + "/empty.png";
    std::string error;
    ASSERT_TRUE(verdixcli::renderPreview(scene, path, {64, 48}, error)) << error;
    Image image;
    ASSERT_TRUE(readPng(path, image));
    EXPECT_EQ(image.width * image.height, 64u * 48u);
    EXPECT_EQ(describePicture(image, {}).background, 64u * 48u);
}

// Leaving out the triangles that cover no pixel centre changes no pixel: a
// plant of many tubes far thinner than a pixel, drawn small and large, is
// the same picture to the bit with every triangle sent, and most of its
// triangles are left out.
TEST(Preview, TrianglesThatCoverNoPixelCentreAreLeftOutWithoutChangingAPixel) {
#ifdef VERDIX_NO_PREVIEW
    GTEST_SKIP() << "this build has no preview (VERDIX_PREVIEW off)";
#endif
    const verdixhost::Scene& scene = growHere({{"-t", "9"}, {"-t", "12", "-g", "3", "40", "40"}});
    float min[3], max[3];
    ASSERT_TRUE(verdixcli::ExportScene(scene).bounds(min, max));
    for (const auto& size : {std::pair<unsigned, unsigned>{48, 48}, {301, 173}, {1024, 1024}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        std::vector<unsigned char> fewer, all;
        std::string error;
        const uint64_t before = verdixcli::unseenTrianglesLeftOut();
        ASSERT_TRUE(verdixcli::renderPreviewPixels(scene, size.first, size.second, min, max, fewer, error)) << error;
        const uint64_t leftOut = verdixcli::unseenTrianglesLeftOut() - before;
        EXPECT_TRUE(verdixcli::leaveOutUnseenTriangles(false));
        const bool drawn = verdixcli::renderPreviewPixels(scene, size.first, size.second, min, max, all, error);
        verdixcli::leaveOutUnseenTriangles(true);
        ASSERT_TRUE(drawn) << error;
        EXPECT_GT(leftOut, 0u);
        if (size.first == 48) {
            EXPECT_GT(leftOut, verdixcli::ExportScene(scene).triangles() / 4);
        }
        EXPECT_TRUE(fewer == all) << "the pictures differ";
    }
}

}  // namespace
