// Lines of L-system text: cutting, measuring, numbers, symbols and
// bracketed parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "LOperation/Alphabet.h"
#include "LOperation/LLine.h"

namespace {

// Holds one LLine for a test. The LLine enters itself into the owner vector it is given, which is
// why nothing is pushed here and the destructor can free it through owner.
struct Line {
    std::vector<LLine*> owner;
    LLine* line;
    Line(const std::string& text, LLineKind kind) {
        line = new LLine(owner);
        line->set(text, kind);
    }
    ~Line() {
        for (LLine* l : owner) delete l;
    }
    LLine* operator->() { return line; }
};

TEST(Alphabet, ClassesHoldTheirCharactersInOrder) {
    EXPECT_EQ(ParameterSymbols, "FfgZz\"';:+-<>&^?!ct~");
    EXPECT_EQ(std::set<char>(ParameterSymbols.begin(), ParameterSymbols.end()).size(), 20u);
    // One character occurs twice, hence 72 places but 71 different symbols.
    EXPECT_EQ(RemovableSymbols.size(), 72u);
    EXPECT_EQ(std::set<char>(RemovableSymbols.begin(), RemovableSymbols.end()).size(), 71u);
    EXPECT_EQ(RemovableSymbols.substr(20, 4), "|%$.");
    EXPECT_EQ(RemovableSymbols.substr(70), "[{");
    // These are the 52 letters without the six step and tube symbols F, Z, f, g, t and z.
    EXPECT_EQ(VariableLetters.size(), 46u);
    for (char c : std::string("FZfgtz")) EXPECT_FALSE(isIn(VariableLetters, c)) << c;
    EXPECT_TRUE(isIn(VariableLetters, 'c'));
    // F is left out, so G follows E at index 5; with Z missing too, the small letters begin at 24
    // and c is at 26.
    EXPECT_EQ(VariableLetters[5], 'G');
    EXPECT_EQ(VariableLetters[26], 'c');
    EXPECT_TRUE(isIn(NumberChars, ' '));
}

TEST(PopLine, CutsTheFirstLineAndTheNewlinesAfterIt) {
    struct Case {
        int line;
        std::string text, popped, rest;
    };
    // A run of newlines after the line goes with it, but a newline at the very start ends an empty
    // line. Blanks before the text are dropped.
    const Case cases[] = {
        {__LINE__, "a\n\n\nb", "a", "b"}, {__LINE__, "\nabc", "", "abc"}, {__LINE__, "abc", "abc", ""},
        {__LINE__, "  \t x", "x", ""},    {__LINE__, " \t\n\n", "", ""},  {__LINE__, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // popLine shortens the string it is given, so it works on a copy of the constant case.
        std::string text = c.text;
        EXPECT_EQ(popLine(text), c.popped);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(LLine, EndStopsBeforeCommentAndTrailingBlanks) {
    struct Case {
        int line;
        const char* text;
        uint32_t end;
    };
    // The end is the index just after the last meaningful character: in "F=FF  #grow" the blanks
    // before the comment are left out too, giving 4. The first number sign starts the comment,
    // whatever follows it.
    const Case cases[] = {
        {__LINE__, "F=FF  #grow", 4}, {__LINE__, "A=B[C] #note", 6}, {__LINE__, "A=B#", 3},      {__LINE__, "#", 0},
        {__LINE__, "45", 2},          {__LINE__, "   ", 0},          {__LINE__, "A=B\t#x#y", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Line l(c.text, UserRule);
        EXPECT_EQ(l->end(), c.end);
        // Measuring does not cut: comment and blanks stay in the text.
        EXPECT_EQ(l->text(), c.text);
    }
}

TEST(LLine, ValueReadsTheLeadingNumber) {
    Line angle(DefaultAngleText, AngleLine);
    EXPECT_FLOAT_EQ(angle->value(), 45.0f);
    Line x("x", AngleLine);
    EXPECT_FALSE(x->isNumber());
    // NaN marks a line without a number, so callers can tell it from a real 0.
    EXPECT_TRUE(std::isnan(x->value()));
    Line prefix("5abc", RecursionLine);
    EXPECT_TRUE(prefix->isNumber());
    EXPECT_FLOAT_EQ(prefix->value(), 5.0f);
}

TEST(LLine, ParameterAfterReadsACompleteGroupOnly) {
    struct Case {
        int line;
        const char* text;
        uint32_t pos;
        float value;  // NaN: none
        int count;
    };
    const float none = std::nanf("");
    // The count is the length of the whole group, brackets included: "(30)" gives 4. In "A=F(30G"
    // the value 30 is read but the count is 0, so only the count tells whether the group is
    // complete.
    const Case cases[] = {
        {__LINE__, "A=F(30)G", 2, 30.0f, 4},  {__LINE__, "A=F(30)G", 7, none, 0},  // the last meaningful symbol
        {__LINE__, "A=F(30G", 2, 30.0f, 0},                                        // no closing bracket
        {__LINE__, "A=F(12.5)", 2, 12.5f, 6}, {__LINE__, "A=A(12)", 2, none, 0},   // A takes no parameter
        {__LINE__, "A=F( 7)G", 2, 7.0f, 4},                                        // blanks belong to the number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Line l(c.text, UserRule);
        // Starting at -1 shows that the call itself sets the count to 0 when there is no group.
        int count = -1;
        float v = l->parameterAfter(c.pos, count);
        EXPECT_EQ(count, c.count);
        // NaN is unequal even to itself and needs its own check.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v));
        else
            EXPECT_FLOAT_EQ(v, c.value);
    }
}

TEST(LLine, ParameterBoundsFindTheGroupAroundAPosition) {
    Line l("F(12.5)", AxiomLine);
    uint32_t start = 99, stop = 99;
    // A position on the opening bracket already belongs to the group; start and stop are the
    // places of the two brackets, 1 and 6.
    EXPECT_TRUE(l->parameterBounds(1, start, stop));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(stop, 6u);
    EXPECT_TRUE(l->hasParameterAt(4));
    EXPECT_FALSE(l->hasParameterAt(0));
    Line comment("F(1)", CommentLine);
    EXPECT_FALSE(comment->parameterBounds(1, start, stop));
}

TEST(LLine, MatchingBracket) {
    Line l("A=[F[G]]", UserRule);
    EXPECT_EQ(l->matchingBracket(2), 7u);
    EXPECT_EQ(l->matchingBracket(7), 2u);
    EXPECT_EQ(l->matchingBracket(4), 6u);
    // Position 3 holds F, which is no bracket and so has no partner.
    EXPECT_EQ(l->matchingBracket(3), npos);
    Line open("A=[F[G]", UserRule);
    // The only closing bracket pairs with the inner "[", leaving the outer one open.
    EXPECT_EQ(open->matchingBracket(2), npos);
    Line mixed("A={[}]", UserRule);
    EXPECT_EQ(mixed->matchingBracket(2), 4u);  // other kinds are ignored
}

TEST(LLine, NextAndPreviousSymbolStepOverParameterGroups) {
    Line l("A=F(30)G", UserRule);
    uint32_t pos = 2;
    EXPECT_TRUE(l->nextSymbol(pos));
    EXPECT_EQ(pos, 7u);
    // From the last symbol there is one more step, to the end of the line at 8; only from there
    // does the call fail.
    EXPECT_TRUE(l->nextSymbol(pos));
    EXPECT_EQ(pos, 8u);
    EXPECT_FALSE(l->nextSymbol(pos));
    EXPECT_EQ(pos, 8u);
    pos = 7;
    EXPECT_TRUE(l->previousSymbol(pos));
    EXPECT_EQ(pos, 2u);
    // In a rule the walk back stops at the first symbol of the successor and does not enter the
    // head or the equals sign.
    EXPECT_FALSE(l->previousSymbol(pos));
    EXPECT_EQ(pos, 2u);

    Line axiom("FG", AxiomLine);
    pos = 0;
    EXPECT_FALSE(axiom->previousSymbol(pos));  // from the first place there is no step back
    EXPECT_EQ(pos, 0u);
    Line comment("F(1)", CommentLine);
    pos = 3;
    // A comment has no symbols to step through, and here the failed call sets the position to 0
    // instead of leaving it.
    EXPECT_FALSE(comment->nextSymbol(pos));
    EXPECT_EQ(pos, 0u);
}

}  // namespace
