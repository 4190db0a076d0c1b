// Foresight: the size a run predicts before rewriting, against what the
// same run then builds: its string, the tubes and leaves the scene
// receives, the lines of vertex.dat; and the modes that stop a run.
#include "maya/Foresight.h"

#include <gtest/gtest.h>
#include <verdixhost/Foresight.h>
#include <verdixhost/Scene.h>

#include <fstream>

#include "Fixtures.h"
#include "LOperation/LStringForesight.h"
#include "LOperation/lturtle.h"
#include "maya/Breeding.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"
#include "support/FreshPlugin.h"
#include "support/Process.h"

namespace {

// A broad-leaved tree with a fractional recursion (docs/examples/03-tree.lsys).
const char* const kTree =
    "6.5\n35\n8\nc(7)FFA\nA=!(0.7)F[&LA]>(120)[&LA]>(120)[&LA]\nF='(1.25)F'(0.8)\n"
    "L=[c(2)^(30){.-(30)f(60)+(60)f(60)+(120)f(60)}]\n@\n";
// The same at a fraction of 0: the young parts are drawn at length 0.
const char* const kTreeAtZero =
    "3.0\n35\n8\nc(7)FFA\nA=!(0.7)F[&LA]>(120)[&LA]>(120)[&LA]\nF='(1.25)F'(0.8)\n"
    "L=[c(2)^(30){.-(30)f(60)+(60)f(60)+(120)f(60)}]\n@\n";
// Petals in nested braces, and a leaf whose points are partly hidden in
// parameters.
const char* const kHerb =
    "5\n30\n10\nc(7)AK\nA=F[&(60)L]>(137.5)!(0.9)A\nL=c(9)F(20)[{.-(30)f(150)+(60)f(150)+(120)f(150)}]\n"
    "K=c(4){[P]>(72)[P]>(72)[P]>(72)[P]>(72)[P]}\nP={&(45).-(25)f(120)+(50)f(120)+(130)f(120)}\n@\n";

struct Built {
    uint64_t symbols = 0;
    uint64_t tubes = 0, leaves = 0, leafPoints = 0, vertexLines = 0;
    std::string out;
    std::string vertex;
};

VerdixForesight seen;
int allow(const VerdixForesight* p, void*) {
    seen = *p;
    return 1;
}
int refuse(const VerdixForesight* p, void*) {
    seen = *p;
    return 0;
}

// What the mutation limit was asked, and how often.
struct MutationsAsked {
    int calls = 0;
    int32_t asked = 0, loaded = -1;
    int answer = 1;
};
int answerMutations(int32_t asked, int32_t loaded, void* context) {
    auto& m = *static_cast<MutationsAsked*>(context);
    ++m.calls;
    m.asked = asked;
    m.loaded = loaded;
    return m.answer;
}

class ForesightTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDir();
        freshPlugin();
    }
    void TearDown() override {
        verdixForesightMode(kVerdixForesightOff, nullptr, nullptr);
        verdixMutationLimit(nullptr, nullptr);
    }

    // Runs species (when text is empty) or text with m mutations and the
    // forest flags, as the command would; counts what the scene received.
    Built grow(int species, const std::string& text, int m, int trees = 1, double depth = 100, double width = 100) {
        verdixhost::scene().clearMeshes();
        verdixSeed(7);
        if (!text.empty()) writeFile(dir_ + "/plant.lsys", text);
        vertexStream.open(dir_ + "/vertex.dat", std::ios::out | std::ios::trunc);
        Record r;
        Built b;
        b.out = capture([&] {
                    LTurtle turtle(r.l.get());
                    if (text.empty())
                        turtle.selectPreset(static_cast<uint32_t>(species));
                    else
                        turtle.loadFile((dir_ + "/plant.lsys").c_str());
                    turtle.setDM(m);
                    turtle.setDN(trees);
                    turtle.setDW(depth);
                    turtle.setDL(width);
                    turtle.run();
                }).out;
        vertexStream.close();
        b.symbols = r->hasFinalString() ? r->finalLength() : 0;
        const auto& scene = verdixhost::scene();
        for (const auto& mesh : scene.meshes()) {
            const auto& faces = scene.topologies()[mesh.topology].counts;
            if (faces.size() == 30 && mesh.pointCount == 22) {
                ++b.tubes;
            } else {
                ++b.leaves;
                b.leafPoints += mesh.pointCount - 1;
            }
        }
        b.vertex = readFile(dir_ + "/vertex.dat");
        for (size_t at = b.vertex.find("v "); at != std::string::npos; at = b.vertex.find("v ", at + 1))
            ++b.vertexLines;
        return b;
    }

    std::string dir_;
};

