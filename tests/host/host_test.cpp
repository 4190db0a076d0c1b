// The host stand-in: argument typing, command execution against the scene,
// and the Foundation library's random numbers.
#include <gtest/gtest.h>
#include <maya/MArgList.h>
#include <maya/MDGModifier.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MTypes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <verdixhost/Breeding.h>
#include <verdixhost/Scene.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "support/Capture.h"

namespace {

using verdixhost::Scene;

// Rows of the table go into a fresh one-argument list, on which the string, int and double reads
// are tried in turn. The status tells whether the kind matched; the value returned is checked
// apart from it, since asString gives the text back even when it reports failure.
TEST(MArgList, EachReadTakesOnlyItsKindsOfArgument) {
    // The kind of an argument decides which reads succeed: an integer reads
    // as int and double, a decimal as double, a string (any word that is
    // not wholly a number, and any quoted word) as string only.
    enum Kind { Integer, Decimal, String };
    // The line member carries __LINE__ into SCOPED_TRACE, so a failure inside the shared loop
    // names the row it came from. The value member has no meaning for String rows, where it stays
    // 0.
    struct Case {
        int line;
        const char* text;
        bool quoted;
        Kind kind;
        double value;
    };
    // The int range is probed at its edges: -2147483648 still reads as an Integer, while
    // 2147483648, one past the largest int, becomes a Decimal. Near-numbers such as "1e", "." and
    // "0x10" must fall back to String, as must "nan" and "inf", which strtod would accept.
    const Case cases[] = {
        {__LINE__, "12", false, Integer, 12},
        {__LINE__, "-4", false, Integer, -4},
        {__LINE__, "+7", false, Integer, 7},
        {__LINE__, "0", false, Integer, 0},
        {__LINE__, "-2147483648", false, Integer, -2147483648.0},
        {__LINE__, "1.5", false, Decimal, 1.5},
        {__LINE__, "-.5", false, Decimal, -0.5},
        {__LINE__, "2e3", false, Decimal, 2000},
        {__LINE__, "3.", false, Decimal, 3},
        {__LINE__, "2.0", false, Decimal, 2},
        {__LINE__, "99999999999", false, Decimal, 99999999999.0},  // too big for an int
        {__LINE__, "2147483648", false, Decimal, 2147483648.0},
        {__LINE__, "12", true, String, 0},
        {__LINE__, "1.5", true, String, 0},
        {__LINE__, "-t", false, String, 0},
        {__LINE__, "-A", false, String, 0},
        {__LINE__, "abc", false, String, 0},
        {__LINE__, "1e", false, String, 0},
        {__LINE__, "12abc", false, String, 0},
        {__LINE__, "1 2", false, String, 0},
        {__LINE__, "nan", false, String, 0},
        {__LINE__, "inf", false, String, 0},
        {__LINE__, "0x10", false, String, 0},
        {__LINE__, "-", false, String, 0},
        {__LINE__, ".", false, String, 0},
        {__LINE__, "", false, String, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MArgList args;
        args.addArg(c.text, c.quoted);
        MStatus s;
        // The text comes back whatever the kind: it is what messages show.
        EXPECT_EQ(args.asString(0, &s), c.text);
        EXPECT_EQ(s == MS::kSuccess, c.kind == String);
        const int i = args.asInt(0, &s);
        EXPECT_EQ(s == MS::kSuccess, c.kind == Integer);
        // A failed int read returns 0 and does not truncate: "1.5" gives 0 with a failure status,
        // not 1.
        EXPECT_EQ(i, c.kind == Integer ? static_cast<int>(c.value) : 0);
        const double d = args.asDouble(0, &s);
        EXPECT_EQ(s == MS::kSuccess, c.kind != String);
        // What asDouble returns for a String argument is left open here; just its failure status
        // is pinned.
        if (c.kind != String) {
            EXPECT_DOUBLE_EQ(d, c.value);
        }
    }
    // Past the end every read fails.
    MArgList one;
    // With one argument stored, index 1 is the first one past the end. Using a plain word also
    // shows that the failures below come from the index, because asString(0) would have succeeded
    // on it.
    one.addArg("x");
    MStatus s;
    EXPECT_EQ(one.asString(1, &s), "");
    EXPECT_EQ(s, MS::kFailure);
    one.asInt(1, &s);
    EXPECT_EQ(s, MS::kFailure);
    one.asDouble(1, &s);
    EXPECT_EQ(s, MS::kFailure);
    MArgList empty;
    empty.asString(0, &s);
    EXPECT_EQ(s, MS::kFailure);
    EXPECT_EQ(empty.length(), 0u);
}

TEST(Drand48, StartsAtTheDocumentedUnseededState) {
    // The generator is shared by the whole process, so a test that ran earlier may have moved it.
    // Without this reset the exact values below would depend on test order.
    verdixhost::resetHostRandom();
    EXPECT_DOUBLE_EQ(drand48(), 0.39646477376027534);
    EXPECT_DOUBLE_EQ(drand48(), 0.8404853694114252);
    EXPECT_DOUBLE_EQ(drand48(), 0.3533360972452435);
}

TEST(Drand48, SeedsRestartItAndDifferentSeedsDiffer) {
    // Seeding and drawing happen together here, so two equal vectors mean that both sequences
    // started from the same state.
    auto firstDraws = [](uint64_t seed) {
        verdixhost::seedHostRandom(seed);
        std::vector<double> d;
        for (int i = 0; i < 4; ++i) d.push_back(drand48());
        return d;
    };
    const std::vector<double> a = firstDraws(42);
    // One more draw leaves the generator five steps past the seed, so the next check fails if
    // seeding does not also restart the position.
    drand48();
    EXPECT_EQ(firstDraws(42), a);  // wherever the sequence stood
    EXPECT_NE(firstDraws(43), a);
    // Both calls use the one shared generator, but each seeds it before drawing and two function
    // calls do not interleave, so the order in which the arguments are evaluated does not matter.
    EXPECT_NE(firstDraws(0), firstDraws(1));
    // Draws lie in the half-open range from 0 up to but not including 1; code that scales a draw
    // to an index relies on 1 being left out.
    for (double v : firstDraws(0)) {
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 1.0);
    }
    // No seed restarts at the unseeded start: resetHostRandom stays the way
    // back to it.
    verdixhost::resetHostRandom();
    EXPECT_DOUBLE_EQ(drand48(), 0.39646477376027534);
}

TEST(Seeds, SiblingsOfAFamilyAreDistinctAndReproducible) {
    static_assert(verdixhost::siblingSeed(42, 0) == verdixhost::siblingSeed(42, 0), "a pure function");
    // Three families of 64 siblings give 192 seeds. Families 42 and 43 are neighbours on purpose:
    // a plain sum of family and sibling would give 43 for both (42, 1) and (43, 0).
    std::vector<uint64_t> seen;
    for (uint64_t family : {0ull, 42ull, 43ull})
        for (uint64_t k = 0; k < 64; ++k) seen.push_back(verdixhost::siblingSeed(family, k));
    // Sorting brings equal seeds next to each other, so adjacent_find reaching the end proves that
    // the 192 values are distinct.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    // The mix is fixed: a host and a module built apart agree on it.
    EXPECT_EQ(verdixhost::splitmix64(0), 0xE220A8397B1DCDAFull);
    // The family is mixed before the sibling number is added, and the sum is mixed again. Changing
    // either step changes the plant that a stored family and sibling number stand for.
    EXPECT_EQ(verdixhost::siblingSeed(1, 2), verdixhost::splitmix64(verdixhost::splitmix64(1) + 2));
}

// Fixture for tests that drive a Scene of their own. GoogleTest builds a new fixture object for
// each test, so meshes, shaders and selection do not carry over from one to the next. Commands go
// through run(), which hides their output, and tube() supplies the smallest mesh they can act on.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override { scene.clear(); }
    // Executes one command with its output captured and returns whether it succeeded. The error
    // text is handed over when err is given and is dropped otherwise, so a caller that ignores
    // both results will not notice a failed command.
    bool run(std::string_view command, std::string* err = nullptr) {
        bool ok = false;
        Captured c = capture([&] { ok = scene.execute(command); });
        if (err) *err = c.err;
        return ok;
    }
    // Adds one triangle with corners (0,0,0), (1,0,0) and (0,1,0): xyz[3] is the x of the second
    // point and xyz[7] the y of the third. Returns the new mesh's index, or -1 when the scene
    // refuses it. The faces are the same on every call, which lets the scene share one topology
    // between the meshes.
    long tube() {
        std::vector<float> xyz(9, 0.0f);
        xyz[3] = 1;
        xyz[7] = 1;
        const int counts[] = {3};
        const int connects[] = {0, 1, 2};
        return scene.addMesh(xyz.data(), 3, counts, 1, connects, 3);
    }
    Scene scene;
};

