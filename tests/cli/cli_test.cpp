// The verdix host end to end: flags through the real command line, golden
// narration, scripts with reloads, the journal, mutation across runs, and
// forests.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>

#include "Host.h"
#include "Options.h"
#include "OutputPlan.h"
#include "Script.h"
#include "support/Process.h"

namespace {

// Gives an absolute path, not the contents, because the runs work in a scratch directory where a
// path relative to the sources would not be found.
std::string fixture(const std::string& name) { return sourceDir() + "/tests/cli/fixtures/" + name; }
// Gives the expected text itself, ready to compare with a run's output; fixture() above gives only
// a path.
std::string golden(const std::string& name) { return readFile(sourceDir() + "/tests/cli/golden/" + name); }

// Report lines carry source line numbers, which move with the code.
std::string withoutLineNumbers(const std::string& text) {
    // The pattern takes the two blanks and an optional minus sign, so "Line:  -12" and "Line:
    // 407" both become "Line:  N". The golden files must hold that same "Line:  N".
    return std::regex_replace(text, std::regex("Line:  -?[0-9]+"), "Line:  N");
}

// The plug-in's reports without the host's own messages ("verdix: ...").
std::string reportsOnly(const std::string& err) {
    // Drops a line only when "verdix: " stands at its very start; a report that mentions it
    // further on is kept. Every kept line gets a newline back, also a last line that had none.
    std::istringstream in(err);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind("verdix: ", 0) != 0) kept += line + "\n";
    return kept;
}

// Empty lines inside the text are kept as empty strings, but a closing newline adds none:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one character after the last hit, not after its end, so overlapping hits
    // count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Options, HostOptionsAreLongAndTheRestPassesThrough) {
    // The count passed to parseOptions is written by hand and must match the array, here 10 with
    // the program's name. An unknown word with one dash, such as "-a", goes through to Verdix,
    // while an unknown one with two dashes ends the parse.
    const char* argv[] = {"verdix", "-t", "1", "--out", "a.glb", "-a", "--5", "--quiet", "--", "--out"};
    verdixcli::Options o;
    std::string error;
    ASSERT_FALSE(verdixcli::parseOptions(10, argv, o, error));  // "--5" is no host option
    // The first "--out" is the host's and takes "a.glb"; the second comes after "--" and so lands
    // in verdixArgs as a plain word. The "--" itself is dropped.
    const char* good[] = {"verdix", "-t", "1", "--out", "a.glb", "--size", "64x32", "--", "--out"};
    verdixcli::Options p;
    ASSERT_TRUE(verdixcli::parseOptions(9, good, p, error)) << error;
    EXPECT_EQ(p.verdixArgs, (std::vector<std::string>{"-t", "1", "--out"}));
    EXPECT_EQ(p.outputs, std::vector<std::string>{"a.glb"});
    EXPECT_EQ(p.previewWidth, 64u);
    EXPECT_EQ(p.previewHeight, 32u);
    // A zero width, a lone number, no number at all and a width of 20000 are each refused. Every
    // round parses into a fresh Options, so nothing is left over from the one before.
    for (const char* bad : {"0x5", "5", "x", "20000x10"}) {
        const char* sized[] = {"verdix", "--size", bad};
        verdixcli::Options q;
        EXPECT_FALSE(verdixcli::parseOptions(3, sized, q, error)) << bad;
    }
}

