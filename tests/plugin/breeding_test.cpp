// Breeding: seeded runs, the L-system a run keeps after its mutations, what
// its mutations changed, and the hooks the module exports for them; the
// forest hooks' count of each walk's meshes.
#include "maya/Breeding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <maya/MArgList.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Scene.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "LOperation/LLineage.h"
#include "LOperation/lturtle.h"
#include "maya/Forest.h"
#include "maya/LSystemCommand.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"
#include "support/FreshPlugin.h"
#include "support/Process.h"

namespace {

uint64_t fnv1a(const void* data, size_t size, uint64_t h = 0xCBF29CE484222325ull) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}
uint64_t fnv1a(const std::string& s) { return fnv1a(s.data(), s.size()); }

// A plant as the host holds it: every mesh's names, shader, faces and
// points, folded into one digest.
struct SceneDigest {
    size_t meshes = 0;
    uint64_t digest = 0;
    bool operator==(const SceneDigest& o) const { return meshes == o.meshes && digest == o.digest; }
};

SceneDigest digestScene() {
    const verdixhost::Scene& scene = verdixhost::scene();
    SceneDigest d;
    d.meshes = scene.meshes().size();
    uint64_t h = fnv1a(nullptr, 0);
    for (const verdixhost::MeshNode& mesh : scene.meshes()) {
        const std::string name = verdixhost::Scene::transformName(mesh);
        h = fnv1a(name.data(), name.size(), h);
        const int shader = scene.shaderOf(mesh);
        const std::string shaderName = shader < 0 ? "-" : scene.shaders()[static_cast<size_t>(shader)].name;
        h = fnv1a(shaderName.data(), shaderName.size(), h);
        const verdixhost::Topology& t = scene.topologies()[mesh.topology];
        h = fnv1a(t.counts.data(), t.counts.size() * sizeof(int), h);
        h = fnv1a(t.connects.data(), t.connects.size() * sizeof(int), h);
        h = fnv1a(scene.points(mesh), 3 * sizeof(float) * mesh.pointCount, h);
    }
    d.digest = h;
    return d;
}

struct Plant {
    MStatus status;
    Captured output;
    std::string vertexLines;
    SceneDigest scene;
    std::string kept;    // verdixLastLSystem
    std::string asRead;  // verdixLastLSystemAsRead
};

class BreedingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDir();
        freshPlugin();
        verdixKeepLineage(1);
    }
    void TearDown() override { verdixKeepLineage(0); }

    // Seeds both sides as a breeding host does, then grows one plant in a
    // scene emptied of the plant before; FILE stands for the path of file.
    Plant grow(std::vector<std::string> words, const uint64_t* seed, const std::string& file = std::string()) {
        if (seed) {
            verdixhost::seedHostRandom(*seed);
            verdixSeed(*seed);
        }
        verdixhost::scene().clearMeshes();
        MArgList args;
        for (std::string& w : words) {
            if (w == "FILE") w = file;
            args.addArg(w.c_str(), false);
        }
        vertexStream.open(dir_ + "/vertex.dat", std::ios::out | std::ios::trunc);
        Plant p;
        p.output = capture([&] {
            LSystemCommand* command = static_cast<LSystemCommand*>(LSystemCommand::creator());
            p.status = command->doIt(args);
            delete command;
        });
        vertexStream.close();
        p.vertexLines = readFile(dir_ + "/vertex.dat");
        p.scene = digestScene();
        p.kept = verdixLastLSystem();
        p.asRead = verdixLastLSystemAsRead();
        return p;
    }

    std::string dir_;
};

