// Rewriting into FinalString: the examples, fractional recursion, failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "Fixtures.h"
#include "util/Allocation.h"

namespace {

TEST(Rewriting, Examples) {
    struct Case {
        int line;
        std::string text;
        std::string result;
        int used;
    };
    const Case cases[] = {
        {__LINE__, "1\n1\n1\nF\nF=F[+F]F\n@\n", "F[+F]F", 1},
        {__LINE__, "2\n1\n1\nA\nA=AB\n@\n", "AB", 2},             // B has no rule
        {__LINE__, "1.5\n1\n1\nA\nA=F[A]\n@\n", "F[@F[A]@]", 2},  // marked last step
        {__LINE__, "2.0\n1\n1\nA\nA=FA\n@\n", "F@FA@", 2},        // a point marks it too
        {__LINE__, "2 #a.b\n1\n1\nA\nA=FA\n@\n", "F@FA@", 2},     // even in the comment
        {__LINE__, "1.5\n1\n1\nF\nF=FF\n@\n", "FFFF", 2},         // step rules never enclosed
        {__LINE__, "0\n1\n1\nF+ F  #x\n@\n", "F+ F", 0},
        {__LINE__, "3\n1\n1\n~\n@\n", std::string("`\x82"), 3},
        {__LINE__, "1\n1\n1\nF F\n@\n", "FF", 1},  // blanks vanish
        {__LINE__, "1\n1\n1\nA=B\n@\n", "", 1},    // an axiom of ruleless symbols
        {__LINE__, "1\n1\n1\nc(7)\"(0.25)!\n@\n", "c(7)\"(0.25)!", 1},
        {__LINE__, "-2\n1\n1\nA\nA=AA\n@\n", "A", -2},
        {__LINE__, "nan\n1\n1\nA\nA=AA\n@\n", "A", 0},
        {__LINE__, "4\n1\n1\n\xFE\n@\n", std::string("\x83"), 4},  // counters wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Record r;
        r.parse(c.text);
        Captured out = r.iterate();
        EXPECT_EQ(r.finalString(), c.result);
        EXPECT_EQ(r->finalLength(), c.result.size());
        EXPECT_EQ(r->recursionUsed(), c.used);
        EXPECT_EQ(out.out,
                  "Recursion level used is " + std::to_string(c.used) + "\nAllocating more memory for FinalString\n");
        EXPECT_EQ(r->finalString()[r->finalLength()], '\0');
    }
}

TEST(Rewriting, NothingLoadedGivesNoString) {
    Record r;
    Captured out = capture([&] { EXPECT_FALSE(r->iterate()); });
    EXPECT_EQ(out.out, "");
    EXPECT_FALSE(r->hasFinalString());
}

TEST(Rewriting, RepeatedRunsStartFromTheAxiomAndResetReleases) {
    Record r;
    r.parse("3\n1\n1\nA\nA=AA\n@\n");
    r.iterate();
    EXPECT_EQ(r->finalLength(), 8u);
    r.iterate();
    EXPECT_EQ(r->finalLength(), 8u);
    capture([&] { r->reset(); });
    EXPECT_FALSE(r->hasFinalString());
    EXPECT_EQ(r->finalLength(), 0u);
}

// A plain rewriter over std::string, written from the rules of the text,
// to compare rewriting with on longer outputs.
std::string referenceRewrite(const std::string& axiom, const std::map<char, std::string>& rules, int steps,
                             bool marked) {
    const std::string keep = ".1234567890()+-&^<>%|!?:;'\"c[]{}Ftgz Zz*$_`";
    std::string s = axiom;
    for (int k = 0; k < steps; ++k) {
        std::string next;
        for (char c : s) {
            auto rule = rules.find(c);
            if (rule != rules.end()) {
                const bool enclose = marked && k == steps - 1 && std::string("FZfz").find(c) == std::string::npos;
                next += enclose ? "@" + rule->second + "@" : rule->second;
            } else if (c != ' ' && keep.find(c) != std::string::npos) {
                next += c;
            }
        }
        s = next;
    }
    return s;
}

TEST(Rewriting, LongOutputsMatchAPlainRewriter) {
    struct Case {
        int line;
        std::string axiom;
        std::map<char, std::string> rules;
        std::string recursion;
        int steps;
        bool marked;
    };
    const Case cases[] = {
        {__LINE__, "F", {{'F', "F[+F]F[-F]F"}}, "7", 7, false},
        {__LINE__, "A", {{'A', "F[+A][-A]FA"}, {'F', "FF"}}, "9.5", 10, true},
        {__LINE__, "X Y", {{'X', "F-[[X]+X]+F[+FX]-X"}, {'F', "FF"}, {'Y', "c(2)Y"}}, "7", 7, false},
        // long successors enclosed in the last step; B writes nothing
        {__LINE__, "X Y", {{'X', "F-[[X]+X]+F[+FBX]-X"}, {'F', "FF"}, {'Y', "c(2)BY"}}, "6.5", 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = c.recursion + "\n1\n1\n" + c.axiom + "\n";
        for (const auto& [head, successor] : c.rules) text += std::string(1, head) + "=" + successor + "\n";
        Record r;
        r.parse(text + "@\n");
        r.iterate();
        const std::string expected = referenceRewrite(c.axiom, c.rules, c.steps, c.marked);
        EXPECT_GT(expected.size(), 100000u);
        EXPECT_EQ(r->finalLength(), expected.size());
        EXPECT_TRUE(r.finalString() == expected);
    }
}

TEST(Rewriting, ManyRulesOverManyStepsMatchAPlainRewriter) {
    // Forty symbols passed round in a ring for 32767 steps: more pairs of
    // symbol and steps left than are remembered.
    const std::string ring = "ABCDEGHIJKLMNOPQRSTUVWXYabdehijklmnopqrs";
    std::map<char, std::string> rules;
    std::string text = "32767\n1\n1\n" + ring + "\n";
    for (size_t i = 0; i < ring.size(); ++i) {
        const std::string successor(1, ring[(i + 1) % ring.size()]);
        rules[ring[i]] = successor;
        text += std::string(1, ring[i]) + "=" + successor + "\n";
    }
    Record r;
    r.parse(text + "@\n");
    r.iterate();
    EXPECT_EQ(r.finalString(), referenceRewrite(ring, rules, 32767, false));
}

TEST(Rewriting, StringLimitTakesTheMemoryPath) {
    Record r;
    r.parse("40\n1\n1\nA\nA=AA\n@\n");
    const uint64_t saved = LString::stringLimit();
    LString::setStringLimit(1u << 20);
    Captured out = r.iterate();
    LString::setStringLimit(saved);
    EXPECT_FALSE(r->hasFinalString());
    EXPECT_EQ(r->finalLength(), 0u);
    EXPECT_EQ(warningCount(out.err), 1);
    EXPECT_NE(out.err.find("Memory is not enough"), std::string::npos);
}

TEST(Rewriting, ManyStepsEndAtTheWorkBoundOnlyWhenTheWorkIsThere) {
    // Slow growth over thousands of steps: each step's string is written
    // from the one before, but the string itself is written once.
    Record r;
    r.parse("32767\n1\n1\nA\nA=A" + std::string(33, '_') + "\n@\n");
    r.iterate();
    EXPECT_EQ(r->finalLength(), 1u + 33u * 32767u);
    r.parse("32767\n1\n1\nA\nA=A" + std::string(4000, 'F') + "\n@\n");
    r.iterate();
    EXPECT_EQ(r->finalLength(), 1u + 4000u * 32767u);
    // Every string stays under the limit and the last is one symbol, but
    // each of the steps reads a million symbols that vanish in the next:
    // the run ends at once instead of in minutes.
    r.parse("32767\n1\n1\nA\nA=A" + std::string(1'000'000, 'Q') + "\n@\n");
    Captured out = r.iterate();
    EXPECT_FALSE(r->hasFinalString());
    EXPECT_EQ(warningCount(out.err), 1);
    EXPECT_NE(out.err.find("Memory is not enough"), std::string::npos);
}

TEST(Rewriting, ARecordAfterAnotherFindsTheBufferItKept) {
    dropKeptBuffer();
    const std::string text = "7\n1\n1\nF\nF=F[+F]F[-F]F\n@\n";  // 195,311 symbols
    auto rewrite = [](const std::string& t, uint32_t length) {
        Record r;
        r.parse(t);
        r.iterate();
        EXPECT_EQ(r->finalLength(), length);
        return reinterpret_cast<uintptr_t>(r->finalString());
    };
    const uintptr_t first = rewrite(text, 195311);
    // Memory freed in between would be handed out again here.
    void* other = std::malloc(195311 + 64);
    EXPECT_EQ(rewrite(text, 195311), first);
    std::free(other);
    // A far smaller string leaves it for a larger one after it.
    EXPECT_NE(rewrite("1\n1\n1\nF\nF=FF\n@\n", 2), first);
    EXPECT_EQ(rewrite(text, 195311), first);
    dropKeptBuffer();
}

// Each allocation of a rewriting fails in turn: the first allocation, the
// axiom copy and every step's growth all take the documented path.
TEST(Rewriting, EveryAllocationFailureTakesTheMemoryPath) {
    const std::string text = "6\n1\n1\n" + std::string(20000, 'F') + "\nF=FF\n@\n";
    Record probe;
    probe.parse(text);
    failAllocationAt(0);
    probe.iterate();
    const unsigned long points = failAllocationAt(0);
    ASSERT_GE(points, 3u);  // first allocation, axiom copy, growth in the steps
    for (unsigned long n = 1; n <= points; ++n) {
        SCOPED_TRACE(n);
        Record r;
        r.parse(text);
        failAllocationAt(n);
        Captured out = r.iterate();
        failAllocationAt(0);
        EXPECT_FALSE(r->hasFinalString());
        EXPECT_EQ(r->finalLength(), 0u);
        EXPECT_EQ(warningCount(out.err), 1);
        EXPECT_NE(out.err.find("Memory is not enough"), std::string::npos);
        // The record recovers: the next run succeeds.
        r.iterate();
        EXPECT_EQ(r->finalLength(), 20000u * 64u);
    }
}

}  // namespace
