// Bad input of every kind, one row a case, each with the outcome the system
// documents for it: a framed warning and a default, a skipped line or
// value, no string ("Fail to create the lstring"), or a normal run. Nothing
// crashes, throws or hangs; the sanitizer build checks the memory of every
// row as well.
#include <gtest/gtest.h>
#include <maya/MArgList.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <verdixhost/Scene.h>

#include <filesystem>

#include "LOperation/LString.h"
#include "LOperation/lturtle.h"
#include "maya/LSystemCommand.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"
#include "plugin/Fixtures.h"
#include "random/CRandom.h"
#include "random/RandomGenerator.h"
#include "support/Capture.h"
#include "support/Process.h"

namespace {

struct Outcome {
    MStatus status;
    Captured output;
    std::string vertex;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Vertex lines ("v x y z") in a vertex file.
size_t vertexLines(const std::string& vertex) { return count("\n" + vertex, "\nv "); }

// Trees placed: the narration's "<n>th x z" lines.
size_t treesPlaced(const std::string& out) {
    size_t n = 0;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const size_t digits = out.find_first_not_of("0123456789", at);
        if (digits > at && digits < end && out.compare(digits, 3, "th ") == 0) ++n;
        at = end + 1;
    }
    return n;
}

bool grew(const Outcome& r) {
    return r.output.out.find("Fail to create the lstring") == std::string::npos &&
           r.vertex.rfind("g default\n", 0) == 0;
}

// Runs the Verdix command as the host does, on an L-system file of the
// test's own (the word FILE stands for its path), with the vertex file in
// the test's scratch directory.
class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDir();
        file_ = dir_ + "/input.lsys";
        savedLimit_ = LString::stringLimit();
    }
    void TearDown() override { LString::setStringLimit(savedLimit_); }

    Outcome invoke(std::vector<std::string> words, const std::string& text = std::string()) {
        writeFile(file_, text);
        verdixhost::scene().clear();
        verdixhost::resetHostRandom();
        cSrand(1);
        uniformRandom(1, true);
        shaderPalette.clear();
        capture([] { createShadingPalette(shaderPalette); });
        MArgList args;
        for (std::string& w : words) args.addArg((w == "FILE" ? file_ : w).c_str());
        vertexStream.open(dir_ + "/vertex.dat", std::ios::out | std::ios::trunc);
        Outcome r;
        r.output = capture([&] {
            LSystemCommand command;
            r.status = command.doIt(args);
        });
        vertexStream.close();
        r.vertex = readFile(dir_ + "/vertex.dat");
        return r;
    }

    std::string dir_;
    std::string file_;
    uint64_t savedLimit_ = 0;
};

std::string bytes(std::initializer_list<int> codes) {
    std::string s;
    for (int c : codes) s += static_cast<char>(c);
    return s;
}

