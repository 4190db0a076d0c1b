// Families at cluster scale through the verdix host: shards (--shard I/N)
// that cover a family in any number of tasks, --jobs grown in shards of its
// own, the merge of many parts (folders and lists of them), and sheets drawn
// from the siblings' own files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "input/GlbInput.h"
#include "support/Process.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    // The process's own .stdin, .stdout and .stderr are left out.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ProcessResult run(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> all = {"--quiet"};
    all.insert(all.end(), args.begin(), args.end());
    return runVerdix(all, dir);
}

std::string twoDigits(unsigned k) { return (k < 10 ? "0" : "") + std::to_string(k); }

// A family of 10 siblings of species 2, seed 5, as f.glb in dir.
std::vector<std::string> family(unsigned siblings = 10) {
    return {"-t", "2", "--family", std::to_string(siblings), "--seed", "5", "-o", "f.glb"};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Every shard I of N writes exactly the files its siblings get in the whole
// run, and one part index; the parts merge into the whole run's index, and
// --jobs, grown in shards of its own, leaves the same files and nothing
// else.
TEST(Shards, CoverTheFamilyAndMergeIntoTheWholeRunsIndex) {
    const std::string dir = scratchDir();
    const std::string whole = dir + "/whole";
    fs::create_directories(whole);
    ASSERT_EQ(run(family(), whole).exitCode, 0);
    struct Case {
        int line;
        unsigned shards;
    };
    const Case cases[] = {{__LINE__, 1}, {__LINE__, 3}, {__LINE__, 10}, {__LINE__, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string parts = dir + "/shards-" + std::to_string(c.shards);
        fs::create_directories(parts);
        std::vector<std::string> merge = {"--merge-index", "f.json"};
        for (unsigned i = 1; i <= c.shards; ++i) {
            SCOPED_TRACE(i);
            const std::string of = std::to_string(c.shards);
            std::string shard = std::to_string(i);
            shard.insert(0, of.size() - shard.size(), '0');
            const std::string part = "f-shard-" + shard + "-of-" + of + ".json";
            const std::vector<std::string> before = filesIn(parts);
            const ProcessResult r = run(with(family(), {"--shard", std::to_string(i) + "/" + of}), parts);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.err.find("wrote " + part), std::string::npos) << r.err;
            std::set<std::string> expected(before.begin(), before.end());
            expected.insert({part, "vertex.dat"});
            for (unsigned k = i; k <= 10; k += c.shards)
                expected.insert({"f-" + twoDigits(k) + ".glb", "f-" + twoDigits(k) + ".lsys"});
            const std::vector<std::string> after = filesIn(parts);
            EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), expected);
            const nlohmann::json index = nlohmann::json::parse(readFile(parts + "/" + part));
            EXPECT_EQ(index["family"]["siblings"], 10);
            EXPECT_EQ(index["siblings"].size(), i <= 10 ? (10 - i) / c.shards + 1 : 0u);
            merge.push_back(part);
        }
        const ProcessResult merged = run(merge, parts);
        ASSERT_EQ(merged.exitCode, 0) << merged.err;
        EXPECT_EQ(readFile(parts + "/f.json"), readFile(whole + "/f.json"));
        for (unsigned k = 1; k <= 10; ++k) {
            const std::string name = "/f-" + twoDigits(k);
            EXPECT_EQ(readFile(parts + name + ".glb"), readFile(whole + name + ".glb")) << k;
            EXPECT_EQ(readFile(parts + name + ".lsys"), readFile(whole + name + ".lsys")) << k;
        }
    }

    // --jobs: its files and the index, and no part; it reports what it
    // leaves, each file once.
    const std::string jobs = dir + "/jobs";
    fs::create_directories(jobs);
    const ProcessResult r = run(with(family(), {"--jobs", "4"}), jobs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected = filesIn(whole);
    EXPECT_EQ(filesIn(jobs), expected);
    std::set<std::string> reported;
    for (size_t at = r.err.find("wrote "); at != std::string::npos; at = r.err.find("wrote ", at + 1)) {
        const std::string name = r.err.substr(at + 6, r.err.find_first_of(" \n", at + 6) - at - 6);
        EXPECT_TRUE(fs::exists(jobs + "/" + name)) << name << " is reported and not there:\n" << r.err;
        EXPECT_TRUE(reported.insert(name).second) << name << " is reported twice";
    }
    EXPECT_EQ(reported.size(), 11u) << r.err;  // the ten .glb files and the index
    for (const std::string& name : expected) {
        if (name == "vertex.dat") continue;  // each process's own log of its walks
        EXPECT_EQ(readFile(jobs + "/" + name), readFile(whole + "/" + name)) << name;
    }
}

