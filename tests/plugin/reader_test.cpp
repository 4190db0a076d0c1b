// Reading L-system text: global lines, axiom, rules, comments, defaults,
// warnings, files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "Fixtures.h"
#include "LOperation/Alphabet.h"
#include "LOperation/ParameterGroup.h"
#include "LOperation/lturtle.h"
#include "support/Process.h"

namespace {

// The walk and the foresight read "(number)" groups with a fast reader;
// it must leave what sscanf's "(%f)%n" leaves, value and count, for every
// text, the ones it hands on to sscanf included.
TEST(Reader, ParameterGroupsReadAsScanfReadsThem) {
    // Beside plain numbers, the list holds texts at the edges of what a float can take: sixty
    // nines overflow, 1e-61 underflows to zero, 1e-45 lies near the smallest subnormal, and the
    // last entry sits at the upper end of the range.
    std::vector<std::string> texts = {"(1)",
                                      "(25.7)",
                                      "(-3.5)",
                                      "(.5)",
                                      "(5.)",
                                      "(-.25)",
                                      "(0)",
                                      "(-0)",
                                      "(007)",
                                      "(1e3)",
                                      "(1e)",
                                      "( 2)",
                                      "(+2)",
                                      "(-)",
                                      "(.)",
                                      "()",
                                      "(1.5.3)",
                                      "(--1)",
                                      "(1-2)",
                                      "(0x1p3)",
                                      "(inf)",
                                      "(nan)",
                                      "(1",
                                      "(x)",
                                      "(1)(2)",
                                      "(" + std::string(60, '9') + ")",
                                      "(0." + std::string(60, '0') + "1)",
                                      "(0." + std::string(44, '0') + "1)",
                                      "(3.4028235677973366e38)"};
    // The standard fixes the output of mt19937 for a given seed, so each run tests the same texts
    // and a failure can be repeated.
    std::mt19937 random(7);
    const char alphabet[] = "0123456789.-+e()x ";
    for (int k = 0; k < 20000; ++k) {
        std::string t = "(";
        const int n = static_cast<int>(random() % 12);
        // The array has 18 characters and a terminating null; the minus one keeps the null out, as
        // it would end the text early for sscanf but not for a reader that goes by length.
        for (int j = 0; j < n; ++j) t += alphabet[random() % (sizeof alphabet - 1)];
        if (random() % 2) t += ')';
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        // The group ends at its first closing bracket, or with the text if there is none. For
        // "(1)(2)" the length is 3, and the fast reader must stop there although its pointer leads
        // on into "(2)".
        const std::size_t close = t.find(')');
        const std::size_t length = close == std::string::npos ? t.size() : close + 1;
        // 42 marks an untouched value: where sscanf converts no number, the fast reader must not
        // write one either. The count stays 0 unless the closing bracket matched, so "(1" stores 1
        // but counts 0.
        float expected = 42.0f, got = 42.0f;
        int count = 0;
        std::sscanf(t.substr(0, length).c_str(), "(%f)%n", &expected, &count);
        EXPECT_EQ(scanParameterGroup(t.data(), length, &got), count) << t;
        // Bytes are compared because == would fail for two equal NaNs and would take -0 for 0.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << t << ": " << got << " against " << expected;
    }
}

TEST(Reader, FillsTheRecordFromAShortDescription) {
    Record r;
    Captured c = r.parse("7\n# a comment, stored and ignored\n22.5\n20\nc(9)A\nA=[&FW'A]>>>>>[&FW'A]\nF=S>>>>>FW\n@\n");
    EXPECT_EQ(c.err, "");
    // The comment line is stored without a message of its own, so seven lines give only six
    // "Insert" messages.
    EXPECT_EQ(c.out,
              "Starting to read an LString in\n.\n.\n.\nStripping text\nInsert the recursion\nInsert the angle\n"
              "Insert the thickness\nInsert the axiom\nInsert user rule\nInsert user rule\nfinished\n");
    EXPECT_TRUE(r->loaded);
    ASSERT_EQ(r->lines.size(), 7u);
    EXPECT_EQ(r->lines[1]->kind(), CommentLine);
    EXPECT_EQ(r->axiomLine->text(), "c(9)A");
    // The heads stand in the order in which their rules were read.
    EXPECT_EQ(r->ruleSymbols, "AF");
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('A')]->kind(), UserRule);
    // The head decides the kind: a rule for F becomes a step rule, one for A an ordinary user
    // rule.
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('F')]->kind(), StepRule);
    // The length counts the axiom and the successors, without each rule's head and equals sign:
    // "c(9)A" is 5, the successor of A is 7 + 5 + 7 = 19, and that of F is 8.
    EXPECT_EQ(r->totalLength, 5 + 19 + 8);
}

