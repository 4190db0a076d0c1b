// The L-system record: identity rules, the rule table, reset.
#include <gtest/gtest.h>

#include "Fixtures.h"

namespace {

TEST(LString, ConstructionMakesTheIdentityRulesAndReportsProgress) {
    auto settings = defaultSettings();
    std::unique_ptr<LString> l;
    Captured c = capture([&] { l = std::make_unique<LString>(settings.get()); });
    EXPECT_EQ(c.out, ".\n.\n.\nfinished the LString\n");
    ASSERT_EQ(l->identityRules.size(), 171u);
    // The successor is empty, so a symbol that falls back on this rule vanishes when the string is
    // rewritten.
    EXPECT_EQ(l->defaultRule->text(), " =");
    EXPECT_EQ(l->ruleTable[static_cast<unsigned char>('F')]->text(), "F=F");
    // Codes from 0x80 count steps: each rewrites to the next, and 0xFE goes back to 0x80. A "~"
    // becomes a grave accent with the counter 0x80, so after three steps the counter is 0x82.
    EXPECT_EQ(l->ruleTable[200]->text(), std::string("\xC8=\xC9"));
    EXPECT_EQ(l->ruleTable[254]->text(), std::string("\xFE=\x80"));
    EXPECT_EQ(l->ruleTable[static_cast<unsigned char>('~')]->text(), std::string("~=`\x80"));
    // Symbols without a rule share one default rule, so the pointers themselves are compared.
    EXPECT_EQ(l->ruleTable[static_cast<unsigned char>('A')], l->defaultRule);
    EXPECT_EQ(l->ruleTable[static_cast<unsigned char>('@')], l->defaultRule);
    EXPECT_EQ(l->ruleTable[static_cast<unsigned char>('"')]->text(), "\"=\"");
    for (LLine* rule : l->identityRules) EXPECT_EQ(rule->kind(), IdentityRule);
}

TEST(LString, ResetForgetsTheDescriptionButKeepsIdentityRules) {
    Record r;
    r.parse("1\n2\n3\nA\nF=FF\nA=B\n@\n");
    ASSERT_TRUE(r->loaded);
    // The user's rule has taken the slot of the identity rule, which stays in identityRules until
    // reset puts it back.
    EXPECT_NE(r->ruleTable[static_cast<unsigned char>('F')]->text(), "F=F");
    capture([&] { r->reset(); });
    EXPECT_TRUE(r->lines.empty());
    EXPECT_FALSE(r->loaded);
    EXPECT_EQ(r->identityRules.size(), 171u);
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('F')]->text(), "F=F");
    // A has no identity rule to return to, so its slot gets the default rule.
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('A')], r->defaultRule);
    EXPECT_EQ(r->totalLength, 0);
}

TEST(LString, RegisterRuleIndexesHighCodesUnsigned) {
    Record r;
    // The line belongs to this vector and not to the record's lines, so reset does not free it and
    // the test deletes it.
    std::vector<LLine*> owner;
    LLine* high = new LLine(owner);
    high->set(std::string("\xF0=F"), UserRule);
    r->registerRule(high);
    // As a signed char 0xF0 is -16 and would index before the table.
    EXPECT_EQ(r->ruleTable[0xF0], high);
    r->setRule(r->defaultRule, 'A');
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('A')], r->defaultRule);
    capture([&] { r->reset(); });  // the table no longer points at the line
    delete high;
}

TEST(LString, AccessorsReadTheGlobalLines) {
    Record r;
    r.parse("4.2\n22.5\n20\nA\n@\n");
    // A part step counts as a step: 4.2 gives five, the last of them grown to 0.2.
    EXPECT_EQ(r->recursionSteps(), 5);
    // In float, 4.2 - 4 gives about 0.1999998, too far from 0.2 for EXPECT_FLOAT_EQ.
    EXPECT_NEAR(r->recursionFraction(), 0.2f, 1e-6);
    EXPECT_FLOAT_EQ(r->angle(), 22.5f);
    EXPECT_FLOAT_EQ(r->thickness(), 20.0f);
    r.parse("0.5\n1\n1\nA\n@\n");
    EXPECT_EQ(r->recursionSteps(), 1);
    EXPECT_FLOAT_EQ(r->recursionFraction(), 0.5f);
}

TEST(LString, RecursionOutsideTheStepRangeGivesNoStep) {
    struct Case {
        int line;
        const char* recursion;
        int16_t steps;
    };
    // Step counts are 16-bit, so 32767 is the largest kept and 40000 gives 0 instead of wrapping.
    // A negative number in range keeps its value.
    const Case cases[] = {
        {__LINE__, "nan", 0},  {__LINE__, "inf", 0}, {__LINE__, "-inf", 0},      {__LINE__, "40000", 0},
        {__LINE__, "1e30", 0}, {__LINE__, "-3", -3}, {__LINE__, "32767", 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Record r;
        r.parse(std::string(c.recursion) + "\n1\n1\nA\n@\n");
        EXPECT_EQ(r->recursionSteps(), c.steps);
    }
}

TEST(LString, ReadParameterAndGeneration) {
    Record r;
    // With recursion 0 the axiom is copied unchanged, so the positions below can be counted in it:
    // brackets at 1, 5 and 7.
    r.parse("0\n1\n1\nF(2.5)F(2.5\n@\n");
    r.iterate();
    ASSERT_EQ(r.finalString(), "F(2.5)F(2.5");
    uint32_t pos = 1;
    float v = 0;
    EXPECT_TRUE(r->readParameter(pos, &v));
    EXPECT_FLOAT_EQ(v, 2.5f);
    // The position moves past the closing bracket, to the second F.
    EXPECT_EQ(pos, 6u);
    pos = 7;
    v = 0;
    // Without a closing bracket the number is still stored, but the result is false and the
    // position stays.
    EXPECT_FALSE(r->readParameter(pos, &v));
    EXPECT_FLOAT_EQ(v, 2.5f);
    EXPECT_EQ(pos, 7u);
    pos = 0;
    EXPECT_FALSE(r->readParameter(pos, &v));  // not on a bracket
    EXPECT_EQ(pos, 0u);

    r.parse("3\n1\n1\n~\n@\n");
    r.iterate();
    ASSERT_EQ(r.finalString(), std::string("`\x82"));
    pos = 1;
    // Counter 0x80 stands for generation 1, so 0x82 is 3; reading it moves one place on.
    EXPECT_EQ(r->readGeneration(pos), 3u);
    EXPECT_EQ(pos, 2u);
    pos = 0;
    EXPECT_EQ(r->readGeneration(pos), 127u);  // the grave accent is no counter
}

}  // namespace
