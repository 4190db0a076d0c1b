// The Verdix command: its flags and the run sequence, called as the host
// calls it.
#include <gtest/gtest.h>
#include <maya/MArgList.h>
#include <verdixhost/Scene.h>

#include "maya/LSystemCommand.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"
#include "support/Capture.h"
#include "support/FreshPlugin.h"
#include "support/Process.h"

namespace {

struct Invocation {
    MStatus status;
    Captured output;
    std::string vertexLines;
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDir();
        writeFile(dir_ + "/one.txt", "0\n90\n20\nF\n@\n");
        writeFile(dir_ + "/turn.txt", "0\n90\n20\nF+F\n@\n");
        freshPlugin();
    }

    // ONE and TURN stand for the paths of the two files; a word written in
    // double quotes is passed as a quoted argument, as the host's command
    // line passes it.
    Invocation invoke(std::vector<std::string> words) {
        MArgList args;
        for (std::string& w : words) {
            if (w == "ONE") w = dir_ + "/one.txt";
            if (w == "TURN") w = dir_ + "/turn.txt";
            const bool quoted = w.size() >= 2 && w.front() == '"' && w.back() == '"';
            args.addArg(quoted ? w.substr(1, w.size() - 2).c_str() : w.c_str(), quoted);
        }
        vertexStream.open(dir_ + "/vertex.dat", std::ios::out | std::ios::trunc);
        Invocation result;
        result.output = capture([&] {
            LSystemCommand* command = static_cast<LSystemCommand*>(LSystemCommand::creator());
            result.status = command->doIt(args);
            delete command;
        });
        vertexStream.close();
        result.vertexLines = readFile(dir_ + "/vertex.dat");
        return result;
    }
    bool printed(const Invocation& i, const std::string& text) { return i.output.out.find(text) != std::string::npos; }

    std::string dir_;
};