TEST(Reader, OutcomesOfUnusualTexts) {
    struct Case {
        int line;
        std::string text;
        bool loaded;
        int warnings;
        std::string axiom;  // "" when none
        std::string rules;  // ruleSymbols
    };
    // Lines get their meaning by position: recursion, angle, thickness, axiom, then rules. A line
    // of blanks warns and takes no position, so in " \n1\n1\n1\nA" the axiom is still A and not
    // the third 1. A rule without an equals sign is filed under its first character.
    const Case cases[] = {
        {__LINE__, "1\n1\n1\nA\nA=B@C\nC=D\n@\n", true, 0, "A", "A"},  // the at sign ends the text
        {__LINE__, "#c\n1\n#c\n1\n1\n#c\nA\n@\n", true, 0, "A", ""},   // comments keep positions
        {__LINE__, "1\n1\n@\n", false, 0, "", ""},                     // stops after the angle
        {__LINE__, "1\n1\n1\nA\nAB\n@\n", true, 0, "A", "A"},          // no equals sign
        {__LINE__, "1\n1\n1\nA\nA=B\nA=C\n@\n", true, 0, "A", "AA"},   // two rules for A
        {__LINE__, "", false, 0, "", ""},
        {__LINE__, "\n", false, 1, "", ""},                           // an empty file reads as one newline
        {__LINE__, " \n1\n1\n1\nA\n@", true, 1, "A", ""},             // blank global line
        {__LINE__, "1\n1\n1\n \nA\n@", true, 1, "A", ""},             // blank axiom line
        {__LINE__, "1\n1\n1\nA\n \nB=C\n@", true, 1, "A", "B"},       // blank rule line
        {__LINE__, "1\n1\n1\nAB", true, 0, "AB", ""},                 // no at sign: read whole
        {__LINE__, "1\r\n1\r\n1\r\nA=B\r\n@", true, 0, "A=B\r", ""},  // text keeps what it is given
        {__LINE__, "1\n1\n1\nA\rB\n@\n", true, 0, "A\rB", ""},        // a lone carriage return too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new record for each case keeps the lines and rules of one text out of the next.
        Record r;
        Captured out = r.parse(c.text);
        EXPECT_EQ(r->loaded, c.loaded);
        EXPECT_EQ(warningCount(out.err), c.warnings) << out.err;
        // A text that stops before the axiom leaves the pointer null, which the table writes as an
        // empty string.
        EXPECT_EQ(r->axiomLine ? r->axiomLine->text() : "", c.axiom);
        EXPECT_EQ(r->ruleSymbols, c.rules);
    }
}

TEST(Reader, BadGlobalLinesGetTheirDefaults) {
    Record r;
    // An unreadable global line still fills its position, so A remains the axiom; the default text
    // replaces what was written.
    Captured c = r.parse("x\ny\nz\nA\n@\n");
    EXPECT_EQ(warningCount(c.err), 3);
    EXPECT_NE(c.err.find("The recursion line is not a number"), std::string::npos);
    EXPECT_NE(c.err.find("The angle line is not a number"), std::string::npos);
    EXPECT_NE(c.err.find("The thick line is not a number"), std::string::npos);
    EXPECT_EQ(r->recursionLine->text(), DefaultRecursionText);
    EXPECT_EQ(r->recursionSteps(), 5);
    EXPECT_FLOAT_EQ(r->angle(), 45.0f);
    EXPECT_FLOAT_EQ(r->thickness(), 50.0f);
    // A leading number is enough: the 5 is read and "abc" is passed over.
    r.parse("5abc\n1\n1\nA\n@\n");
    EXPECT_EQ(r->recursionSteps(), 5);
}

TEST(Reader, TwoRulesForOnePredecessor) {
    Record r;
    r.parse("1\n1\n1\nA\nA=BB\nA=CCC\n@\n");
    EXPECT_EQ(r->ruleSymbols, "AA");
    // Both rules count towards the length, although only one can be found through the table: axiom
    // 1, successors 2 and 3.
    EXPECT_EQ(r->totalLength, 1 + 2 + 3);
    // The table has one slot for each symbol, and the later rule takes it.
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('A')]->text(), "A=CCC");
    EXPECT_EQ(r->lines.size(), 6u);
}

TEST(Reader, FreshPredecessors) {
    Record r;
    r.parse("1\n1\n1\nA\nA=F\nB=F\nC=F\n@\n");
    // Each at sign in the request stands for the new symbol. A, B and C already head rules, so the
    // first free letter is D and both signs become D.
    std::string request = "@=F@";
    EXPECT_TRUE(r->assignNewRuleSymbol(request));
    EXPECT_EQ(request, "D=FD");
    std::string rule = "@=F[+@]";
    Record empty;
    EXPECT_TRUE(empty->assignNewRuleSymbol(rule));
    EXPECT_EQ(rule, "A=F[+A]");

    // Once every letter heads a rule the request is refused.
    std::string all = "1\n1\n1\nA\n";
    // The one-letter heads use up VariableLetters, leaving nothing for a new rule to take.
    for (char v : VariableLetters) all += std::string(1, v) + "=F\n";
    r.parse(all + "@\n");
    std::string text = NewRuleHead + "F";
    Captured c = capture([&] { EXPECT_FALSE(r->readRuleLine(text)); });
    EXPECT_NE(c.err.find("There is no memory space for new rules"), std::string::npos);
}

