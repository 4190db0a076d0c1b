// Parameter and structural mutation. The random choices are steered by
// trying seeds until the narration shows the case wanted; the result is
// then checked against what the narration says was chosen.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "Fixtures.h"
#include "random/CRandom.h"
#include "random/RandomGenerator.h"

namespace {

// Tries seeds for the mutation source and the C sequence until a mutation
// of a record parsed from text narrates `wanted`; returns that record.
std::unique_ptr<Record> steer(const std::string& text, const std::function<void(LString&)>& mutate,
                              const std::string& wanted, std::string* narration = nullptr) {
    // Seeds 1 to 39999 are tried, each on a freshly parsed record, so the record returned has been
    // through the wanted mutation once and carries nothing over from the tries that missed.
    for (uint32_t seed = 1; seed < 40000; ++seed) {
        auto r = std::make_unique<Record>();
        r->parse(text);
        // Both sources are set after the parse and just before the mutation, so its draws begin at
        // places the seed decides. The largest product, 39999 * 7919 = 316752081, fits in 32 bits,
        // so no two seeds share a C seed by wrapping.
        uniformRandom(seed, true);
        cSrand(seed * 7919u);
        Captured c = capture([&] { mutate(*r->l); });
        // A plain substring match: `wanted` has to be long enough to fix the choices the caller
        // depends on, since the first seed whose narration contains it wins.
        if (c.out.find(wanted) != std::string::npos) {
            if (narration) *narration = c.out;
            return r;
        }
    }
    // Running out of seeds gives null, which callers must test before they use the record;
    // `narration` is then left as it was.
    return nullptr;
}

// The 29 numbers of the settings record, in the constructor's order, with
// the values the command mutates with.
struct SettingsField {
    // Names the field in a failure message; nothing is looked up by it.
    const char* name;
    // A pointer to the const getter, called as (s.*f.get)(), so that one loop can check every
    // field.
    double (LMutationSettings::*get)() const;
    double commandValue;
};
// The position of a row is its meaning: row i is v[i] in settingsOf and the number i in Field. A
// row moved here without the same move in both of those would pair values with the wrong getters.
const SettingsField kFields[] = {
    {"recursionProbability", &LMutationSettings::recursionProbability, 0.1},
    {"recursionDeviation", &LMutationSettings::recursionDeviation, 1.0},
    {"angleProbability", &LMutationSettings::angleProbability, 0.1},
    {"angleDeviation", &LMutationSettings::angleDeviation, 20.0},
    {"thicknessProbability", &LMutationSettings::thicknessProbability, 0.2},
    {"thicknessDeviation", &LMutationSettings::thicknessDeviation, 5.0},
    {"lengthAddProbability", &LMutationSettings::lengthAddProbability, 0.5},
    {"lengthRemoveProbability", &LMutationSettings::lengthRemoveProbability, 0.5},
    {"stepDeviation", &LMutationSettings::stepDeviation, 5.0},
    {"lengthScaleDeviation", &LMutationSettings::lengthScaleDeviation, 0.05},
    {"angleAddProbability", &LMutationSettings::angleAddProbability, 0.5},
    {"angleRemoveProbability", &LMutationSettings::angleRemoveProbability, 0.5},
    {"turnDeviation", &LMutationSettings::turnDeviation, 10.0},
    {"angleScaleDeviation", &LMutationSettings::angleScaleDeviation, 5.0},
    {"thicknessAddProbability", &LMutationSettings::thicknessAddProbability, 0.5},
    {"thicknessRemoveProbability", &LMutationSettings::thicknessRemoveProbability, 0.5},
    {"thicknessScaleDeviation", &LMutationSettings::thicknessScaleDeviation, 0.05},
    {"cAddProbability", &LMutationSettings::cAddProbability, 0.5},
    {"cRemoveProbability", &LMutationSettings::cRemoveProbability, 0.5},
    {"tAddProbability", &LMutationSettings::tAddProbability, 0.5},
    {"tRemoveProbability", &LMutationSettings::tRemoveProbability, 0.5},
    {"tDeviation", &LMutationSettings::tDeviation, 0.05},
    {"tildeAddProbability", &LMutationSettings::tildeAddProbability, 0.5},
    {"tildeRemoveProbability", &LMutationSettings::tildeRemoveProbability, 0.5},
    {"tildeDeviation", &LMutationSettings::tildeDeviation, 0.1},
    {"ruleMutationProbability", &LMutationSettings::ruleMutationProbability, 0.2},
    {"ruleAddProbability", &LMutationSettings::ruleAddProbability, 0.5},
    {"symbolAddProbability", &LMutationSettings::symbolAddProbability, 0.9},
    {"bracketSpanDeviation", &LMutationSettings::bracketSpanDeviation, 1.5},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];
// The arrays of values are declared with a literal 29 but filled up to kFieldCount, so a row added
// here alone would write past their end; this stops the build first.
static_assert(kFieldCount == 29, "every number of the record");

// Indices into kFields and the arrays of values, only for the fields the branch test overrides.
// RuleMutationProbability is 25 because 25 rows stand before it in the table.
enum Field : size_t {
    RecursionProbability = 0,
    AngleProbability = 2,
    ThicknessProbability = 4,
    RuleMutationProbability = 25,
    RuleAddProbability = 26,
    SymbolAddProbability = 27,
};

// A settings record with the given 29 numbers.
std::unique_ptr<LMutationSettings> settingsOf(int attempts, const std::string& successor, const double (&v)[29]) {
    // The parameter is a reference to an array of exactly 29, so an array of another length does
    // not compile. Two swapped arguments would compile, both being double;
    // EveryValueReadsBackFromItsOwnField is what catches that.
    return std::unique_ptr<LMutationSettings>(new LMutationSettings(
        attempts, successor, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
        v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26], v[27], v[28]));
}

