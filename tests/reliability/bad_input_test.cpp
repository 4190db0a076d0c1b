// Bad input of every kind, one row a case, each with the outcome the system
// documents for it: a framed warning and a default, a skipped line or
// value, no string ("Fail to create the lstring"), or a normal run. Nothing
// crashes, throws or hangs; the sanitizer build checks the memory of every
// row as well.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <maya/MArgList.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <verdixhost/Scene.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "LOperation/LString.h"
#include "LOperation/lturtle.h"
#include "maya/LSystemCommand.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"
#include "plugin/Fixtures.h"
#include "random/CRandom.h"
#include "random/RandomGenerator.h"
#include "support/Capture.h"
#include "support/FreshPlugin.h"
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
        freshPlugin();
        freshRandom();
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
         "Only " + limit +
             " of 2147483647 trees could be placed\nMethod:  Not Available\nFile:  LOperation/lturtle.cpp\n"
             "Line:  207\n"},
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

// A file the reader takes no L-system from has the host say why, once the
// command has failed, after what the plug-in printed; the plug-in's own
// output is what it always was. Runs that grow, and commands that fail
// before they read anything, say nothing of the file.
TEST(BadInputHost, AFileThatGivesNoLSystemSaysWhy) {
    const std::string dir = scratchDir();
    const std::string because = "verdix: the L-system file plant.lsys ";
    const std::string four = "; an L-system begins with four: recursion, angle, thickness and axiom\n";
    struct Case {
        int line;
        std::string text;
        std::vector<std::string> args;  // besides -f plant.lsys
        int exitCode;
        std::string said;  // the host's line on the file ("": none)
    };
    const Case cases[] = {
        {__LINE__,
         "1\r30\r20\rF\rF=FF\r@\r",
         {},
         1,
         because + "has lone CR line ends (no LF): read as one line, so it has no axiom line\n"},
        {__LINE__, "1\r30\r20\rF\rF=FF\r@\r", {"-m", "3"}, 1, because + "has lone CR line ends (no LF)"},
        {__LINE__, "1\r30\r20\rF\rF=FF\r@\r", {"--estimate"}, 1, because + "has lone CR line ends (no LF)"},
        {__LINE__,
         "1\n30\r20\rF\n@\n",
         {},
         1,
         because + "has lone CR line ends (CR without LF) among its LF ones: read as 3 lines, of which only 2 are "
                   "neither blank nor comments, so it has no axiom line\n"},
        {__LINE__, "", {}, 1, because + "is empty\n"},
        {__LINE__,
         "\n \t\n# only a comment\n",
         {},
         1,
         because + "has no line that is neither blank nor a comment" + four},
        {__LINE__,
         "1\n  # the angle\n30\n20\n",
         {},
         1,
         because + "has only 3 lines that are neither blank nor comments" + four},
        {__LINE__,
         "1\n30\n@\nF\nF=FF\n",
         {},
         1,
         because + "ends at its first @ (line 3) with only 2 lines before it that are neither blank nor comments" +
             four},
        // Files that grow, a species loaded after the file, a command that
        // fails at a flag before its run, a file that cannot be opened.
        {__LINE__, "1\r\n30\r\n20\r\nF\r\nF=FF\r\n@\r\n", {}, 0, ""},
        {__LINE__, "1\n30\n20\nF\n", {}, 0, ""},
        {__LINE__, "1\r30\r20\rF\rF=FF\r@\r", {"-t", "2"}, 0, ""},
        {__LINE__, "1\r30\r20\rF\rF=FF\r@\r", {"-k"}, 1, ""},
        // Rewriting refuses the string: the file gave an L-system.
        {__LINE__, "31\n30\n20\nF\nF=FF\n@\n", {}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeFile(dir + "/plant.lsys", c.text);
        std::vector<std::string> args = {"-f", "plant.lsys"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runVerdix(args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err.find("the L-system file"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_EQ(count(r.err, "the L-system file"), 1u) << r.err;
        const size_t said = r.err.find(c.said);
        EXPECT_NE(said, std::string::npos) << r.err;
        const size_t warned = r.err.rfind("** Warning **");
        if (warned != std::string::npos) {
            EXPECT_LT(warned, said) << "after the plug-in's own warnings";
        }
        EXPECT_NE(r.out.find("Fail to create the lstring\n"), std::string::npos);
        EXPECT_EQ(readFile(dir + "/vertex.dat"), "");
    }
    // Past the most text the reader takes (not under the address checker,
    // where a gigabyte read takes too long).
    if (addressChecked()) return;
    {
        std::ofstream big(dir + "/plant.lsys", std::ios::binary | std::ios::trunc);
        big << "1\n30\n20\nF\nF=FF\n";
    }
    std::filesystem::resize_file(dir + "/plant.lsys", (uint64_t{1} << 30) + 1);
    const ProcessResult r = runVerdix({"-f", "plant.lsys"}, dir);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(because + "is longer than the 1,073,741,824 bytes of text the reader takes (\"Memory is "
                                   "not enough\"); a larger --max-string raises that\n"),
              std::string::npos)
        << r.err;
    std::filesystem::remove(dir + "/plant.lsys");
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
        // An output whose folder is missing is refused before anything
        // runs, a script's export line too: vertex.dat is not even made.
        {__LINE__, "Verdix -f plant.lsys\nexport no/such/dir/x.obj\n", {}, 2},
        {__LINE__, "Verdix -f plant.lsys\n", {"--out", "no/such/dir/x.obj"}, 2},
        // So is a journal named as a script's export line's level file.
        {__LINE__, "Verdix -f plant.lsys\nexport x.glb\n", {"--lod", "2", "--lod-files", "--journal", "x_LOD1.glb"}, 2},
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
        EXPECT_EQ(readFile(dir + "/vertex.dat"), c.exitCode == 2 ? std::string() : expected);
        EXPECT_EQ(std::filesystem::exists(dir + "/vertex.dat"), c.exitCode != 2);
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

// --- Outputs that are no plain file -------------------------------------------

// The id of a process that has ended: a child's, once it is waited for.
pid_t endedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string replaced(std::string text, const std::string& word, const std::string& with) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + with.size()))
        text.replace(at, word.size(), with);
    return text;
}

// One thing a case makes in its directory: a regular file holding what
// ('f'), a directory ('d'), a symbolic link to what ('l'), a character or
// block device of the numbers what ("1,7": 'c', 'b'), a FIFO ('p') or a
// socket ('s'). In names DEAD stands for the id of a process that has
// ended, in link targets DIR for the directory.
struct Made {
    std::string name;
    char kind;
    std::string what;
};

struct Fixture {
    explicit Fixture(std::string directory) : dir(std::move(directory)) {}

    std::string dir;
    std::string dead = std::to_string(endedProcess());
    std::map<std::string, std::string> files;  // the regular files made, by name, and what they hold

    std::string name(const std::string& text) const { return replaced(text, "DEAD", dead); }

    // Makes things in dir; false with why when one cannot be made.
    bool make(const std::vector<Made>& things, std::string& why) {
        for (const Made& m : things) {
            const std::string path = dir + "/" + name(m.name);
            int made = 0;
            switch (m.kind) {
                case 'f':
                    writeFile(path, m.what);
                    files[name(m.name)] = m.what;
                    break;
                case 'd':
                    made = mkdir(path.c_str(), 0755);
                    break;
                case 'l':
                    made = symlink(replaced(m.what, "DIR", dir).c_str(), path.c_str());
                    break;
                case 'c':
                case 'b': {
                    const unsigned major = std::stoul(m.what), minor = std::stoul(m.what.substr(m.what.find(',') + 1));
                    made = mknod(path.c_str(), (m.kind == 'c' ? S_IFCHR : S_IFBLK) | 0644, makedev(major, minor));
                    break;
                }
                case 'p':
                    made = mkfifo(path.c_str(), 0644);
                    break;
                case 's':
                    made = bindSocket(path);
                    break;
            }
            if (made != 0) {
                why = std::string("cannot make ") + m.kind + " " + m.name + ": " + std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    // What dir holds, sorted, one entry a line: "name" for a regular file
    // ("name (as it was)" when it holds what it was made with), "name/" for
    // a directory and "name/entry" for what it holds, "name -> target",
    // (DIR for the directory), "name c1,7" or "name b7,0" for a device, "name p" for a FIFO, "name s"
    // for a socket. The process's own files (.stdin, .stdout, .stderr) are
    // left out.
    std::vector<std::string> listing(const std::string& under = std::string()) const {
        std::vector<std::string> entries;
        DIR* d = opendir((dir + "/" + under).c_str());
        if (!d) return {"(cannot be read)"};
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == ".." || (under.empty() && (n == ".stdin" || n == ".stdout" || n == ".stderr")))
                continue;
            const std::string name = under + n, path = dir + "/" + name;
            struct stat info;
            lstat(path.c_str(), &info);
            if (S_ISREG(info.st_mode)) {
                const auto made = files.find(name);
                entries.push_back(name + (made != files.end() && readFile(path) == made->second ? " (as it was)" : ""));
            } else if (S_ISDIR(info.st_mode)) {
                entries.push_back(name + "/");
                for (const std::string& inside : listing(name + "/")) entries.push_back(inside);
            } else if (S_ISLNK(info.st_mode)) {
                char to[4096] = {};
                const ssize_t length = readlink(path.c_str(), to, sizeof to - 1);
                entries.push_back(name + " -> " +
                                  replaced(std::string(to, length > 0 ? size_t(length) : 0), dir, "DIR"));
            } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
                entries.push_back(name + (S_ISCHR(info.st_mode) ? " c" : " b") + std::to_string(major(info.st_rdev)) +
                                  "," + std::to_string(minor(info.st_rdev)));
            } else {
                entries.push_back(name + (S_ISFIFO(info.st_mode) ? " p" : " s"));
            }
        }
        closedir(d);
        std::sort(entries.begin(), entries.end());
        return entries;
    }

private:
    // A socket bound at path, by a child that stands in its directory (a
    // socket's name is short).
    static int bindSocket(const std::string& path) {
        const pid_t pid = fork();
        if (pid == 0) {
            const size_t slash = path.rfind('/');
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str() + slash + 1, sizeof address.sun_path - 1);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            _exit(chdir(path.substr(0, slash).c_str()) == 0 && fd >= 0 &&
                          bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                      ? 0
                      : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
    }
};

// A device of the system is still what it was.
bool isDevice(const char* path, unsigned major, unsigned minor) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == makedev(major, minor);
}

struct OutputCase {
    int line;
    std::vector<Made> made;
    std::vector<std::string> args;  // after --quiet
    int exitCode;
    std::string said;                // on standard error
    std::vector<std::string> after;  // what the directory holds afterwards (Fixture::listing)
};

// Runs each case in a directory of its own: the message, the exit code, and
// what the directory holds afterwards, devices, links and FIFOs untouched
// and no temporary file left. A run that could wait (on a FIFO) is ended
// after two minutes instead of holding the suite.
void runOutputCases(const std::vector<OutputCase>& cases) {
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture fixture{scratchDir()};
        std::string why;
        ASSERT_TRUE(fixture.make(c.made, why)) << why;
        std::vector<std::string> args = {"--quiet"};
        for (const std::string& a : c.args) args.push_back(fixture.name(a));
        const ProcessResult r = runVerdix(args, fixture.dir, "", fixture.dir, [] {
            alarm(120);
            return true;
        });
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(fixture.name(c.said)), std::string::npos) << r.err;
        std::vector<std::string> after;
        for (const std::string& a : c.after) after.push_back(fixture.name(a));
        std::sort(after.begin(), after.end());
        EXPECT_EQ(fixture.listing(), after);
        EXPECT_TRUE(isDevice("/dev/full", 1, 7));
        EXPECT_TRUE(isDevice("/dev/null", 1, 3));
    }
}