TEST_F(BreedingTest, ASeedGivesTheSamePlantEveryTimeAndAnotherSeedAnother) {
    struct Case {
        int line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {__LINE__, {"-t", "2", "-m", "3"}},
        {__LINE__, {"-t", "1", "-m", "3"}},
        {__LINE__, {"-t", "4", "-g", "4", "30", "30"}},  // a forest, unmutated
    };
    const uint64_t s42 = 42, s43 = 43;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Plant first = grow(c.words, &s42);
        grow({"-t", "7", "-m", "5", "-g", "2", "20", "20"}, nullptr);  // moves every sequence on
        const Plant again = grow(c.words, &s42);
        const Plant other = grow(c.words, &s43);
        ASSERT_EQ(first.status, MS::kSuccess);
        EXPECT_EQ(again.vertexLines, first.vertexLines);
        EXPECT_TRUE(again.scene == first.scene);
        EXPECT_EQ(again.output.out, first.output.out);
        EXPECT_NE(other.vertexLines, first.vertexLines);
        EXPECT_FALSE(other.scene == first.scene);
    }
}

// The meshes the host made in each walk of the last forest: none after a
// single plant, one count a tree of a plain forest, one a variant of an
// instanced one, and a mesh the host refuses (the scene full) not counted,
// whether the walks make their meshes at once or walk aside; the counts add
// up to the scene's meshes.
TEST_F(BreedingTest, TheForestHooksCountTheMeshesOfEachWalk) {
    const std::string file = dir_ + "/turn.lsys";
    writeFile(file, "0\n90\n20\nF+F\n@\n");  // two tubes of 22 points a walk
    struct Case {
        int line;
        std::vector<std::string> words;
        int32_t variants;
        size_t pointLimit;  // 0: the scene's own
        std::vector<uint64_t> walks;
        bool aside = false;  // every walk on a thread of its own
    };
    const Case cases[] = {
        {__LINE__, {"-f", "FILE"}, 0, 0, {}},
        {__LINE__, {"-f", "FILE"}, 3, 0, {}},
        {__LINE__, {"-f", "FILE", "-g", "4", "100", "100"}, 0, 0, {2, 2, 2, 2}},
        {__LINE__, {"-f", "FILE", "-g", "5", "100", "100"}, 3, 0, {2, 2, 2}},
        {__LINE__, {"-f", "FILE", "-g", "2", "100", "100"}, 3, 0, {2, 2}},
        {__LINE__, {"-f", "FILE", "-g", "5", "100", "100"}, 3, 5 * 22, {2, 2, 1}},
        {__LINE__, {"-f", "FILE", "-g", "5", "100", "100"}, 3, 0, {2, 2, 2}, true},
        {__LINE__, {"-f", "FILE", "-g", "5", "100", "100"}, 3, 5 * 22, {2, 2, 1}, true},
    };
    const uint32_t asideFrom = LTurtle::walkAsideFrom;
    verdixhost::Scene& scene = verdixhost::scene();
    const size_t limit = scene.pointLimit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        verdixForestInstances(c.variants);
        if (c.pointLimit) scene.setPointLimit(c.pointLimit);
        if (c.aside) LTurtle::walkAsideFrom = 1;
        grow(c.words, nullptr, file);
        LTurtle::walkAsideFrom = asideFrom;
        scene.setPointLimit(limit);
        verdixForestInstances(0);
        const uint64_t* meshes = nullptr;
        const uint64_t walks = verdixLastForestWalks(&meshes);
        ASSERT_EQ(walks, c.walks.size());
        EXPECT_EQ(meshes == nullptr, c.walks.empty());
        if (!meshes) continue;
        EXPECT_EQ(std::vector<uint64_t>(meshes, meshes + walks), c.walks);
        uint64_t made = 0;
        for (uint64_t w = 0; w < walks; ++w) made += meshes[w];
        EXPECT_EQ(made, scene.meshes().size());
        EXPECT_EQ(verdixLastForestWalks(nullptr), walks);
    }
}