// Needs a record that has an axiom line, as the pointer is followed unchecked.
std::string axiomOf(Record& r) { return r.l->axiomLine->text(); }
// The cast keeps the index from going negative where plain char is signed. A letter without a rule
// of its own can be asked for too: its entry then points to a default or identity rule.
std::string ruleFor(Record& r, char head) { return r.l->ruleTable[static_cast<unsigned char>(head)]->text(); }

// Exact comparison of doubles is right here, since both sides come from the same decimal literals
// with no arithmetic between.
TEST(MutationSettings, TheCommandMutatesWithTheDocumentedValues) {
    const LMutationSettings s = LMutationSettings::commandDefaults();
    EXPECT_EQ(s.attempts(), 100);
    EXPECT_EQ(s.newRuleSuccessor(), "F");
    for (const SettingsField& f : kFields) EXPECT_EQ((s.*f.get)(), f.commandValue) << f.name;
}

// Pushes 29 different numbers through the constructor and reads each back by its getter, so two
// fields exchanged anywhere on the way show up under their names.
TEST(MutationSettings, EveryValueReadsBackFromItsOwnField) {
    double values[29];
    // Steps of 1/64 are exact in binary, so the values run from 1.0 to 1.4375 without rounding and
    // can be compared with EXPECT_EQ.
    for (size_t i = 0; i < kFieldCount; ++i) values[i] = 1.0 + static_cast<double>(i) / 64;  // all distinct
    const auto s = settingsOf(7, "FG", values);
    EXPECT_EQ(s->attempts(), 7);
    EXPECT_EQ(s->newRuleSuccessor(), "FG");
    for (size_t i = 0; i < kFieldCount; ++i) EXPECT_EQ(((*s).*kFields[i].get)(), values[i]) << kFields[i].name;
}

