// Breeding through the verdix host: seeds (of plants and of a forest's
// places), kept L-systems that grow the same plant again, families (whole,
// one sibling alone, in several processes; their mutations and seeds),
// their indexes, a clean scene between a script's plants, and files grown
// again from the provenance they carry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Scene.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "support/Process.h"

namespace {

// The binary chunk of a .glb: its geometry, without the JSON (which carries
// the provenance, the commands that grew it).
std::string geometryOf(const std::string& glb) {
    const std::string bytes = readFile(glb);
    // The file header takes 12 bytes and the head of the JSON chunk 8 more; anything shorter has
    // no geometry and gives an empty string.
    if (bytes.size() < 20) return std::string();
    uint32_t json = 0;
    // The length of the JSON chunk stands at byte 12 in little-endian order and is copied as it
    // is, so the machine has to be little-endian too.
    std::memcpy(&json, bytes.data() + 12, 4);
    // With a JSON of 1000 bytes the result starts at byte 1020 and includes the binary chunk's own
    // 8-byte head.
    return bytes.substr(20 + json);
}

// Uses the same offsets as geometryOf but without its size check: the file must have been written
// in full, and parse throws on text that is not JSON.
nlohmann::json jsonOf(const std::string& glb) {
    const std::string bytes = readFile(glb);
    uint32_t json = 0;
    std::memcpy(&json, bytes.data() + 12, 4);
    return nlohmann::json::parse(bytes.substr(20, json));
}

// Works in dir, so relative names in args, and the vertex.dat of the run, belong to that
// directory.
ProcessResult run(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> all = {"--quiet"};
    all.insert(all.end(), args.begin(), args.end());
    return runVerdix(all, dir);
}

TEST(Breeding, SeedsGiveTheSamePlantInAnyProcessAndAnotherForAnotherSeed) {
    const std::string dir = scratchDir();
    struct Case {
        int line;
        std::vector<std::string> flags;
    };
    // One plant with three mutations and one forest of four trees, so that the seed is tried on
    // mutation and on placing.
    const Case cases[] = {{__LINE__, {"-t", "2", "-m", "3"}}, {__LINE__, {"-t", "1", "-g", "4", "60", "60"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string vertex[3];
        const char* seeds[] = {"42", "42", "43"};
        for (int k = 0; k < 3; ++k) {
            std::vector<std::string> args = {"--seed", seeds[k], "-o", "p" + std::to_string(k) + ".glb"};
            args.insert(args.end(), c.flags.begin(), c.flags.end());
            ASSERT_EQ(run(args, dir).exitCode, 0);
            // Read at once, because the next run starts vertex.dat anew in the same directory; the
            // .glb files have names of their own and can wait.
            vertex[k] = readFile(dir + "/vertex.dat");
        }
        // The whole files are compared, provenance included, so nothing in them may depend on the
        // output name (p0 or p1) or on the time of the run.
        EXPECT_EQ(readFile(dir + "/p0.glb"), readFile(dir + "/p1.glb"));
        EXPECT_EQ(vertex[0], vertex[1]);
        EXPECT_NE(vertex[0], vertex[2]) << "seed 43 grows another plant";
    }
}

// The places of a forest's trees in the plug-in's narration on standard
// output, one line a tree: "0th 18.106315 -26.745402" (x, z).
std::vector<std::pair<double, double>> narratedPlaces(const std::string& out) {
    std::vector<std::pair<double, double>> places;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int tree = -1;
        double x = 0, z = 0;
        char rest = 0;
        if (std::sscanf(line.c_str(), "%dth %lf %lf%c", &tree, &x, &z, &rest) == 3 &&
            tree == static_cast<int>(places.size()))
            places.emplace_back(x, z);
    }
    return places;
}

// --seed N places a forest's trees (-g TREES DEPTH WIDTH) from the host's
// drand48 seeded with N: its first two draws place the first tree (x over
// WIDTH, z over DEPTH, about the origin). The same seed gives every tree
// the same place in another process, another seed another place for each,
// and no seed the places of drand48's unseeded start.
TEST(Breeding, ASeedPlacesTheTreesOfAForest) {
    struct Case {
        int line;
        const char* seed;  // nullptr: none
    };
    const Case cases[] = {{__LINE__, "42"}, {__LINE__, "42"}, {__LINE__, "43"}, {__LINE__, "7"}, {__LINE__, nullptr}};
    const double depth = 60, width = 20;
    std::map<std::string, std::vector<std::pair<double, double>>> placesOf;  // by seed, "" none
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        std::vector<std::string> args = {"-t", "2", "-g", "4", "60", "20", "-o", "forest.glb"};
        if (c.seed) args.insert(args.end(), {"--seed", c.seed});
        const ProcessResult r = runVerdix(args, dir);  // not quiet: the narration is what is read
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::pair<double, double>> places = narratedPlaces(r.out);
        ASSERT_EQ(places.size(), 4u) << r.out;
        for (const auto& [x, z] : places) {
            EXPECT_LE(std::fabs(x), width / 2);
            EXPECT_LE(std::fabs(z), depth / 2);
        }
        if (c.seed)
            verdixhost::seedHostRandom(std::stoull(c.seed));
        else
            verdixhost::resetHostRandom();
        const double x = drand48() * width - width / 2, z = drand48() * depth - depth / 2;
        EXPECT_NEAR(places[0].first, x, 1e-5);
        EXPECT_NEAR(places[0].second, z, 1e-5);
        const std::string seed = c.seed ? c.seed : "";
        if (placesOf.count(seed)) {
            EXPECT_EQ(places, placesOf[seed]) << "seed " << seed << " placed the trees elsewhere in another process";
        } else {
            for (const auto& [other, before] : placesOf)
                for (size_t k = 0; k < places.size(); ++k)
                    EXPECT_NE(places[k], before[k])
                        << "tree " << k << " of seed " << seed << " where " << other << " placed it";
            placesOf[seed] = places;
        }
    }
}

TEST(Breeding, AKeptLSystemGrowsTheSamePlantAgain) {
    const std::string dir = scratchDir();
    for (const char* species : {"2", "7", "13"}) {
        SCOPED_TRACE(species);
        ASSERT_EQ(
            run({"-t", species, "-m", "3", "--seed", "7", "--save-lsystem", "kept.lsys", "-o", "a.glb"}, dir).exitCode,
            0);
        // Taken before the second run replaces vertex.dat.
        const std::string grown = readFile(dir + "/vertex.dat");
        // rfind from position 0 matches only at the very start, so the kept file has to open with
        // its lineage; the species number after it is left open.
        EXPECT_EQ(readFile(dir + "/kept.lsys").rfind("# Verdix lineage: seed 7, generation 1, parent species ", 0), 0u);
        // The kept rules are the mutated ones already, so -m 0 asks for no further change. No seed
        // is given either: whatever the plant needs has to come from kept.lsys.
        ASSERT_EQ(run({"-f", "kept.lsys", "-m", "0", "-o", "b.glb"}, dir).exitCode, 0);
        EXPECT_EQ(readFile(dir + "/vertex.dat"), grown);
        // The JSON chunks are left out, since the two files were grown by different commands.
        EXPECT_EQ(geometryOf(dir + "/a.glb"), geometryOf(dir + "/b.glb"));
    }
}

TEST(Breeding, AFamilyAndItsSiblingsAloneAndInProcessesGiveTheSameFiles) {
    const std::string dir = scratchDir();
    const std::string alone = dir + "/alone", jobs = dir + "/jobs";
    std::filesystem::create_directories(alone);
    std::filesystem::create_directories(jobs);
    const std::vector<std::string> family = {"--family", "4", "--seed", "5", "-t", "2", "-o", "f.glb"};
    ASSERT_EQ(run(family, dir).exitCode, 0);
    const nlohmann::json index = nlohmann::json::parse(readFile(dir + "/f.json"));
    ASSERT_EQ(index["siblings"].size(), 4u);
    // Seeds are decimal strings, which JavaScript reads back exactly.
    EXPECT_EQ(index["family"]["seed"], "5");
    EXPECT_EQ(index["family"]["generation"], 1);
    std::vector<std::string> withOnly = family;
    withOnly.insert(withOnly.end(), {"--only", "3"});
    ASSERT_EQ(run(withOnly, alone).exitCode, 0);
    std::vector<std::string> withJobs = family;
    withJobs.insert(withJobs.end(), {"--jobs", "3"});
    ASSERT_EQ(run(withJobs, jobs).exitCode, 0);
    EXPECT_EQ(readFile(jobs + "/f.json"), readFile(dir + "/f.json"));
    std::set<std::string> geometries;
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        const std::string name = "/f-0" + std::to_string(k);
        EXPECT_EQ(readFile(jobs + name + ".glb"), readFile(dir + name + ".glb"));
        EXPECT_EQ(readFile(jobs + name + ".lsys"), readFile(dir + name + ".lsys"));
        if (k == 3) {
            EXPECT_EQ(readFile(alone + name + ".glb"), readFile(dir + name + ".glb"));
            EXPECT_EQ(readFile(alone + name + ".lsys"), readFile(dir + name + ".lsys"));
        }
        geometries.insert(geometryOf(dir + name + ".glb"));
        // Each kept L-system grows its sibling again, and a family bred on
        // from it is the next generation.
        ASSERT_EQ(run({"-f", "f-0" + std::to_string(k) + ".lsys", "-m", "0", "-o", "again.glb"}, dir).exitCode, 0);
        EXPECT_EQ(geometryOf(dir + "/again.glb"), geometryOf(dir + name + ".glb"));
    }
    EXPECT_GT(geometries.size(), 2u) << "the siblings differ";
    ASSERT_EQ(run({"-f", "f-02.lsys", "--family", "2", "-o", "g.glb"}, dir).exitCode, 0);
    const nlohmann::json next = nlohmann::json::parse(readFile(dir + "/g.json"));
    EXPECT_EQ(next["family"]["generation"], 2);
    EXPECT_EQ(next["family"]["parent"], "f-02");

