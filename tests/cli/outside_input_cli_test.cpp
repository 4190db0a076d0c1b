// What comes from outside, through the verdix host: plant files that would
// make it act (load a module, write elsewhere), outputs that would lose a
// file, scripts past their bounds, families that fail in part. Each is
// refused or reported; nothing is lost, nothing runs that the file names.
#include <gtest/gtest.h>
#include <unistd.h>
#include <verdixhost/Breeding.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Process.h"

namespace {

// Names come back sorted because a directory iterator promises no order; the tests compare the
// result with == against a literal list or an earlier listing. Names that begin with a dot do not
// count, so equality speaks of visible files only.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    // The process's own .stdin, .stdout and .stderr are left out.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A .glb holding nothing but a provenance (JSON text).
std::string plantFile(const std::string& provenance) {
    // The provenance is pasted in unparsed, so a caller can pass text that is not valid JSON, as
    // the deep.glb case does.
    std::string json = R"({"asset":{"version":"2.0","extras":{"verdix":)" + provenance + "}}}";
    while (json.size() % 4) json += ' ';
    // Copies the integer's bytes as they lie in memory, which is the little-endian order GLB wants
    // only on a little-endian host.
    auto word = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // Twelve bytes of file header and eight of chunk header come before the JSON, hence 20. For 52
    // bytes of padded JSON the total length field says 72 and the chunk length field 52, so the
    // padding counts in both.
    return "glTF" + word(2) + word(static_cast<uint32_t>(20 + json.size())) + word(static_cast<uint32_t>(json.size())) +
           "JSON" + json;
}

// The search resumes one byte after each match, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty part would count once per position, the end included.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Refused before the plug-in is loaded: exit 2, and the folder holds what
// it held (vertex.dat from before as it was, no output).
TEST(OutsideInput, RefusalsComeBeforeAnythingIsLoadedOrWritten) {
    struct Case {
        int line;
        std::vector<std::string> args;
        const char* said;
    };
    // Paths are relative because each run has its scratch folder as working directory. The text is
    // only a piece of the message, enough to tell which refusal was given.
    const Case cases[] = {
        {__LINE__, {"--regrow", "load.glb"}, "names a module: a plant file does not choose the plug-in"},
        {__LINE__, {"--regrow", "export.glb"}, "writes a file: a plant file does not choose where files go"},
        {__LINE__, {"--regrow", "option.glb"}, "\"--out\", which is not an option a plant file records"},
        {__LINE__, {"--regrow", "mutations.glb"}, "more mutations than --max-mutations allows (30000000 in all"},
        {__LINE__, {"--regrow", "mutations.glb", "--max-mutations", "100"}, "allows (100 in all"},
        {__LINE__, {"--regrow", "deep.glb"}, "nested deeper than 64 levels"},
        {__LINE__, {"--regrow", "/dev/zero"}, "it is not a regular file"},
        {__LINE__, {"--regrow", "."}, "it is not a regular file"},
        {__LINE__,
         {"-t", "1", "-o", "a.glb", "-o", "./a.glb"},
         "a.glb (--out) and ./a.glb (--out) lead to the same file"},
        {__LINE__, {"-t", "1", "-o", "a.obj", "--journal", "a.mtl"}, "(the .mtl of a.obj) lead to the same file"},
        {__LINE__, {"-t", "1", "-o", "t.gltf", "--save-lsystem", "t.bin"}, "lead to the same file"},
        {__LINE__, {"-t", "1", "-o", "link.glb", "-o", "b.glb"}, "link.glb (--out) and b.glb (--out) lead"},
        {__LINE__, {"-t", "1", "--family", "2", "-o", "f.glb", "--journal", "f-02.lsys"}, "(sibling 2's L-system)"},
        {__LINE__,
         {"-t", "1", "-o", "no/a.glb", "-o", "no/b.glb"},
         "the folder no does not exist (make it first: mkdir -p no)"},
        {__LINE__,
         {"-t", "1", "--family", "2", "--save-lsystem", "x.lsys"},
         "--save-lsystem does not go with --family"},
        {__LINE__, {"-t", "1", "--grow-frames", "3", "--fps", "0.001", "--preview", "g.gif"}, "from 0.0016 to 100"},
        {__LINE__, {"-t", "1", "--grow-frames", "3", "--fps", "101", "--preview", "g.gif"}, "from 0.0016 to 100"},
        {__LINE__, {"--script", "long.mel", "--journal", "j.txt"}, "the script is refused, nothing run"},
    };
    // Every case gets a new folder with all the fixtures, needed or not, so a file left by one
    // case cannot hide or cause a failure in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        writeFile(dir + "/vertex.dat", "from before\n");
        writeFile(dir + "/load.glb",
                  plantFile(R"({"version":"2","options":[],"commands":[{"line":"loadPlugin x.so"}]})"));
        writeFile(dir + "/export.glb",
                  plantFile(R"({"version":"2","options":[],"commands":[{"line":"export ../../x.glb"}]})"));
        writeFile(dir + "/option.glb",
                  plantFile(R"({"version":"2","options":["--out","x.glb"],"commands":[{"arguments":["-t","1"]}]})"));
        // The count asked for, 2147483647, is above both the default bound of 30000000 and the 100
        // that one case sets, so the same file serves both.
        writeFile(dir + "/mutations.glb",
                  plantFile(R"({"version":"2","options":[],"commands":[{"arguments":["-t","1","-m","2147483647"]}]})"));
        // The brackets are never closed, yet the message expected is the one about depth: the
        // limit has to stop the reading long before the end of the text is reached.
        writeFile(dir + "/deep.glb", plantFile(std::string(100000, '[')));
        // The first two lines are ordinary commands and only the third is too long. Had they run
        // before the whole script was checked, early.glb would show up in the listing.
        writeFile(dir + "/long.mel", "Verdix -t 1\nexport early.glb\n" + std::string(2u << 20, 'x') + "\n");
        // The link dangles, since b.glb does not exist yet. The clash between link.glb and b.glb
        // must therefore be found without either output being there to compare.
        ASSERT_EQ(symlink("b.glb", (dir + "/link.glb").c_str()), 0);
        // Taken after the last fixture is made, or the fixtures themselves would look like
        // something the run had written.
        const std::vector<std::string> before = filesIn(dir);
        const ProcessResult r = runVerdix(c.args, dir);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The prefix is expected once, so a refusal is not reported twice; a second one is allowed
        // only when the message "nothing was grown" is there as well.
        EXPECT_EQ(count(r.err, "verdix: "), r.err.find("nothing was grown") == std::string::npos ? 1u : 2u) << r.err;
        EXPECT_EQ(filesIn(dir), before);
        // The listing compares names alone, so a vertex.dat written anew would pass it; the
        // contents have to be checked separately.
        EXPECT_EQ(readFile(dir + "/vertex.dat"), "from before\n");
        EXPECT_EQ(r.out, "") << "the plug-in was not loaded";
    }
}