// Runs each case over 20 seeds, because a choice that ignored its probability could still take the
// right branch by luck on one of them.
TEST(MutationChoices, EachBranchIsTakenWhenItsProbabilityForcesIt) {
    // A uniform draw in [0, 1) is always below 1 and never below 0, so these
    // probabilities force one branch of each choice whatever is drawn. The
    // probability that must not matter is set the other way, so that a
    // choice read from the wrong field takes the wrong branch.
    struct Case {
        int line;
        // Laid over the command's values; fields not listed keep those.
        std::vector<std::pair<Field, double>> set;
        // The mutation to start from: one entry chooses between rule and character changes, the
        // other between the kinds of parameter.
        void (LString::*mutate)();
        const char* branch;
    };
    const auto algorithm = &LString::mutate_Algorithm;
    const auto parameter = &LString::mutate_Parameter;
    // In the "rule deleted" row, for example, the rule probability 1 leads to the rule changes and
    // the add probability 0 to deletion. SymbolAddProbability is 1 there, so code that read it
    // instead would narrate "rule added" and fail.
    const Case cases[] = {
        {__LINE__,
         {{RuleMutationProbability, 1}, {RuleAddProbability, 1}, {SymbolAddProbability, 0}},
         algorithm,
         "Mutating : rule added"},
        {__LINE__,
         {{RuleMutationProbability, 1}, {RuleAddProbability, 0}, {SymbolAddProbability, 1}},
         algorithm,
         "Mutating : rule deleted"},
        {__LINE__,
         {{RuleMutationProbability, 0}, {RuleAddProbability, 0}, {SymbolAddProbability, 1}},
         algorithm,
         "Mutating : adding character"},
        {__LINE__,
         {{RuleMutationProbability, 0}, {RuleAddProbability, 1}, {SymbolAddProbability, 0}},
         algorithm,
         "Mutating : removing character"},
        {__LINE__,
         {{RecursionProbability, 0}, {AngleProbability, 0}, {ThicknessProbability, 0}},
         parameter,
         "Mutating : changing parameter"},
        {__LINE__,
         {{RecursionProbability, 1}, {AngleProbability, 0}, {ThicknessProbability, 0}},
         parameter,
         "recursion parameter augmented by"},
        {__LINE__,
         {{RecursionProbability, 0}, {AngleProbability, 1}, {ThicknessProbability, 0}},
         parameter,
         "default angle parameter augmented by"},
        {__LINE__,
         {{RecursionProbability, 0}, {AngleProbability, 0}, {ThicknessProbability, 1}},
         parameter,
         "starting thickness parameter augmented by"},
    };
    // Every narration the cases can expect. Each run is searched for all eight, so a run that
    // takes a second branch as well as the right one fails too.
    const char* const branches[] = {"Mutating : rule added",
                                    "Mutating : rule deleted",
                                    "Mutating : adding character",
                                    "Mutating : removing character",
                                    "Mutating : changing parameter",
                                    "recursion parameter augmented by",
                                    "default angle parameter augmented by",
                                    "starting thickness parameter augmented by"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        double values[29];
        for (size_t i = 0; i < kFieldCount; ++i) values[i] = kFields[i].commandValue;
        // Field is an unscoped enum, so it serves directly as the index into `values`.
        for (const auto& [field, value] : c.set) values[field] = value;
        // Declared outside the seed loop so that it outlives each LString, which is handed a bare
        // pointer to it.
        const auto settings = settingsOf(100, "F", values);
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(seed);
            std::unique_ptr<LString> l;
            capture([&] {
                l = std::make_unique<LString>(settings.get());
                // The record has a rule for A, so that a deletion has something to delete, and
                // both a bare F and an F with a number for the character and parameter changes to
                // work on.
                l->parse("5\n45\n20\nF(50)+FA\nA=F[-F]A\n@\n");
            });
            uniformRandom(seed, true);
            cSrand(seed * 7919u);
            const std::string out = capture([&] { ((*l).*c.mutate)(); }).out;
            // Presence must equal expectation for each text: the case's own branch has to be there
            // and the other seven have to be absent.
            for (const char* b : branches)
                EXPECT_EQ(out.find(b) != std::string::npos, std::string(b) == c.branch) << b << "\n" << out;
        }
    }
}

TEST(SetGlobalValue, ReplacesTheNumberAndKeepsTheComment) {
    Record r;
    r.parse("5 #grow\n45\n20 #thick\nA\n@\n");
    // An integer recursion is written without a point, "6", while the angle and thickness below
    // get six decimals. Only the number is replaced: the blank and the comment after it stay.
    EXPECT_TRUE(r->setGlobalValue(6, RecursionLine));
    EXPECT_EQ(r->recursionLine->text(), "6 #grow");
    EXPECT_TRUE(r->setGlobalValue(52.37133f, AngleLine));
    EXPECT_EQ(r->angleLine->text(), "52.371330");
    EXPECT_TRUE(r->setGlobalValue(2.5f, ThicknessLine));
    EXPECT_EQ(r->thicknessLine->text(), "2.500000 #thick");
    // A record that was never parsed has no recursion line to rewrite, so the call reports false.
    Record empty;
    EXPECT_FALSE(empty->setGlobalValue(1, RecursionLine));
}