TEST_F(SceneTest, ShaderCommandsBuildShadersAndGroups) {
    EXPECT_TRUE(run("shadingNode -asShader phong -n WhiteShade;"));
    EXPECT_TRUE(run("sets -renderable true -noSurfaceShader true -empty -name WhiteShadeSG;"));
    EXPECT_TRUE(run("connectAttr -f WhiteShade.outColor WhiteShadeSG.surfaceShader;"));
    EXPECT_TRUE(run("setAttr \"WhiteShade.color\" -type double3 0.5 0.25 1 ;"));
    const int shader = scene.findShader("WhiteShade");
    // An unknown name gives -1, which the cast below would turn into a huge index; the ASSERT ends
    // the test before that.
    ASSERT_GE(shader, 0);
    EXPECT_EQ(scene.shaders()[static_cast<size_t>(shader)].type, "phong");
    EXPECT_FLOAT_EQ(scene.shaders()[static_cast<size_t>(shader)].colour.g, 0.25f);
    const int group = scene.findShadingGroup("WhiteShadeSG");
    ASSERT_GE(group, 0);
    // connectAttr is what links the two: the group holds the shader's index into shaders(), not
    // its name.
    EXPECT_EQ(scene.shadingGroups()[static_cast<size_t>(group)].shader, shader);

    // A second shader of the same name is renamed, as the host does.
    EXPECT_TRUE(run("shadingNode -asShader phong -n WhiteShade;"));
    EXPECT_GE(scene.findShader("WhiteShade1"), 0);
}