TEST_F(BadInput, FileContents) {
    struct Case {
        int line;
        std::string text;
        std::vector<std::string> warnings;  // each once, and no other
        bool grows;
        size_t vertices;     // vertex lines when it grows: the start, then one an F, f or "."
        std::string said;    // on standard output
        std::string sameAs;  // another text that grows the same vertex file
    };
    const std::string digits = "1" + std::string(99999, '0');
    const Case cases[] = {
        {__LINE__, "", {"The input line is empty and ignore"}, false, 0, "Fail to create the lstring", ""},
        {__LINE__, "\n\n\n", {"The input line is empty and ignore"}, false, 0, "", ""},
        // Binary bytes: a byte without a rule is dropped by rewriting, a
        // byte from 128 on counts generations (0x80 becomes 0x81).
        {__LINE__,
         "1\n30\n20\nF" + bytes({1, 0xff, 0x80, 0}) + "F\nF=F" + bytes({0x1b, 0xfe, 0}) + "[+F]\n@\n",
         {},
         true,
         5,
         "Recursion level used is 1",
         ""},
        {__LINE__, "1\n30\n20\n" + bytes({0xc0}) + "\n" + bytes({0xc0}) + "=FF\n@\n", {}, true, 3, "", ""},
        {__LINE__, "1\r\n30\r\n20\r\nF\r\nF=F[+F]F\r\n@\r\n", {}, true, 4, "", "1\n30\n20\nF\nF=F[+F]F\n@\n"},
        {__LINE__, "1\n30\n20\nF\nF=F" + std::string(100000, '+') + "F\n@\n", {}, true, 3, "", ""},
        {__LINE__, digits + "\n30\n20\nF\nF=FF\n@\n", {}, true, 2, "Recursion level used is 0", ""},
        {__LINE__, "1\n30\n20\nF\nF=FF", {}, true, 3, "", "1\n30\n20\nF\nF=FF\n@\n"},
        // Globals that are numbers of no use: no step, or a turtle that
        // walks with what it was given.
        {__LINE__, "nan\n30\n20\nF\nF=FF\n@\n", {}, true, 2, "Recursion level used is 0", ""},
        {__LINE__, "inf\n30\n20\nF\nF=FF\n@\n", {}, true, 2, "Recursion level used is 0", ""},
        {__LINE__, "-3\n30\n20\nF\nF=FF\n@\n", {}, true, 2, "Recursion level used is -3", ""},
        {__LINE__, "1e30\n30\n20\nF\nF=FF\n@\n", {}, true, 2, "Recursion level used is 0", ""},
        {__LINE__, "40000\n30\n20\nF\nF=FF\n@\n", {}, true, 2, "Recursion level used is 0", ""},
        {__LINE__, "0\nnan\n20\nF+F&F\n@\n", {}, true, 4, "", ""},
        {__LINE__, "0\n-inf\n20\nF+F&F\n@\n", {}, true, 4, "", ""},
        {__LINE__, "0\n1e39\n20\nF+F&F\n@\n", {}, true, 4, "", ""},
        {__LINE__, "0\n-90\n20\nF+F^F\n@\n", {}, true, 4, "", "0\n270\n20\nF+F^F\n@\n"},
        {__LINE__, "0\n30\nnan\nF!F?F\n@\n", {}, true, 4, "", ""},
        {__LINE__, "0\n30\ninf\nF!F?F\n@\n", {}, true, 4, "", ""},
        {__LINE__, "0\n30\n-50\nF!F?F\n@\n", {}, true, 4, "", "0\n30\n-1\nF!F?F\n@\n"},
        {__LINE__, "0\n30\n1e39\nF!F?F\n@\n", {}, true, 4, "", ""},
        {__LINE__,
         "x\ny\nz\nF\n@\n",
         {"The recursion line is not a number", "The angle line is not a number", "The thick line is not a number"},
         true,
         2,
         "Recursion level used is 5",
         ""},
        // Parameters that are no usable number.
        {__LINE__, "0\n30\n20\nF(nan)F(inf)F(-5)F(1e39)\n@\n", {}, true, 5, "", ""},
        {__LINE__, "0\n30\n20\n+(1e39)F-(nan)F&(inf)F^(-1e39)F<(nan)F>(1e39)F\n@\n", {}, true, 7, "", ""},
        {__LINE__, "0\n30\n20\nc(-1e10)Fc(nan)Fc(1e10)F!(inf)F?(nan)F!(-1)F\n@\n", {}, true, 7, "", ""},
        {__LINE__, "0\n30\n20\n\"(nan)F'(inf)F;(nan)+F:(1e39)+F~(nan)F~(inf)Ft(nan)F\n@\n", {}, true, 8, "", ""},
        {__LINE__, "0\n30\n20\nF(F(x)F()F(-)F(1F(\n@\n", {}, true, 7, "", ""},
        {__LINE__, "0\n30\n20\n((((F))))(((\n@\n", {}, true, 2, "", ""},
        {__LINE__, "0\n30\n20\n`\n@\n", {}, true, 1, "", ""},  // a generation mark at the very end
        // The largest recursion: 32767 steps, and a random stream for each
        // level up to it when "~" tumbles.
        {__LINE__, "32767\n30\n20\n~F~(10)F\n@\n", {}, true, 3, "Recursion level used is 32767", ""},
        // Brackets and braces that do not pair.
        {__LINE__, "0\n30\n20\n]]F[[F{{F}}}}]F[\n@\n", {}, true, 5, "", ""},
        {__LINE__, "0\n30\n20\n{F{.f.F\n@\n", {}, true, 6, "", ""},
        {__LINE__, "2\n30\n20\nA\nA=[F]]A[\n@\n", {}, true, 3, "", ""},
    };
    // Steps of their nominal length and exact turns, so that two texts
    // that mean the same grow the same vertex file.
    const std::vector<std::string> exact = {"-f", "FILE", "-b", "0", "0", "-c", "0", "0"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome r = invoke(exact, c.text);
        EXPECT_EQ(r.status, c.grows ? MS::kSuccess : MS::kFailure);
        EXPECT_EQ(warningCount(r.output.err), static_cast<int>(c.warnings.size())) << r.output.err;
        for (const std::string& w : c.warnings) EXPECT_EQ(count(r.output.err, w), 1u) << w;
        EXPECT_EQ(grew(r), c.grows) << r.output.out.substr(0, 2000);
        if (c.grows) {
            EXPECT_EQ(vertexLines(r.vertex), c.vertices) << r.vertex;
        } else {
            EXPECT_EQ(r.vertex, "");
        }
        EXPECT_NE(r.output.out.find(c.said), std::string::npos);
        if (!c.sameAs.empty()) {
            EXPECT_EQ(r.vertex, invoke(exact, c.sameAs).vertex);
        }
    }
}