TEST_F(BreedingTest, SeedsMoveMutationsAndForestPlacesApart) {
    // Not only the turtle's variation: with seed 43 the mutations and the
    // trees' places differ from those of 42.
    const uint64_t s42 = 42, s43 = 43;
    const Plant m42 = grow({"-t", "2", "-m", "3"}, &s42);
    const Plant m43 = grow({"-t", "2", "-m", "3"}, &s43);
    EXPECT_NE(m42.kept, m43.kept);
    const Plant f42 = grow({"-t", "3", "-g", "3", "40", "40"}, &s42);
    const Plant f43 = grow({"-t", "3", "-g", "3", "40", "40"}, &s43);
    auto places = [](const Plant& p) { return p.output.out.substr(p.output.out.find("0th ")); };
    EXPECT_NE(places(f42), places(f43));
    // Siblings of one family differ from each other.
    const uint64_t k0 = verdixhost::siblingSeed(42, 0), k1 = verdixhost::siblingSeed(42, 1);
    EXPECT_NE(grow({"-t", "2", "-m", "3"}, &k0).kept, grow({"-t", "2", "-m", "3"}, &k1).kept);
}

TEST_F(BreedingTest, TheKeptLSystemGrowsTheSamePlantAgain) {
    // Each mutated plant is kept as text, read back with -f and grown with
    // -m 0 after the same seed: the same vertex file and the same scene.
    // The kept text of the second run is the text it read.
    const std::string fractional = dir_ + "/fractional.lsys";
    writeFile(fractional,
              "# a tree grown half-way into its last step\n"
              "6.5   # recursion\n"
              "30\n"
              "# between the numbers\n"
              "8\n"
              "c(7)FFA\n"
              "A=!(0.7)F[&LA]>(120)[&LA]>(120)[&LA]\n"
              "A=!(0.7)F[&LA]>(120)[&LA]\n"  // the later rule for A is the one used
              "F='(1.25)F'(0.8)\n"
              "L=[c(2)^(30){.-(30)f(60)+(60)f(60)+(120)f(60)}]  # a leaf\n"
              "# the end\n"
              "@\n");
    struct Case {
        int line;
        std::vector<std::string> words;   // the first plant
        std::vector<std::string> growth;  // flags of both runs besides the source
        uint64_t seed;
    };
    std::vector<Case> cases;
    for (int n = 0; n < 16; ++n) cases.push_back({__LINE__, {"-t", std::to_string(n), "-m", "3"}, {}, 7u + n});
    cases.push_back({__LINE__, {"-f", fractional, "-m", "3"}, {}, 1});
    cases.push_back({__LINE__, {"-f", fractional, "-m", "8"}, {}, 2});
    cases.push_back({__LINE__, {"-t", "1", "-m", "4", "-g", "4", "30", "30"}, {"-g", "4", "30", "30"}, 3});
    cases.push_back(
        {__LINE__, {"-t", "9", "-m", "6", "-a", "30", "-b", "0.3", "1"}, {"-a", "30", "-b", "0.3", "1"}, 4});
    int mutated = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> first = c.words;
        first.insert(first.end(), c.growth.begin(), c.growth.end());
        const Plant parent = grow(first, &c.seed);
        ASSERT_EQ(parent.status, MS::kSuccess);
        ASSERT_NE(parent.kept, "");
        if (parent.kept != parent.asRead) ++mutated;
        const std::string file = dir_ + "/kept.lsys";
        writeFile(file, parent.kept);
        std::vector<std::string> again = {"-f", "FILE", "-m", "0"};
        again.insert(again.end(), c.growth.begin(), c.growth.end());
        const Plant child = grow(again, &c.seed, file);
        ASSERT_EQ(child.status, MS::kSuccess);
        EXPECT_EQ(child.vertexLines, parent.vertexLines) << parent.kept;
        EXPECT_TRUE(child.scene == parent.scene) << parent.kept;
        EXPECT_EQ(child.kept, parent.kept);
    }
    EXPECT_GE(mutated, static_cast<int>(cases.size()) - 4);  // the table does test mutations
}