// Outputs of every kind but device nodes of their own: /dev/full and
// /dev/null named directly, through links and as the journal; links to
// files, which the files are replaced through; a FIFO and a socket; and
// names the host makes up itself, which are never a device or FIFO written
// to.
TEST(BadInputHost, OutputsThatAreNoPlainFile) {
    const std::string enospc = "No space left on device";
    std::vector<OutputCase> cases = {
        {__LINE__,
         {},
         {"-t", "2", "--journal", "/dev/full"},
         4,
         "cannot write /dev/full: " + enospc,
         {"plant.glb", "vertex.dat"}},
        {__LINE__, {}, {"-t", "2", "--journal", "/dev/null"}, 0, "wrote plant.glb", {"plant.glb", "vertex.dat"}},
        {__LINE__,
         {{"full.glb", 'l', "/dev/full"}},
         {"-t", "2", "--out", "full.glb"},
         4,
         "cannot write full.glb: " + enospc,
         {"full.glb -> /dev/full", "vertex.dat"}},
        {__LINE__,
         {{"full.gltf", 'l', "/dev/full"}},
         {"-t", "2", "--out", "full.gltf"},
         4,
         "cannot write full.gltf: " + enospc,
         {"full.gltf -> /dev/full", "vertex.dat"}},
        {__LINE__,
         {{"full.obj", 'l', "/dev/full"}},
         {"-t", "2", "--out", "full.obj"},
         4,
         "cannot write full.obj: " + enospc,
         {"full.obj -> /dev/full", "vertex.dat"}},
        {__LINE__,
         {{"null.glb", 'l', "/dev/null"}},
         {"-t", "2", "--out", "null.glb"},
         0,
         "wrote null.glb",
         {"null.glb -> /dev/null", "vertex.dat"}},
        {__LINE__,
         {{"run.mel", 'f', "Verdix -t 2\nexport full.glb\n"}, {"full.glb", 'l', "/dev/full"}},
         {"--script", "run.mel"},
         4,
         "cannot write full.glb: " + enospc,
         {"full.glb -> /dev/full", "run.mel (as it was)", "vertex.dat"}},
#ifndef VERDIX_NO_PREVIEW
        {__LINE__,
         {{"full.png", 'l', "/dev/full"}},
         {"-t", "2", "--preview", "full.png"},
         4,
         "cannot write full.png: " + enospc,
         {"full.png -> /dev/full", "vertex.dat"}},
#endif
        // A link to a file: the file is replaced, the link stays; through a
        // chain of links, relative and absolute, and to a file not there
        // yet. An .obj's .mtl is named after the link.
        {__LINE__,
         {{"plants", 'd', ""}, {"plants/tree.glb", 'f', "old"}, {"tree.glb", 'l', "plants/tree.glb"}},
         {"-t", "2", "--out", "tree.glb"},
         0,
         "wrote tree.glb",
         {"plants/", "plants/tree.glb", "tree.glb -> plants/tree.glb", "vertex.dat"}},
        {__LINE__,
         {{"plants", 'd', ""},
          {"plants/tree.obj", 'f', "old"},
          {"a.obj", 'l', "b.obj"},
          {"b.obj", 'l', "DIR/plants/tree.obj"}},
         {"-t", "2", "--out", "a.obj"},
         0,
         "wrote a.obj",
         {"a-bark-normal.png", "a-bark.png", "a-leaf.png", "a.mtl", "a.obj -> b.obj", "b.obj -> DIR/plants/tree.obj",
          "plants/", "plants/tree.obj", "vertex.dat"}},
        {__LINE__,
         {{"plants", 'd', ""}, {"journal.txt", 'l', "plants/journal.txt"}},
         {"-t", "2", "--journal", "journal.txt"},
         0,
         "wrote plant.glb",
         {"journal.txt -> plants/journal.txt", "plant.glb", "plants/", "plants/journal.txt", "vertex.dat"}},
        // Links that lead nowhere a file can be.
        {__LINE__,
         {{"a.glb", 'l', "b.glb"}, {"b.glb", 'l', "a.glb"}},
         {"-t", "2", "--out", "a.glb"},
         2,
         "cannot write a.glb (--out): its links go round",
         {"a.glb -> b.glb", "b.glb -> a.glb"}},
        {__LINE__,
         {{"plants", 'd', ""}, {"dir.glb", 'l', "plants"}},
         {"-t", "2", "--out", "dir.glb"},
         4,
         "cannot write dir.glb: Is a directory",
         {"dir.glb -> plants", "plants/", "vertex.dat"}},
        {__LINE__,
         {{"gone.glb", 'l', "missing/gone.glb"}},
         {"-t", "2", "--out", "gone.glb"},
         2,
         "cannot write gone.glb: the folder missing does not exist",
         {"gone.glb -> missing/gone.glb"}},
        // A FIFO that no process reads is refused at once (the journal, at
        // the start, before anything runs); a socket takes no file.
        {__LINE__,
         {{"pipe.glb", 'p', ""}},
         {"-t", "2", "--out", "pipe.glb"},
         4,
         "cannot write pipe.glb: no process is reading the FIFO",
         {"pipe.glb p", "vertex.dat"}},
        {__LINE__,
         {{"pipe.txt", 'p', ""}},
         {"-t", "2", "--journal", "pipe.txt"},
         2,
         "cannot write pipe.txt: no process is reading the FIFO",
         {"pipe.txt p"}},
        {__LINE__,
         {{"socket.glb", 's', ""}},
         {"-t", "2", "--out", "socket.glb"},
         4,
         "cannot write socket.glb: it is a socket",
         {"socket.glb s", "vertex.dat"}},
        // Names the host makes up itself: the default file, a .gltf's .bin,
        // an .obj's .mtl.
        {__LINE__,
         {{"plant.glb", 'l', "/dev/null"}},
         {"-t", "2"},
         4,
         "cannot write plant.glb: it is a character device",
         {"plant.glb -> /dev/null", "vertex.dat"}},
        {__LINE__,
         {{"tree.bin", 'l', "/dev/null"}},
         {"-t", "2", "--out", "tree.gltf"},
         4,
         "cannot write tree.bin: it is a character device",
         {"tree.bin -> /dev/null", "vertex.dat"}},
        {__LINE__,
         {{"tree.mtl", 'p', ""}},
         {"-t", "2", "--out", "tree.obj"},
         4,
         "cannot write tree.mtl: it is a FIFO",
         {"tree.mtl p", "vertex.dat"}},
        // What runs that were killed left beside an output is removed as the
        // next run starts, one that writes nothing as well: files of the
        // output's own pattern whose process has ended, and no others.
        {__LINE__,
         {{".plant.glb.tmpDEAD-0", 'f', "left"},
          {".plant.glb.tmpDEAD-12", 'f', "left"},
          {".plant.glb.tmp1-0", 'f', "of a process that runs"},
          {".plant.glb.tmpDEAD-x", 'f', "no temporary"},
          {"plant.glb.tmpDEAD-0", 'f', "no temporary"},
          {".other.glb.tmpDEAD-0", 'f', "of another file"},
          {".plant.glb.tmpDEAD-1", 'd', ""}},
         {"-f", "missing.lsys", "--out", "plant.glb"},
         1,
         "no file written",
         {".other.glb.tmpDEAD-0 (as it was)", ".plant.glb.tmp1-0 (as it was)", ".plant.glb.tmpDEAD-1/",
          ".plant.glb.tmpDEAD-x (as it was)", "plant.glb.tmpDEAD-0 (as it was)", "vertex.dat"}},
        {__LINE__,
         {{"plants", 'd', ""},
          {"tree.gltf", 'l', "plants/tree.gltf"},
          {"plants/.tree.gltf.tmpDEAD-0", 'f', "left"},
          {".tree.bin.tmpDEAD-3", 'f', "left"}},
         {"-t", "2", "--out", "tree.gltf"},
         0,
         "wrote tree.gltf",
         {"plants/", "plants/tree.gltf", "tree.bin", "tree.gltf -> plants/tree.gltf", "vertex.dat"}},
        {__LINE__,
         {{"run.mel", 'f', "Verdix -t 2\nexport mine.obj\n"},
          {".mine.obj.tmpDEAD-0", 'f', "left"},
          {".mine.mtl.tmpDEAD-0", 'f', "left"},
          {".mine-leaf.png.tmpDEAD-0", 'f', "left"}},
         {"--script", "run.mel"},
         0,
         "wrote mine.obj",
         {"mine-bark-normal.png", "mine-bark.png", "mine-leaf.png", "mine.mtl", "mine.obj", "run.mel (as it was)",
          "vertex.dat"}},
        // A journal that cannot be made refuses the run before it starts.
        {__LINE__,
         {},
         {"-t", "2", "--journal", "missing/journal.txt"},
         2,
         "cannot write missing/journal.txt: the folder missing does not exist",
         {}},
    };
    runOutputCases(cases);
}