// Follows one rule line through a series of replacements and checks that the list of predecessors,
// the table by letter and the total length stay in step with its text.
TEST(ReplaceRule, KeepsTheBookkeeping) {
    Record r;
    r.parse("1\n1\n1\nA\nA=F\nB=FF\n@\n");
    LLine* a = r->ruleTable[static_cast<unsigned char>('A')];
    EXPECT_TRUE(r->replaceRule("A=F", a));  // unchanged text moves A to the end
    EXPECT_EQ(r->ruleSymbols, "BA");
    // Only the text up to the line break becomes the rule. C had no rule, so the line may change
    // its predecessor; `a` still points to it, now filed under C, and A's entry falls back to the
    // default rule.
    EXPECT_TRUE(r->replaceRule("C=FFF\nignored", a));  // a new predecessor
    EXPECT_EQ(r->ruleSymbols, "BC");
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('A')], r->defaultRule);
    // The axiom "A" counts 1, "FF" of B counts 2 and "FFF" of C counts 3. The predecessor and "="
    // are not part of the length.
    EXPECT_EQ(r->totalLength, 1 + 2 + 3);
    // B already has a rule of its own, so this line cannot take it over, unlike the free letter C
    // above. A refusal leaves the rule as it was, which the check on C below confirms.
    Captured refused = capture([&] { EXPECT_FALSE(r->replaceRule("B=F", a)); });
    EXPECT_NE(refused.err.find("The rule identification character is not the same"), std::string::npos);
    Captured empty = capture([&] { EXPECT_FALSE(r->replaceRule("", a)); });
    EXPECT_NE(empty.err.find("The replace line is empty"), std::string::npos);
    EXPECT_EQ(ruleFor(r, 'C'), "C=FFF");
    LLine* f = nullptr;
    r.parse("1\n1\n1\nA\nF=FF\n@\n");
    // Fetched again after the second parse, because that parse replaces the lines the earlier
    // pointers were taken from.
    f = r->ruleTable[static_cast<unsigned char>('F')];
    EXPECT_TRUE(r->unregisterRule(f));
    EXPECT_EQ(ruleFor(r, 'F'), "F=F");  // back to its identity rule
    // The axiom is a line of the record but not a rule, so there is nothing to unregister.
    EXPECT_FALSE(r->unregisterRule(r->axiomLine));
}

TEST(AddRule, TakesTheFirstFreeLetter) {
    Record r;
    r.parse("1\n1\n1\nA\n@\n");
    // A is taken although it stands in the axiom: a letter is free as long as it has no rule.
    capture([&] { r->mutate_AddRule(); });
    EXPECT_EQ(ruleFor(r, 'A'), "A=F");
    // With rules for A and B the next free letter is C; its successor is the "F" of the command's
    // settings.
    r.parse("1\n1\n1\nX\nA=F\nB=F\n@\n");
    Captured c = capture([&] { r->mutate_AddRule(); });
    EXPECT_EQ(c.out, "Mutating : rule added\n");
    EXPECT_EQ(ruleFor(r, 'C'), "C=F");
    EXPECT_EQ(r->ruleTable[static_cast<unsigned char>('C')]->kind(), UserRule);
}

// Which rule goes is drawn at random, so seeds are tried until both outcomes have been seen, and
// each outcome is checked in full.
TEST(DeleteRule, RemovesTheRuleAndEveryOccurrence) {
    const std::string text = "1\n1\n1\nAB\nA=F[A]\nB=FA\n@\n";
    bool deletedA = false, deletedB = false;
    for (uint32_t seed = 1; seed < 200 && !(deletedA && deletedB); ++seed) {
        Record r;
        r.parse(text);
        uniformRandom(seed, true);
        capture([&] { EXPECT_TRUE(r->mutate_DeleteRule()); });
        // Without A the axiom "AB" becomes "B" and "B=FA" becomes "B=F". Five lines are left:
        // three numbers, the axiom and B's rule.
        if (r->ruleSymbols == "B") {
            deletedA = true;
            EXPECT_EQ(axiomOf(r), "B");
            EXPECT_EQ(ruleFor(r, 'B'), "B=F");
            EXPECT_EQ(r->lines.size(), 5u);
        } else {
            // Without B only the axiom changes, from "AB" to "A"; the rule of A never mentions B
            // and stays whole.
            ASSERT_EQ(r->ruleSymbols, "A");
            deletedB = true;
            EXPECT_EQ(axiomOf(r), "A");
            EXPECT_EQ(ruleFor(r, 'A'), "A=F[A]");
        }
    }
    EXPECT_TRUE(deletedA && deletedB);
    // With no user rule there is nothing to choose, and the mutation must say so by returning
    // false.
    Record none;
    none.parse("1\n1\n1\nA\n@\n");
    capture([&] { EXPECT_FALSE(none->mutate_DeleteRule()); });
}