TEST_F(ForesightTest, PredictionMatchesTheRunItPrecedes) {
    struct Case {
        int line;
        int species;  // used when text is empty
        const char* text;
        int mutations;
        int trees;
        bool youngAtZero;  // the young steps make no tube
    };
    std::vector<Case> cases;
    for (int s = 0; s < 16; ++s) cases.push_back({__LINE__, s, "", 0, 1, false});
    for (int s : {0, 3, 6, 9, 12, 15}) cases.push_back({__LINE__, s, "", 3, 1, false});
    cases.push_back({__LINE__, 0, kTree, 0, 1, false});
    cases.push_back({__LINE__, 0, kTree, 3, 1, false});
    cases.push_back({__LINE__, 0, kTreeAtZero, 0, 1, true});
    cases.push_back({__LINE__, 0, kHerb, 0, 1, false});
    cases.push_back({__LINE__, 4, "", 0, 5, false});
    cases.push_back({__LINE__, 0, kTree, 0, 5, false});
    cases.push_back({__LINE__, 0, "2\n20\n30\nX\nX=F{.f(0.5)f.}[X]{f}X\n@\n", 0, 1, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SCOPED_TRACE(c.species);
        verdixForesightMode(kVerdixForesightGuard, allow, nullptr);
        seen = VerdixForesight{};
        const Built b = grow(c.species, c.text, c.mutations, c.trees, 30, 30);
        VerdixForesight p{};
        ASSERT_EQ(verdixLastForesight(&p), 1);
        EXPECT_EQ(p.symbols, seen.symbols);  // what the limit saw
        EXPECT_EQ(p.symbols, b.symbols);
        EXPECT_EQ(p.symbolsExact, 1);
        EXPECT_EQ(p.fits, 1);
        EXPECT_EQ(p.trees, c.trees);
        EXPECT_EQ(p.saturated, 0);
        ASSERT_EQ(p.walkExact, 1);
        EXPECT_EQ(p.leavesExact, 1);
        EXPECT_EQ(p.leaves, b.leaves);
        EXPECT_EQ(p.leafPoints, b.leafPoints);
        EXPECT_EQ(p.vertexLines, b.vertexLines);
        EXPECT_EQ(p.leaves, p.treeLeaves * static_cast<uint64_t>(c.trees));
        // Every step draws unless it is of length 0.
        EXPECT_EQ(p.tubes, p.treeSteps * static_cast<uint64_t>(c.trees));
        if (c.youngAtZero) {
            EXPECT_GT(p.treeYoungSteps, 0u);
            EXPECT_EQ(b.tubes, p.tubes - p.treeYoungSteps * static_cast<uint64_t>(c.trees));
        } else {
            EXPECT_EQ(b.tubes, p.tubes);
        }
        EXPECT_EQ(p.points, 22 * p.tubes + p.leafPoints + p.leaves);
        EXPECT_EQ(p.triangles, 40 * p.tubes + p.leafPoints);
    }
}

// The record alone: counts of small strings worked out by hand.
TEST(Foresee, CountsOfSmallStrings) {
    struct Case {
        int line;
        const char* text;
        uint64_t symbols, steps, young, leaves, leafPoints, small, vertexLines;
        bool walkExact;
    };
    const Case cases[] = {
        {__LINE__, "1\n0\n10\nF\nF=F[+F]F\n@\n", 6, 3, 0, 0, 0, 0, 4, true},
        {__LINE__, "2\n0\n10\nA\nA=AB\n@\n", 2, 0, 0, 0, 0, 0, 1, true},
        {__LINE__, "1.5\n0\n10\nA\nA=F[A]\n@\n", 9, 2, 1, 0, 0, 0, 3, true},
        {__LINE__, "0\n0\n10\n{.f+(120)f+(120)f}\n@\n", 18, 0, 0, 1, 4, 0, 5, true},
        {__LINE__, "0\n0\n10\n{ff}\n@\n", 4, 0, 0, 0, 0, 1, 3, true},
        {__LINE__, "0\n0\n10\n{f{f}f}\n@\n", 7, 0, 0, 0, 0, 2, 4, true},
        // Points and hex digits inside parameters are no marks or steps; a
        // '}' outside braces closes nothing.
        {__LINE__, "0\n0\n10\n}{.(0.5)ff(0x1F).}\n@\n", 18, 0, 0, 1, 4, 0, 5, true},
        {__LINE__, "1\n0\n10\nL\nL={.(0.5)ff(1.5)f}\n@\n", 16, 0, 0, 1, 4, 0, 5, true},
        // A group split over two successors: the counts are upper bounds.
        {__LINE__, "1\n0\n10\nAB\nA={(0\nB=.5)ff}\n@\n", 9, 0, 0, 1, 3, 0, 4, false},
        // Braces opened by one character and closed by another, over steps.
        {__LINE__, "3\n0\n10\nOC\nO={fO\nC=C.}\n@\n", 14, 0, 0, 0, 0, 3, 7, true},
        {__LINE__, "3\n0\n10\nOC\nO={ffO\nC=C.}\n@\n", 17, 0, 0, 3, 9, 0, 10, true},
        // A tumble keeps its generation mark through the steps.
        {__LINE__, "3\n0\n10\n~F\n@\n", 3, 1, 0, 0, 0, 0, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Record r;
        r.parse(c.text);
        const LForesight p = foresee(*r.l, 1);
        r.iterate();
        EXPECT_EQ(p.symbols, c.symbols);
        EXPECT_EQ(p.symbols, r->finalLength());
        EXPECT_EQ(p.steps, c.steps);
        EXPECT_EQ(p.youngSteps, c.young);
        EXPECT_EQ(p.leaves, c.leaves);
        EXPECT_EQ(p.leafPoints, c.leafPoints);
        if (c.walkExact) {
            EXPECT_EQ(p.smallGroups, c.small);
        }
        EXPECT_EQ(p.vertexLines, c.vertexLines);
        EXPECT_EQ(p.walkExact, c.walkExact);
    }
}

TEST(Foresee, LimitsTreesAndSaturation) {
    struct Case {
        int line;
        const char* text;
        int32_t trees;
        int64_t expectTrees;
        bool fits, saturated, loaded;
    };
    const Case cases[] = {
        {__LINE__, "3\n0\n10\nF\nF=FF\n@\n", 1, 1, true, false, true},
        {__LINE__, "3\n0\n10\nF\nF=FF\n@\n", 0, 0, true, false, true},
        {__LINE__, "3\n0\n10\nF\nF=FF\n@\n", 20000, LTurtle::kForestLimit, true, false, true},
        // 2^40 symbols: beyond the string limit, rewriting would fail.
        {__LINE__, "40\n0\n10\nF\nF=FF\n@\n", 1, 1, false, false, true},
        // 2^100: held at the largest count.
        {__LINE__, "100\n0\n10\nF\nF=FF\n@\n", 1, 1, false, true, true},
        {__LINE__, "3\n0\n10\n", 1, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Record r;
        r.parse(c.text);
        const LForesight p = foresee(*r.l, c.trees);
        EXPECT_EQ(p.loaded, c.loaded);
        EXPECT_EQ(p.trees, c.expectTrees);
        EXPECT_EQ(p.fits, c.fits);
        EXPECT_EQ(p.saturated, c.saturated);
        if (c.fits) {
            r.iterate();
            EXPECT_EQ(p.symbols, r->finalLength());
        }
    }
}

// What the walk would count in a string without parameter groups or
// generation marks: steps, marks, and the brace groups it closes.
struct Counted {
    uint64_t steps = 0, marks = 0, leaves = 0, leafPoints = 0, small = 0;
};
Counted countWalk(const std::string& text) {
    Counted c;
    std::vector<uint64_t> open;
    for (char s : text) {
        if (s == 'F' || s == 'Z') ++c.steps;
        const bool mark = s == '.' || s == 'f' || s == 'z';
        c.marks += mark;
        if (s == '{') open.push_back(0);
        if (mark && !open.empty()) ++open.back();
        if (s == '}' && !open.empty()) {
            if (open.back() >= 3) {
                ++c.leaves;
                c.leafPoints += open.back();
            } else {
                ++c.small;
            }
            open.pop_back();
        }
    }
    return c;
}

// Deep records whose counts settle, grow by the same every step or grow
// by steps that grow: the prediction is the string rewriting builds and
// the walk of it, however the steps are cut short.
TEST(Foresee, DeepRecordsAgreeWithTheirStrings) {
    const char* const cases[] = {
        "30000\n0\n10\nFA\nA=A\n@\n",           // settled from the first step
        "5000\n0\n10\nA\nA=AF\n@\n",            // a tube more every step
        "4000\n0\n10\nA\nA=A.f\n@\n",           // marks only, no brace
        "3000\n0\n10\nA\nA=A{.f.f}\n@\n",       // a leaf more every step
        "2000\n0\n10\nA\nA=AB\nB=BF\n@\n",      // tubes growing by more every step
        "1500\n0\n10\nOC\nO={ffO\nC=C.}\n@\n",  // groups opened by one rule and closed by another
        "1200\n0\n10\nA\nA=AB\nB=B{.f.}\n@\n",  // leaves growing by more every step
        "3001\n0\n10\nA\nA=BF\nB=AF\n@\n",      // two rules in turn
        "2500.5\n0\n10\nA\nA=AF{.f.}\n@\n",     // the last step by fraction
        "1000\n0\n10\nFA\nA=A{\nF=FF\n@\n",     // counts held at the largest: refused
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        Record r;
        r.parse(text);
        const LForesight p = foresee(*r.l, 1);
        r.iterate();
        if (!p.fits) {
            EXPECT_FALSE(r->hasFinalString());
            continue;
        }
        ASSERT_TRUE(r->hasFinalString());
        const Counted walked = countWalk(r.finalString());
        EXPECT_EQ(p.symbols, r->finalLength());
        EXPECT_EQ(p.steps, walked.steps);
        EXPECT_EQ(p.marks, walked.marks);
        EXPECT_EQ(p.walkExact, true);
        EXPECT_FALSE(p.leavesBounded);
        EXPECT_EQ(p.leaves, walked.leaves);
        EXPECT_EQ(p.leafPoints, walked.leafPoints);
        EXPECT_EQ(p.smallGroups, walked.small);
    }
    // 32,767 steps of a rule of 12,001 symbols: the brace groups are not
    // followed so far; every '}' is counted a leaf, every mark a point.
    std::string rule = "A=A";
    for (int i = 0; i < 2000; ++i) rule += "{.f.f}";
    Record r;
    r.parse("32767\n0\n10\nA\n" + rule + "\n@\n");
    const LForesight p = foresee(*r.l, 1);
    EXPECT_EQ(p.symbols, 1 + 32767ull * 12000);
    EXPECT_TRUE(p.walkExact);
    EXPECT_TRUE(p.leavesBounded);
    EXPECT_EQ(p.leaves, 32767ull * 2000);
    EXPECT_EQ(p.leafPoints, 32767ull * 8000);
    EXPECT_EQ(p.smallGroups, 32767ull * 2000);
}

// The mutation limit sees the count before the first mutation: allowed,
// the run is the plain one byte for byte; declined, it ends there.
TEST_F(ForesightTest, MutationLimitMayDeclineTheMutationsBeforeTheFirst) {
    const Built plain = grow(2, "", 5);
    ASSERT_NE(plain.out.find("Mutating"), std::string::npos);
    const std::string start = "Before initial string\n";
    const std::string head = plain.out.substr(0, plain.out.find(start) + start.size());

    MutationsAsked m;
    verdixMutationLimit(answerMutations, &m);
    const Built allowed = grow(2, "", 5);
    EXPECT_EQ(m.calls, 1);
    EXPECT_EQ(m.asked, 5);
    EXPECT_EQ(m.loaded, 1);
    EXPECT_EQ(allowed.out, plain.out);
    EXPECT_EQ(allowed.vertex, plain.vertex);
    EXPECT_EQ(allowed.tubes, plain.tubes);

    // Declined, with foresight on: no mutation, no prediction, nothing grown.
    m = MutationsAsked{};
    m.answer = 0;
    verdixForesightMode(kVerdixForesightGuard, allow, nullptr);
    seen = VerdixForesight{};
    const Built declined = grow(2, "", 2147483647);
    EXPECT_EQ(m.calls, 1);
    EXPECT_EQ(m.asked, 2147483647);
    EXPECT_EQ(declined.out, head);
    EXPECT_EQ(declined.vertex, "");
    EXPECT_EQ(declined.tubes + declined.leaves, 0u);
    EXPECT_EQ(seen.symbols, 0u) << "no prediction was made";

    // No mutation asked: the limit is not asked either.
    m = MutationsAsked{};
    m.answer = 0;
    EXPECT_GT(grow(2, "", 0).tubes, 0u);
    EXPECT_EQ(m.calls, 0);

    // A record without an axiom says so.
    grow(0, "3\n30\n10\n", 4);
    EXPECT_EQ(m.calls, 1);
    EXPECT_EQ(m.loaded, 0);

    verdixMutationLimit(nullptr, nullptr);
    const Built off = grow(2, "", 5);
    EXPECT_EQ(off.out, plain.out);
    EXPECT_EQ(m.calls, 1);
}

TEST_F(ForesightTest, ModesStopBeforeRewritingOrChangeNothing) {
    const Built plain = grow(2, "", 0);
    ASSERT_GT(plain.tubes, 0u);

    // Guard mode that allows: byte for byte the plain run.
    verdixForesightMode(kVerdixForesightGuard, allow, nullptr);
    const Built allowed = grow(2, "", 0);
    EXPECT_EQ(allowed.out, plain.out);
    EXPECT_EQ(allowed.vertex, plain.vertex);
    EXPECT_EQ(allowed.tubes, plain.tubes);
    EXPECT_EQ(allowed.leaves, plain.leaves);

    const std::string before = "Before parse the Lstring\n";
    const std::string head = plain.out.substr(0, plain.out.find(before) + before.size());

    // Guard mode that refuses: the no-string ending.
    verdixForesightMode(kVerdixForesightGuard, refuse, nullptr);
    const Built refused = grow(2, "", 0);
    EXPECT_EQ(refused.out, head + "Fail to create the lstring\n");
    EXPECT_EQ(refused.vertex, "");
    EXPECT_EQ(refused.tubes + refused.leaves, 0u);
    EXPECT_EQ(refused.symbols, 0u);
    EXPECT_EQ(seen.tubes, plain.tubes);

    // Estimate: nothing after the prediction.
    verdixForesightMode(kVerdixForesightEstimate, nullptr, nullptr);
    const Built estimated = grow(2, "", 0);
    EXPECT_EQ(estimated.out, head);
    EXPECT_EQ(estimated.vertex, "");
    EXPECT_EQ(estimated.tubes + estimated.leaves, 0u);
    VerdixForesight p{};
    ASSERT_EQ(verdixLastForesight(&p), 1);
    EXPECT_EQ(p.tubes, plain.tubes);

    // Off again: the plain run.
    verdixForesightMode(kVerdixForesightOff, refuse, nullptr);
    const Built off = grow(2, "", 0);
    EXPECT_EQ(off.out, plain.out);
    EXPECT_EQ(off.vertex, plain.vertex);
    EXPECT_EQ(verdixLastForesight(nullptr), 0);
}

}  // namespace