TEST(KeptText, ReadsBackToTheRulesTheRecordUses) {
    // Mutations can leave rule lines the rule table no longer uses; read
    // back as they stand, they would rewrite again. Each case edits a
    // record as a mutation does, writes it, reads it into a new record: both
    // rewrite to the same string.
    struct Case {
        int line;
        const char* text;
        void (*edit)(LString& l);
        const char* inText;  // in the written text ("" : not checked)
    };
    const Case cases[] = {
        {__LINE__, "2\n90\n20\nA\nA=FA\nA=F+A\n@\n",
         [](LString& l) { l.replaceRule("A=F-A", l.lines[4]); },  // the first A rule used again
         "# inactive: A=F+A\n"},
        {__LINE__, "2\n90\n20\nAB\nA=F[A]\nB=FA\n@\n", [](LString&) {}, "A=F[A]\nB=FA\n@\n"},
        {__LINE__, "1\n90\n20\nF #only\nF=FF\n@\n", [](LString& l) { l.replaceAxiom(" #only"); }, "/ #only\n"},
        {__LINE__, "3.5 # fractional\n45\n20\nA\nA=F[+A]A\n@\n",
         [](LString& l) { l.setGlobalValue(2.25f, RecursionLine); }, "2.250000 # fractional\n"},
        {__LINE__, "2\nx\n20\nA\nA=F(33.3333)+(12.5)A\n@\n", [](LString&) {}, "45 #this is the default angle"},
        // A carriage return that belongs to a line (a file's lone one).
        {__LINE__, "0\n90\n20\nF+F\r\n@\n", [](LString&) {}, "F+F\r\r\n"},
    };
    const std::string file = scratchDir() + "/written.lsys";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Record parent;
        parent.parse(c.text);
        capture([&] { c.edit(*parent.l); });
        const std::string written = parent->text();
        if (*c.inText) {
            EXPECT_NE(written.find(c.inText), std::string::npos) << written;
        }
        Record child;
        writeFile(file, written);
        capture([&] { child->readFile(file.c_str()); });
        parent.iterate();
        child.iterate();
        EXPECT_EQ(child.finalString(), parent.finalString()) << written;
        EXPECT_EQ(child->recursionFraction(), parent->recursionFraction());
        EXPECT_EQ(child->angle(), parent->angle());
        EXPECT_EQ(child->thickness(), parent->thickness());
        EXPECT_EQ(child->text(), written);
    }
}