    // Indexes of parts merge into the family's: each sibling once, in order.
    ASSERT_EQ(run({"--family", "4", "--seed", "5", "-t", "2", "-o", "f.glb", "--only", "1"}, alone).exitCode, 0);
    ASSERT_EQ(run({"--merge-index", "merged.json", "f-03.json", "f-01.json"}, alone).exitCode, 0);
    const nlohmann::json merged = nlohmann::json::parse(readFile(alone + "/merged.json"));
    ASSERT_EQ(merged["siblings"].size(), 2u);
    EXPECT_EQ(merged["siblings"][0], index["siblings"][0]);
    EXPECT_EQ(merged["siblings"][1], index["siblings"][2]);
    EXPECT_EQ(run({"--merge-index", "merged.json", "alone/f-03.json", "f.json"}, dir).exitCode, 2)
        << "sibling 3 is in both";
    EXPECT_EQ(run({"--merge-index", "merged.json", "g.json", "f.json"}, dir).exitCode, 2) << "two families";
}

// --family N without -m gives each sibling 3 mutations (with -m, that many),
// and each sibling's entry in the index holds its own seed, sibling K's of
// the family seeded S being siblingSeed(S, K): the family's command with
// that seed grows the sibling's geometry and kept L-system again, which 2
// or 4 mutations from the same seed do not (for some of the siblings: a
// mutation may change nothing); the sibling's provenance and
// the lineage of its kept L-system name the same seed.
TEST(Breeding, AFamilysSiblingsAreMutatedThreeTimesAndIndexedWithTheirOwnSeeds) {
    struct Case {
        int line;
        std::vector<std::string> flags;
        std::string mutations;  // each sibling's
    };
    const Case cases[] = {{__LINE__, {"-t", "2"}, "3"}, {__LINE__, {"-t", "2", "-m", "1"}, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        std::vector<std::string> args = {"--family", "3", "--seed", "11", "-o", "f.glb"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ASSERT_EQ(run(args, dir).exitCode, 0);
        const nlohmann::json index = nlohmann::json::parse(readFile(dir + "/f.json"));
        const nlohmann::json command = {"-t", "2", "-m", c.mutations};
        EXPECT_EQ(index["family"]["command"], command);
        ASSERT_EQ(index["siblings"].size(), 3u);
        std::set<uint64_t> seeds;
        std::map<std::string, unsigned> toldApart;  // siblings that other mutations do not grow, by their number
        for (unsigned k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            const nlohmann::json& entry = index["siblings"][k - 1];
            EXPECT_EQ(entry["sibling"], k);
            // Seeds are written as decimal strings, read back whole.
            const uint64_t seed = std::stoull(entry["seed"].get<std::string>());
            EXPECT_EQ(seed, verdixhost::siblingSeed(11, k));
            seeds.insert(seed);
            const std::string name = dir + "/f-0" + std::to_string(k);
            const nlohmann::json grown = jsonOf(name + ".glb")["asset"]["extras"]["verdix"]["commands"];
            ASSERT_EQ(grown.size(), 1u);
            EXPECT_EQ(grown[0]["arguments"], command);
            EXPECT_EQ(grown[0]["seed"], std::to_string(seed));
            const std::string kept = readFile(name + ".lsys");
            const std::string header =
                "# Verdix lineage: seed " + std::to_string(seed) + ", generation 1, parent species 2\n";
            ASSERT_EQ(kept.rfind(header, 0), 0u) << kept.substr(0, kept.find('\n'));
            for (const char* mutations : {"2", "3", "4"}) {
                SCOPED_TRACE(mutations);
                ASSERT_EQ(run({"-t", "2", "-m", mutations, "--seed", std::to_string(seed), "--save-lsystem",
                               "again.lsys", "-o", "again.glb"},
                              dir)
                              .exitCode,
                          0);
                const bool same = geometryOf(dir + "/again.glb") == geometryOf(name + ".glb");
                const std::string again = readFile(dir + "/again.lsys");
                const bool sameLSystem = again.substr(again.find('\n')) == kept.substr(kept.find('\n'));
                if (mutations == c.mutations) {
                    EXPECT_TRUE(same) << "the entry's seed does not grow the sibling again";
                    EXPECT_TRUE(sameLSystem);
                } else {
                    toldApart[mutations] += !(same && sameLSystem);
                }
            }
        }
        EXPECT_EQ(seeds.size(), 3u);
        // A mutation may change nothing, but not for every sibling.
        if (c.mutations == "3") {
            EXPECT_GT(toldApart["2"], 0u) << "2 mutations grow every sibling";
            EXPECT_GT(toldApart["4"], 0u) << "4 mutations grow every sibling";
        }
    }
}

TEST(Breeding, ProvenanceGrowsEveryKindOfFileAgainByteForByte) {
    const std::string dir = scratchDir();
    writeFile(dir + "/small.lsys", "3\n25\n40\nF\nF=F[+F]F[-F]F\n@\n");
    writeFile(dir + "/two.mel", "Verdix -t 2 -m 2\nnewScene\nVerdix -f small.lsys\nVerdix -t 3\n");
    struct Case {
        int line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {__LINE__, {"-t", "5"}},
        {__LINE__, {"-f", "small.lsys", "-m", "2", "--lod", "2"}},
        {__LINE__, {"-t", "1", "-g", "3", "50", "50", "--seed", "9"}},
        {__LINE__, {"-t", "3", "--seed", "4", "--shared-caps"}},
        {__LINE__, {"-t", "4", "--flat-caps"}},
        {__LINE__, {"-t", "6", "--no-textures"}},
#ifndef VERDIX_NO_PREVIEW
        // A billboard, drawn by the preview's renderer.
        {__LINE__, {"-t", "7", "--lod", "2", "--impostor"}},
#endif
        {__LINE__, {"--family", "2", "--seed", "3", "-t", "2"}},
        {__LINE__, {"--script", "two.mel", "--keep-nodes"}},
        // A growth animation: its frames from fresh modules, its rate recorded.
        {__LINE__, {"-f", "small.lsys", "--grow-frames", "4", "--fps", "12"}},
        {__LINE__, {"-t", "3", "--quantize", "--wind-colors"}},
        {__LINE__, {"-t", "7", "--lod", "2", "--lod-files"}},
        {__LINE__, {"-t", "2", "--no-tangents"}},
#ifndef VERDIX_NO_PREVIEW
        // The billboards in a file of their own.
        {__LINE__, {"-t", "2", "--lod", "2", "--impostor", "--lod-files"}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "first.glb"});
        ASSERT_EQ(run(args, dir).exitCode, 0);
        const bool family = c.args[0] == "--family";
        const std::string first = dir + (family ? "/first-02.glb" : "/first.glb");
        const nlohmann::json verdix = jsonOf(first)["asset"]["extras"]["verdix"];
        EXPECT_FALSE(verdix["commands"].empty());
        ASSERT_EQ(run({"--regrow", first, "-o", "again.glb"}, dir).exitCode, 0);
        EXPECT_EQ(readFile(dir + "/again.glb"), readFile(first));
        if (std::find(c.args.begin(), c.args.end(), "--lod-files") != c.args.end()) {
            EXPECT_EQ(readFile(dir + "/again_LOD1.glb"), readFile(dir + "/first_LOD1.glb"));
            if (std::find(c.args.begin(), c.args.end(), "--impostor") != c.args.end()) {
                EXPECT_EQ(readFile(dir + "/again_LOD2.glb"), readFile(dir + "/first_LOD2.glb"));
            }
        }
    }
    // A file that records no caps (as files did before glTF shared them)
    // takes flat ones from the regrowing command line.
    ASSERT_EQ(run({"-t", "4", "-o", "plain.glb"}, dir).exitCode, 0);
    ASSERT_EQ(run({"-t", "4", "--flat-caps", "-o", "flat.glb"}, dir).exitCode, 0);
    ASSERT_EQ(run({"--regrow", "plain.glb", "--flat-caps", "-o", "again.glb"}, dir).exitCode, 0);
    EXPECT_EQ(readFile(dir + "/again.glb"), readFile(dir + "/flat.glb"));
    // Nor --quantize (as files did before their vertices were floats): the
    // regrowing command line gives the quantized layout.
    ASSERT_EQ(run({"-t", "4", "--quantize", "-o", "quantized.glb"}, dir).exitCode, 0);
    ASSERT_EQ(run({"--regrow", "plain.glb", "--quantize", "-o", "again.glb"}, dir).exitCode, 0);
    EXPECT_EQ(readFile(dir + "/again.glb"), readFile(dir + "/quantized.glb"));
    // A file of an earlier format (its wind data in the single pivot and
    // phase of before, or before textures) grows the same plant, in today's
    // layout without textures: the file the same run writes now with
    // --no-textures.
    ASSERT_EQ(run({"-t", "4", "--no-textures", "--wind-colors", "-o", "now.gltf"}, dir).exitCode, 0);
    const std::string now = readFile(dir + "/now.gltf");
    const std::string version = "\"version\":\"4\"";
    ASSERT_NE(now.find(version), std::string::npos);
    ASSERT_EQ(run({"-t", "4", "--no-textures", "--wind-colors", "-o", "now.glb"}, dir).exitCode, 0);
    for (const char* older : {"1.0", "2", "3"}) {
        SCOPED_TRACE(older);
        std::string old = now;
        old.replace(old.find(version), version.size(), std::string("\"version\":\"") + older + "\"");
        writeFile(dir + "/old.gltf", old);
        ASSERT_EQ(run({"--regrow", "old.gltf", "-o", "again.glb"}, dir).exitCode, 0);
        EXPECT_EQ(readFile(dir + "/again.glb"), readFile(dir + "/now.glb"));
    }
}

// A plant file of format version 3, 2 or 1.0, made before materials had
// textures and levels of detail left thin tubes out, records neither
// --no-textures nor --lod-every-tube: its version says what it had, and it
// grows again as it was, the file it makes recording the options.
TEST(Breeding, AFileOfAnEarlierVersionGrowsAgainAsItWas) {
    const std::string dir = scratchDir();
    ASSERT_EQ(run({"-t", "6", "--seed", "3", "--no-textures", "--lod", "3", "--lod-every-tube", "-o", "plain.glb"}, dir)
                  .exitCode,
              0);
    const std::string plain = readFile(dir + "/plain.glb");
    nlohmann::json doc = jsonOf(dir + "/plain.glb");
    nlohmann::json& verdix = doc["asset"]["extras"]["verdix"];
    ASSERT_EQ(verdix["options"], nlohmann::json({"--no-textures", "--lod", "3", "--lod-every-tube"}));
    for (const char* version : {"3", "2", "1.0"}) {
        SCOPED_TRACE(version);
        verdix["version"] = version;
        verdix["options"] = nlohmann::json({"--lod", "3"});
        std::string text = doc.dump();
        text.resize((text.size() + 3) / 4 * 4, ' ');
        uint32_t jsonLength = 0;
        std::memcpy(&jsonLength, plain.data() + 12, 4);
        const std::string bin = plain.substr(20 + jsonLength);
        auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
        writeFile(dir + "/old.glb", "glTF" + word(2) + word(uint32_t(20 + text.size() + bin.size())) +
                                        word(uint32_t(text.size())) + "JSON" + text + bin);
        ASSERT_EQ(run({"--regrow", "old.glb", "-o", "again.glb"}, dir).exitCode, 0);
        EXPECT_EQ(readFile(dir + "/again.glb"), plain);
    }
}

TEST(Breeding, NewSceneLetsEachPlantOfAScriptBeExportedOnItsOwn) {
    const std::string dir = scratchDir();
    writeFile(dir + "/s.mel", "Verdix -t 2\nexport a.glb\nnewScene\nVerdix -t 2\nexport b.glb\n");
    ASSERT_EQ(run({"--script", "s.mel"}, dir).exitCode, 0);
    // The second plant alone, as the first stood alone: as many vertices
    // and triangles, one plant.
    EXPECT_EQ(geometryOf(dir + "/a.glb").size(), geometryOf(dir + "/b.glb").size());
    // A first plant left in the scene would add a node here.
    EXPECT_EQ(jsonOf(dir + "/b.glb")["nodes"].size(), 1u);
    // plant.glb is the default output, which a script with exports of its own does not write.
    EXPECT_FALSE(std::filesystem::exists(dir + "/plant.glb"));
}

}  // namespace