TEST(Reader, ReadFileEchoesAndParses) {
    const std::string dir = scratchDir();
    writeFile(dir + "/plant.txt", "2\n30\n10\nF\nF=FF\n@\ntrailing text\n");
    Record r;
    Captured c = capture([&] { EXPECT_TRUE(r->readFile((dir + "/plant.txt").c_str())); });
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the output and leaves the parser's messages after it open. The echo includes
    // the text after the at sign, which the parser does not read.
    EXPECT_EQ(c.out.rfind("***************** The input file **********************\n"
                          "2\n30\n10\nF\nF=FF\n@\ntrailing text\n\n\n"
                          "*******************************************************\n",
                          0),
              0u);
    EXPECT_TRUE(r->loaded);
    EXPECT_EQ(r->ruleSymbols, "F");
}

TEST(Reader, ReadFileTakesCrlfAndLongLines) {
    const std::string dir = scratchDir();
    const std::string longRule = "F=" + std::string(100000, 'F');
    writeFile(dir + "/crlf.txt", "1\r\n2\r\n3\r\nF\r\n" + longRule + "\r\n@\r\n");
    Record r;
    capture([&] { r->readFile((dir + "/crlf.txt").c_str()); });
    EXPECT_EQ(r->axiomLine->text(), "F");
    // The end lies at 100,002, the full length of the rule, so nothing was cut from the long line.
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('F')]->end(), longRule.size());

    // Only a carriage return that ends a line goes: one inside a line stays.
    writeFile(dir + "/lone.txt", "1\r\n2\r\n3\r\nA\rB\r\nA=\rF\r\r\n@\r\n");
    capture([&] { r->readFile((dir + "/lone.txt").c_str()); });
    EXPECT_EQ(r->axiomLine->text(), "A\rB");
    // Of the two carriage returns before the newline only the last belongs to the line ending; the
    // other stays in the text.
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('A')]->text(), "A=\rF\r");
}

TEST(Reader, UnreadableFilesLeaveTheRecord) {
    const std::string dir = scratchDir();
    Record r;
    r.parse("1\n1\n1\nA\n@\n");
    // The second name is the directory itself, which exists but cannot be read as a text file.
    for (const std::string& name : {dir + "/missing.txt", dir}) {
        SCOPED_TRACE(name);
        Captured c = capture([&] { EXPECT_FALSE(r->readFile(name.c_str())); });
        EXPECT_EQ(c.out, "Filename " + name + "\n");
        EXPECT_EQ(warningCount(c.err), 1);
        EXPECT_NE(c.err.find("The input file can not be opened"), std::string::npos);
        // A failed read must leave the description parsed before it in place.
        EXPECT_TRUE(r->loaded);
    }
}

TEST(Species, EveryOneParsesWithoutAWarning) {
    Record r;
    LTurtle* turtle = nullptr;
    capture([&] { turtle = new LTurtle(r.l.get()); });
    // This has to stop the test on failure, since the loop below indexes sixteen presets.
    ASSERT_EQ(turtle->presets.size(), 16u);
    const int rules[16] = {12, 4, 5, 7, 20, 4, 7, 7, 9, 9, 7, 24, 15, 26, 14, 22};
    for (uint32_t n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        Captured c = capture([&] { turtle->selectPreset(n); });
        EXPECT_EQ(c.err, "");
        EXPECT_TRUE(r->loaded);
        EXPECT_EQ(static_cast<int>(r->ruleSymbols.size()), rules[n]);
        EXPECT_EQ(c.out.rfind(turtle->presets[n] + "\n", 0), 0u);
    }
    // Numbers beyond the last preset still load a description: -1 wraps to 4294967295 and gives
    // the axiom A, while 17 gives "c(9)A".
    capture([&] { turtle->selectPreset(static_cast<uint32_t>(-1)); });
    EXPECT_EQ(r->axiomLine->text(), "A");
    EXPECT_EQ(r->recursionSteps(), 13);
    capture([&] { turtle->selectPreset(17); });
    EXPECT_EQ(r->axiomLine->text(), "c(9)A");
    // The turtle was built on a pointer to the record's LString, so it is deleted while r still
    // exists.
    delete turtle;
}

TEST(Species, TextsAreKeptCharacterForCharacter) {
    Record r;
    LTurtle* turtle = nullptr;
    capture([&] { turtle = new LTurtle(r.l.get()); });
    capture([&] { turtle->selectPreset(0); });
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('F')]->kind(), StepRule);
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('L')]->text().substr(0, 20), "L=c(7)FM!(0.8)c(10)F");
    capture([&] { turtle->selectPreset(13); });
    // The text is not tidied: no opening bracket is added between the plus and the number.
    EXPECT_NE(r->ruleTable[static_cast<unsigned char>('E')]->text().find("F+-10)'F"), std::string::npos);
    delete turtle;
}

}  // namespace