TEST(MutationSummary, SaysWhatKnownMutationsChanged) {
    struct Case {
        int line;
        const char* text;
        int32_t mutations;
        void (*mutate)(LString& l);
        const char* label;
    };
    const Case cases[] = {
        {__LINE__, "7\n22.5\n20\nA\nA=F\n@\n", 1, [](LString& l) { l.setGlobalValue(24.1f, AngleLine); },
         "angle 22.5->24.1"},
        {__LINE__, "7\n22.5\n20\nA\nA=F\n@\n", 2,
         [](LString& l) {
             l.setGlobalValue(8, RecursionLine);
             l.setGlobalValue(12.5f, ThicknessLine);
         },
         "rec 7->8, thick 20->12.5"},
        {__LINE__, "7\n22.5\n20\nA\nA=F\n@\n", 1, [](LString& l) { l.mutate_AddRule(); }, "+1 rule"},
        // The only rule goes, and with it the two A of the axiom.
        {__LINE__, "7\n22.5\n20\nFAFA\nA=F[A]\n@\n", 1, [](LString& l) { l.mutate_DeleteRule(); },
         "-1 rule, -2 symbols"},
        {__LINE__, "7\n22.5\n20\nA\nA=F\n@\n", 3, [](LString&) {}, "no change"},
        {__LINE__, "7\n22.5\n20\nA\nA=F\n@\n", 0, [](LString&) {}, "not mutated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Record r;
        r.parse(c.text);
        LRunLineage lineage;
        lineage.begin(*r.l, c.mutations);
        capture([&] { c.mutate(*r.l); });
        lineage.end(*r.l);
        EXPECT_EQ(describeMutations(lineage), c.label);
    }
    EXPECT_EQ(describeMutations(LRunLineage()), "");
}

TEST_F(BreedingTest, TheSummaryOfARunAgreesWithItsTexts) {
    // Species 1 grown with seven mutations: the summary's numbers are those
    // of the kept texts, and its label names each change it counts.
    const uint64_t seed = 42;
    const Plant p = grow({"-t", "1", "-m", "7"}, &seed);
    VerdixMutationSummary s;
    std::memset(&s, 0xFF, sizeof s);
    ASSERT_EQ(verdixLastMutation(&s), 1);
    EXPECT_EQ(s.mutations, 7);
    Record before, after;
    before.parse(p.asRead);
    after.parse(p.kept);
    EXPECT_EQ(s.recursionBefore, before->recursionLine->value());
    EXPECT_EQ(s.recursionAfter, after->recursionLine->value());
    EXPECT_EQ(s.angleBefore, 22.5);
    EXPECT_EQ(s.angleAfter, after->angle());
    EXPECT_EQ(s.thicknessAfter, after->thickness());
    const int changes = s.rulesAdded + s.rulesRemoved + s.symbolsInserted + s.symbolsRemoved + s.parametersChanged +
                        s.parametersAdded + s.parametersRemoved;
    EXPECT_EQ(changes > 0 || s.angleAfter != s.angleBefore || s.recursionAfter != s.recursionBefore ||
                  s.thicknessAfter != s.thicknessBefore,
              p.kept != p.asRead);
    const std::string label = verdixLastMutationSummary();
    EXPECT_LE(label.size(), 80u);
    EXPECT_EQ(label.find("+1 rule") != std::string::npos, s.rulesAdded == 1);
    EXPECT_EQ(label.find("angle ") != std::string::npos, s.angleAfter != s.angleBefore);
    EXPECT_EQ(verdixLastMutation(nullptr), 0);
}

TEST_F(BreedingTest, LineageIsKeptOnlyWhenAsked) {
    verdixKeepLineage(0);
    const Plant p = grow({"-t", "2", "-m", "1"}, nullptr);
    EXPECT_EQ(p.kept, "");
    EXPECT_EQ(p.asRead, "");
    EXPECT_NE(std::string(verdixLastMutationSummary()), "");  // the summary always is
}

TEST(BreedingHooks, TheModuleExportsThemByName) {
    void* module = dlopen((binaryDir() + "/Verdix.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const char* name : {"verdixSeed", "verdixKeepLineage", "verdixLastLSystem", "verdixLastLSystemAsRead",
                             "verdixLastMutationSummary", "verdixLastMutation"})
        EXPECT_NE(dlsym(module, name), nullptr) << name;
    dlclose(module);
}

// Without a seed the module runs as it always has: these are the bytes a
// fresh verdix wrote before there were seeds.
TEST(Unseeded, RunsAreTheSameAsBeforeSeedsExisted) {
    struct Case {
        int line;
        std::vector<std::string> args;
        size_t vertexSize;
        uint64_t vertexDigest;
        size_t outSize;
        uint64_t outDigest;
    };
    const Case cases[] = {
        {__LINE__, {"-t", "2", "-m", "3"}, 2260, 0xc9c41376f6a86826ull, 892, 0x900650c9a8d8f716ull},
        {__LINE__,
         {"-t", "5", "-m", "2", "-g", "3", "40", "40"},
         151400,
         0xeb8a2968aae2a35dull,
         860,
         0x7bdb183f21d66827ull},
        {__LINE__, {"-t", "7", "-m", "4"}, 67784, 0x5411fdb9ec27af5full, 1100, 0x5e5f21ace0b4f56eull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", "p.obj"});
        const ProcessResult r = runVerdix(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string vertex = readFile(dir + "/vertex.dat");
        EXPECT_EQ(vertex.size(), c.vertexSize);
        EXPECT_EQ(fnv1a(vertex), c.vertexDigest);
        EXPECT_EQ(r.out.size(), c.outSize);
        EXPECT_EQ(fnv1a(r.out), c.outDigest);
    }
}

}  // namespace