// Options that cannot go together are refused before anything grows, with
// the reason.
TEST(Shards, OptionsThatDoNotGoTogetherAreRefusedBeforeAnythingGrows) {
    const std::string dir = scratchDir();
    struct Case {
        int line;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {__LINE__, {"-t", "2", "--shard", "1/2"}, "--shard goes with --family"},
        {__LINE__, with(family(), {"--shard", "3/2"}), "--shard takes I/N, shard I of N (1 <= I <= N <= 100000)"},
        {__LINE__, with(family(), {"--shard", "0/2"}), "--shard takes I/N"},
        {__LINE__, with(family(), {"--shard", "2"}), "--shard takes I/N"},
        {__LINE__, with(family(), {"--shard", "1/100001"}), "--shard takes I/N"},
        {__LINE__, with(family(), {"--shard", "1/2", "--only", "3"}), "not with --only"},
        {__LINE__, with(family(), {"--shard", "1/2", "--jobs", "3"}), "not with --jobs"},
        {__LINE__, with(family(), {"--shard", "1/2", "--sheet", "s.png"}), "draw the sheets when the parts are merged"},
        {__LINE__, with(family(), {"--sheet-page", "2"}), "--sheet-page goes with --sheet"},
        {__LINE__, {"-t", "2", "--sheet", "s.png"}, "--sheet goes with --family or --merge-index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ProcessResult r = run(c.args, dir);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(filesIn(dir), std::vector<std::string>{});
    }
}

// The merge takes folders of parts and lists of them as well as names;
// siblings missing from the parts (a task that failed) are named, and the
// parts of a family partly grown again merge into the index of one run.
TEST(Merge, FoldersAndListsOfPartsAndSiblingsMissingFromThem) {
    const std::string dir = scratchDir();
    const std::string whole = dir + "/whole", parts = dir + "/parts";
    fs::create_directories(whole);
    fs::create_directories(parts);
    ASSERT_EQ(run(family(), whole).exitCode, 0);
    for (const char* shard : {"1/3", "2/3", "3/3"})
        ASSERT_EQ(run(with(family(), {"--shard", shard}), parts).exitCode, 0);
    // Shard 2 failed: its siblings 2, 5 and 8 are grown again one by one.
    fs::remove(parts + "/f-shard-2-of-3.json");
    for (const char* k : {"2", "5"}) ASSERT_EQ(run(with(family(), {"--only", k}), parts).exitCode, 0);
    writeFile(dir + "/list.txt", "parts/f-shard-1-of-3.json\n\n  \nparts/f-02.json\r\nparts/f-05.json\n");
    writeFile(dir + "/long.txt", std::string(5000, 'x') + ".json\n");
    writeFile(dir + "/empty.txt", "\n");
    struct Case {
        int line;
        std::vector<std::string> args;
        int exitCode;
        const char* message;  // on standard error
        bool whole;           // the merged index is the whole run's
    };
    const Case cases[] = {
        {__LINE__,
         {"--merge-index", "m.json", "parts"},
         0,
         "siblings 8 are in none of the indexes: grow them with --only K",
         false},
        {__LINE__,
         {"--merge-index", "m.json", "list.txt", "parts/f-shard-3-of-3.json"},
         0,
         "siblings 8 are in none",
         false},
        {__LINE__,
         {"--merge-index", "m.json", "parts", "parts/f-02.json"},
         2,
         "sibling 2 is in more than one index (parts/f-02.json and parts/f-02.json)",
         false},
        {__LINE__, {"--merge-index", "m.json", "long.txt"}, 2, "long.txt line 1 is longer than 4096 bytes", false},
        {__LINE__, {"--merge-index", "m.json", "empty.txt"}, 2, "empty.txt name no index", false},
        {__LINE__, {"--merge-index", "m.json", "missing.txt"}, 2, "cannot read the list of indexes missing.txt", false},
        {__LINE__, {"--merge-index", "m.json", "whole/f-01.glb"}, 2, "not a list of indexes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove(dir + "/m.json");
        const ProcessResult r = run(c.args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(dir + "/m.json"), c.exitCode == 0);
    }
    // The last one grown again: the parts, their merged index beside them
    // in the folder (which the merge leaves out), are the whole run's.
    ASSERT_EQ(run(with(family(), {"--only", "8"}), parts).exitCode, 0);
    for (int again = 0; again < 2; ++again) {
        const ProcessResult r = run({"--merge-index", "parts/f.json", "parts"}, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("in none"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(parts + "/f.json"), readFile(whole + "/f.json"));
    }
}

nlohmann::json glbJson(const std::string& path) {
    const std::string bytes = readFile(path);
    uint32_t length = 0;
    if (bytes.size() < 20) return nullptr;
    std::memcpy(&length, bytes.data() + 12, 4);
    return nlohmann::json::parse(bytes.substr(20, length));
}

// The index records each sibling's box as its files hold it: the union of
// its .glb's POSITION bounds, in the units --height and --scale give.
TEST(Bounds, TheIndexRecordsEachSiblingsBoxAsItsFilesHoldIt) {
    const std::string dir = scratchDir();
    struct Case {
        int line;
        std::vector<std::string> options;
        float tallest;  // sibling 1's height, 0: not pinned
    };
    const Case cases[] = {
        {__LINE__, {}, 2.8917038f},
        {__LINE__, {"--height", "2"}, 2.0f},
        {__LINE__, {"--scale", "0.01", "--lod", "2"}, 0.028917038f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(run(with(family(3), c.options), dir).exitCode, 0);
        const nlohmann::json index = nlohmann::json::parse(readFile(dir + "/f.json"));
        for (const nlohmann::json& sibling : index["siblings"]) {
            const nlohmann::json glb = glbJson(dir + "/" + sibling["files"][0].get<std::string>());
            float min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
            for (const nlohmann::json& mesh : glb["meshes"])
                for (const nlohmann::json& primitive : mesh["primitives"]) {
                    const nlohmann::json& position =
                        glb["accessors"][primitive["attributes"]["POSITION"].get<size_t>()];
                    for (int a = 0; a < 3; ++a) {
                        min[a] = std::min(min[a], position["min"][a].get<float>());
                        max[a] = std::max(max[a], position["max"][a].get<float>());
                    }
                }
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(sibling["bounds"]["min"][a].get<float>(), min[a]) << sibling["sibling"] << " " << a;
                EXPECT_EQ(sibling["bounds"]["max"][a].get<float>(), max[a]) << sibling["sibling"] << " " << a;
            }
        }
        const nlohmann::json& first = index["siblings"][0]["bounds"];
        EXPECT_NEAR(first["max"][1].get<float>() - first["min"][1].get<float>(), c.tallest, 1e-6 * c.tallest);
    }
    // Sibling 1 of seed 5, pinned.
    ASSERT_EQ(run(family(3), dir).exitCode, 0);
    const nlohmann::json first = nlohmann::json::parse(readFile(dir + "/f.json"))["siblings"][0]["bounds"];
    EXPECT_EQ(first, nlohmann::json::parse(R"({"max":[0.60932624,2.8917038,0.61852324],)"
                                           R"("min":[-0.5775467,0.0,-0.61308575]})"));
}

// A .glb's JSON and binary chunks put back together as a .glb.
std::string glbOf(const nlohmann::json& doc, const std::string& bin) {
    std::string text = doc.dump();
    while (text.size() % 4) text += ' ';
    auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    std::string out = "glTF" + word(2) +
                      word(static_cast<uint32_t>(20 + text.size() + (bin.empty() ? 0 : 8 + bin.size()))) +
                      word(static_cast<uint32_t>(text.size())) + "JSON" + text;
    if (!bin.empty()) out += word(static_cast<uint32_t>(bin.size())) + "BIN" + std::string(1, '\0') + bin;
    return out;
}

std::string binOf(const std::string& glb) {
    uint32_t length = 0;
    std::memcpy(&length, glb.data() + 12, 4);
    return glb.substr(28 + length);
}

// Each triangle turned to start at its least index.
std::vector<uint32_t> turned(std::vector<uint32_t> indices) {
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        while (indices[t] > indices[t + 1] || indices[t] > indices[t + 2])
            std::rotate(indices.begin() + static_cast<std::ptrdiff_t>(t),
                        indices.begin() + static_cast<std::ptrdiff_t>(t) + 1,
                        indices.begin() + static_cast<std::ptrdiff_t>(t) + 3);
    return indices;
}

// The .glb reader reads what verdix writes, compressed or not, to the same
// geometry, and refuses what it does not write, saying what it is.
TEST(GlbInput, ReadsTheFilesVerdixWritesAndRefusesAnythingElse) {
    const std::string dir = scratchDir();
    ASSERT_EQ(run(family(1), dir).exitCode, 0);
    ASSERT_EQ(run({"-t", "2", "--family", "1", "--seed", "5", "--compress", "-o", "c.glb"}, dir).exitCode, 0);
    ASSERT_EQ(run({"-t", "2", "--family", "1", "--seed", "5", "--quantize", "-o", "q.glb"}, dir).exitCode, 0);
    const std::string plain = readFile(dir + "/f-01.glb"), compressed = readFile(dir + "/c-01.glb");
    // The float file, and the quantized layout compressed and not: one
    // geometry (the quantized normals within a byte's step of the floats).
    verdixcli::GlbPlant floats, a, b;
    std::string why;
    ASSERT_TRUE(verdixcli::readVerdixGlbFile(dir + "/f-01.glb", floats, why)) << why;
    ASSERT_TRUE(verdixcli::readVerdixGlbFile(dir + "/q-01.glb", a, why)) << why;
    ASSERT_TRUE(verdixcli::readVerdixGlb(compressed, b, why)) << why;
    ASSERT_EQ(floats.primitives.size(), a.primitives.size());
    for (size_t p = 0; p < a.primitives.size(); ++p) {
        EXPECT_EQ(floats.primitives[p].positions, a.primitives[p].positions);
        ASSERT_EQ(floats.primitives[p].normals.size(), a.primitives[p].normals.size());
        for (size_t i = 0; i < a.primitives[p].normals.size(); ++i)
            ASSERT_NEAR(floats.primitives[p].normals[i], a.primitives[p].normals[i], 0.02) << i;
    }
    ASSERT_EQ(a.primitives.size(), 5u);  // species 2 sibling 1: five materials by role, 546 vertices
    size_t vertices = 0;
    for (size_t p = 0; p < a.primitives.size(); ++p) {
        EXPECT_EQ(a.primitives[p].positions, b.primitives[p].positions);
        EXPECT_EQ(a.primitives[p].normals, b.primitives[p].normals);
        // meshoptimizer may turn a triangle's corners, never its side.
        EXPECT_EQ(turned(a.primitives[p].indices), turned(b.primitives[p].indices));
        vertices += a.primitives[p].positions.size() / 3;
    }
    EXPECT_EQ(vertices, 546u);
    // The bounds alone, from the header and the JSON, are the index's.
    verdixcli::GlbPlant bounds;
    ASSERT_TRUE(verdixcli::readVerdixGlbFile(dir + "/f-01.glb", bounds, why, false)) << why;
    EXPECT_TRUE(bounds.primitives.empty());
    const nlohmann::json recorded = nlohmann::json::parse(readFile(dir + "/f.json"))["siblings"][0]["bounds"];
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(bounds.min[k], recorded["min"][k].get<float>());
        EXPECT_EQ(bounds.max[k], recorded["max"][k].get<float>());
        EXPECT_EQ(a.min[k], bounds.min[k]);
    }

    // A textured file with a billboard level reads, its first level drawn.
    ASSERT_EQ(run({"-t", "2", "--impostor", "-o", "far.glb"}, dir).exitCode, 0);
    verdixcli::GlbPlant far;
    EXPECT_TRUE(verdixcli::readVerdixGlbFile(dir + "/far.glb", far, why)) << why;
    EXPECT_FALSE(far.primitives.empty());
    ASSERT_TRUE(glbJson(dir + "/f-01.glb").contains("images"));

    const nlohmann::json doc = glbJson(dir + "/f-01.glb");
    const std::string bin = binOf(plain);
    using Edit = std::function<void(nlohmann::json&, std::string&)>;
    struct Case {
        int line;
        Edit edit;
        const char* why;
    };
    const Case cases[] = {
        {__LINE__, [](nlohmann::json&, std::string&) {}, ""},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["asset"]["generator"] = "Blender"; },
         "not written by verdix (its asset.generator is \"Blender\")"},
        {__LINE__,
         [](nlohmann::json& d, std::string&) { d["extensionsRequired"].push_back("KHR_draco_mesh_compression"); },
         "requires \"KHR_draco_mesh_compression\", an extension verdix does not write"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["accessors"][0]["count"] = 1000000; },
         "accessors[0] reaches past the end of its view"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["accessors"][0]["max"][1] = d["accessors"][0]["min"][1]; },
         "lies outside its accessor's bounds"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["accessors"][0]["min"][0] = -1e300; },
         "accessors[0].min holds a number past what a 32-bit float holds"},
        {__LINE__,
         [](nlohmann::json& d, std::string&) {
             d["nodes"][0]["translation"] = {1, 0, 0};
         },
         "nodes[0] has a translation"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["nodes"][0]["children"] = {0}; },
         "nodes[0] is reached twice"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["buffers"][0]["uri"] = "/etc/passwd"; }, "names a file"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["bufferViews"][0]["byteOffset"] = 1u << 30; },
         "bufferViews[0] reaches past the end of buffer 0"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["meshes"][0]["primitives"][0]["mode"] = 1; },
         "is not a list of triangles (mode 1)"},
        {__LINE__,
         [](nlohmann::json& d, std::string&) { d["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"][0] = 7; },
         "base colour holds a value outside 0 to 1"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["scene"] = 3; }, "names scenes[3], which the file has not"},
        // A textured file's materials, textures, samplers and images, as
        // verdix writes them, and nothing else.
        {__LINE__, [](nlohmann::json& d, std::string&) { d["images"][0]["uri"] = "/etc/passwd"; },
         "images[0] names a file"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["images"][0]["mimeType"] = "image/jpeg"; },
         "images[0] is not a PNG image"},
        {__LINE__,
         [](nlohmann::json& d, std::string&) {
             d["materials"][0]["emissiveTexture"] = {{"index", 0}};
         },
         "materials[0] has \"emissiveTexture\", which verdix does not write"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["textures"][0]["source"] = 99; },
         "names images[99], which the file has not"},
        {__LINE__, [](nlohmann::json& d, std::string&) { d["samplers"][0]["extras"] = 1; },
         "samplers[0] has \"extras\""},
        {__LINE__,
         [](nlohmann::json& d, std::string&) {
             d["bufferViews"][d["images"][0]["bufferView"].get<size_t>()]["byteOffset"] = 1u << 30;
         },
         "reaches past the end of buffer 0"},
        // A base colour's texture coordinates: there, floats, one a vertex,
        // in their view, finite.
        {__LINE__,
         [](nlohmann::json& d, std::string&) { d["meshes"][0]["primitives"][0]["attributes"].erase("TEXCOORD_0"); },
         "primitives[0].attributes has no TEXCOORD_0"},
        {__LINE__,
         [](nlohmann::json& d, std::string&) {
             d["accessors"][d["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"].get<size_t>()]
              ["componentType"] = 5123;
         },
         "which verdix does not write there"},
        {__LINE__,
         [](nlohmann::json& d, std::string&) {
             d["accessors"][d["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"].get<size_t>()]["count"] = 7;
         },
         "has 7 texture coordinates for 240 points"},
        {__LINE__,
         [](nlohmann::json& d, std::string&) {
             d["accessors"][d["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"].get<size_t>()]["byteOffset"] =
                 1u << 30;
         },
         "reaches past the end of its view"},
        {__LINE__,
         [](nlohmann::json& d, std::string& data) {
             // The first vertex's U not a number.
             const nlohmann::json& uv =
                 d["accessors"][d["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"].get<size_t>()];
             const size_t at = d["bufferViews"][uv["bufferView"].get<size_t>()].value("byteOffset", size_t{0}) +
                               uv.value("byteOffset", size_t{0});
             const float nan = std::nanf("");
             std::memcpy(&data[at], &nan, 4);
         },
         "primitives[0]'s texture coordinate 0 is not finite"},
        {__LINE__,
         [](nlohmann::json& d, std::string& data) {
             // The first index of the first primitive past its vertices.
             const nlohmann::json& indices = d["accessors"][d["meshes"][0]["primitives"][0]["indices"].get<size_t>()];
             const size_t at = d["bufferViews"][indices["bufferView"].get<size_t>()]["byteOffset"].get<size_t>() +
                               indices.value("byteOffset", size_t{0});
             data[at] = data[at + 1] = '\xff';
         },
         "index 0 is 65535, past its 240 vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        nlohmann::json edited = doc;
        std::string editedBin = bin;
        c.edit(edited, editedBin);
        verdixcli::GlbPlant plant;
        EXPECT_EQ(verdixcli::readVerdixGlb(glbOf(edited, editedBin), plant, why), *c.why == '\0') << why;
        if (*c.why) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_TRUE(plant.primitives.empty());
        }
    }
    // What is no .glb at all, or is cut short.
    const std::string framing[][2] = {
        {"", "shorter than a .glb's header"},
        {"glTF\2\0\0\0", "shorter than a .glb's header"},
        {"GLTF" + plain.substr(4), "does not start as a .glb"},
        {plain.substr(0, plain.size() - 4), "its header says"},
        {plain.substr(0, 16) + "XXXX" + plain.substr(20), "first chunk is not JSON"},
    };
    for (const auto& f : framing) {
        verdixcli::GlbPlant plant;
        EXPECT_FALSE(verdixcli::readVerdixGlb(f[0], plant, why));
        EXPECT_NE(why.find(f[1]), std::string::npos) << why;
    }
    writeFile(dir + "/x.glb", "glTF");
    verdixcli::GlbPlant plant;
    EXPECT_FALSE(verdixcli::readVerdixGlbFile(dir + "/x.glb", plant, why, false));
    EXPECT_NE(why.find("x.glb is not a .glb verdix wrote: it is shorter than a .glb's header"), std::string::npos)
        << why;
    EXPECT_FALSE(verdixcli::readVerdixGlbFile(dir, plant, why));
    EXPECT_NE(why.find("it is not a regular file"), std::string::npos) << why;
}

}  // namespace