// A script from a pipe runs line by line: stopped at a line past its
// bounds, what it grew before is not written, nor its journal.
TEST(OutsideInput, AScriptFromAPipeStoppedAtItsBoundsWritesNothing) {
    // The second line has 1048577 bytes, one more than the bound, so this also pins the exact
    // limit.
    const std::string dir = scratchDir();
    const ProcessResult r = runVerdix({"--quiet", "--script", "-", "--journal", "j.txt"}, dir,
                                      "Verdix -t 1\n" + std::string((1u << 20) + 1, 'x') + "\n");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("line 2 of the script is longer than 1048576 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"vertex.dat"});
}

TEST(OutsideInput, AnEstimateWritesNothingAtAllWithAFamilyToo) {
    const std::string dir = scratchDir();
    writeFile(dir + "/vertex.dat", "from before\n");
    // This is the name the family's first sibling would take, so an estimate that wrote its
    // outputs would overwrite it.
    writeFile(dir + "/f-01.glb", "a sibling from before");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--estimate", "-t", "1", "--family", "3", "-o", "f.glb"},
          std::vector<std::string>{"--estimate", "-t", "1", "--family", "3", "--jobs", "2", "-o", "f.glb"},
          std::vector<std::string>{"--estimate", "-t", "1"}}) {
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // One estimate is expected per sibling. The two family runs have 7 and 9 arguments and
        // give 3; the plain run has exactly 3 arguments and gives 1. A new case must keep to this
        // rule.
        EXPECT_EQ(count(r.err, "estimate: the rewritten string"), args.size() > 3 ? 3u : 1u) << r.err;
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"f-01.glb", "vertex.dat"}));
        EXPECT_EQ(readFile(dir + "/vertex.dat"), "from before\n");
        EXPECT_EQ(readFile(dir + "/f-01.glb"), "a sibling from before");
    }
}

// A family whose sibling fails (here: its string past --max-string) keeps
// what grew:
// the index and the sheet of the others, the failure named, exit 1, and in
// processes no part index left behind.
TEST(OutsideInput, AFamilyWithAFailedSiblingKeepsTheOthers) {
    // The outcome must be the same whether one job or two grow the siblings.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const std::string dir = scratchDir();
        // The bound has to lie between the string lengths of the two siblings: the first fits in
        // 66000 and the second does not. A change to how siblings are seeded or varied may call
        // for another number.
        const ProcessResult r = runVerdix({"--quiet", "-t", "1", "--family", "2", "--max-string", "66000", "--jobs",
                                           jobs, "-o", "f.glb", "--sheet", "f.html"},
                                          dir);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("1 of the 2 siblings could not be grown (2)"), std::string::npos) << r.err;
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"f-01.glb", "f-01.lsys", "f.html", "f.json", "vertex.dat"}));
        const nlohmann::json index = nlohmann::json::parse(readFile(dir + "/f.json"));
        // Stops the test here if the size is wrong, because element 0 is read next and operator[]
        // on a const json does not check its bounds.
        ASSERT_EQ(index["siblings"].size(), 1u);
        EXPECT_EQ(index["siblings"][0]["sibling"], 1);
        // Its own seed, as a string JavaScript reads exactly.
        EXPECT_EQ(index["siblings"][0]["seed"], std::to_string(verdixhost::siblingSeed(1, 1)));
    }
}

