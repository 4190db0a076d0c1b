// Vector math, the interpreter, tubes and fans, mesh nodes and forest
// placement, against the host stand-in's scene.
#include <gtest/gtest.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Scene.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "Fixtures.h"
#include "LOperation/lturtle.h"
#include "maya/MeshNode.h"
#include "maya/MeshQueue.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"
#include "random/RandomGenerator.h"
#include "support/FreshPlugin.h"
#include "support/Process.h"

namespace {

using verdixhost::scene;

// A run with a string of our choosing: the record holds it as FinalString,
// the vertex lines go to a file of the test's own.
class TurtleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDir();
        freshPlugin();
        vertexStream.open(dir_ + "/vertex.dat", std::ios::out | std::ios::trunc);
        capture([&] { turtle_ = std::make_unique<LTurtle>(record_.l.get()); });
        turtle_->setLRatio(0.0);  // steps of exactly their nominal length
        turtle_->setDA(0.0);      // "+", "^", "<", ">" turn exactly
    }
    void TearDown() override { vertexStream.close(); }

    // Walks s with the given globals; returns the vertex lines written.
    std::string walk(const std::string& s, const std::string& recursion = "0", const std::string& angle = "90",
                     const std::string& thickness = "20") {
        record_.parse(recursion + "\n" + angle + "\n" + thickness + "\nA\n@\n");
        record_.iterate();
        LString& l = *record_.l;
        l.growFinalString(static_cast<uint32_t>(s.size() + 1));
        std::copy(s.begin(), s.end(), l.FinalString);
        l.FinalString[s.size()] = '\0';
        l.finalLength_ = static_cast<uint32_t>(s.size());
        vertexStream.close();
        vertexStream.open(dir_ + "/vertex.dat", std::ios::out | std::ios::trunc);
        lastWalk_ = capture([&] { turtle_->interpret(0.0, 0.0, 0.0); });
        vertexStream.close();
        return readFile(dir_ + "/vertex.dat");
    }

    const verdixhost::MeshNode& mesh(size_t i) const { return scene().meshes().at(i); }
    LVector point(size_t m, size_t p) const {
        const float* xyz = scene().points(mesh(m)) + 3 * p;
        return LVector(xyz[0], xyz[1], xyz[2]);
    }
    std::string shaderName(size_t m) const {
        const int s = scene().shaderOf(mesh(m));
        return s < 0 ? "" : scene().shaders()[static_cast<size_t>(s)].name;
    }

    std::string dir_;
    Captured lastWalk_;  // what the last walk wrote
    Record record_;
    std::unique_ptr<LTurtle> turtle_;
};