namespace {

// The number just before " bytes (" + what in an estimate.
uint64_t estimated(const std::string& err, const std::string& what) {
    const size_t end = err.find(" bytes (" + what);
    // A missing estimate gives 0, which is never within 10% of a file that has content.
    if (end == std::string::npos) return 0;
    std::string digits;
    // Walks back from the blank before "bytes" and passes over the thousands separators: "12,345
    // bytes (.glb" yields 5, 4, 3, 2, 1, each put in front, and so 12345. The cast is needed
    // because isdigit is undefined for negative char values.
    for (size_t i = end; i > 0 && (std::isdigit(static_cast<unsigned char>(err[i - 1])) || err[i - 1] == ','); --i)
        if (err[i - 1] != ',') digits.insert(digits.begin(), err[i - 1]);
    return digits.empty() ? 0 : std::stoull(digits);
}

// Foresight: --estimate says what a run would make and grows nothing; its
// byte estimates hold within 10%; and a run that would pass a limit stops
// before the work with the limit named and today's exit code of that
// failure, writing nothing.
TEST(Foresight, EstimatesAndRunsStoppedBeforeTheirWork) {
    const std::string dir = scratchDir();
    for (const char* species : {"0", "2", "4", "7", "9", "12"}) {
        SCOPED_TRACE(species);
        const std::string vertices = readFile(dir + "/vertex.dat");
        const ProcessResult e = run({"-t", species, "--estimate"}, dir);
        ASSERT_EQ(e.exitCode, 0) << e.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/plant.glb"));
        EXPECT_EQ(readFile(dir + "/vertex.dat"), vertices) << "an estimate writes nothing, vertex.dat neither";
        ASSERT_EQ(run({"-t", species, "-o", "p.glb", "-o", "p.obj"}, dir).exitCode, 0);
        for (const char* format : {"glb", "obj"}) {
            SCOPED_TRACE(format);
            const double actual = static_cast<double>(readFile(dir + "/p." + format).size());
            EXPECT_NEAR(static_cast<double>(estimated(e.err, std::string(".") + format)), actual, 0.1 * actual);
        }
        std::filesystem::remove(dir + "/p.glb");
        std::filesystem::remove(dir + "/p.obj");
    }
    // The .glb at each layout's size a vertex.
    for (const std::vector<std::string>& layout :
         std::vector<std::vector<std::string>>{{"--quantize"}, {"--wind-colors"}, {"--quantize", "--wind-colors"}}) {
        SCOPED_TRACE(layout.back());
        std::vector<std::string> args = {"-t", "7", "-o", "p.glb"};
        args.insert(args.end(), layout.begin(), layout.end());
        ASSERT_EQ(run(args, dir).exitCode, 0);
        args.push_back("--estimate");
        const ProcessResult e = run(args, dir);
        ASSERT_EQ(e.exitCode, 0) << e.err;
        const double actual = static_cast<double>(readFile(dir + "/p.glb").size());
        EXPECT_NEAR(static_cast<double>(estimated(e.err, ".glb")), actual, 0.1 * actual);
    }
    writeFile(dir + "/deep.lsys", "30\n30\n10\nF\nF=F[+F]F[-F]F\n@\n");  // past --max-string
    writeFile(dir + "/long.lsys", "30\n30\n10\nF\nF=FF\n@\n");           // 2^30 tubes fit the string
    struct Case {
        int line;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {__LINE__, {"-g", "10000", "1000", "1000", "-o", "big.glb"}, 4, "more than a .glb holds (4 GB)"},
        {__LINE__, {"-f", "deep.lsys", "-o", "big.glb"}, 1, "Memory is not enough"},
        {__LINE__, {"-t", "4", "--max-points", "1000", "-o", "big.glb"}, 1, "more than --max-points 1,000"},
        {__LINE__, {"-f", "long.lsys", "-o", "big.glb"}, 1, "more than --max-points 200,000,000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ProcessResult r = run(c.args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/big.glb"));
    }
}

}  // namespace