TEST_F(BadInput, FilesThatCannotBeRead) {
    struct Case {
        int line;
        std::string path;
    };
    const Case cases[] = {
        {__LINE__, dir_},
        {__LINE__, dir_ + "/missing.lsys"},
        {__LINE__, dir_ + "/missing/plant.lsys"},
        {__LINE__, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome r = invoke({"-f", c.path});
        EXPECT_EQ(r.status, MS::kFailure);
        EXPECT_EQ(warningCount(r.output.err), 1);
        EXPECT_NE(r.output.err.find("The input file can not be opened"), std::string::npos);
        EXPECT_NE(r.output.out.find("Filename " + c.path + "\n"), std::string::npos);
        EXPECT_NE(r.output.out.find("Fail to create the lstring"), std::string::npos);
        EXPECT_EQ(r.vertex, "");
    }
}

TEST_F(BadInput, AFileOfModeZeroAsAnotherUser) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, for whom a file of mode 000 is readable";
    const std::string unreadable = dir_ + "/unreadable.lsys";
    writeFile(unreadable, "1\n30\n20\nF\n@\n");
    chmod(unreadable.c_str(), 0);
    const Outcome r = invoke({"-f", unreadable});
    EXPECT_EQ(warningCount(r.output.err), 1);
    EXPECT_NE(r.output.err.find("The input file can not be opened"), std::string::npos);
    EXPECT_NE(r.output.out.find("Fail to create the lstring"), std::string::npos);
    EXPECT_EQ(r.vertex, "");
}

// The reader over a rule for every character code: blanks and tabs at the
// start of a line are not part of it, "#" makes a comment, "@" ends the
// text, and the rest index the rule table by their unsigned code.
TEST(BadInputText, ARuleForEveryCharacterCode) {
    std::string all = "1\n30\n20\nA\n";
    for (int c = 1; c <= 255; ++c) all += std::string(1, static_cast<char>(c)) + "=F\n";
    std::string expected;
    for (int c = 1; c < '@'; ++c) {
        if (c == '\t' || c == '\n' || c == ' ')
            expected += '=';  // the line reads "=F"
        else if (c != '#')
            expected += static_cast<char>(c);
    }
    Record r;
    Captured out = r.parse(all);
    EXPECT_EQ(r->ruleSymbols, expected);
    EXPECT_EQ(warningCount(out.err), 0) << out.err;

    // Without the characters of line structure every code gets its rule,
    // and an axiom of all of them rewrites to one F each.
    std::string axiom, rules;
    for (int c = 1; c <= 255; ++c) {
        if (c == '\t' || c == '\n' || c == ' ' || c == '#' || c == '@') continue;
        axiom += static_cast<char>(c);
        rules += std::string(1, static_cast<char>(c)) + "=F\n";
    }
    Record s;
    s.parse("1\n30\n20\n" + axiom + "\n" + rules + "@\n");
    EXPECT_EQ(s->ruleSymbols.size(), 250u);
    s.iterate();
    EXPECT_EQ(s.finalString(), std::string(250, 'F'));
}