// Device nodes of the test's own, where it may make them: written in place
// when named as an output, refused under a name the host made up, and a
// block device never.
TEST(BadInputHost, OutputsThatAreDeviceNodes) {
    {
        Fixture probe{scratchDir()};
        std::string why;
        if (!probe.make({{"null", 'c', "1,3"}}, why)) GTEST_SKIP() << "device nodes cannot be made here: " << why;
    }
    const std::string enospc = "No space left on device";
    std::vector<OutputCase> cases = {
        {__LINE__,
         {{"full.glb", 'c', "1,7"}},
         {"-t", "2", "--out", "full.glb"},
         4,
         "cannot write full.glb: " + enospc,
         {"full.glb c1,7", "vertex.dat"}},
        {__LINE__,
         {{"null.glb", 'c', "1,3"}},
         {"-t", "2", "--out", "null.glb"},
         0,
         "wrote null.glb",
         {"null.glb c1,3", "vertex.dat"}},
        {__LINE__,
         {{"full.txt", 'c', "1,7"}},
         {"-t", "2", "--journal", "full.txt"},
         4,
         "cannot write full.txt: " + enospc,
         {"full.txt c1,7", "plant.glb", "vertex.dat"}},
#ifndef VERDIX_NO_PREVIEW
        {__LINE__,
         {{"full.png", 'c', "1,7"}},
         {"-t", "2", "--preview", "full.png"},
         4,
         "cannot write full.png: " + enospc,
         {"full.png c1,7", "vertex.dat"}},
#endif
        {__LINE__,
         {{"run.mel", 'f', "Verdix -t 2\nexport null.obj full.glb\n"},
          {"full.glb", 'c', "1,7"},
          {"null.obj", 'c', "1,3"}},
         {"--script", "run.mel"},
         4,
         "cannot write full.glb: " + enospc,
         {"full.glb c1,7", "null-bark-normal.png", "null-bark.png", "null-leaf.png", "null.mtl", "null.obj c1,3",
          "run.mel (as it was)", "vertex.dat"}},
        {__LINE__,
         {{"plant.glb", 'c', "1,3"}},
         {"-t", "2"},
         4,
         "cannot write plant.glb: it is a character device",
         {"plant.glb c1,3", "vertex.dat"}},
        {__LINE__,
         {{"tree.bin", 'c', "1,7"}},
         {"-t", "2", "--out", "tree.gltf"},
         4,
         "cannot write tree.bin: it is a character device",
         {"tree.bin c1,7", "vertex.dat"}},
        {__LINE__,
         {{"disk.glb", 'b', "7,0"}},
         {"-t", "2", "--out", "disk.glb"},
         4,
         "cannot write disk.glb: it is a block device",
         {"disk.glb b7,0", "vertex.dat"}},
    };
    runOutputCases(cases);
}