TEST(StructuralMutation, WorkedExamples) {
    struct Case {
        int line;
        std::string text;
        std::string wanted;  // narration that fixes the random choices
        char head;           // 0: the axiom
        std::string result;
    };
    const std::string g = "1\n1\n1\n";
    // Positions count from the start of the rule's text: in "A=FG" F is at 2, G at 3 and the end
    // at 4. A distance of 1 puts the closing bracket one symbol after the opening one, -1 puts the
    // opening one a symbol before, and 0 gives an empty pair. In "A=[FG]H" a "{" at 4 with
    // distance 2 spans G and "]", so pairs of different kinds may cross. Removal takes the partner
    // of a bracket and the number of a symbol along with it.
    const Case cases[] = {
        {__LINE__, g + "F[+F]F\n@\n", "removing char [", 0, "F+FF"},
        {__LINE__, g + "F(12.5)G\n@\n", "from Axiom at position 0, removing char F", 0, "G"},
        {__LINE__, g + "F\n@\n", "removing char F", 0, "F"},  // an empty axiom is refused
        {__LINE__, g + "X\nA=FG\n@\n", "to Rule A at position 2,  picked [ to add, bracket distance is 1", 'A',
         "A=[F]G"},
        {__LINE__, g + "X\nA=FG\n@\n", "to Rule A at position 4,  picked [ to add, bracket distance is -1", 'A',
         "A=F[G]"},
        {__LINE__, g + "X\nA=FG\n@\n", "to Rule A at position 3,  picked { to add, bracket distance is 0", 'A',
         "A=F{}G"},
        {__LINE__, g + "X\nA=[FG]H\n@\n", "to Rule A at position 4,  picked { to add, bracket distance is 2", 'A',
         "A=[F{G]}H"},
        {__LINE__, g + "X\nA=F(1.5)\n@\n", "picked + to add", 'A', ""},  // never inside the number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The mutation to run is read off the wanted text, so a row that adds must contain "to
        // add" or it would be steered through removal.
        const bool adding = c.wanted.find("to add") != std::string::npos;
        std::string narration;
        auto r = steer(
            c.text, [&](LString& l) { adding ? l.mutate_AddCharacter() : l.mutate_RemoveCharacter(); }, c.wanted,
            &narration);
        ASSERT_TRUE(r) << "no seed gave: " << c.wanted;
        const std::string text = c.head ? ruleFor(*r, c.head) : axiomOf(*r);
        // An empty result marks the row whose place of insertion is left open; there only the
        // number has to come through unbroken.
        if (!c.result.empty())
            EXPECT_EQ(text, c.result) << narration;
        else
            EXPECT_NE(text.find("(1.5)"), std::string::npos) << text;
    }
}

TEST(StructuralMutation, PointsInsideNumbersStay) {
    // Whatever is removed from F(1.5).F, the number survives: only the
    // point standing alone may go.
    for (uint32_t seed = 1; seed < 60; ++seed) {
        Record r;
        r.parse("1\n1\n1\nF(1.5).F\n@\n");
        uniformRandom(seed, true);
        capture([&] { r->mutate_RemoveCharacter(); });
        const std::string a = axiomOf(r);
        // Removing the lone point gives "F(1.5)F", the last F gives "F(1.5)." and the first F,
        // with its number, gives ".F". The unchanged text is allowed as well, but "F(15).F" would
        // mean a point was taken out of the number.
        EXPECT_TRUE(a == "F(1.5)F" || a == "F(1.5)." || a == ".F" || a == "F(1.5).F") << a << " seed " << seed;
    }
}