TEST_F(SceneTest, MeshCommandsAssignShadersAndSelect) {
    run("shadingNode -asShader phong -n RedShade;");
    run("sets -renderable true -noSurfaceShader true -empty -name RedShadeSG;");
    run("connectAttr -f RedShade.outColor RedShadeSG.surfaceShader;");
    // Names are numbered from one and indices from zero, so mesh 0 is polySurface1. The commands
    // below spell these names out, hence ASSERT.
    ASSERT_EQ(tube(), 0);
    ASSERT_EQ(tube(), 1);
    const auto& meshes = scene.meshes();
    EXPECT_EQ(Scene::transformName(meshes[1]), "polySurface2");
    EXPECT_EQ(Scene::shapeName(meshes[1]), "polySurfaceShape2");
    EXPECT_EQ(scene.topologies().size(), 1u);  // shared by both
    // A new mesh belongs to no shading group, which shaderOf reports as -1; that differs from
    // index 0, the default lambert1.
    EXPECT_EQ(scene.shaderOf(meshes[0]), -1);
    EXPECT_TRUE(run("sets -e -fe initialShadingGroup polySurfaceShape1"));
    EXPECT_EQ(scene.shaderOf(meshes[0]), 0);  // lambert1
    EXPECT_TRUE(run("select polySurface1"));
    EXPECT_EQ(scene.selection(), std::vector<std::string>{"polySurface1"});
    // Here the mesh is given a shader by the shader's name, where "sets" took a group. It was in
    // lambert1's group before, so the check that follows also shows that a new assignment replaces
    // the old one.
    EXPECT_TRUE(
        run("defaultNavigation -source RedShade -destination |polySurface1|polySurfaceShape1.instObjGroups[0] "
            "-connectToExisting;"));
    EXPECT_EQ(scene.shaders()[static_cast<size_t>(scene.shaderOf(meshes[0]))].name, "RedShade");
    EXPECT_EQ(scene.shaderOf(meshes[1]), -1);
}