// A FIFO that a process reads gets the export whole, as a file would; one
// whose reader goes away part way fails the export (and does not end the
// host by SIGPIPE).
TEST(BadInputHost, AFifoThatIsReadGetsTheExportOrFailsWhenItsReaderGoes) {
    const std::string first = scratchDir();
    ASSERT_EQ(runVerdix({"--quiet", "-t", "1", "--out", "plant.glb"}, first).exitCode, 0);
    const std::string whole = readFile(first + "/plant.glb");
    ASSERT_GT(whole.size(), 1u << 20);  // far more than a pipe holds
    struct Case {
        int line;
        size_t reads;  // bytes the reader takes before it closes; 0: all
        int exitCode;
        std::string said;
    };
    const Case cases[] = {
        {__LINE__, 0, 0, "wrote pipe.glb"},
        {__LINE__, 100, 4, "cannot write pipe.glb: Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir(), fifo = dir + "/pipe.glb";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        // Open for reading before the host starts, without waiting for it
        // (and not inherited by the host, which would read it itself).
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::atomic<bool> ended{false};
        std::string got;
        std::thread reader([&] {
            char buffer[1 << 16];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 100);
                const size_t room = c.reads ? std::min(sizeof buffer, c.reads - got.size()) : sizeof buffer;
                const ssize_t n = read(fd, buffer, room);
                if (n > 0) {
                    got.append(buffer, size_t(n));
                    if (c.reads && got.size() == c.reads) break;
                } else if (ended) {
                    break;
                }
            }
            close(fd);
        });
        const ProcessResult r = runVerdix({"--quiet", "-t", "1", "--out", "pipe.glb"}, dir, "", dir, [] {
            alarm(120);
            return true;
        });
        ended = true;
        reader.join();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (c.reads) {
            EXPECT_EQ(got, whole.substr(0, c.reads));
        } else {
            EXPECT_TRUE(got == whole) << got.size() << " bytes of " << whole.size();
        }
        struct stat info;
        EXPECT_TRUE(lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    }
}