TEST(OutsideInput, SeedsReadBackExactlyInJavaScript) {
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::string dir = scratchDir();
    // The seed is the largest 64-bit value, 2^64 - 1. JavaScript numbers hold every integer
    // exactly only up to 2^53, so written as a JSON number it would come back rounded to 2^64.
    ASSERT_EQ(runVerdix({"--quiet", "-t", "1", "--family", "2", "--seed", "18446744073709551615", "-o", "f.glb"}, dir)
                  .exitCode,
              0);
    // What JSON.parse makes of the index and of a sibling's provenance.
    writeFile(dir + "/read.js",
              "const fs = require('fs');\n"
              "const index = JSON.parse(fs.readFileSync('f.json', 'utf8'));\n"
              "const glb = fs.readFileSync('f-02.glb');\n"
              "const doc = JSON.parse(glb.subarray(20, 20 + glb.readUInt32LE(12)).toString('utf8'));\n"
              "console.log([index.family.seed, index.siblings[1].seed,\n"
              "             doc.asset.extras.verdix.commands[0].seed].join(' '));\n");
    const std::string out = dir + "/seeds.txt";
    ASSERT_EQ(std::system(("cd '" + dir + "' && node read.js > seeds.txt").c_str()), 0);
    // The second sibling is siblings[1] in the index, which counts from zero, and f-02.glb on
    // disk. Its seed must read the same from both.
    const std::string second = std::to_string(verdixhost::siblingSeed(UINT64_MAX, 2));
    EXPECT_EQ(readFile(out), "18446744073709551615 " + second + " " + second + "\n");
}

TEST(OutsideInput, AnLsystemFileOfLatin1BytesRegrowsByteForByte) {
    const std::string dir = scratchDir();
    const std::string name = "caf\xe9.lsys";
    // None of these bytes is valid UTF-8 where it stands, in the name or in the text, while JSON
    // has to be UTF-8; they cannot go into a provenance unchanged.
    writeFile(dir + "/" + name, "# \xe9t\xe9 \xff\n3\n25\n40\nF\nF=F[+F]F[-F]F\n@\n");
    ASSERT_EQ(runVerdix({"--quiet", "-f", name, "-m", "2", "--seed", "4", "-o", "first.glb"}, dir).exitCode, 0);
    ASSERT_EQ(runVerdix({"--quiet", "--regrow", "first.glb", "-o", "again.glb"}, dir).exitCode, 0);
    // The runs write to different names, so equal bytes also mean that the output's own name and
    // the fact of regrowing leave no trace in the file.
    EXPECT_EQ(readFile(dir + "/again.glb"), readFile(dir + "/first.glb"));
}

TEST(OutsideInput, ALineageHeaderOutOfRangeIsIgnoredWithAWarningNamingItsLine) {
    const std::string dir = scratchDir();
    // Twenty nines exceed the largest 64-bit value, 18446744073709551615, so the seed cannot be
    // held; the rest of the header is well formed.
    writeFile(dir + "/kept.lsys",
              "# Verdix lineage: seed 99999999999999999999, generation 2, parent p\n3\n25\n40\nF\nF=FF\n@\n");
    const ProcessResult r = runVerdix({"--quiet", "-f", "kept.lsys"}, dir);
    // A bad header costs only the lineage: the plant still grows, and the warning appears in spite
    // of --quiet.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("kept.lsys line 1: the lineage header is ignored: seed 99999999999999999999 is not a whole"),
              std::string::npos)
        << r.err;
}

TEST(OutsideInput, CoordinatesThatWouldNotBeFiniteAreRefusedBeforeWriting) {
    const std::string dir = scratchDir();
    // Each value fits a float, whose largest is about 3.4e38, but their product, 1e60, does not.
    const ProcessResult r = runVerdix(
        {"--quiet", "-t", "1", "--height", "1e30", "--scale", "1e30", "-o", "a.glb", "--preview", "a.png"}, dir);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("cannot write a.glb: its coordinates would not be finite"), std::string::npos) << r.err;
    // The vertex.dat shows that the plant was grown before the refusal, and the preview is held
    // back together with the model.
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"vertex.dat"});
}

}  // namespace