namespace {

// A run foreseen to take seconds shows its stages and how far each has come
// on a terminal (script(1) gives it one), and nothing when standard error
// is not a terminal.
TEST(Foresight, ALongRunShowsItsProgressOnATerminalOnly) {
    if (std::system("script --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    const std::string dir = scratchDir();
    const std::string verdix = binaryDir() + "/verdix";
    const std::string plant = sourceDir() + "/bench/million-segments.lsys";
    const std::string command =
        "cd '" + dir + "' && script -qfc \"'" + verdix + "' -f '" + plant + "' -o big.glb > /dev/null\" /dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string shown;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) shown.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << shown;
    EXPECT_NE(shown.find("verdix: walking  "), std::string::npos) << shown;
    EXPECT_NE(shown.find("verdix: writing big.glb  "), std::string::npos) << shown;
    EXPECT_NE(shown.find("%"), std::string::npos);
    // Its 3 GB file has shown what it was for: the suite's scratch does not
    // keep it.
    std::filesystem::remove(dir + "/big.glb");
    const ProcessResult piped = run({"-t", "2", "-o", "small.glb"}, dir);
    EXPECT_EQ(piped.err.find("walking"), std::string::npos) << "no terminal, no progress";
}

// Mutation that would run for hours shows how far it has come on a
// terminal, and Ctrl-C ends it at once with the signal's status (130 to a
// shell) and no file.
TEST(Foresight, ALongMutationShowsItsCountAndEndsOnCtrlC) {
    const std::string dir = scratchDir();
    const std::string verdix = binaryDir() + "/verdix";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child may leave only through execl or _exit; returning would run the rest of the tests a
    // second time.
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::freopen("/dev/null", "w", stdout);
        // Redirected streams survive execl, so the output of the host lands in the scratch
        // directory and not among the test's own.
        std::freopen("stderr.txt", "w", stderr);
        // The largest int as a count keeps the host busy far beyond the two seconds below. execl
        // takes variable arguments, so its terminator has to be passed as a real char pointer.
        execl(verdix.c_str(), verdix.c_str(), "-m", "2147483647", "-o", "m.glb", static_cast<char*>(nullptr));
        // Reached only when execl fails; an exit code is no signal, so the check of WIFSIGNALED
        // reports it.
        _exit(127);
    }
    // Gives the host time to start and be deep in mutation when the signal comes.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const auto sent = std::chrono::steady_clock::now();
    int status = 0;
    pid_t ended = 0;
    // Polls every 10 ms instead of blocking, so a host that ignored the signal could not hang the
    // test. After five seconds the loop gives up, and the process is killed and reaped.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    // The five seconds above only bound the wait; this second is the requirement.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    // SIGINT is 2, and a shell reports death by signal as 128 plus its number.
    EXPECT_EQ(128 + WTERMSIG(status), 130);
    // stderr.txt comes from the redirection and vertex.dat from the host; a partial m.glb or a
    // temporary file would be found here.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "stderr.txt" || name == "vertex.dat") << name << " left behind";
    }

    if (std::system("script --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    // timeout interrupts the run after three seconds, as it would not end by itself; the status of
    // the pipe is therefore not checked.
    const std::string command = "cd '" + dir + "' && timeout -s INT 3 script -qfc \"'" + verdix +
                                "' -m 2147483647 -o m.glb > /dev/null\" /dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string shown;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) shown.append(buffer, n);
    pclose(pipe);
    // One percent is over 21 million mutations, so the first line shown still says 0%.
    EXPECT_NE(shown.find("verdix: mutating  0%  ("), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 2,147,483,647)"), std::string::npos) << shown;
    EXPECT_FALSE(std::filesystem::exists(dir + "/m.glb"));
}

}  // namespace