TEST_F(SceneTest, ClearingMeshesKeepsThePaletteAndRestartsNumbering) {
    run("shadingNode -asShader phong -n RedShade;");
    run("sets -renderable true -noSurfaceShader true -empty -name RedShadeSG;");
    run("connectAttr -f RedShade.outColor RedShadeSG.surfaceShader;");
    run("setAttr \"RedShade.color\" -type double3 1 0 0 ;");
    // These are copies, not references, so they still hold the palette as it was before
    // clearMeshes.
    const auto shaders = scene.shaders();
    const auto groups = scene.shadingGroups();
    tube();
    tube();
    // The selection and the shader assignment are made so that clearMeshes has something to drop;
    // without them the checks for leftovers would pass trivially.
    run("select polySurface2");
    run("defaultNavigation -source RedShade -destination |polySurface2|polySurfaceShape2.instObjGroups[0] "
        "-connectToExisting;");

    scene.clearMeshes();
    EXPECT_TRUE(scene.meshes().empty());
    EXPECT_TRUE(scene.topologies().empty());
    EXPECT_EQ(scene.pointCount(), 0u);
    EXPECT_TRUE(scene.selection().empty());
    EXPECT_EQ(scene.findMesh("polySurface1"), -1);
    ASSERT_EQ(scene.shaders().size(), shaders.size());
    for (size_t i = 0; i < shaders.size(); ++i) {
        EXPECT_EQ(scene.shaders()[i].name, shaders[i].name);
        EXPECT_EQ(scene.shaders()[i].colour.r, shaders[i].colour.r);
    }
    ASSERT_EQ(scene.shadingGroups().size(), groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(scene.shadingGroups()[i].name, groups[i].name);
        EXPECT_EQ(scene.shadingGroups()[i].shader, groups[i].shader);
    }

    // The next plant is numbered and shaded as in a fresh host.
    ASSERT_EQ(tube(), 0);
    EXPECT_EQ(Scene::transformName(scene.meshes()[0]), "polySurface1");
    EXPECT_EQ(scene.shaderOf(scene.meshes()[0]), -1);  // no membership left over
    EXPECT_TRUE(
        run("defaultNavigation -source RedShade -destination |polySurface1|polySurfaceShape1.instObjGroups[0] "
            "-connectToExisting;"));
    EXPECT_EQ(scene.shaders()[static_cast<size_t>(scene.shaderOf(scene.meshes()[0]))].name, "RedShade");
    // Three points, not nine: the six of the two cleared meshes are no longer counted, so they do
    // not use up the point limit either.
    EXPECT_EQ(scene.pointCount(), 3u);
}