TEST(Options, ValuesInlineOrAfterAndTheShortOut) {
    // The line is the row's own __LINE__, which SCOPED_TRACE prints, so a failure names the row
    // and not just the loop. For a row with ok false, outputs and verdixArgs are not compared.
    struct Case {
        int line;
        std::vector<const char*> args;
        bool ok;
        std::vector<std::string> outputs;
        std::vector<std::string> verdixArgs;
    };
    // Only the first "=" parts a name from its value, so "--out=x=y.glb" names the file "x=y.glb".
    // "-o" at the end and "--out=" both lack a value, and "--quiet" is a plain switch that takes
    // none. Outputs keep the order of the command line, whichever spelling named them.
    const Case cases[] = {
        {__LINE__, {"-o", "a.glb", "-t", "2"}, true, {"a.glb"}, {"-t", "2"}},
        {__LINE__, {"--out=a.glb", "--out", "b.obj", "-o", "c.gltf"}, true, {"a.glb", "b.obj", "c.gltf"}, {}},
        {__LINE__, {"--out=x=y.glb"}, true, {"x=y.glb"}, {}},
        {__LINE__, {"--", "-o", "a.glb"}, true, {}, {"-o", "a.glb"}},  // after "--" all is Verdix's
        {__LINE__, {"-o"}, false, {}, {}},
        {__LINE__, {"--out="}, false, {}, {}},
        {__LINE__, {"--quiet=yes"}, false, {}, {}},
        {__LINE__, {"--size=0x4"}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<const char*> argv = {"verdix"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        verdixcli::Options o;
        std::string error;
        // ASSERT and not EXPECT: after a wrong result the fields below would say nothing, so the
        // test ends at this row. The row's number still shows through the trace.
        ASSERT_EQ(verdixcli::parseOptions(static_cast<int>(argv.size()), argv.data(), o, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(o.outputs, c.outputs);
        EXPECT_EQ(o.verdixArgs, c.verdixArgs);
    }
    // The inline form again, for options whose values become numbers or a path: "--size=64x32"
    // must be cut at the "=" and then at the "x".
    const char* sized[] = {"verdix", "--size=64x32", "--max-points=22", "--journal=j.txt", "--quiet"};
    verdixcli::Options o;
    std::string error;
    ASSERT_TRUE(verdixcli::parseOptions(5, sized, o, error)) << error;
    EXPECT_EQ(o.previewWidth, 64u);
    EXPECT_EQ(o.maxScenePoints, 22u);
    EXPECT_EQ(o.journal, "j.txt");
    EXPECT_TRUE(o.quiet);
}

// The options of how files look: textures (on unless --no-textures), the
// billboard level and the levels of files of format version 3 and before, what they
// go with, and the textures an .obj writes beside it among the files a run
// plans (a preview of one of their names is refused, not overwritten).
TEST(Options, TexturesBillboardsAndTheirCompanions) {
    // The text in refused also decides what is expected: when it is empty the three flags are
    // compared, otherwise it must be part of the error and the flags in that row are only fillers.
    struct Case {
        int line;
        std::vector<const char*> args;
        const char* refused;  // "" when the run may go on
        bool textures, impostor, everyTube;
    };
    // How the clashing names come about: "a.obj" plans "a-leaf.png" beside it, so a preview of
    // that name is refused, but passes with --no-textures, when no texture is planned. With --lod
    // 2 --lod-files, "a.glb" plans "a_LOD1.glb", and with --impostor also "a_LOD2.glb" for the
    // billboard. A family of 2 named "fam.glb" becomes "fam-01.glb" and "fam-02.glb", so level 1
    // of the second is "fam-02_LOD1.glb".
    const Case cases[] = {
        {__LINE__, {"-t", "2"}, "", true, false, false},
        {__LINE__, {"--no-textures", "--impostor", "--lod", "3", "--lod-every-tube"}, "", false, true, true},
        {__LINE__, {"--impostor", "--keep-nodes"}, "--impostor makes a level of each plant", false, false, false},
        {__LINE__, {"--lod-every-tube"}, "it goes with --lod N", false, false, false},
        {__LINE__,
         {"--impostor", "--grow-frames", "3"},
         "not with --family, --script, --keep-nodes, --lod or --impostor",
         false,
         false,
         false},
        {__LINE__,
         {"-o", "a.obj", "--preview", "a-leaf.png"},
         "a-leaf.png (the leaf texture of a.obj) and a-leaf.png (--preview) lead to the same file",
         false,
         false,
         false},
        {__LINE__, {"-o", "a.obj", "--preview", "a-leaf.png", "--no-textures"}, "", false, false, false},
        {__LINE__, {"--no-textures=yes"}, "takes no value", false, false, false},
        // With --lod-files the billboards have a file of their own, planned
        // with the levels' (an .obj has none).
        {__LINE__, {"--impostor", "--lod", "2", "--lod-files"}, "", true, true, false},
        {__LINE__,
         {"-o", "a.glb", "--impostor", "--lod", "2", "--lod-files", "-o", "a_LOD2.glb"},
         "a_LOD2.glb (the billboard level 2 of a.glb) and a_LOD2.glb (--out) lead to the same file",
         false,
         false,
         false},
        {__LINE__,
         {"-o", "a.obj", "--impostor", "--lod", "2", "--lod-files", "-o", "a_LOD2.obj"},
         "",
         true,
         true,
         false},
        {__LINE__, {"--impostor", "-g", "4", "--instances", "2"}, "", true, true, false},
        // The levels' files are planned by the names they are written at,
        // their extension as given.
        {__LINE__,
         {"-o", "A.GLB", "--lod", "2", "--lod-files", "-o", "A_LOD1.GLB"},
         "A_LOD1.GLB (level 1 of A.GLB) and A_LOD1.GLB (--out) lead to the same file",
         false,
         false,
         false},
        {__LINE__,
         {"-o", "A.Glb", "--impostor", "--lod", "2", "--lod-files", "-o", "A_LOD2.Glb"},
         "A_LOD2.Glb (the billboard level 2 of A.Glb) and A_LOD2.Glb (--out) lead to the same file",
         false,
         false,
         false},
        // A family's members and the default output have their levels'
        // files planned as the outputs named do.
        {__LINE__,
         {"--family", "2", "-o", "fam.glb", "--lod", "2", "--lod-files", "--journal", "fam-02_LOD1.glb"},
         "fam-02_LOD1.glb (--journal) and fam-02_LOD1.glb (level 1 of fam-02.glb) lead to the same file",
         false,
         false,
         false},
        {__LINE__,
         {"--family", "2", "-o", "fam.glb", "--lod", "2", "--lod-files", "--impostor", "--journal", "fam-01_LOD2.glb"},
         "fam-01_LOD2.glb (--journal) and fam-01_LOD2.glb (the billboard level 2 of fam-01.glb)",
         false,
         false,
         false},
        {__LINE__,
         {"--lod", "2", "--lod-files", "--journal", "plant_LOD1.glb"},
         "plant_LOD1.glb (--journal) and plant_LOD1.glb (level 1 of plant.glb) lead to the same file",
         false,
         false,
         false},
        {__LINE__, {"--no-tangents", "--no-textures"}, "which --no-textures has not", false, false, false},
        {__LINE__, {"--no-tangents"}, "", true, false, false},
        {__LINE__,
         {"-o", "a.obj", "--lod", "2", "--lod-files", "--preview", "a_LOD1-bark.png"},
         "a_LOD1-bark.png",
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<const char*> argv = {"verdix"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        verdixcli::Options o;
        std::string error;
        // The && stops at the first step that refuses, so error holds that step's message, and
        // plannedFiles() sees only options that parsed and passed checkOutputs. Keep this order,
        // or a row may fail with another message than the one it names.
        const bool ok = verdixcli::parseOptions(static_cast<int>(argv.size()), argv.data(), o, error) &&
                        verdixcli::checkOutputs(o, error) &&
                        verdixcli::checkPlannedFiles(verdixcli::plannedFiles(o), error);
        // Looks at the first character because refused is a plain pointer; comparing it with ""
        // would compare addresses, not text.
        EXPECT_EQ(ok, *c.refused == '\0') << error;
        if (!ok) {
            EXPECT_NE(error.find(c.refused), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(!o.noTextures, c.textures);
        EXPECT_EQ(o.impostor, c.impostor);
        EXPECT_EQ(o.lodEveryTube, c.everyTube);
    }
}

// --wind-loop takes a finite length of 0.5 to 3600 seconds and
// --wind-strength a finite lean above 0 and up to 1000 metres, only with a
// loop; a loop does not go with a growth (whose file has an animation of
// its own), and --regrow takes both from the plant file.
TEST(Options, WindLoopValuesAndWhatTheyGoWith) {
    // Both numbers are read only for accepted rows. A row that gives no --wind-strength expects 0,
    // which is how the options show at this stage that none was named.
    struct Case {
        int line;
        std::vector<const char*> args;
        const char* refused;  // "" when the run may go on
        float seconds, strength;
    };
    // Ends in "not " because the refused value follows it in the message; leaving the value off
    // lets one text serve all the bad loop lengths.
    const char* const badLoop = "--wind-loop takes the loop's length in seconds, from 0.5 to 3600, not ";
    const char* const badStrength = "--wind-strength takes the lean of a plant's top in metres, above 0 and up to 1000";
    // The ends 0.5 and 3600 are accepted, 0.49 and 3600.5 just outside are not. "nan" has a row
    // because every comparison with it is false, so a test for "below 0.5 or above 3600" alone
    // would let it pass. "1e40" is past the largest float, about 3.4e38, and "4s" has text after
    // its number. For the strength, 0 itself is already out of range.
    const Case cases[] = {
        {__LINE__, {"--wind-loop", "0.5"}, "", 0.5f, 0},
        {__LINE__, {"--wind-loop=3600", "--wind-strength=0.25", "-o", "a.obj"}, "", 3600, 0.25f},
        {__LINE__, {"--wind-loop", "4", "--keep-nodes", "--quantize"}, "", 4, 0},
        {__LINE__, {"--wind-loop", "4", "-g", "3", "--instances", "2", "--lod", "2", "--lod-files"}, "", 4, 0},
        {__LINE__, {"--wind-loop", "0.49"}, badLoop, 0, 0},
        {__LINE__, {"--wind-loop", "3600.5"}, badLoop, 0, 0},
        {__LINE__, {"--wind-loop", "nan"}, badLoop, 0, 0},
        {__LINE__, {"--wind-loop", "inf"}, badLoop, 0, 0},
        {__LINE__, {"--wind-loop", "-4"}, badLoop, 0, 0},
        {__LINE__, {"--wind-loop", "4s"}, badLoop, 0, 0},
        {__LINE__, {"--wind-loop", "1e40"}, badLoop, 0, 0},
        {__LINE__, {"--wind-loop"}, "needs a value", 0, 0},
        {__LINE__, {"--wind-loop", "4", "--wind-strength", "0"}, badStrength, 0, 0},
        {__LINE__, {"--wind-loop", "4", "--wind-strength", "1000.5"}, badStrength, 0, 0},
        {__LINE__, {"--wind-loop", "4", "--wind-strength", "nan"}, badStrength, 0, 0},
        {__LINE__, {"--wind-loop", "4", "--wind-strength", "-1"}, badStrength, 0, 0},
        {__LINE__, {"--wind-strength", "1"}, "it goes with --wind-loop SECONDS", 0, 0},
        {__LINE__,
         {"--wind-loop", "4", "--grow-frames", "3"},
         "--grow-frames animates the growth: use one or the other",
         0,
         0},
        {__LINE__, {"--regrow", "a.glb", "--wind-loop", "4"}, "--wind-loop here would not be used", 0, 0},
        {__LINE__, {"--regrow", "a.glb", "--wind-strength", "4"}, "--wind-strength here would not be used", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<const char*> argv = {"verdix"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        verdixcli::Options o;
        std::string error;
        // Here checkRegrowOptions comes before checkOutputs, and no files are planned, as these
        // rows are about values and about options that exclude each other.
        const bool ok = verdixcli::parseOptions(static_cast<int>(argv.size()), argv.data(), o, error) &&
                        verdixcli::checkRegrowOptions(o, error) && verdixcli::checkOutputs(o, error);
        EXPECT_EQ(ok, *c.refused == '\0') << error;
        if (!ok) {
            EXPECT_NE(error.find(c.refused), std::string::npos) << error;
            continue;
        }
        // Exact comparison of floats is sound here: 0.5, 0.25, 4 and 3600 have exact binary forms.
        // A new accepted row with a value like 0.1 needs the f suffix to compare equal.
        EXPECT_EQ(o.windLoop, c.seconds);
        EXPECT_EQ(o.windStrength, c.strength);
    }
}

// An unknown format is refused before anything grows; a script with export
// lines of its own writes no default file; a script line past its bound is
// refused with its number.
TEST(Cli, OutputsAndScriptsEndAsAUserExpects) {
    // All runs of this test share the directory. The checks that plant.glb does not exist hold
    // only while no run before them writes the default file, so a run that succeeds without an
    // output of its own does not belong here.
    const std::string dir = scratchDir();
    ProcessResult fbx = runVerdix({"-t", "2", "-o", "plant.fbx"}, dir);
    EXPECT_EQ(fbx.exitCode, verdixcli::kExitUsage);
    EXPECT_NE(fbx.err.find("cannot write plant.fbx: unknown format .fbx; use .glb, .gltf or .obj"), std::string::npos)
        << fbx.err;
    EXPECT_EQ(fbx.out, "");  // nothing was grown
    EXPECT_EQ(readFile(dir + "/vertex.dat"), "");
    ProcessResult jpg = runVerdix({"--preview", "plant.jpg"}, dir);
    EXPECT_EQ(jpg.exitCode, verdixcli::kExitUsage);
    EXPECT_NE(jpg.err.find("use .png"), std::string::npos) << jpg.err;

    writeFile(dir + "/own.mel", "Verdix -t 2\nexport mine.glb\n");
    ProcessResult own = runVerdix({"--quiet", "--script", "own.mel"}, dir);
    EXPECT_EQ(own.exitCode, 0) << own.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/mine.glb"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/plant.glb"));

    // /dev/zero never ends and never gives a newline, so it is one endless first line. Without the
    // bound of 1048576 bytes (2^20) the host would read on until memory ran out and this test
    // would not come back.
    ProcessResult endless = runVerdix({"--quiet", "--script", "/dev/zero"}, dir);
    EXPECT_EQ(endless.exitCode, verdixcli::kExitUsage);
    EXPECT_NE(endless.err.find("line 1 of the script is longer than 1048576 bytes"), std::string::npos) << endless.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/plant.glb"));
}

TEST(Options, ScriptLinesSplitOnBlanksAndQuotes) {
    // Five words: Verdix, -f, my plant.txt, -t and 3. The two blanks before "3" make no empty word
    // between them. The quotes are removed from the text but remembered in quoted, even where they
    // were not needed.
    auto words = verdixcli::splitCommandLine("Verdix -f \"my plant.txt\" -t  \"3\"");
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[2].text, "my plant.txt");
    EXPECT_TRUE(words[2].quoted);
    EXPECT_EQ(words[4].text, "3");
    EXPECT_TRUE(words[4].quoted);
    EXPECT_FALSE(words[3].quoted);
}

TEST(Cli, HelpAndVersion) {
    const std::string dir = scratchDir();
    ProcessResult help = runVerdix({"--help"}, dir);
    EXPECT_EQ(help.exitCode, 0);
    // Looks only for the names of the options, so the wording around them may change freely while
    // a dropped name still fails.
    for (const char* option : {"--plugin", "--script", "--journal", "--out", "--preview", "--size", "--quiet",
                               "--keep-nodes", "--max-string", "--max-points"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    ProcessResult version = runVerdix({"--version"}, dir);
    EXPECT_EQ(version.exitCode, 0);
    // 450 is the API version the host also names when it refuses a module built for another one.
    EXPECT_NE(version.out.find("450"), std::string::npos);
    EXPECT_EQ(runVerdix({"--frobnicate"}, dir).exitCode, verdixcli::kExitUsage);
}

TEST(Cli, NoFlagsGrowsTheFirstSpecies) {
    const std::string dir = scratchDir();
    ProcessResult r = runVerdix({}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Before initial string\n4\n45\n20\nA\nA=BCDEGHIJK\n"), std::string::npos);
    EXPECT_NE(r.out.find("Recursion level used is 4\n"), std::string::npos);
    // rfind from position 0 can match only at the very start, so a result of 0 means the file
    // begins with this text. Only the start is compared, since later points vary at random.
    EXPECT_EQ(readFile(dir + "/vertex.dat").rfind("g default\nv 0 0 0\n", 0), 0u);
}

TEST(Cli, FlagErrorsAndFlagEdgeCases) {
    // An empty err, out or vertex asks nothing: find("") succeeds at 0 in any text, and a prefix
    // of length 0 equals "". That trick does not work for absent, which is why it has a check of
    // its own in the loop.
    struct Case {
        int line;
        std::vector<std::string> args;
        int exitCode;
        std::string err;     // must appear on standard error
        std::string out;     // must appear on standard output
        std::string vertex;  // start of vertex.dat
        std::string absent;  // must not appear on standard error ("" : nothing asked)
    };
    const std::string small = fixture("small.lsys");
    const std::string oneStep = fixture("one-step.lsys");
    // The vertex column shows where the plant stands: "-p 1 2" puts its first point at "1 2 0" and
    // "-z 3" at "0 0 3". The one-step fixture makes a single tube of 22 points, so a bound of 22
    // is just met and 21 is one too few; even then the run ends with 0. A missing file alone
    // fails, but with "-t 2" that species grows instead.
    const Case cases[] = {
        {__LINE__, {"-A"}, 1, "// Error: Invalid flag: -A //", "finished the LString", "", ""},
        {__LINE__, {"-a", "-b", "1", "2"}, 1, "Invalid flag: 1", "", "", ""},
        {__LINE__, {"-f", small, "-p", "1", "2"}, 0, "", "", "g default\nv 1 2 0\n", ""},
        {__LINE__, {"-f", small, "-g", "1", "50", "50", "-z", "3"}, 0, "", "Num 1 ", "g default\nv 0 0 3\n", ""},
        {__LINE__,
         {"-f", "missing.lsys"},
         1,
         "The input file can not be opened",
         "Fail to create the lstring\n",
         "",
         ""},
        {__LINE__, {"-f", "missing.lsys", "-t", "2"}, 0, "", "Recursion level used is 5", "g default\n", ""},
        // A number is no file name: nothing is loaded and species 0 grows.
        {__LINE__, {"-f", "1"}, 0, "", "Before initial string\n4\n45\n20\nA\n", "g default\n", "can not be opened"},
        // A scene filled to exactly its bound is no error; one point more is.
        {__LINE__, {"--max-points", "22", "-f", oneStep}, 0, "verdix: wrote plant.glb", "", "g default\n", "limit of"},
        {__LINE__,
         {"--max-points", "21", "-f", oneStep},
         0,
         "the scene holds its limit of 21 points; no further mesh is created",
         "",
         "g default\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        ProcessResult r = runVerdix(c.args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos);
        EXPECT_EQ(readFile(dir + "/vertex.dat").substr(0, c.vertex.size()), c.vertex);
        // Without this guard every row with nothing to ask would fail, because the empty string is
        // found in any text.
        if (!c.absent.empty()) {
            EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
        }
        // A wrong flag has to be found before the work starts, so the narration's first line must
        // be missing too.
        if (c.err.find("Invalid flag") != std::string::npos) {
            EXPECT_EQ(r.out.find("Before initial string"), std::string::npos);
        }
    }
}

// A run that fails and grows nothing leaves the files there as they were;
// a script that cannot be read is refused; a long file name is written.
TEST(Cli, FailuresKeepTheFilesThereAndLongNamesAreWritten) {
    const std::string dir = scratchDir();
    ASSERT_EQ(runVerdix({"--quiet", "-t", "2"}, dir).exitCode, 0);
    const std::string grown = readFile(dir + "/plant.glb");
    // Makes sure there is a real file to keep; if it were empty, the comparisons below would also
    // pass for a file that had been lost.
    ASSERT_GT(grown.size(), 1000u);
    // An L-system file that cannot be read fails the run although the
    // command grows its fallback.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } failures[] = {{{"--quiet", "-t", "2", "-k"}, "nothing was grown; no file written"},
                    {{"--quiet", "-f", "missing.lsys"}, "an L-system file could not be read; no file written"},
                    {{"--quiet", "-f", "."}, "an L-system file could not be read; no file written"}};
    for (const auto& f : failures) {
        const std::vector<std::string>& args = f.args;
        // The third argument tells the rows apart ("2", "missing.lsys", "."), so each row needs at
        // least three.
        SCOPED_TRACE(args[2]);
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
        // Compares the whole file, so a failing run may neither remove plant.glb nor open it for
        // writing and leave it cut short.
        EXPECT_EQ(readFile(dir + "/plant.glb"), grown);
    }
    // "." is a directory, which cannot be read as a script. An unreadable script ends with 2,
    // before any command has run, where the unreadable L-system files above end with 1.
    const ProcessResult script = runVerdix({"--quiet", "--script", "."}, dir);
    EXPECT_EQ(script.exitCode, 2);
    EXPECT_NE(script.err.find("cannot read the script ."), std::string::npos) << script.err;
    EXPECT_EQ(readFile(dir + "/plant.glb"), grown);

    // The longest file beside it, the normal map's "<name>-bark-normal.png",
    // 255 bytes: a name's longest.
    const std::string name = std::string(239, 'a') + ".obj";
    const ProcessResult r = runVerdix({"--quiet", "-t", "2", "--out", name}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // An .obj face is a line that starts with "f ", so this shows a mesh with faces and not just a
    // file of that name.
    EXPECT_NE(readFile(dir + "/" + name).find("\nf "), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + std::string(239, 'a') + "-bark-normal.png"));
}

// Standard output is compared whole, so any change of the narration, even a blank, means new
// golden files. Standard error is first cleared of the host's messages and then of line numbers,
// as both may change without a change in the plug-in's reports.
TEST(Cli, GoldenNarration) {
    const std::string dir = scratchDir();
    ProcessResult species = runVerdix({"-t", "1"}, dir);
    EXPECT_EQ(species.out, golden("preset1.out"));
    EXPECT_EQ(reportsOnly(species.err), "");

    ProcessResult file = runVerdix({"-f", fixture("small.lsys")}, dir);
    EXPECT_EQ(file.out, golden("small.out"));
    EXPECT_EQ(withoutLineNumbers(reportsOnly(file.err)), golden("small.err"));
}

TEST(Cli, ScriptRunsReloadsAndTheVertexFile) {
    const std::string dir = scratchDir();
    const std::string small = fixture("small.lsys");
    // Puts the forms a script may have into one file: both kinds of comment, blank lines, a quoted
    // name with a closing semicolon, and a bare name without one.
    writeFile(dir + "/twice.mel", "// two runs in one loaded module\nVerdix -f \"" + small +
                                      "\";\n\n# and again\nVerdix -f " + small + "\nunloadPlugin\n");
    ProcessResult twice = runVerdix({"--script", "twice.mel", "--journal", "journal.txt"}, dir);
    EXPECT_EQ(twice.exitCode, 0) << twice.err;
    const std::string vertex = readFile(dir + "/vertex.dat");
    EXPECT_EQ(count(vertex, "g default\n"), 2u);
    // Starts at 1 to step over the group at the very start of the file, so it finds where the
    // second plant begins.
    const size_t second = vertex.find("g default\n", 1);
    // The same plant twice (its steps vary at random, their number does not).
    EXPECT_EQ(count(vertex.substr(0, second), "\n"), count(vertex.substr(second), "\n"));

    // Reloading empties the file and makes a fresh module: the palette is
    // sent again.
    writeFile(dir + "/reload.mel", "Verdix -f " + small + "\nunloadPlugin\nloadPlugin\n");
    ProcessResult reload = runVerdix({"--script", "reload.mel", "--journal", "journal.txt"}, dir);
    EXPECT_EQ(reload.exitCode, 0) << reload.err;
    // The script before this one ended with unloadPlugin and its plants stayed in the file; here
    // loadPlugin follows and the file is empty. So it is loading that clears it, and a plant has
    // to be read before the next load.
    EXPECT_EQ(readFile(dir + "/vertex.dat"), "");
    const std::string journal = readFile(dir + "/journal.txt");
    // One for each loaded module. No Verdix command follows the reload, so the second palette
    // comes from loading and not from growing. The journal of the run before is not counted in
    // either, as each run starts its journal anew.
    EXPECT_EQ(count(journal, "shadingNode -asShader phong -n WhiteShade;"), 2u);

    // "loadPlugin" on the loaded module changes nothing.
    writeFile(dir + "/again.mel", "loadPlugin\nVerdix -f " + small + "\n");
    ProcessResult again = runVerdix({"--script", "again.mel", "--journal", "journal.txt"}, dir);
    // The palette has 12 shades with one shadingNode command each. A second load would have made
    // it 24.
    EXPECT_EQ(count(readFile(dir + "/journal.txt"), "shadingNode"), 12u);

    // A failing line stops the script; what was written stays complete.
    writeFile(dir + "/fails.mel", "Verdix -f " + small + "\nVerdix -Q\nVerdix -f " + small + "\n");
    ProcessResult fails = runVerdix({"--script", "fails.mel"}, dir);
    EXPECT_EQ(fails.exitCode, 1);
    EXPECT_NE(fails.err.find("Invalid flag: -Q"), std::string::npos);
    EXPECT_NE(fails.err.find("script stopped at line 2"), std::string::npos);
    EXPECT_EQ(count(readFile(dir + "/vertex.dat"), "g default"), 1u);
    // A file that ends in a newline has no half-written last line.
    EXPECT_EQ(readFile(dir + "/vertex.dat").back(), '\n');

    // "-" reads the script from standard input, which is the third argument of runVerdix. An
    // unknown command is reported in Maya's own words.
    ProcessResult unknown = runVerdix({"--script", "-"}, dir, "polyCube\n");
    EXPECT_NE(unknown.err.find("Cannot find procedure \"polyCube\"."), std::string::npos);
}

TEST(Cli, PaletteCommandsReachTheJournalInOrder) {
    const std::string dir = scratchDir();
    // This command fails to make a string, so the journal can be compared whole with the palette's
    // 12 times 4 commands; a plant that grew could add commands of its own.
    runVerdix({"-f", "missing.lsys", "--journal", "journal.txt"}, dir);
    const struct {
        const char* name;
        const char* colour;
    } palette[] = {{"WhiteShade", "1 1 1"},       {"RedShade", "1 0 0"},           {"GreenShade", "0 1 0"},
                   {"BludeShade", "0 0 1"},       {"YellowShade", "1 1 0"},        {"CyanShade", "1 0 1"},
                   {"PurpleShade", "0 1 1"},      {"BrownShade", "0.5 0.25 0.25"}, {"DeepBrownShade", "0.5 0 0"},
                   {"DeepGreenShade", "0 0.5 0"}, {"BlackGreenShade", "0 0.25 0"}, {"BlackShade", "0 0 0"}};
    std::vector<std::string> expected;
    for (const auto& p : palette) {
        const std::string n = p.name;
        // The order matters to whoever replays the journal: the shader and its set must exist
        // before connectAttr can join them. The texts are compared exactly, down to the blank
        // before the last semicolon and the way 0.25 is printed.
        expected.push_back("shadingNode -asShader phong -n " + n + ";");
        expected.push_back("sets -renderable true -noSurfaceShader true -empty -name " + n + "SG;");
        expected.push_back("connectAttr -f " + n + ".outColor " + n + "SG.surfaceShader;");
        expected.push_back("setAttr \"" + n + ".color\" -type double3 " + p.colour + " ;");
    }
    EXPECT_EQ(lines(readFile(dir + "/journal.txt")), expected);
}

// The random sequences start the same in every process and run on from command to command within
// one, so a repeated script gives the same output while its three equal commands each mutate
// differently.
TEST(Cli, MutationDiffersRunToRunAndRepeatsProcessToProcess) {
    const std::string dir = scratchDir();
    writeFile(dir + "/mutate.mel", "Verdix -t 1 -m 4\nVerdix -t 1 -m 4\nVerdix -t 1 -m 4\n");
    ProcessResult first = runVerdix({"--script", "mutate.mel"}, dir);
    // Has to be read before the second run, which writes the same file again.
    const std::string vertexFirst = readFile(dir + "/vertex.dat");
    ProcessResult second = runVerdix({"--script", "mutate.mel"}, dir);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(vertexFirst, readFile(dir + "/vertex.dat"));
    // The three runs narrate different mutations.
    std::vector<std::string> runs;
    // Cuts the narration into one piece for each command, from one "Before initial string" to the
    // next; the last piece runs to the end of the text, which npos as a length stands for.
    for (size_t at = first.out.find("Before initial string"); at != std::string::npos;) {
        size_t next = first.out.find("Before initial string", at + 1);
        const std::string run = first.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // Keeps only the part from the first "Mutating" to "Before parse", so the runs are
        // compared by their mutations and not by what follows from them. Both texts must be in the
        // piece, in this order.
        runs.push_back(run.substr(run.find("Mutating"), run.find("Before parse") - run.find("Mutating")));
        at = next;
    }
    // Must be an ASSERT, since the lines below index the vector.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NE(runs[0], runs[1]);
    EXPECT_NE(runs[1], runs[2]);
}

TEST(Cli, TwoMutationsThenRewriting) {
    const std::string dir = scratchDir();
    ProcessResult r = runVerdix({"-t", "1", "-m", "2"}, dir);
    EXPECT_EQ(r.exitCode, 0);
    const size_t parameter = r.out.find("Mutating parameter\n");
    const size_t algorithm = r.out.find("Mutating algorithm (r1=");
    const size_t rewrite = r.out.find("Before parse the Lstring\nRecursion level used is ");
    EXPECT_LT(parameter, algorithm);
    EXPECT_LT(algorithm, rewrite);
    // A text that is missing gives npos, the largest size_t. The two comparisons above catch a
    // missing mutation that way, but would pass with rewrite missing, so it is checked by itself.
    EXPECT_NE(rewrite, std::string::npos);
    EXPECT_EQ(count(r.out, "Mutating parameter"), 1u);
    EXPECT_EQ(count(r.out, "Mutating algorithm"), 1u);
}

// --estimate runs no mutation stage it foresees to take longer than about
// a second: it says so with the count and the time, and ends as an
// estimate ends; a short stage is run and predicted after.
TEST(Cli, EstimateDeclinesMutationsTooLongToWaitFor) {
    // Only the tail of the message, from "; not run" on, because the time in front of it depends
    // on the machine.
    const std::string declined =
        "; not run, so the rest of the prediction, which needs the mutated L-system, is left out";
    struct Case {
        int line;
        std::vector<std::string> args;  // after --estimate
        int exitCode;
        std::string err;  // must appear on standard error
        bool mutated;     // the narration has mutations
        bool predicted;   // a prediction was printed
    };
    const std::string small = fixture("small.lsys");
    const Case cases[] = {
        {__LINE__, {"-m", "2147483647"}, 0, "estimate: 2,147,483,647 mutations would take about ", false, false},
        {__LINE__, {"-f", small, "-m", "2147483647"}, 0, declined, false, false},
        {__LINE__, {"-t", "3", "-m", "50000000"}, 0, "estimate: 50,000,000 mutations would take about ", false, false},
        // The last -m counts.
        {__LINE__, {"-m", "2147483647", "-t", "3", "-m", "3"}, 0, "estimate: the rewritten string", true, true},
        {__LINE__, {"-t", "3", "-m", "3"}, 0, "estimate: the rewritten string", true, true},
        // Nothing to predict either way: the run fails as it did after its mutations.
        {__LINE__,
         {"-f", "missing.lsys", "-m", "2147483647"},
         1,
         "estimate: the command made no prediction (nothing to grow)",
         false,
         false},
        {__LINE__, {"-A", "-m", "2147483647"}, 1, "Invalid flag: -A", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        std::vector<std::string> args = {"--estimate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Mutating") != std::string::npos, c.mutated);
        EXPECT_EQ(r.err.find("estimate: the rewritten string") != std::string::npos, c.predicted) << r.err;
        // The refusal to wait belongs to runs that end well without a prediction. The two rows
        // with exit code 1 have no prediction either, but for another reason, and must not claim
        // this one.
        EXPECT_EQ(r.err.find(declined) != std::string::npos, c.exitCode == 0 && !c.predicted) << r.err;
        // An estimate leaves no plant behind, even in the rows where the mutations really ran.
        EXPECT_EQ(readFile(dir + "/vertex.dat"), "");
        EXPECT_FALSE(std::filesystem::exists(dir + "/plant.glb"));
    }
    // Each command of a script on its own.
    const std::string dir = scratchDir();
    writeFile(dir + "/two.mel", "Verdix -t 2 -m 2147483647\nVerdix -t 2 -m 2\n");
    const ProcessResult r = runVerdix({"--estimate", "--script", "two.mel"}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(r.err.find(declined), r.err.find("estimate: the rewritten string")) << r.err;
    // "-m 2" narrates one "Mutating parameter", so a count of 1 shows that the second command
    // mutated and the first did not. Declining one command does not end the script.
    EXPECT_EQ(count(r.out, "Mutating parameter"), 1u);
}

// An estimate names the limits the run would meet, first the one it
// would stop at in the words the run itself uses, with the option that
// raises it; the run then stops there.
TEST(Cli, EstimateNamesTheLimitTheRunWouldMeet) {
    const std::string dir = scratchDir();
    // The first number is the count of rewriting passes, each of which doubles the F. 2^30 symbols
    // are exactly the 1,073,741,824 that --max-string allows, so the string still fits and the
    // points are the first limit: 2^30 tubes of 22 points make 23,622,320,128.
    writeFile(dir + "/double30.lsys", "30\n30\n10\nF\nF=FF\n@\n");  // 2^30 tubes
    // One pass more makes 2,147,483,648 symbols, twice what --max-string allows, so the run stops
    // in rewriting and the points, now 47,244,640,256, come only under "past that".
    writeFile(dir + "/double31.lsys", "31\n30\n10\nF\nF=FF\n@\n");  // 2^31 symbols
    // 2^99 does not fit in 64 bits. The count stays at 2^64 - 1 and the message says "at least"
    // instead of wrapping round to a small number that would seem to fit.
    writeFile(dir + "/double99.lsys", "99\n30\n10\nF\nF=FF\n@\n");  // held at the largest count
    const std::string stop = "estimate: the run would stop ";
    struct Case {
        int line;
        std::vector<std::string> args;
        std::vector<std::string> estimated;  // lines of the estimate, in order
        std::string run;                     // what the run itself says ("": it is not run)
        int runExit;
        std::string absent;  // not in the estimate
    };
    // The same 142,780 points end in two ways: against a bound of 1,000 the run refuses to start
    // and exits with 1, against 100,000 it keeps what fits and exits with 0. The estimate has to
    // tell the two apart, so the second row also checks that "would stop" is absent.
    const Case cases[] = {
        {__LINE__,
         {"-f", "double30.lsys"},
         {stop + "before its work: the scene would hold 23,622,320,128 points, more than --max-points 200,000,000; "
                 "raise it with --max-points",
          "estimate: past that: the .glb would need about 3040837.1 MB, more than a .glb holds (4 GB); write a .gltf "
          "instead"},
         "verdix: the scene would hold 23,622,320,128 points, more than --max-points 200,000,000; raise it with "
         "--max-points",
         1,
         ""},
        // A .gltf has no 4 GB bound.
        {__LINE__,
         {"-f", "double30.lsys", "-o", "big.gltf"},
         {stop + "before its work: the scene would hold 23,622,320,128 points"},
         "verdix: the scene would hold 23,622,320,128 points",
         1,
         ".glb would need"},
        {__LINE__,
         {"-f", "double31.lsys", "-o", "big.gltf"},
         {stop + "in rewriting: the rewritten string would be 2,147,483,648 symbols, more than --max-string "
                 "1,073,741,824 allows (\"Memory is not enough\"); raise it with --max-string",
          "estimate: past that: the scene would hold 47,244,640,256 points"},
         "Memory is not enough",
         1,
         ".glb would need"},
        {__LINE__,
         {"-f", "double99.lsys"},
         {stop + "in rewriting: the rewritten string would be at least 18,446,744,073,709,551,615 symbols",
          "allows (\"Memory is not enough\"); no --max-string allows it (lengths are 32-bit)",
          "estimate: past that: the scene would hold", "estimate: past that: the run would need about",
          "estimate: past that: the .glb would need about"},
         "",
         0,
         ""},
        {__LINE__,
         {"-t", "4", "--max-points", "1000"},
         {stop + "before its work: the scene would hold 142,780 points, more than --max-points 1,000; raise it with "
                 "--max-points"},
         "verdix: the scene would hold 142,780 points, more than --max-points 1,000; raise it with --max-points",
         1,
         "past that"},
        {__LINE__,
         {"-t", "4", "--max-points", "100000"},
         {"estimate: the run would fill the scene and keep what fits: the scene would hold 142,780 points, more than "
          "--max-points 100,000; raise it with --max-points"},
         "the scene holds its limit of 100000 points; no further mesh is created",
         0,
         "would stop"},
        {__LINE__,
         {"-g", "10000", "1000", "1000", "-o", "big.glb"},
         {stop + "before its work: the .glb would need about 20645.6 MB, more than a .glb holds (4 GB); write a .gltf "
                 "instead"},
         "verdix: the .glb would need about 20645.6 MB, more than a .glb holds (4 GB); write a .gltf instead",
         4,
         "past that"},
        {__LINE__, {"-t", "2"}, {}, "", 0, "the run would"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // "--estimate" must stay the second word: it is taken out by its position below to make
        // the real run from the same arguments.
        std::vector<std::string> args = {"--quiet", "--estimate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult e = runVerdix(args, dir);
        // The estimate itself succeeds even when it foresees that the run will fail.
        EXPECT_EQ(e.exitCode, 0) << e.err;
        size_t at = 0;
        for (const std::string& line : c.estimated) {
            const size_t found = e.err.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << e.err;
            // The next search starts where this text was found, which is what checks the order.
            // After a miss the position stays as it was, so the texts that follow are still looked
            // for and reported.
            if (found != std::string::npos) at = found;
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(e.err.find(c.absent), std::string::npos) << e.err;
        }
        if (c.run.empty()) continue;
        args.erase(args.begin() + 1);
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, c.runExit) << r.err;
        EXPECT_NE(r.err.find(c.run), std::string::npos) << r.err;
    }
}

TEST(Cli, ManyMutationsOnEverySpeciesEnd) {
    const std::string dir = scratchDir();
    for (int t = 0; t < 16; ++t) {
        SCOPED_TRACE(t);
        ProcessResult r = runVerdix({"-t", std::to_string(t), "-m", "500", "--out", "plant.obj"}, dir);
        // A run that made no string ends with a failed command.
        const bool failed = r.out.find("Fail to create the lstring") != std::string::npos;
        EXPECT_EQ(r.exitCode, failed ? 1 : 0) << r.err.substr(0, 2000);
        EXPECT_TRUE(failed || r.out.find("Recursion level used is") != std::string::npos);
    }
    // Runs in one module continue the random sequences; bounds keep a
    // runaway plant from filling the machine.
    std::string script;
    // One command to a line and nothing else, so the number of runs begun is also the number of
    // the line the script reached. The check of "script stopped at line" below rests on this.
    for (int t = 0; t < 16; ++t) script += "Verdix -t " + std::to_string(t) + " -m 500\n";
    writeFile(dir + "/many.mel", script);
    ProcessResult r = runVerdix(
        {"--script", "many.mel", "--max-string", "300000", "--max-points", "2000000", "--out", "many.glb"}, dir);
    // The script runs on to its end, or stops at a run that made no string.
    const size_t runs = count(r.out, "Before initial string");
    const size_t failures = count(r.out, "Fail to create the lstring");
    ASSERT_GE(runs, 1u);
    EXPECT_LE(runs, 16u);
    EXPECT_EQ(r.exitCode, failures ? 1 : 0) << r.err.substr(0, 2000);
    if (runs < 16) {
        EXPECT_EQ(failures, 1u);
        EXPECT_NE(r.err.find("script stopped at line " + std::to_string(runs) + ":"), std::string::npos);
    }
}

TEST(Cli, ForestPositionsKeepTheirSpacing) {
    const std::string dir = scratchDir();
    ProcessResult r = runVerdix({"-t", "2", "-g", "10", "100", "100"}, dir);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::pair<double, double>> trees;
    // regex_match takes a line only as a whole, such as "0th 12.5 -3.75", so other narration is
    // passed over. The trees are numbered from 0 without gaps, which the comparison with the size
    // so far checks.
    std::regex row("([0-9]+)th (-?[0-9.]+) (-?[0-9.]+)");
    for (const std::string& line : lines(r.out)) {
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            EXPECT_EQ(std::stoul(m[1]), trees.size());
            trees.emplace_back(std::stod(m[2]), std::stod(m[3]));
        }
    }
    ASSERT_EQ(trees.size(), 10u);
    // 100 / 3 / 2.5 is about 13.33, so any two of the 10 trees must be at least 1.41421 times
    // that, about 18.86, apart. The small 1e-5 allows for rounding, as the positions are read back
    // from printed text.
    const double spacing = 100.0 / 3 / 2.5;
    for (size_t i = 0; i < trees.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            EXPECT_GE(std::hypot(trees[i].first - trees[j].first, trees[i].second - trees[j].second),
                      std::sqrt(2.0) * spacing - 1e-5);
    EXPECT_EQ(count(readFile(dir + "/vertex.dat"), "v 0 0 0\n"), 0u);  // no tree at the origin

    ProcessResult line = runVerdix({"-t", "2", "-g", "400", "100", "0"}, dir);
    EXPECT_EQ(line.exitCode, 0);
    const size_t placed = count(line.out, "th ");
    EXPECT_LT(placed, 400u);
    EXPECT_NE(line.err.find("Only " + std::to_string(placed) + " of 400 trees could be placed"), std::string::npos);
}

}  // namespace

namespace {

TEST(Cli, ModulesOfAnotherApiVersionOrMissingAreRefused) {
    const std::string dir = scratchDir();
    ProcessResult wrong = runVerdix({"--plugin", WRONG_API_MODULE}, dir);
    EXPECT_EQ(wrong.exitCode, verdixcli::kExitPlugin);
    EXPECT_NE(wrong.err.find("was not built for API version 450"), std::string::npos) << wrong.err;
    // The directory is fresh, so the file cannot exist. Both failures end with the same exit code,
    // and only the message tells a module of the wrong version from one that does not load.
    ProcessResult missing = runVerdix({"--plugin", dir + "/nothing.so"}, dir);
    EXPECT_EQ(missing.exitCode, verdixcli::kExitPlugin);
    EXPECT_NE(missing.err.find("cannot load plug-in"), std::string::npos) << missing.err;
}

}  // namespace

namespace {

TEST(Cli, MeshesWithNonFinitePointsAreLeftOutOfExportsAndCounted) {
    const std::string dir = scratchDir();
    // A directory of that name makes the file impossible to write for every user, which taking
    // away permissions would not do for root.
    std::filesystem::create_directory(dir + "/taken.glb");
    ProcessResult r = runVerdix({"-f", fixture("nan-step.lsys"), "--out", "plant.obj", "--out", "taken.glb"}, dir);
    EXPECT_EQ(r.exitCode, verdixcli::kExitExport);
    // The good file is written although another one cannot be.
    EXPECT_NE(r.err.find("wrote plant.obj"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot write taken.glb"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("left out of plant.obj"), std::string::npos) << r.err;
    // An .obj starts each object with a line "o name", so one mesh was kept. The newline in front
    // makes sure that only starts of lines count.
    EXPECT_EQ(count(readFile(dir + "/plant.obj"), "\no "), 1u);
}

}  // namespace