TEST_F(BadInput, Flags) {
    struct Case {
        int line;
        std::vector<std::string> args;
        MStatus status;
        std::string err;  // on standard error
        std::string out;  // on standard output
        bool runs;        // the run sequence starts
    };
    const Case cases[] = {
        // A missing value: the flag is passed over.
        {__LINE__, {"-f", "FILE", "-a"}, MS::kSuccess, "", "Recursion level used is 1", true},
        {__LINE__, {"-f", "FILE", "-b", "1"}, MS::kSuccess, "", "", true},
        {__LINE__, {"-f", "FILE", "-p", "1", "2"}, MS::kSuccess, "", "", true},
        {__LINE__, {"-f", "FILE", "-g"}, MS::kSuccess, "", "", true},
        {__LINE__, {"-f"}, MS::kSuccess, "", "4\n45\n20\nA\n", true},  // nothing loaded: species 0
        // A value of the wrong type is consumed and passed over.
        {__LINE__, {"-f", "FILE", "-m", "x"}, MS::kSuccess, "", "", true},
        {__LINE__, {"-f", "FILE", "-m", "1.5"}, MS::kSuccess, "", "", true},
        {__LINE__, {"-f", "FILE", "-g", "a", "b", "c"}, MS::kSuccess, "", "", true},
        {__LINE__, {"-f", "FILE", "-t", "1.5"}, MS::kSuccess, "", "", true},
        {__LINE__, {"-f", "FILE", "-a", "\"30\""}, MS::kSuccess, "", "", true},
        {__LINE__, {"-t", "99999999999"}, MS::kSuccess, "", "4\n45\n20\nA\n", true},  // not an int
        {__LINE__, {"-f", "-t", "1"}, MS::kFailure, "Invalid flag: 1", "Filename -t", false},
        // Numbers at the ends of their ranges.
        {__LINE__, {"-t", "-2147483648", "-m", "-2147483648"}, MS::kSuccess, "", "4\n45\n20\nA\n", true},
        {__LINE__, {"-t", "2147483647"}, MS::kSuccess, "", "13\n20\n30\nA\n", true},
        {__LINE__, {"-f", "FILE", "-a", "1e999", "-h", "-1e999", "-l", "1e999"}, MS::kSuccess, "", "", true},
        {__LINE__, {"-f", "FILE", "-b", "1e999", "-1e999", "-c", "-1e999", "1e999"}, MS::kSuccess, "", "", true},
        {__LINE__, {"-f", "FILE", "-p", "1e999", "-1e999", "0", "-r", "-2147483648"}, MS::kSuccess, "", "", true},
        // Not a flag.
        {__LINE__, {"-q"}, MS::kFailure, "Invalid flag: -q", "", false},
        {__LINE__, {"--a"}, MS::kFailure, "Invalid flag: --a", "", false},
        {__LINE__, {""}, MS::kFailure, "Invalid flag: ", "", false},
        {__LINE__, {"-f", "FILE", "-m"}, MS::kSuccess, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome r = invoke(c.args, "1\n30\n20\nF+F\nF=F[-F]\n@\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.output.err.find(c.err), std::string::npos) << r.output.err;
        EXPECT_NE(r.output.out.find(c.out), std::string::npos);
        EXPECT_EQ(count(r.output.out, "Before initial string"), c.runs ? 1u : 0u);
        EXPECT_EQ(r.vertex.rfind("g default\n", 0) == 0, c.runs);
    }
}

// Mutation walks the text by symbols and brackets; on text whose brackets
// and groups do not pair every walk still ends.
TEST_F(BadInput, MutationOverTextThatDoesNotPair) {
    struct Case {
        int line;
        std::string text;
    };
    const Case cases[] = {
        {__LINE__, "3\n30\n20\n[A]]\nA=[F]]{A[{+F(\nF=F[[-F\n@\n"},
        {__LINE__, "3\n30\n20\nA\nA=F(((1)))[+(nan)A]F(1+(2\n@\n"},
        {__LINE__, "3\n30\n20\nA\nA=}}]]))A((([[{{\n@\n"},
        {__LINE__, "3\n30\n20\n((((\n@\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome r = invoke({"-f", "FILE", "-m", "300"}, c.text);
        EXPECT_EQ(r.status, MS::kSuccess);
        EXPECT_EQ(count(r.output.out, "Before parse the Lstring"), 1u);
        EXPECT_EQ(count(r.output.out, "Mutating parameter\n") + count(r.output.out, "Mutating algorithm"), 300u);
    }
}

TEST_F(BadInput, TenThousandFlags) {
    std::vector<std::string> args = {"-f", "FILE"};
    for (int i = 0; i < 10000; ++i) args.insert(args.end(), {"-a", "1"});
    const Outcome many = invoke(args, "0\n30\n20\nF+F\n@\n");
    EXPECT_EQ(many.status, MS::kSuccess);
    EXPECT_EQ(count(many.output.out, "Before initial string"), 1u);
    EXPECT_EQ(vertexLines(many.vertex), 3u);

    std::vector<std::string> bad = args;
    bad.push_back("-w");
    const Outcome last = invoke(bad, "0\n30\n20\nF+F\n@\n");
    EXPECT_EQ(last.status, MS::kFailure);
    EXPECT_NE(last.output.err.find("Invalid flag: -w"), std::string::npos);
}

// Forests whose counts or extents leave placement nothing sensible to do.
// A forest holds at most LTurtle::kForestLimit trees: placement compares
// each candidate with every tree placed before it.
TEST_F(BadInput, ForestCountsAndExtents) {
    const std::string limit = std::to_string(LTurtle::kForestLimit);
    struct Case {
        int line;
        std::vector<std::string> forest;
        size_t trees;
        std::string warning;  // "" for none
    };
    const Case cases[] = {
        {__LINE__,
         {"2147483647", "0.001", "0.001"},
         LTurtle::kForestLimit,
         "Only " + limit + " of 2147483647 trees could be placed"},
        {__LINE__,
         {"2147483647", "100000", "100000"},
         LTurtle::kForestLimit,
         "Only " + limit + " of 2147483647 trees could be placed"},
        {__LINE__,
         {"2147483647", "0", "0"},
         LTurtle::kForestLimit,
         "Only " + limit + " of 2147483647 trees could be placed"},
        {__LINE__,
         {"2147483647", "100", "0"},
         LTurtle::kForestLimit,
         "Only " + limit + " of 2147483647 trees could be placed"},
        {__LINE__, {"5", "0", "0"}, 5, ""},  // no room needed between trees: all at the origin
        {__LINE__, {"3", "1e999", "1e999"}, 3, ""},
        {__LINE__, {"-5", "10", "10"}, 0, ""},
        {__LINE__, {"-2147483648", "10", "10"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome r = invoke({"-f", "FILE", "-g", c.forest[0], c.forest[1], c.forest[2]}, "0\n30\n20\nF\n@\n");
        EXPECT_EQ(r.status, MS::kSuccess);
        EXPECT_EQ(treesPlaced(r.output.out), c.trees);
        EXPECT_EQ(count(r.vertex, "\nv "), 2 * c.trees);  // a tree: its start and its one step
        EXPECT_EQ(warningCount(r.output.err), c.warning.empty() ? 0 : 1) << r.output.err.substr(0, 1000);
        if (!c.warning.empty()) {
            EXPECT_NE(r.output.err.find(c.warning), std::string::npos);
        }
    }
}

// Whether this build runs under AddressSanitizer.
constexpr bool addressChecked() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Memory running out while the scene grows ends the run in order: later
// meshes are refused with one error, vertex.dat is complete, and the
// export fails without touching the file that was there.
TEST(BadInputHost, MemoryRunningOutWhileTheSceneGrowsEndsInOrder) {
    if (addressChecked()) GTEST_SKIP() << "the address checker needs more address space than the test allows";
    const std::string dir = scratchDir();
    writeFile(dir + "/plant.obj", "kept\n");
    const std::string plant = sourceDir() + "/bench/million-segments.lsys";
    const ProcessResult r = runVerdix({"--quiet", "-f", plant, "--out", "plant.obj"}, dir, "", dir, [] {
        const rlimit limit{300u << 20, 300u << 20};  // the whole plant needs over 400 MiB
        return setrlimit(RLIMIT_AS, &limit) == 0;
    });
    EXPECT_EQ(r.exitCode, 4) << r.err;  // the export could not be written
    EXPECT_EQ(count(r.err, "no further mesh is created"), 1u) << r.err;
    EXPECT_EQ(readFile(dir + "/plant.obj"), "kept\n");
    const std::string vertex = readFile(dir + "/vertex.dat");
    EXPECT_EQ(count("\n" + vertex, "\nv "), 1048577u);  // as many as a run with memory enough
}

// A file that never ends is read up to 1 GiB, then refused.
TEST(BadInputHost, AFileThatNeverEndsIsRefused) {
    if (addressChecked()) GTEST_SKIP() << "a gigabyte read under the address checker takes too long";
    const std::string dir = scratchDir();
    const ProcessResult r = runVerdix({"-f", "/dev/zero", "--out", "plant.obj"}, dir);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(warningCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("Memory is not enough"), std::string::npos);
    EXPECT_NE(r.out.find("Fail to create the lstring"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir + "/plant.obj"));
}

// Each row in a process of its own, as the mutations draw from the
// module's sequences from their start.
TEST(BadInputHost, RunawayGrowthEndsAtTheStringLimit) {
    std::string doubling = "12.5\n30\n20\nABCDEGHIJK\n";
    for (char c : std::string("ABCDEGHIJK")) doubling += std::string(1, c) + "=" + std::string(2, c) + "\n";
    struct Case {
        int line;
        std::string text;
        std::vector<std::string> flags;
        bool fails;
        std::string said;
    };
    const Case cases[] = {
        {__LINE__, "40\n30\n20\nA\nA=AA\n@\n", {}, true, "Recursion level used is 40"},
        {__LINE__, "32767\n30\n20\nA\nA=" + std::string(43, 'A') + "\n@\n", {}, true, ""},
        // Every letter doubles a step: 13 steps fit the limit, 14 do not.
        // The 33rd mutation is the one that raises the recursion to 14 (if
        // mutation changes, pick the counts anew from the narration).
        {__LINE__, doubling + "@\n", {"-m", "32"}, false, "Recursion level used is 13"},
        {__LINE__, doubling + "@\n", {"-m", "33"}, true, "Recursion level used is 14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        writeFile(dir + "/runaway.lsys", c.text);
        std::vector<std::string> args = {"-f",           "runaway.lsys", "--max-string", "524288",
                                         "--max-points", "1000",         "--out",        "runaway.obj"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, c.fails ? 1 : 0) << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos);
        const std::string vertex = readFile(dir + "/vertex.dat");
        if (c.fails) {
            EXPECT_EQ(warningCount(r.err), 1) << r.err;
            EXPECT_NE(r.err.find("Memory is not enough"), std::string::npos);
            EXPECT_NE(r.out.find("Fail to create the lstring"), std::string::npos);
            EXPECT_EQ(vertex, "");
        } else {
            EXPECT_EQ(warningCount(r.err), 0) << r.err;
            EXPECT_EQ(vertex.rfind("g default\n", 0), 0u);
        }
    }
}

// Limits below the size of the first rewriting buffer (10,000 bytes):
// what fits the limit rewrites, what does not takes the memory path.
TEST(BadInputHost, SmallStringLimitsHoldExactly) {
    struct Case {
        int line;
        std::string limit;
        std::string text;
        bool fails;
    };
    const Case cases[] = {
        {__LINE__, "1", "0\n30\n20\nF\n@\n", false},
        {__LINE__, "5000", "0\n30\n20\nF\n@\n", false},
        {__LINE__, "4096", "12\n30\n20\nF\nF=FF\n@\n", false},  // 4096 symbols
        {__LINE__, "4095", "12\n30\n20\nF\nF=FF\n@\n", true},
        {__LINE__, "9999", "13\n30\n20\nF\nF=FF\n@\n", false},  // 8192
        {__LINE__, "9999", "14\n30\n20\nF\nF=FF\n@\n", true},   // 16384
        {__LINE__, "9999", "0\n30\n20\n" + std::string(9999, 'F') + "\n@\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        writeFile(dir + "/plant.lsys", c.text);
        const ProcessResult r = runVerdix({"-f", "plant.lsys", "--max-string", c.limit, "--out", "plant.obj"}, dir);
        EXPECT_EQ(r.exitCode, c.fails ? 1 : 0) << r.err;
        EXPECT_EQ(r.err.find("Memory is not enough") != std::string::npos, c.fails) << r.err;
        EXPECT_EQ(r.out.find("Fail to create the lstring") != std::string::npos, c.fails);
        EXPECT_EQ(readFile(dir + "/vertex.dat").empty(), c.fails);
    }
}

// Once, at the default bound: the largest string rewriting may build,
// 1 GiB symbols, is built; one step more is refused.
TEST_F(BadInput, TheDefaultStringLimitHolds) {
    ASSERT_EQ(LString::stringLimit(), LString::kDefaultStringLimit);
    Record r;
    r.parse("30\n30\n20\nA\nA=AA\n@\n");
    Captured fits = r.iterate();
    EXPECT_EQ(warningCount(fits.err), 0) << fits.err;
    ASSERT_EQ(r->finalLength(), LString::kDefaultStringLimit);
    EXPECT_EQ(r->finalSymbol(0), 'A');
    EXPECT_EQ(r->finalSymbol(r->finalLength() - 1), 'A');

    r.parse("31\n30\n20\nA\nA=AA\n@\n");
    Captured over = r.iterate();
    EXPECT_FALSE(r->hasFinalString());
    EXPECT_EQ(r->finalLength(), 0u);
    EXPECT_EQ(warningCount(over.err), 1);
    EXPECT_NE(over.err.find("Memory is not enough"), std::string::npos);
}

// The host end to end: whatever ends it in order, vertex.dat holds every
// line the runs before the end wrote.
TEST(BadInputHost, TheVertexFileIsCompleteAfterEveryOrderlyEnd) {
    const std::string plant = "2\n30\n20\nF\nF=F[+F]F\n@\n";
    const std::string reference = scratchDir();
    writeFile(reference + "/plant.lsys", plant);
    ASSERT_EQ(runVerdix({"-f", "plant.lsys", "--out", "plant.obj"}, reference).exitCode, 0);
    const std::string expected = readFile(reference + "/vertex.dat");
    ASSERT_EQ(vertexLines(expected), 10u);

    struct Case {
        int line;
        std::string script;
        std::vector<std::string> options;
        int exitCode;
    };
    const Case cases[] = {
        {__LINE__, "Verdix -f plant.lsys\n", {}, 0},
        {__LINE__, "Verdix -f plant.lsys\nVerdix -Q\nVerdix -t 1\n", {}, 1},
        {__LINE__, "Verdix -f plant.lsys\npolyCube\n", {}, 1},
        {__LINE__, "Verdix -f plant.lsys\nVerdix -f missing.lsys\n", {}, 1},
        {__LINE__, "Verdix -f plant.lsys\nunloadPlugin\nVerdix -t 1\n", {}, 1},
        {__LINE__, "Verdix -f plant.lsys\nunloadPlugin\nloadPlugin no/such/Verdix.so\n", {}, 3},
        {__LINE__, "Verdix -f plant.lsys\nexport no/such/dir/x.obj\n", {}, 4},
        {__LINE__, "Verdix -f plant.lsys\n", {"--out", "no/such/dir/x.obj"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        writeFile(dir + "/plant.lsys", plant);
        writeFile(dir + "/run.mel", c.script);
        std::vector<std::string> args = {"--script", "run.mel", "--out", "plant.obj"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(readFile(dir + "/vertex.dat"), expected);
    }
}

// Runs verdix with args in dir after taking dir away: the current
// directory of the host is then one where no file can be made, whoever
// runs it (root writes into a directory of mode 555).
ProcessResult runVerdixInRemovedDirectory(const std::vector<std::string>& args, const std::string& dir,
                                          const std::string& outDir) {
    return runVerdix(args, dir, std::string(), outDir, [&dir] { return rmdir(dir.c_str()) == 0; });
}

TEST(BadInputHost, AnUnwritableCurrentDirectoryLeavesOutTheVertexFile) {
    const std::string base = scratchDir();
    writeFile(base + "/plant.lsys", "1\n30\n20\nF\nF=F[+F]F\n@\n");
    const std::string script = base + "/run.mel";
    writeFile(script, "Verdix -f " + base + "/plant.lsys\nVerdix -t 2\n");

    if (geteuid() != 0) {
        // The plain case: a directory of mode 555.
        const std::string dir = base + "/readonly";
        std::filesystem::create_directory(dir);
        chmod(dir.c_str(), 0555);
        const ProcessResult r = runVerdix({"--script", script, "--out", base + "/plant.obj"}, dir);
        chmod(dir.c_str(), 0755);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(count(r.out, "Before initial string"), 2u);
        EXPECT_FALSE(std::filesystem::exists(dir + "/vertex.dat"));
        EXPECT_NE(readFile(base + "/plant.obj").find("\nf "), std::string::npos);
    }
    const std::string gone = base + "/gone";
    std::filesystem::create_directory(gone);
    const ProcessResult r = runVerdixInRemovedDirectory({"--script", script, "--out", base + "/gone.obj"}, gone, base);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.out, "Before initial string"), 2u);
    EXPECT_NE(r.out.find("Recursion level used is 5"), std::string::npos);  // species 2 ran too
    EXPECT_NE(readFile(base + "/gone.obj").find("\nf "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(gone));
}

}  // namespace