void expectNear(const LVector& v, float x, float y, float z, float tolerance = 1e-5f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

TEST(Vectors, Operations) {
    expectNear(cross(LVector(1, 0, 0), LVector(0, 1, 0)), 0, 0, 1);
    expectNear(cross(LVector(2, 3, 4), LVector(2, 3, 4)), 0, 0, 0);
    LVector v(3, 0, 4);
    v.normalize();
    expectNear(v, 0.6f, 0, 0.8f);
    LVector zero;
    zero.normalize();
    expectNear(zero, 0, 0, 0, 0);
    const LVector& same = v;
    v = same;  // assigning a vector to itself
    expectNear(v, 0.6f, 0, 0.8f);
    EXPECT_FLOAT_EQ(static_cast<float>(toRadians(180)), 3.14159274f);
    EXPECT_DOUBLE_EQ(toRadians(100), 1.7453293);
    EXPECT_DOUBLE_EQ(fromPercent(50), 0.5);
}

TEST(Vectors, Rotation) {
    Record r;
    LTurtle* t = nullptr;
    capture([&] { t = new LTurtle(r.l.get()); });
    const float half = static_cast<float>(M_PI / 2);
    t->setRotation(half, LVector(0, 0, 1));
    expectNear(transform(LVector(1, 0, 0), t->rotation[0], t->rotation[1], t->rotation[2]), 0, 1, 0);
    expectNear(transform(LVector(0, 1, 0), t->rotation[0], t->rotation[1], t->rotation[2]), -1, 0, 0);
    const LVector p(0.3f, -0.2f, 0.9f);
    t->setRotation(0.7f, LVector(0, 1, 0));
    LVector q = transform(p, t->rotation[0], t->rotation[1], t->rotation[2]);
    t->setRotation(-0.7f, LVector(0, 1, 0));
    expectNear(transform(q, t->rotation[0], t->rotation[1], t->rotation[2]), p.x, p.y, p.z);
    t->setRotation(0.5f, LVector(0, 0, 0));
    const float c = std::cos(0.5f);
    expectNear(transform(p, t->rotation[0], t->rotation[1], t->rotation[2]), c * p.x, c * p.y, c * p.z);
    delete t;
}

TEST(Vectors, RotationTakesCorrectlyRoundedCosineAndSine) {
    // Turns by whole degrees whose float cosine or sine the C library's
    // single-precision routines miss by one unit in the last place; the
    // rotation must hold the correctly rounded values whatever the library.
    struct Case {
        int line;
        double degrees;
        float cos, sin;
    };
    const Case cases[] = {
        {__LINE__, 13, 0x1.f2e0a2p-1f, 0x1.ccb324p-3f},   {__LINE__, 22, 0x1.dab7d8p-1f, 0x1.7f98dep-2f},
        {__LINE__, 49, 0x1.4fe6f6p-1f, 0x1.82694cp-1f},   {__LINE__, 74, 0x1.1a40a8p-2f, 0x1.ec2a7ep-1f},
        {__LINE__, 104, -0x1.ef74cap-3f, 0x1.f0ca9ap-1f}, {__LINE__, 188, -0x1.fb046ap-1f, -0x1.1d06cap-3f},
        {__LINE__, -22, 0x1.dab7d8p-1f, -0x1.7f98dep-2f},
    };
    Record r;
    LTurtle* t = nullptr;
    capture([&] { t = new LTurtle(r.l.get()); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // About the z axis row 0 is exactly (cos, -sin, 0).
        t->setRotation(static_cast<float>(toRadians(c.degrees)), LVector(0, 0, 1));
        EXPECT_EQ(t->rotation[0].x, c.cos);
        EXPECT_EQ(t->rotation[0].y, -c.sin);
    }
    delete t;
}

TEST_F(TurtleTest, VertexLinesOfSteps) {
    struct Case {
        int line;
        std::string symbols;
        std::string vertexLines;
        size_t meshes;
    };
    const Case cases[] = {
        {__LINE__, "", "v 0 0 0\n", 0},
        {__LINE__, "F", "v 0 0 0\nv 0 1 0\n", 1},
        {__LINE__, "F(50)F", "v 0 0 0\nv 0 0.5 0\nv 0 1.5 0\n", 2},
        {__LINE__, "Z", "v 0 0 0\nv 0 0.5 0\n ", 1},
        {__LINE__, "ZF", "v 0 0 0\nv 0 0.5 0\n v 0 1.5 0\n", 2},
        {__LINE__, "fzg.", "v 0 0 0\nv 0 1 0\nv 0 2.5 0\n", 0},
        {__LINE__, "[F]F", "v 0 0 0\nv 0 1 0\nv 0 1 0\n", 2},
        {__LINE__, "F+(90)F", "v 0 0 0\nv 0 1 0\nv 1 1 0\n", 2},
        {__LINE__, "f\"F", "v 0 0 0\nv 0 1 0\nv 0 2.11111 0\n", 1},
        {__LINE__, "f'(2)F", "v 0 0 0\nv 0 1 0\nv 0 3 0\n", 1},
        {__LINE__, "]]F(F((x)F", "v 0 0 0\nv 0 1 0\nv 0 2 0\nv 0 3 0\n", 3},  // stray "]" and "(" pass
        {__LINE__,
         "F`\x81"
         "F",
         "v 0 0 0\nv 0 1 0\nv 0 2 0\n", 2},
        {__LINE__, "t(0.3)F", "v 0 0 0\nv 0 1 0\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        freshPlugin();
        EXPECT_EQ(walk(c.symbols), c.vertexLines);
        EXPECT_EQ(scene().meshes().size(), c.meshes);
    }
}

TEST_F(TurtleTest, EachTurnSymbolTurnsItsWay) {
    // From heading +y, left +x and up +z, by the L-system's 90 degrees (π
    // for the half turns), inside a polygon so that no turn varies. The
    // first tube shows the heading and, by its ring, the up vector; a pitch
    // after the turn then shows left, as the heading turns to left × heading.
    struct Case {
        int line;
        std::string symbol;
        LVector heading, up, left;
    };
    const Case cases[] = {
        {__LINE__, "+", {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   // about up, clockwise seen from its tip
        {__LINE__, "-", {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   // about up, counter-clockwise
        {__LINE__, "&", {0, 0, 1}, {0, -1, 0}, {1, 0, 0}},   // about left, pitching down onto up
        {__LINE__, "^", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},   // about left, the other way
        {__LINE__, "<", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},   // about the heading, rolling left onto up
        {__LINE__, ">", {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // about the heading, the other way
        {__LINE__, "|", {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},  // half turn about up
        {__LINE__, "%", {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},  // half turn about the heading
        {__LINE__, "+(30)", {0.5f, 0.8660254f, 0}, {0, 0, 1}, {0.8660254f, -0.5f, 0}},
        {__LINE__, "&(30)", {0, 0.8660254f, 0.5f}, {0, -0.5f, 0.8660254f}, {1, 0, 0}},
        {__LINE__, "<(30)", {0, 1, 0}, {-0.5f, 0, 0.8660254f}, {0.8660254f, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        freshPlugin();
        walk("{" + c.symbol + "F&(90)F}");
        ASSERT_EQ(scene().meshes().size(), 2u);
        expectNear(difference(point(0, 1), point(0, 0)), c.heading.x, c.heading.y, c.heading.z);
        LVector up = difference(point(0, 2), point(0, 0));
        up.normalize();
        expectNear(up, c.up.x, c.up.y, c.up.z);
        const LVector pitched = cross(c.left, c.heading);
        expectNear(difference(point(1, 1), point(1, 0)), pitched.x, pitched.y, pitched.z);
    }
}

TEST_F(TurtleTest, TubeFollowsTheStep) {
    walk("F");
    ASSERT_EQ(scene().meshes().size(), 1u);
    ASSERT_EQ(mesh(0).pointCount, 22u);
    expectNear(point(0, 0), 0, 0, 0);
    expectNear(point(0, 1), 0, 1, 0);
    expectNear(point(0, 2), 0, 0, 0.2f);   // start ring radius: the thickness fraction
    expectNear(point(0, 12), 0, 1, 0.2f);  // end ring
    EXPECT_EQ(shaderName(0), "WhiteShade");
}

TEST_F(TurtleTest, RandomStepLength) {
    turtle_->setLRatio(0.5);
    walk("FFFFFFFFFF");
    ASSERT_EQ(scene().meshes().size(), 10u);
    bool varied = false;
    for (size_t m = 0; m < 10; ++m) {
        const float length = difference(point(m, 1), point(m, 0)).length();
        EXPECT_GT(length, 0.0f);
        varied = varied || std::fabs(length - 1.0f) > 1e-3f;
    }
    EXPECT_TRUE(varied);
}

TEST_F(TurtleTest, ThicknessHasAFloor) {
    walk(std::string(18, '!') + "F", "0", "90", "50");
    expectNear(point(0, 2), 0, 0, 0.01f);
    walk("!!(2)?F", "0", "90", "50");
    expectNear(point(1, 2), 0, 0, 1.0f);  // x 0.7, x 2, / 0.7
}

TEST_F(TurtleTest, BracketsRestoreTheStartRadius) {
    walk("![F]F", "0", "90", "50");
    ASSERT_EQ(scene().meshes().size(), 2u);
    expectNear(point(0, 2), 0, 0, 0.35f);
    expectNear(point(1, 2), 0, 0, 0.35f);
    expectNear(point(1, 0), 0, 0, 0);
}

TEST_F(TurtleTest, Polygons) {
    struct Case {
        int line;
        std::string symbols;
        std::vector<unsigned> points;  // point count of each mesh made
    };
    const Case cases[] = {
        {__LINE__, "{.f+(120)f+(120)f}", {5}},
        {__LINE__, "{ff}", {}},
        {__LINE__, "{f{f}f}", {}},  // the inner has one vertex, the outer two
        {__LINE__, "{f{fff}ff}", {4, 4}},
        {__LINE__, "}{fff", {}},    // a stray "}" and an unclosed polygon
        {__LINE__, "{fzgf}", {4}},  // z records, g does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        freshPlugin();
        walk(c.symbols);
        ASSERT_EQ(scene().meshes().size(), c.points.size());
        for (size_t m = 0; m < c.points.size(); ++m) {
            EXPECT_EQ(mesh(m).pointCount, c.points[m]);
            const auto& topology = scene().topologies()[mesh(m).topology];
            EXPECT_EQ(topology.counts.size(), c.points[m] - 1);
        }
    }
}

TEST_F(TurtleTest, TriangleFanAroundTheCentre) {
    walk("{.f+(120)f+(120)f}");
    ASSERT_EQ(scene().meshes().size(), 1u);
    const auto& t = scene().topologies()[mesh(0).topology];
    EXPECT_EQ(t.connects, (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1}));
    expectNear(point(0, 1), 0, 0, 0);
    expectNear(point(0, 2), 0, 1, 0);
    // The centre is the mean of the four recorded vertices.
    LVector sum;
    for (size_t p = 1; p <= 4; ++p) sum.add(point(0, p));
    expectNear(point(0, 0), sum.x / 4, sum.y / 4, sum.z / 4);
}

TEST_F(TurtleTest, ColoursPickPaletteShaders) {
    walk("c(3.7)Fc(-2.9)FccFc(14)Fc(-1)F");
    ASSERT_EQ(scene().meshes().size(), 5u);
    const char* const expected[] = {"BludeShade", "BlackGreenShade", "WhiteShade", "GreenShade", "BlackShade"};
    for (size_t m = 0; m < 5; ++m) EXPECT_EQ(shaderName(m), expected[m]) << m;  // 3, -2, 0, 14, -1
}

TEST_F(TurtleTest, GrowthModeScalesThePartlyGrownParts) {
    const std::string lines = walk("@F(100)+(40)F(100)@F", "4.5");
    // 0.5 long steps inside; the turn is 40 * 0.5 * 0.5 = 10 degrees.
    const float a = static_cast<float>(toRadians(10));
    const float x = 0.5f * std::sin(a), y = 0.5f + 0.5f * std::cos(a);
    ASSERT_EQ(scene().meshes().size(), 3u);
    expectNear(point(0, 1), 0, 0.5f, 0);
    expectNear(point(1, 1), x, y, 0, 1e-4f);
    // After the second "@" the step length is whole again.
    const LVector d = difference(point(2, 1), point(2, 0));
    EXPECT_NEAR(d.length(), 1.0f, 1e-5f);
}

TEST_F(TurtleTest, LevelFrame) {
    // Heading along +x: "$" makes left (0, 0, 1) and up (0, -1, 0), which
    // points ring vertex 0 of the next tube down.
    walk("+(90)$F");
    expectNear(point(0, 2), 0, -0.2f, 0);
    // Straight down: the frame stays, and nothing is NaN.
    freshPlugin();
    walk("&(180)$F$+F");
    ASSERT_EQ(scene().meshes().size(), 2u);
    for (size_t m = 0; m < 2; ++m)
        for (size_t p = 0; p < 22; ++p) {
            const LVector v = point(m, p);
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        }
}

TEST_F(TurtleTest, TurnsAfterLevellingKeepTheirAngle) {
    // However far the heading is from the vertical, "$" leaves a frame of
    // unit vectors, so a turn after it turns by its own angle.
    for (const char* pitch : {"45", "120", "179", "180"})
        for (const char* turn : {"+(30)", "^(30)"}) {
            scene().clear();
            walk(std::string("&(") + pitch + ")F$" + turn + "F");
            ASSERT_EQ(scene().meshes().size(), 2u);
            LVector before = difference(point(0, 1), point(0, 0));
            LVector after = difference(point(1, 1), point(1, 0));
            EXPECT_NEAR(after.length(), 1.0f, 1e-5f) << pitch << turn;
            before.normalize();
            after.normalize();
            EXPECT_NEAR(before.dot(after), std::cos(static_cast<float>(toRadians(30))), 1e-4f) << pitch << turn;
        }
}

TEST_F(TurtleTest, ShorteningDividesTheStep) {
    // Six divisions by 0.9 one after the other; multiplying by 1 / 0.9
    // rounds differently by the fifth.
    walk("\"\"\"\"\"\"F");
    float expected = 1.0f;
    for (int k = 0; k < 6; ++k) expected /= 0.9f;
    EXPECT_EQ(point(0, 1).y, expected);
}

TEST_F(TurtleTest, TumbleIsTheSameForEveryWalk) {
    walk("~F");
    const LVector first = point(0, 1);
    walk("~F");
    const LVector second = point(1, 1);
    expectNear(first, second.x, second.y, second.z, 0);
    EXPECT_GT(std::fabs(first.x) + std::fabs(first.z), 0.01f);
}

// Everything a walk leaves: its output lines, the vertex lines, the
// commands the host ran, and each mesh's points, faces and shader.
struct WalkOutcome {
    std::string out, err, vertexLines;
    std::vector<std::string> journal;
    std::vector<std::string> meshes;
    std::vector<std::string> selection;
};

TEST_F(TurtleTest, AWalkAsideLeavesWhatAWalkHereLeaves) {
    // Enough meshes for several batches, with leaves of changing sizes
    // between tubes, colours, random step lengths and turns, and (with a
    // small point limit) meshes the host refuses.
    std::string tree;
    for (int k = 0; k < 700; ++k) tree += "F[+Fc{.f+f+f}]F[&F{.f+f+f+f}]!F";
    const std::string forking = "A[+F]F[-{.f+f+f+f+f}]F";
    struct Case {
        int line;
        std::string symbols;
        std::size_t pointLimit;
    };
    const Case cases[] = {
        {__LINE__, tree, verdixhost::Scene::kDefaultPointLimit},
        {__LINE__, tree, 30000},  // refused from the 1,900th mesh or so on
        {__LINE__, forking, verdixhost::Scene::kDefaultPointLimit},
        {__LINE__, "f+f", verdixhost::Scene::kDefaultPointLimit},  // no mesh
    };
    turtle_->setLRatio(0.5);
    turtle_->setDA(0.5);
    const uint32_t from = LTurtle::walkAsideFrom;
    auto outcome = [&](const std::string& symbols, std::size_t limit, uint32_t asideFrom) {
        freshPlugin();
        scene().setPointLimit(limit);
        WalkOutcome o;
        scene().setJournal([&](std::string_view c) { o.journal.emplace_back(c); });
        LTurtle::walkAsideFrom = asideFrom;
        seedRandomServices(RandomSeeds{});
        enterDrawPhase(DrawPhase::Walk);
        o.vertexLines = walk(symbols);
        LTurtle::walkAsideFrom = from;
        scene().setJournal(nullptr);
        scene().setPointLimit(verdixhost::Scene::kDefaultPointLimit);
        o.out = lastWalk_.out;
        o.err = lastWalk_.err;
        for (size_t m = 0; m < scene().meshes().size(); ++m) {
            const verdixhost::MeshNode& node = mesh(m);
            const float* xyz = scene().points(node);
            const auto& t = scene().topologies()[node.topology];
            std::string d(reinterpret_cast<const char*>(xyz), 3 * sizeof(float) * node.pointCount);
            for (int v : t.counts) d += std::to_string(v) + ",";
            for (int v : t.connects) d += std::to_string(v) + ",";
            o.meshes.push_back(d + shaderName(m));
        }
        o.selection = scene().selection();
        return o;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const WalkOutcome here = outcome(c.symbols, c.pointLimit, UINT32_MAX);
        const WalkOutcome aside = outcome(c.symbols, c.pointLimit, 0);
        EXPECT_TRUE(aside.out == here.out);
        EXPECT_TRUE(aside.err == here.err);
        EXPECT_TRUE(aside.vertexLines == here.vertexLines);
        EXPECT_TRUE(aside.journal == here.journal);
        EXPECT_TRUE(aside.meshes == here.meshes);
        EXPECT_TRUE(aside.selection == here.selection);
        if (c.pointLimit < verdixhost::Scene::kDefaultPointLimit) {
            EXPECT_NE(here.out.find("Error\n"), std::string::npos);
        }
    }
    EXPECT_EQ(outcome(tree, verdixhost::Scene::kDefaultPointLimit, 0).meshes.size(), 4900u);
}

TEST(MeshQueue, AWalkThatThrowsHasItsMeshesMadeFirst) {
    freshPlugin();
    LMeshData fan;
    fan.points = {LVector(0, 0, 0), LVector(1, 0, 0), LVector(0, 1, 0)};
    fan.faceSizes = {3};
    fan.faceIndices = {0, 1, 2};
    MeshQueue queue;
    std::string what;
    try {
        queue.walkAside([&] {
            for (int k = 0; k < 2500; ++k) queue.add(fan, 0);
            throw std::runtime_error("walk failed");
        });
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    EXPECT_EQ(what, "walk failed");
    EXPECT_EQ(scene().meshes().size(), 2500u);
    EXPECT_EQ(scene().selection(), std::vector<std::string>{"polySurface2500"});
    // The queue makes meshes at once again afterwards.
    queue.add(fan, 0);
    EXPECT_EQ(scene().meshes().size(), 2501u);
}

TEST(TubeGeometry, RingPointsAndFaces) {
    scene().clear();
    Record r;
    LTurtle* t = nullptr;
    capture([&] {
        t = new LTurtle(r.l.get());
        t->drawSegment(LVector(0, 0, 0), LVector(0, 1, 0), LVector(0, 0, 1), 0.1f, 0.1f, 0);
        t->drawSegment(LVector(1, 1, 1), LVector(1, 1, 1), LVector(0, 0, 1), 0.1f, 0.1f, 0);
    });
    ASSERT_EQ(scene().meshes().size(), 1u);  // the zero-length segment makes nothing
    const auto& m = scene().meshes()[0];
    const float* p = scene().points(m);
    auto at = [&](int i) { return LVector(p[3 * i], p[3 * i + 1], p[3 * i + 2]); };
    expectNear(at(2), 0, 0, 0.1f);
    expectNear(at(3), 0.0587785f, 0, 0.0809017f);
    expectNear(at(12), 0, 1, 0.1f);
    expectNear(at(17), 0, 1, -0.1f);
    const auto& topology = scene().topologies()[m.topology];
    std::vector<int> sizes(20, 3);
    sizes.insert(sizes.end(), 10, 4);
    EXPECT_EQ(topology.counts, sizes);
    ASSERT_EQ(topology.connects.size(), 100u);
    EXPECT_EQ(std::vector<int>(topology.connects.begin(), topology.connects.begin() + 6),
              (std::vector<int>{1, 12, 13, 1, 13, 14}));
    EXPECT_EQ(std::vector<int>(topology.connects.end() - 4, topology.connects.end()),
              (std::vector<int>{11, 2, 12, 21}));
    EXPECT_EQ(std::vector<int>(topology.connects.begin() + 30, topology.connects.begin() + 33),
              (std::vector<int>{0, 3, 2}));
    delete t;
}

TEST(MeshNode, SendsThreeCommandsInOrder) {
    freshPlugin();
    std::vector<std::string> journal;
    scene().setJournal([&](std::string_view c) { journal.emplace_back(c); });
    LMeshData fan;
    fan.points = {LVector(0, 0, 0), LVector(1, 0, 0), LVector(0, 1, 0), LVector(0, 0, 1)};
    fan.faceSizes = {3, 3, 3};
    fan.faceIndices = {0, 1, 2, 0, 2, 3, 0, 3, 1};
    EXPECT_EQ(createMeshNode(fan, 7), MS::kSuccess);
    scene().setJournal(nullptr);
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0], "sets -e -fe initialShadingGroup polySurfaceShape1");
    EXPECT_EQ(journal[1], "select polySurface1");
    EXPECT_EQ(journal[2],
              "defaultNavigation -source BrownShade -destination |polySurface1|polySurfaceShape1.instObjGroups[0] "
              "-connectToExisting;");
    EXPECT_EQ(scene().selection(), std::vector<std::string>{"polySurface1"});
    EXPECT_EQ(scene().shaders()[static_cast<size_t>(scene().shaderOf(scene().meshes()[0]))].name, "BrownShade");

    // A mesh the host refuses: "Error" and no command.
    fan.faceIndices[0] = 9;
    Captured c = capture([&] { EXPECT_EQ(createMeshNode(fan, 0), MS::kFailure); });
    EXPECT_EQ(c.out, "Error\n");
    EXPECT_EQ(scene().meshes().size(), 1u);
}

TEST(Forest, PlacementKeepsTheSpacing) {
    struct Case {
        int line;
        int trees;
        double depth, width;  // DW (z), DL (x)
        size_t placed;
    };
    const Case cases[] = {
        {__LINE__, 10, 100, 100, 10}, {__LINE__, 2, 100, 100, 2},  {__LINE__, 8, 50, 80, 8},
        {__LINE__, 0, 100, 100, 0},   {__LINE__, -3, 100, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        verdixhost::resetHostRandom();
        Record r;
        LTurtle* t = nullptr;
        capture([&] { t = new LTurtle(r.l.get()); });
        t->setDN(c.trees);
        t->setDW(c.depth);
        t->setDL(c.width);
        Captured out = capture([&] { t->placeForest(); });
        ASSERT_EQ(t->forestPositions.size(), c.placed);
        const int s = static_cast<int>(std::sqrt(static_cast<double>(c.trees > 0 ? c.trees : 0)));
        const double sx = c.width / s / 2.5, sz = c.depth / s / 2.5;
        std::string lines;
        for (size_t i = 0; i < c.placed; ++i) {
            const auto& p = t->forestPositions[i];
            EXPECT_GE(p.first, -c.width / 2);
            EXPECT_LT(p.first, c.width / 2);
            EXPECT_GE(p.second, -c.depth / 2);
            EXPECT_LT(p.second, c.depth / 2);
            for (size_t j = 0; j < i; ++j) {
                const auto& q = t->forestPositions[j];
                const double dx = p.first - q.first, dz = p.second - q.second;
                EXPECT_GE(dx * dx + dz * dz, sx * sx + sz * sz);
            }
            char row[96];
            std::snprintf(row, sizeof row, "%zuth %f %f\n", i, p.first, p.second);
            lines += row;
        }
        EXPECT_EQ(out.out, lines);
        EXPECT_EQ(out.err, "");
        delete t;
    }
}

TEST(Forest, AFullAreaEndsWithAWarning) {
    verdixhost::resetHostRandom();
    Record r;
    LTurtle* t = nullptr;
    capture([&] { t = new LTurtle(r.l.get()); });
    t->setDN(400);
    t->setDW(0);
    t->setDL(100);
    Captured out = capture([&] { t->placeForest(); });
    const size_t placed = t->forestPositions.size();
    EXPECT_GT(placed, 0u);
    EXPECT_LT(placed, 400u);
    EXPECT_NE(out.err.find("Only " + std::to_string(placed) +
                           " of 400 trees could be placed\nMethod:  Not Available\n"
                           "File:  LOperation/lturtle.cpp\nLine:  202\n"),
              std::string::npos)
        << out.err;
    for (const auto& p : t->forestPositions) EXPECT_EQ(p.second, 0.0);
    delete t;
}

// The placement of a forest as every tree was placed before the grid: each
// candidate compared with every tree placed, its printed lines and the
// warning of a full area.
struct ScanPlacement {
    std::vector<std::pair<double, double>> places;
    std::string lines;
    bool full = false;
};
ScanPlacement placeByScan(int32_t trees, double depth, double width) {
    ScanPlacement out;
    const int32_t s = static_cast<int32_t>(std::sqrt(static_cast<double>(trees)));
    const double sx = width / s / 2.5, sz = depth / s / 2.5, minimum = sx * sx + sz * sz;
    for (int32_t i = 0; i < trees && !out.full; ++i) {
        bool placed = false;
        for (int attempt = 0; attempt < LTurtle::kPlacementAttempts && !placed; ++attempt) {
            const double x = drand48() * width - width * 0.5, z = drand48() * depth - depth * 0.5;
            bool near = false;
            for (const auto& p : out.places) {
                const double dx = p.first - x, dz = p.second - z;
                if (dx * dx + dz * dz < minimum) {
                    near = true;
                    break;
                }
            }
            if (near) continue;
            char row[96];
            std::snprintf(row, sizeof row, "%dth %f %f\n", i, x, z);
            out.lines += row;
            out.places.emplace_back(x, z);
            placed = true;
        }
        out.full = !placed;
    }
    return out;
}

// The grid finds exactly the trees the scan of every tree finds: the same
// places, lines and warnings, and so the same drand48 draws after them, for
// counts from 2 to past the plain forest's limit (an instanced forest),
// areas square, long, flat and too small for their trees, and several
// seeds of the host's drand48.
TEST(Forest, TheGridAcceptsExactlyWhatTheScanOfEveryTreeAccepts) {
    struct Case {
        int line;
        int32_t trees;
        double depth, width;
        int32_t variants;  // of an instanced forest, 0 for none
    };
    const Case cases[] = {
        {__LINE__, 2, 100, 100, 0},    {__LINE__, 8, 100, 100, 0},     {__LINE__, 500, 100, 100, 0},
        {__LINE__, 5000, 100, 100, 0}, {__LINE__, 5000, 10, 300, 0},   {__LINE__, 3000, 0, 100, 0},
        {__LINE__, 3000, 100, 0.5, 0}, {__LINE__, 2000, 3, 3, 0},      {__LINE__, 10000, 100, 100, 0},
        {__LINE__, 9000, -40, 70, 0},  {__LINE__, 20000, 100, 100, 4}, {__LINE__, 1000, 1e-9, 1e-9, 0},
        {__LINE__, 2000, 0, 10, 0},
    };
    for (const Case& c : cases)
        for (uint64_t seed : {0ull, 7ull, 123456789ull}) {
            SCOPED_TRACE(std::to_string(c.line) + ", seed " + std::to_string(seed));
            auto start = [seed] {
                if (seed)
                    verdixhost::seedHostRandom(seed);
                else
                    verdixhost::resetHostRandom();
            };
            start();
            const ScanPlacement expected = placeByScan(c.trees, c.depth, c.width);
            const double nextDraw = drand48();
            start();
            Record r;
            LTurtle* t = nullptr;
            capture([&] { t = new LTurtle(r.l.get()); });
            t->setDN(c.trees);
            t->setDW(c.depth);
            t->setDL(c.width);
            LTurtle::instanceVariants = c.variants;
            const Captured out = capture([&] { t->placeForest(); });
            LTurtle::instanceVariants = 0;
            ASSERT_EQ(t->forestPositions, expected.places);
            EXPECT_EQ(out.out, expected.lines);
            EXPECT_EQ(out.err.find("trees could be placed") != std::string::npos, expected.full);
            EXPECT_EQ(drand48(), nextDraw);
            delete t;
        }
}

}  // namespace