TEST_F(SceneTest, RejectedCommandsAreReportedAndTheNextStillRuns) {
    // With polySurface1 present, the rows that name it fail for their one wrong part and not for
    // want of a mesh.
    tube();
    struct Case {
        int line;
        const char* command;
        const char* message;
    };
    const Case cases[] = {
        {__LINE__, "polyCube -w 1;", "Cannot find procedure \"polyCube\"."},
        {__LINE__, "select polySurface9", "No object matches name: polySurface9"},
        {__LINE__, "sets -e -fe noSuchSG polySurfaceShape1", "No object matches name: noSuchSG"},
        {__LINE__,
         "defaultNavigation -source NoShade -destination |polySurface1|polySurfaceShape1.instObjGroups[0] "
         "-connectToExisting;",
         "No object matches name: NoShade"},
        {__LINE__, "setAttr \"lambert1.color\" -type double3 a b c ;", "the colour is not three numbers"},
        {__LINE__, "connectAttr -f lambert1.outColor nothing.surfaceShader;", "does not exist"},
        // Control characters other than tab, newline and return belong to
        // the word, at its end and inside its first sixteen characters.
        {__LINE__, "select polySurface1\x01", "No object matches name: polySurface1\x01"},
        {__LINE__, "sets -e -fe initial\x1fShadingGroup polySurfaceShape1",
         "No object matches name: initial\x1fShadingGroup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string err;
        EXPECT_FALSE(run(c.command, &err));
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this tests that the message begins with the prefix.
        EXPECT_EQ(err.rfind("// Error: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    EXPECT_TRUE(run("select polySurface1"));
}

TEST_F(SceneTest, ACommandEndingAtTheEndOfReadableMemoryIsReadToItsEndOnly) {
    tube();
    const long page = sysconf(_SC_PAGESIZE);
    char* pages = static_cast<char*>(
        mmap(nullptr, 2 * static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // The second page is made unreadable, so a read of a single byte beyond the first page stops
    // the process instead of passing unnoticed.
    ASSERT_EQ(mprotect(pages + page, static_cast<size_t>(page), PROT_NONE), 0);
    // Every length of last word, up to the page's end.
    for (const std::string command : {"select polySurface1", "select  polySurfaceShape1", "select polySurface1 ;",
                                      "sets -e -fe initialShadingGroup polySurfaceShape1"}) {
        SCOPED_TRACE(command);
        // Places the last byte of the command on the last readable byte. "select polySurface1" has
        // 19 characters, so with a page of 4096 bytes it starts at offset 4077 and ends at 4095.
        // There is no terminating zero, and the length in the string_view is the sole mark of the
        // end.
        char* at = pages + page - command.size();
        std::memcpy(at, command.data(), command.size());
        EXPECT_TRUE(run(std::string_view(at, command.size())));
    }
    // The third command made this selection; the "sets" command after it changes membership and
    // leaves the selection alone.
    EXPECT_EQ(scene.selection(), std::vector<std::string>{"polySurface1"});
    munmap(pages, 2 * static_cast<size_t>(page));
}

// The three commands of every mesh are recognised in the form the plug-in
// writes them before any general reading; with anything after a ";" they
// are read in full. Both give the same result, error and scene.
TEST_F(SceneTest, MeshCommandsDoTheSameReadEitherWay) {
    run("shadingNode -asShader phong -n RedShade;");
    run("sets -renderable true -noSurfaceShader true -empty -name RedShadeSG;");
    run("connectAttr -f RedShade.outColor RedShadeSG.surfaceShader;");
    tube();
    tube();
    // Order matters, because the commands run on one scene and the final checks depend on the last
    // one to take effect. Unknown objects are mixed in, as are a path joining polySurface1 to the
    // shape of polySurface2 and a destination without a shape path, so that failures are compared
    // as well as successes.
    const std::string commands[] = {
        "select polySurface2",
        "select polySurfaceShape1",
        "select RedShadeSG",
        "select polySurface7",
        "sets -e -fe initialShadingGroup polySurfaceShape2",
        "sets -e -fe RedShadeSG polySurface1",
        "sets -e -fe NoSuchSG polySurfaceShape1",
        "sets -e -fe initialShadingGroup polySurfaceShape3",
        "defaultNavigation -source RedShade -destination |polySurface2|polySurfaceShape2.instObjGroups[0] "
        "-connectToExisting;",
        "defaultNavigation -source lambert1 -destination |polySurface1|polySurfaceShape1.instObjGroups[0] "
        "-connectToExisting;",
        "defaultNavigation -source NoShade -destination |polySurface1|polySurfaceShape1.instObjGroups[0] "
        "-connectToExisting;",
        "defaultNavigation -source RedShade -destination |polySurface1|polySurfaceShape2.instObjGroups[0] "
        "-connectToExisting;",
        "defaultNavigation -source RedShade -destination polySurface1.outMesh -connectToExisting;",
    };
    // Snapshot of what these commands can change: the group index of each mesh and the selection.
    auto state = [&] {
        std::vector<int> groups;
        for (const auto& mesh : scene.meshes()) groups.push_back(mesh.shadingGroup);
        return std::make_pair(groups, scene.selection());
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        std::string err;
        const bool ok = run(command, &err);
        const auto after = state();
        std::string fullErr;
        // Adds a blank after an existing ";" or "; " where there is none, which forces the full
        // reading. It runs on the scene the first form has already changed, so equal states show
        // that repeating the command changes nothing further.
        EXPECT_EQ(run(command.back() == ';' ? command + " " : command + "; ", &fullErr), ok);
        EXPECT_EQ(fullErr, err);
        EXPECT_EQ(state(), after);
    }
    // Mesh 1 last went to RedShade. Mesh 0 was put in RedShadeSG and then moved to lambert1, and
    // the three commands after that must leave it there. The selection stays at RedShadeSG because
    // selecting the missing polySurface7 does not clear it.
    EXPECT_EQ(scene.shaders()[static_cast<size_t>(scene.shaderOf(scene.meshes()[1]))].name, "RedShade");
    EXPECT_EQ(scene.shaderOf(scene.meshes()[0]), 0);
    EXPECT_EQ(scene.selection(), std::vector<std::string>{"RedShadeSG"});
}

TEST_F(SceneTest, MeshesBeyondThePointLimitAreRefused) {
    // One triangle uses 3 of the 5 points; a second would bring the total to 6, so it is refused
    // whole.
    scene.setPointLimit(5);
    EXPECT_EQ(tube(), 0);
    Captured c = capture([&] {
        EXPECT_EQ(tube(), -1);
        EXPECT_EQ(tube(), -1);
    });
    EXPECT_EQ(scene.meshes().size(), 1u);
    size_t reports = 0;
    for (size_t at = c.err.find("// Error"); at != std::string::npos; at = c.err.find("// Error", at + 1)) ++reports;
    EXPECT_EQ(reports, 1u);  // once, not once a mesh
    EXPECT_NE(c.err.find("limit of 5 points"), std::string::npos);
}

// Meshes of 1,000 points fill the scene's point blocks (later ones made
// ready in the background) and one mesh is larger than a block; every point
// must read back as written, also after the scene is emptied and refilled
// and after it is moved.
TEST_F(SceneTest, PointsReadBackAsWrittenAcrossManyBlocks) {
    // Makes a value that tells where it was written. A mesh of 1,000 points uses offsets 0 to
    // 2999, below the step of 4096, so two such meshes share no value. The largest, 1499 * 4096 +
    // 2999 = 6142903, is under 2^24, so a float holds it exactly and the comparison can be exact.
    auto value = [](unsigned mesh, unsigned point, unsigned axis) {
        return static_cast<float>(mesh * 4096u + point * 3u + axis);
    };
    // Adds meshes of the given sizes, all with the same single triangle, so that nothing but the
    // points varies. The buffer is gone after each pass, so the scene must have taken its own
    // copy. An ASSERT in here leaves this lambda and not the test.
    auto fill = [&](Scene& s, const std::vector<unsigned>& sizes) {
        const int counts[] = {3};
        const int connects[] = {0, 1, 2};
        for (unsigned m = 0; m < sizes.size(); ++m) {
            std::vector<float> xyz(3 * std::size_t{sizes[m]});
            for (unsigned p = 0; p < sizes[m]; ++p)
                for (unsigned a = 0; a < 3; ++a) xyz[3 * std::size_t{p} + a] = value(m, p, a);
            ASSERT_EQ(s.addMesh(xyz.data(), sizes[m], counts, 1, connects, 3), static_cast<long>(m));
        }
    };
    // Counts the wrong values and reports them once, since a check per value could print millions
    // of failures. The point count is asserted first so that the loop does not read past a mesh
    // that came back shorter.
    auto expectPoints = [&](const Scene& s, const std::vector<unsigned>& sizes) {
        ASSERT_EQ(s.meshes().size(), sizes.size());
        size_t wrong = 0;
        for (unsigned m = 0; m < sizes.size(); ++m) {
            ASSERT_EQ(s.meshes()[m].pointCount, sizes[m]);
            const float* xyz = s.points(s.meshes()[m]);
            for (unsigned p = 0; p < sizes[m]; ++p)
                for (unsigned a = 0; a < 3; ++a) wrong += xyz[3 * std::size_t{p} + a] != value(m, p, a);
        }
        EXPECT_EQ(wrong, 0u);
    };
    std::vector<unsigned> sizes(1500, 1000);
    sizes[700] = 400'000;  // more than a block holds
    fill(scene, sizes);
    expectPoints(scene, sizes);
    EXPECT_EQ(scene.pointCount(), 1499u * 1000u + 400'000u);

    // Refilling after clear() must not show points of the first round, and fill() also expects the
    // indices to start again from 0.
    scene.clear();
    const std::vector<unsigned> again(800, 1000);
    fill(scene, again);
    expectPoints(scene, again);

    // Covers both kinds of move: construction of a new Scene, then assignment back into the one
    // that was moved from. The points must be reachable through whichever object owns them at the
    // time.
    Scene moved = std::move(scene);
    expectPoints(moved, again);
    scene = std::move(moved);
    expectPoints(scene, again);
}

// Three ways in which the arrays can disagree: index 3 where the points end at 2, faces needing 3
// + 2 = 5 corners with 3 given, and a face needing 3 corners with 2 given. In the last one the two
// indices used are valid, so the count alone must cause the refusal.
TEST_F(SceneTest, InconsistentMeshesAreRefused) {
    const float xyz[9] = {0};
    const int counts[] = {3};
    const int badIndex[] = {0, 1, 3};
    const int twoFaces[] = {3, 2};
    Captured c = capture([&] {
        EXPECT_EQ(scene.addMesh(xyz, 3, counts, 1, badIndex, 3), -1);
        EXPECT_EQ(scene.addMesh(xyz, 3, twoFaces, 2, badIndex, 3), -1);
        EXPECT_EQ(scene.addMesh(xyz, 3, counts, 1, badIndex, 2), -1);
    });
    EXPECT_TRUE(scene.meshes().empty());
}

}  // namespace

namespace {

TEST(MString, ShortAndLongTexts) {
    MString s("select ");
    s += "polySurface12";
    EXPECT_EQ(s, "select polySurface12");
    EXPECT_EQ(s.length(), 20u);
    MString longer = s;
    for (int i = 0; i < 10; ++i) longer += " and more text";
    EXPECT_EQ(longer.length(), 20u + 140u);
    EXPECT_EQ(std::string(longer.asChar()).substr(0, 20), "select polySurface12");
    EXPECT_EQ(s, "select polySurface12");  // the copy is its own
    MString twice = longer;
    // Appending a string to itself reads from the buffer that is being grown. If that buffer were
    // released before the copy, the second half would be lost; the comparison below checks both
    // halves.
    twice += twice;
    EXPECT_EQ(twice.length(), 2 * longer.length());
    EXPECT_EQ(std::string(twice.asChar()), std::string(longer.asChar()) + longer.asChar());
    MString moved(std::move(twice));
    EXPECT_EQ(moved.length(), 2 * longer.length());
    EXPECT_EQ("x" + MString("y"), "xy");
    EXPECT_NE(MString("a"), MString("b"));
    EXPECT_EQ(MString(nullptr), "");
    EXPECT_EQ(MString("polySurface12", 4), "poly");
    // A null pointer gives an empty string even when a length of 3 is passed, so the length must
    // not be used before the pointer is checked.
    EXPECT_EQ(MString(nullptr, 3), "");
}

// The arrays and the modifier keep a mesh's worth inside; beyond that
// they go on growing.
TEST(HostArrays, MeshesAndCommandQueuesBeyondTheirInlineRoom) {
    // The mesh and modifier classes below work on the process-wide scene, not on a fixture's, so
    // whatever earlier tests left there has to be removed first.
    verdixhost::scene().clear();
    MFloatPointArray points;
    MIntArray counts;
    MIntArray connects;
    const int n = 70;  // a fan: the centre and 69 points around it
    // The x of a point is its own index, which lets a single coordinate read back later identify
    // the point.
    for (int i = 0; i < n; ++i) points.append(static_cast<float>(i), 0.0f, 1.0f);
    for (int i = 1; i < n; ++i) {
        counts.append(3);
        connects.append(0);
        connects.append(i);
        // Steps to the next rim point and wraps at the end: i = 1 gives 2, i = 68 gives 69, and i
        // = 69 gives 69 % 69 + 1 = 1, which closes the fan without touching the centre, point 0.
        connects.append(i % (n - 1) + 1);
    }
    const MIntArray copy = connects;
    ASSERT_EQ(copy.length(), 3u * (n - 1));
    for (unsigned i = 0; i < copy.length(); ++i) ASSERT_EQ(copy[i], connects[i]);
    MFnMesh mesh;
    MStatus status;
    mesh.create(n, n - 1, points, counts, connects, MObject::kNullObj, &status);
    ASSERT_EQ(status, MS::kSuccess);
    const auto& scene = verdixhost::scene();
    ASSERT_EQ(scene.meshes().size(), 1u);
    EXPECT_EQ(scene.points(scene.meshes()[0])[3 * 69], 69.0f);
    EXPECT_EQ(scene.topologies()[0].connects, std::vector<int>(copy.data(), copy.data() + copy.length()));

    std::vector<std::string> journal;
    // The callback holds a reference to the local vector, while the scene it is given to outlives
    // this test. The view is copied into a string because its text need not last beyond the call.
    verdixhost::scene().setJournal([&](std::string_view c) { journal.emplace_back(c); });
    MDGModifier modifier;
    std::vector<std::string> sent;
    // The two commands alternate, beginning with "sets", so the journal comparison catches a
    // change of order as well as a lost or repeated command.
    for (int i = 0; i < 7; ++i) {
        sent.push_back(i % 2 ? "select polySurface1" : "sets -e -fe initialShadingGroup polySurfaceShape1");
        modifier.commandToExecute(MString(sent.back().c_str()));
    }
    EXPECT_EQ(modifier.doIt(), MS::kSuccess);
    EXPECT_EQ(journal, sent);
    journal.clear();
    EXPECT_EQ(modifier.doIt(), MS::kSuccess);  // nothing left queued
    EXPECT_TRUE(journal.empty());
    // Removes the callback before the vector it refers to is destroyed. The checks since
    // setJournal are EXPECTs for that reason to hold: an ASSERT failing in between would return
    // early and skip this line.
    verdixhost::scene().setJournal(nullptr);
}

}  // namespace