TEST(ParameterMutation, WorkedExamples) {
    struct Case {
        int line;
        std::string axiom;
        std::string wanted;
        std::string result;  // "*" : any change of the number
    };
    // The narrated r is the draw, held against a probability of 0.5: a start of 0.0 lies well
    // below it, so a group is removed or added, and 0.9 well above, so the number is kept and
    // deviated. In "F(12.5G" the group is never closed, so F counts as having no parameter and
    // gets a new one in front of the old text.
    const Case cases[] = {
        {__LINE__, "F(12.5)", "char F accepted. (r=0.0", "F"},    // r below the remove probability
        {__LINE__, "cF", "char c accepted. (r=0.0", "c(2)F"},     // added with the base value
        {__LINE__, "c(7)F", "char c accepted. (r=0.9", "c(7)F"},  // deviation 0
        {__LINE__, "F(12.5G", "char F accepted. (r=0.0", "F(100.000000)(12.5G"},
        {__LINE__, "c(7)F", "char c accepted. (r=0.0", "cF"},  // a one-digit group is a parameter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string narration;
        auto r = steer(
            "1\n1\n1\n" + c.axiom + "\n@\n", [](LString& l) { l.mutate_ChangeRuleParameter(); }, c.wanted, &narration);
        ASSERT_TRUE(r) << "no seed gave: " << c.wanted;
        const std::string a = axiomOf(*r);
        // The row with the unclosed group is found by its index 3, so inserting a row above it
        // means changing this index.
        if (c.line == cases[3].line) {
            // The drawn change is random; the group goes between F and "(".
            EXPECT_EQ(a.substr(0, 2), "F(");
            EXPECT_NE(a.find(")(12.5G"), std::string::npos) << a;
        } else {
            EXPECT_EQ(a, c.result) << narration;
        }
    }
}

TEST(ParameterMutation, GlobalValues) {
    // An integer recursion mutates in integer mode, a recursion with a
    // point (even in its comment) in fractional mode around ceiling - 1.
    std::string narration;
    auto r = steer(
        "5\n45\n20\nA\n@\n", [](LString& l) { l.mutate_ChangeVariable(); }, "recursion parameter augmented by",
        &narration);
    ASSERT_TRUE(r);
    // Integer mode must leave an integer: a point in the text would put the next mutation of this
    // line in fractional mode.
    EXPECT_EQ((*r)->recursionLine->text().find('.'), std::string::npos) << narration;
    EXPECT_NE(narration.find("suceeded!"), std::string::npos);
    r = steer(
        "5 #v1.0\n45\n20\nA\n@\n", [](LString& l) { l.mutate_ChangeVariable(); }, "recursion parameter augmented by",
        &narration);
    ASSERT_TRUE(r);
    // " by " is four characters long, so the number starts at + 4; stof stops at the first
    // character that is not part of it.
    const float d = std::stof(narration.substr(narration.find(" by ") + 4));
    // The ceiling of 5 less 1 is 4, and the narrated change is added to that, not to 5.
    EXPECT_NEAR((*r)->recursionLine->value(), 4.0f + d, 1e-4f) << narration;
    EXPECT_NE((*r)->recursionLine->text().find(" #v1.0"), std::string::npos);
    r = steer(
        "5\n45\n20\nA\n@\n", [](LString& l) { l.mutate_ChangeVariable(); }, "default angle parameter augmented by",
        &narration);
    ASSERT_TRUE(r);
    // The whole text must be digits, a point and six decimals, the form in which an angle is
    // written back.
    EXPECT_TRUE(std::regex_match((*r)->angleLine->text(), std::regex("[0-9]+\\.[0-9]{6}"))) << (*r)->angleLine->text();
}

TEST(ParameterMutation, ARecordWithoutTheLineFails) {
    // Nothing to rewrite: the try fails, and is not reported as a success.
    std::string narration;
    // The choice is narrated before the line is looked for, so the search still finds its text in
    // a try that then fails.
    auto r = steer(
        "", [](LString& l) { l.mutate_ChangeVariable(); }, "recursion parameter augmented by", &narration);
    ASSERT_TRUE(r);
    EXPECT_EQ(narration.find("suceeded!"), std::string::npos) << narration;
    EXPECT_NE(narration.find("failed;"), std::string::npos) << narration;
}

TEST(ParameterMutation, EmptyRecordIsRejectedEveryTime) {
    Record r;
    r.parse("1\n1\n1\nA=B\n@\n");
    // Set by hand so that there is no position to pick from, whatever the lines hold; each attempt
    // then has to be rejected.
    r->totalLength = 0;
    Captured c = capture([&] { r->mutate_ChangeRuleParameter(); });
    size_t rejections = 0;
    for (size_t at = c.out.find("rejected."); at != std::string::npos; at = c.out.find("rejected.", at + 1))
        ++rejections;
    // One rejection for each of the 100 attempts of the command's settings: the loop must neither
    // stop early nor run on.
    EXPECT_EQ(rejections, 100u);
}

}  // namespace