TEST_F(CommandTest, InvalidFlagsFailBeforeAnyRun) {
    struct Case {
        int line;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {__LINE__, {"-A"}, "Invalid flag: -A"},
        {__LINE__, {"-a", "-b", "1", "2"}, "Invalid flag: 1"},  // "-a" takes "-b" as a failed value
        {__LINE__, {"-f", "ONE", "x"}, "Invalid flag: x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Invocation i = invoke(c.args);
        EXPECT_EQ(i.status, MS::kFailure);
        EXPECT_NE(i.output.err.find(c.message), std::string::npos) << i.output.err;
        EXPECT_FALSE(printed(i, "Before initial string"));
        EXPECT_EQ(i.vertexLines, "");
    }
}

TEST_F(CommandTest, ValuesAndPositions) {
    Invocation p = invoke({"-f", "ONE", "-p", "1", "2"});
    EXPECT_EQ(p.status, MS::kSuccess);
    EXPECT_EQ(p.vertexLines.substr(0, 20), "g default\nv 1 2 0\nv ");
    Invocation xyz = invoke({"-f", "ONE", "-x", "3", "-z", "-4.5", "-y", "x"});
    EXPECT_EQ(xyz.vertexLines.substr(0, 23), "g default\nv 3 0 -4.5\nv ");
    Invocation h = invoke({"-f", "ONE", "-h", "2", "-b", "0", "0"});
    EXPECT_EQ(h.vertexLines, "g default\nv 0 0 0\nv 0 2 0\n");
    // A value of the wrong type is consumed and skipped.
    EXPECT_EQ(invoke({"-f", "ONE", "-t", "1.5"}).status, MS::kSuccess);
    Invocation g = invoke({"-f", "ONE", "-g", "1", "50", "50"});
    EXPECT_TRUE(printed(g, "Num 1 "));
    EXPECT_EQ(verdixhost::scene().meshes().size(), 5u);  // one segment a run so far
}

TEST_F(CommandTest, ValuesAreReadByTheirType) {
    // A value is read as its flag's type; an argument of another kind (a
    // number for a file name, a word or a quoted number for a number, a
    // decimal for an integer) is consumed and leaves the setting as it was.
    // Steps and turns are exact here, so the vertex lines show the setting.
    const std::string one = "g default\nv 0 0 0\nv 0 1 0\n";
    const std::string turn90 = "g default\nv 0 0 0\nv 0 1 0\nv 1 1 0\n";
    struct Case {
        int line;
        std::vector<std::string> args;
        MStatus status;
        std::string vertexLines;  // "" : not compared
        std::string said;         // on standard output ("" : nothing asked)
        std::string unsaid;       // not on standard output
    };
    const Case cases[] = {
        // A file name is a string: a number is no file name.
        {__LINE__, {"-f", "1"}, MS::kSuccess, "", "4\n45\n20\nA\n", "Filename"},  // species 0 at run time
        {__LINE__, {"-f", "2.5"}, MS::kSuccess, "", "4\n45\n20\nA\n", "Filename"},
        {__LINE__, {"-f", "ONE", "-f", "7"}, MS::kSuccess, one, "Recursion level used is 0", "Filename"},
        {__LINE__, {"-f", "\"1\""}, MS::kFailure, "", "Filename 1\n", "4\n45\n20\nA\n"},
        {__LINE__, {"-f", "-t", "-f", "ONE"}, MS::kSuccess, one, "Filename -t\n", ""},  // a flag word is a string
        // An integer: only an integer literal.
        {__LINE__, {"-f", "ONE", "-t", "abc"}, MS::kSuccess, one, "", "4\n45\n20\nA\n"},
        {__LINE__, {"-f", "ONE", "-t", "\"0\""}, MS::kSuccess, one, "", "4\n45\n20\nA\n"},
        {__LINE__, {"-f", "ONE", "-t", "0.0"}, MS::kSuccess, one, "", "4\n45\n20\nA\n"},
        {__LINE__, {"-f", "ONE", "-t", "0"}, MS::kSuccess, "", "4\n45\n20\nA\n", ""},
        {__LINE__, {"-f", "ONE", "-m", "\"1\""}, MS::kSuccess, one, "", "Mutating"},
        {__LINE__, {"-f", "ONE", "-m", "1e0"}, MS::kSuccess, one, "", "Mutating"},
        {__LINE__, {"-f", "ONE", "-g", "\"2\"", "50", "50"}, MS::kSuccess, one, "", "Num "},
        // A double: an integer or a decimal literal.
        {__LINE__, {"-f", "TURN", "-a", "\"x\""}, MS::kSuccess, turn90, "", ""},
        {__LINE__, {"-f", "TURN", "-a", "x"}, MS::kSuccess, turn90, "", ""},
        {__LINE__, {"-f", "TURN", "-a", "\"45\""}, MS::kSuccess, turn90, "", ""},
        {__LINE__,
         {"-f", "TURN", "-a", "45"},
         MS::kSuccess,
         "g default\nv 0 0 0\nv 0 1 0\nv 0.707107 1.70711 0\n",
         "",
         ""},
        {__LINE__, {"-f", "ONE", "-x", "5"}, MS::kSuccess, "g default\nv 5 0 0\nv 5 1 0\n", "", ""},
        {__LINE__, {"-f", "ONE", "-x", "-.5e1"}, MS::kSuccess, "g default\nv -5 0 0\nv -5 1 0\n", "", ""},
        {__LINE__, {"-f", "ONE", "-p", "\"1\"", "2", "3.5"}, MS::kSuccess, "g default\nv 0 2 3.5\nv 0 3 3.5\n", "", ""},
        {__LINE__, {"-f", "ONE", "-h", "2x"}, MS::kSuccess, one, "", ""},
        // A flag is a string: a number in a flag's place is no flag, a
        // quoted flag is one.
        {__LINE__, {"-f", "ONE", "5"}, MS::kFailure, "", "", "Before initial string"},
        {__LINE__, {"-f", "ONE", "\"-x\"", "5"}, MS::kSuccess, "g default\nv 5 0 0\nv 5 1 0\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = {"-b", "0", "0", "-c", "0", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Invocation i = invoke(args);
        EXPECT_EQ(i.status, c.status) << i.output.err;
        if (!c.vertexLines.empty()) {
            EXPECT_EQ(i.vertexLines, c.vertexLines);
        }
        if (!c.said.empty()) {
            EXPECT_TRUE(printed(i, c.said)) << i.output.out;
        }
        if (!c.unsaid.empty()) {
            EXPECT_FALSE(printed(i, c.unsaid)) << i.output.out;
        }
    }
    // The message names a number in a flag's place by its text.
    EXPECT_NE(invoke({"-f", "ONE", "-2.5"}).output.err.find("Invalid flag: -2.5"), std::string::npos);
}

TEST_F(CommandTest, SourcesAndTheirOrder) {
    Invocation none = invoke({"-f", "missing.txt"});
    EXPECT_EQ(none.status, MS::kFailure);  // nothing grown
    EXPECT_TRUE(printed(none, "Fail to create the lstring\n"));
    EXPECT_EQ(none.vertexLines, "");

    Invocation later = invoke({"-f", "missing.txt", "-f", "ONE"});
    EXPECT_TRUE(printed(later, "Recursion level used is 0"));
    Invocation kept = invoke({"-f", "ONE", "-f", "missing.txt"});
    EXPECT_EQ(kept.vertexLines, later.vertexLines.substr(0, 18) + kept.vertexLines.substr(18));
    EXPECT_FALSE(printed(kept, "Fail to create"));
}

TEST_F(CommandTest, PresetNumbersWrap) {
    Invocation i = invoke({"-t", "17", "-f", "ONE"});
    EXPECT_EQ(i.output.out.find("7\n22.5\n20\nc(9)A\n"), i.output.out.find("finished the LString\n") + 21);
    Invocation minus = invoke({"-t", "-1", "-f", "ONE"});
    EXPECT_TRUE(printed(minus, "13\n20\n30\nA\nA=|[B][[C][P]][M]"));
}

TEST_F(CommandTest, MutationsAlternate) {
    Invocation i = invoke({"-f", "ONE", "-m", "3"});
    const std::string& out = i.output.out;
    const size_t a = out.find("Mutating parameter\n");
    const size_t b = out.find("Mutating algorithm");
    const size_t c = out.find("Mutating parameter\n", a + 1);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(out.find("Mutating algorithm", b + 1), std::string::npos);
    for (const char* none : {"0", "-5"}) {
        Invocation n = invoke({"-f", "ONE", "-m", none});
        EXPECT_FALSE(printed(n, "Mutating")) << none;
    }
}

TEST_F(CommandTest, ForestWithoutTrees) {
    Invocation i = invoke({"-f", "ONE", "-g", "0", "100", "100"});
    EXPECT_TRUE(printed(i, "Num 0 "));
    EXPECT_EQ(i.vertexLines, "g default\n");
}

}  // namespace