// A host on pipes: the test writes its script as it goes and reads what it
// narrates.
struct Running {
    pid_t pid = -1;
    int input = -1;   // the host's standard input
    int output = -1;  // its standard output
};

Running startVerdix(const std::vector<std::string>& args, const std::string& dir) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
    Running running;
    running.pid = fork();
    if (running.pid == 0) {
        // As from a terminal: the signals that end a run end it.
        for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        const int err = open((dir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(dir.c_str()) != 0 || dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
        const std::string program = binaryDir() + "/verdix";
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    running.input = in[1];
    running.output = out[0];
    return running;
}

// Reads the host's standard output until it holds what; false at its end.
bool readUntil(const Running& running, const std::string& what, std::string& out) {
    char buffer[4096];
    while (out.find(what) == std::string::npos) {
        const ssize_t n = read(running.output, buffer, sizeof buffer);
        if (n <= 0) return false;
        out.append(buffer, size_t(n));
    }
    return true;
}

// A run that a signal ends, here while its journal is being written and a
// grown plant waits for export, leaves no file of its own: no temporary,
// and the journal and export as they were.
TEST(BadInputHost, ARunEndedByASignalLeavesNoFileOfItsOwn) {
    struct Case {
        int line;
        int signal;
    };
    const Case cases[] = {{__LINE__, SIGINT}, {__LINE__, SIGTERM}, {__LINE__, SIGHUP}, {__LINE__, SIGKILL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture fixture(scratchDir());
        std::string why;
        ASSERT_TRUE(fixture.make({{"journal.txt", 'f', "kept"}, {"plant.glb", 'f', "kept"}}, why)) << why;
        const Running running =
            startVerdix({"--script", "-", "--journal", "journal.txt", "--out", "plant.glb"}, fixture.dir);
        ASSERT_GT(running.pid, 0);
        const std::string line = "Verdix -t 2\n";
        EXPECT_EQ(write(running.input, line.data(), line.size()), ssize_t(line.size()));
        std::string out;
        EXPECT_TRUE(readUntil(running, "Recursion level used is 5", out)) << out;
        kill(running.pid, c.signal);
        close(running.input);
        close(running.output);
        int status = 0;
        waitpid(running.pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(fixture.listing(),
                  (std::vector<std::string>{"journal.txt (as it was)", "plant.glb (as it was)", "vertex.dat"}));
    }
}

// --- What the host says of its input ------------------------------------------

// An L-system file the plug-in cannot open: the plug-in's warning as it is,
// and a line of the host's own on standard error with the path and the
// reason, from the command line and from a script. A -f whose value is a
// number reads no file, and a command that stops before its -f reads none.
TEST(BadInputHost, LsystemFilesThatCannotBeOpenedAreNamedWithTheReason) {
    struct Case {
        int line;
        std::vector<std::string> args;
        std::string script;  // run.mel, when not empty
        int exitCode;
        std::vector<std::string> said;  // the host's lines, each once, in order
    };
    const std::string enoent = "No such file or directory";
    const Case cases[] = {
        {__LINE__, {"-f", "missing.lsys"}, "", 1, {"cannot open the L-system file missing.lsys: " + enoent}},
        {__LINE__,
         {"-f", "missing/plant.lsys"},
         "",
         1,
         {"cannot open the L-system file missing/plant.lsys: " + enoent}},
        {__LINE__, {"-f", "plants"}, "", 1, {"cannot open the L-system file plants: Is a directory"}},
        {__LINE__, {"-f", "plant.lsys/x"}, "", 1, {"cannot open the L-system file plant.lsys/x: Not a directory"}},
        {__LINE__,
         {"-f", "loop.lsys"},
         "",
         1,
         {"cannot open the L-system file loop.lsys: Too many levels of symbolic links"}},
        {__LINE__, {"-f", ""}, "", 1, {"cannot open the L-system file \"\" (an empty name): " + enoent}},
        {__LINE__, {"-f", "-t", "1"}, "", 1, {"cannot open the L-system file -t: " + enoent}},
        {__LINE__, {"-f", "missing.lsys", "-t", "2"}, "", 0, {"cannot open the L-system file missing.lsys: " + enoent}},
        {__LINE__,
         {"-f", "gone.lsys", "-f", "plant.lsys", "-f", "missing.lsys"},
         "",
         1,
         {"cannot open the L-system file gone.lsys: " + enoent,
          "cannot open the L-system file missing.lsys: " + enoent}},
        {__LINE__, {"-f", "plant.lsys"}, "", 0, {}},
        {__LINE__, {"-f", "1"}, "", 0, {}},
        {__LINE__, {"-q", "-f", "missing.lsys"}, "", 1, {}},
        {__LINE__,
         {},
         "Verdix -f plant.lsys\nVerdix -f \"missing.lsys\"\n",
         1,
         {"cannot open the L-system file missing.lsys: " + enoent,
          "script stopped at line 2: Verdix -f \"missing.lsys\""}},
        {__LINE__, {}, "Verdix -f \"1\"\n", 1, {"cannot open the L-system file 1: " + enoent}},
        {__LINE__, {}, "Verdix -f 1\n", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture fixture(scratchDir());
        std::string why;
        ASSERT_TRUE(fixture.make({{"plant.lsys", 'f', "0\n30\n20\nF\n@\n"},
                                  {"plants", 'd', ""},
                                  {"loop.lsys", 'l', "loop.lsys"},
                                  {"run.mel", 'f', c.script}},
                                 why))
            << why;
        std::vector<std::string> args = {"--quiet"};
        if (!c.script.empty()) args.insert(args.end(), {"--script", "run.mel"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runVerdix(args, fixture.dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        size_t at = 0, named = 0;
        for (const std::string& line : c.said) {
            const size_t found = r.err.find("verdix: " + line + "\n", at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << r.err;
            EXPECT_EQ(count(r.err, "verdix: " + line + "\n"), 1u) << line;
            if (found != std::string::npos) at = found;
            if (line.rfind("cannot open", 0) == 0) ++named;
        }
        EXPECT_EQ(count(r.err, "verdix: cannot open the L-system file"), named) << r.err;
        // The plug-in's own warning, once for each, as it always was.
        EXPECT_EQ(count(r.err, "The input file can not be opened"), named) << r.err;
    }
}

// Script lines are read one at a time up to their bound: a line of exactly
// 1 MiB runs, one a byte longer is refused with its number, whether the
// script is a file, standard input or a device that never ends.
TEST(BadInputHost, ScriptLinesPastTheirBoundAreRefusedWithTheirNumber) {
    const std::string longest = "#" + std::string((1u << 20) - 1, 'x');
    struct Case {
        int line;
        std::string script;  // "/dev/zero" for that device
        bool fromInput;      // given on standard input
        int exitCode;
        std::string said;
    };
    const Case cases[] = {
        {__LINE__, "Verdix -t 2\n" + longest + "\nVerdix -t 3\n", false, 0, "wrote plant.glb"},
        {__LINE__, "Verdix -t 2\n" + longest, false, 0, "wrote plant.glb"},
        {__LINE__, "Verdix -t 2\n\n" + longest + "y\nVerdix -t 3\n", false, 2,
         "line 3 of the script is longer than 1048576 bytes; the script is refused"},
        {__LINE__, "Verdix -t 2\n" + longest + "y\n", true, 2,
         "line 2 of the script is longer than 1048576 bytes; the script is refused"},
        {__LINE__, "/dev/zero", false, 2, "line 1 of the script is longer than 1048576 bytes; the script is refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string dir = scratchDir();
        const bool device = c.script == "/dev/zero";
        if (!device && !c.fromInput) writeFile(dir + "/run.mel", c.script);
        const std::string script = device ? c.script : c.fromInput ? "-" : "run.mel";
        const ProcessResult r = runVerdix({"--quiet", "--script", script}, dir, c.fromInput ? c.script : "");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.substr(0, 2000);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err.substr(0, 2000);
        EXPECT_EQ(count(r.err, "Cannot find procedure"), 0u);  // no part of a long line ran as a command
    }
}

}  // namespace
