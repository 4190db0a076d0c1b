// Foresight: counting what rewriting and the walk will make.
//
// Tokens. The walk passes over a complete parameter group "(number)" as a
// whole and over the character after a grave accent (a generation mark),
// so a '.', 'f' or 'F' inside such a group is no symbol of the walk. Each
// successor is therefore read as a sequence of tokens: its characters,
// except that a '.', 'f' or 'F' of a group becomes a hidden token of its
// own, which draws and records nothing. The tokens of the final string
// are the tokens of the successors it is made of as long as every group
// stays inside the successor that writes it and keeps its characters
// (they all have identity rules), and every grave accent keeps the mark
// written after it; the walk's counts are exact then, and upper bounds
// otherwise (a group that forms across successors only hides symbols).
//
// Brace groups. The walk keeps a stack of open groups: '{' opens one,
// '}' closes the innermost (a fan when it holds three points or more; the
// one around it goes on collecting), a mark adds a point to the innermost,
// and outside every group '}' and the marks record nothing. What a piece
// of the string does to that stack is summarised by the points it adds to
// each group open before it until it closes it, the points it adds to the
// group it leaves open at its start, the groups it leaves open at its
// end with their points, and the fans it completes inside. Summaries
// concatenate, so the summary of a character's expansion over k steps is
// the concatenation of the summaries of its successor's tokens over k - 1.
//
// Cost. The counts are stepped with each successor tallied (its distinct
// tokens, each with how often it stands there), so that a step costs the
// distinct tokens of the successors rather than their length; and a step
// that leaves the counts as they were, or adds to them what the step
// before added, ends the stepping: every step after it would do the same.
// So do the marks of the tokens whose expansions hold no brace. The brace
// summaries visit every token of every successor at every step; past
// kFoldBudget of that work they give up, and the leaves are upper bounds
// as when a summary outgrows its bound.
#include "LOperation/LStringForesight.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "LOperation/ParameterGroup.h"
#include "LOperation/lturtle.h"

namespace {
// Tokens 0 .. 255 are the characters; three more are hidden ones.
constexpr int kHiddenDot = 256;
constexpr int kHiddenF = 257;
constexpr int kHiddenLowF = 258;
constexpr int kTokens = 259;
constexpr uint64_t kMax = UINT64_MAX;
// Beyond this many unmatched braces a summary gives up.
constexpr std::size_t kSummaryBound = 4096;
// The work the brace summaries may take, in tokens visited and summary
// entries copied: a few tenths of a second here (bench/foresight_bench.cpp,
// BM_ForeseeHostile).
constexpr uint64_t kFoldBudget = uint64_t{1} << 26;

uint64_t add(uint64_t a, uint64_t b, bool& saturated) {
    if (a > kMax - b) {
        saturated = true;
        return kMax;
    }
    return a + b;
}

uint64_t mul(uint64_t a, uint64_t b, bool& saturated) {
    if (a && b > kMax / a) {
        saturated = true;
        return kMax;
    }
    return a * b;
}

bool isMark(int t) { return t == '.' || t == 'f' || t == 'z'; }

// A successor tallied: each token it holds, with how often.
using Tally = std::vector<std::pair<int, uint64_t>>;

template <typename Tokens>
Tally tally(const Tokens& tokens) {
    std::vector<uint64_t> seen(kTokens, 0);
    for (const auto t : tokens) ++seen[static_cast<std::size_t>(t)];
    Tally out;
    for (int t = 0; t < kTokens; ++t)
        if (seen[static_cast<std::size_t>(t)]) out.emplace_back(t, seen[static_cast<std::size_t>(t)]);
    return out;
}

// How often each token stands in the string, stepped by rewriting with
// the successors tallied in rows (inner for the steps before the last),
// over the tokens in live: the only ones the string can hold. When
// lengths is given, (*lengths)[s] is the string's length after step s.
// atLastStep(t, k) is told each token's count k before the last step.
//
// The inner steps are one linear map, so two runs of them are cut short:
// a step that leaves the counts as they were leaves them so at every inner
// step after it, and a step that adds to every count what the step before
// added (none held at the largest count: the arithmetic still exact) adds
// it again at every inner step after it.
template <typename AtLastStep>
void stepCounts(std::vector<uint64_t>& counts, const std::vector<int>& live, const std::vector<Tally>& inner,
                const std::vector<Tally>& last, uint32_t steps, std::vector<uint64_t>* lengths, bool& saturated,
                AtLastStep atLastStep) {
    std::vector<uint64_t> innerSize(kTokens, 0), lastSize(kTokens, 0);
    for (int t : live) {
        const std::size_t i = static_cast<std::size_t>(t);
        for (const auto& [d, m] : inner[i]) innerSize[i] += m;
        for (const auto& [d, m] : last[i]) lastSize[i] += m;
    }
    bool held = false;  // a count or length was held at the largest count
    std::vector<uint64_t> next(kTokens, 0), before(kTokens, 0);
    bool haveBefore = false;
    uint64_t totalBefore = 0;
    for (uint32_t s = 0; s < steps; ++s) {
        const bool lastStep = s + 1 == steps;
        const std::vector<Tally>& rows = lastStep ? last : inner;
        const std::vector<uint64_t>& sizes = lastStep ? lastSize : innerSize;
        for (int t : live) next[static_cast<std::size_t>(t)] = 0;
        uint64_t total = 0;
        for (int t : live) {
            const uint64_t k = counts[static_cast<std::size_t>(t)];
            if (!k) continue;
            if (lastStep) atLastStep(t, k);
            if (lengths) total = add(total, mul(k, sizes[static_cast<std::size_t>(t)], held), held);
            for (const auto& [d, m] : rows[static_cast<std::size_t>(t)]) {
                uint64_t& to = next[static_cast<std::size_t>(d)];
                to = add(to, m == 1 ? k : mul(k, m, held), held);
            }
        }
        if (lengths) (*lengths)[s] = total;
        if (lastStep) {
            counts.swap(next);
            break;
        }
        bool same = true, steady = haveBefore && !held;
        for (int t : live) {
            const std::size_t i = static_cast<std::size_t>(t);
            same = same && next[i] == counts[i];
            steady = steady && next[i] >= counts[i] && counts[i] >= before[i] &&
                     next[i] - counts[i] == counts[i] - before[i];
        }
        const uint64_t remaining = steps - 2 - s;  // the inner steps after this one
        if (same) {
            if (lengths) std::fill(lengths->begin() + s + 1, lengths->end() - 1, total);
            s = steps - 2;  // on to the last step, from the same counts
            continue;
        }
        if (steady && remaining > 0 && (!lengths || total >= totalBefore)) {
            for (int t : live) {
                const std::size_t i = static_cast<std::size_t>(t);
                next[i] = add(next[i], mul(remaining, next[i] - counts[i], held), held);
            }
            if (lengths)
                for (uint64_t j = 1; j <= remaining; ++j)
                    (*lengths)[s + j] = add(total, mul(j, total - totalBefore, held), held);
            counts.swap(next);
            s = steps - 2;
            continue;
        }
        for (int t : live) before[static_cast<std::size_t>(t)] = counts[static_cast<std::size_t>(t)];
        haveBefore = true;
        totalBefore = total;
        counts.swap(next);
    }
    saturated = saturated || held;
}

// The marks of each token's expansion, one level deeper per step:
// marks[t] becomes the sum of its successor's tokens' marks (rows), over
// levels steps, the runs cut short as stepCounts cuts them.
void stepMarks(std::vector<uint64_t>& marks, const std::vector<int>& tokens, const std::vector<Tally>& rows,
               uint32_t levels, bool& saturated) {
    bool held = false;
    std::vector<uint64_t> next(kTokens, 0), before(kTokens, 0);
    bool haveBefore = false;
    for (uint32_t k = 0; k < levels; ++k) {
        for (int t : tokens) {
            uint64_t m = 0;
            for (const auto& [d, c] : rows[static_cast<std::size_t>(t)])
                m = add(m, mul(c, marks[static_cast<std::size_t>(d)], held), held);
            next[static_cast<std::size_t>(t)] = m;
        }
        bool same = true, steady = haveBefore && !held;
        for (int t : tokens) {
            const std::size_t i = static_cast<std::size_t>(t);
            same = same && next[i] == marks[i];
            steady =
                steady && next[i] >= marks[i] && marks[i] >= before[i] && next[i] - marks[i] == marks[i] - before[i];
        }
        if (same) break;
        const uint64_t remaining = levels - 1 - k;
        if (steady && remaining > 0) {
            for (int t : tokens) {
                const std::size_t i = static_cast<std::size_t>(t);
                marks[i] = add(next[i], mul(remaining, next[i] - marks[i], held), held);
            }
            break;
        }
        for (int t : tokens) {
            const std::size_t i = static_cast<std::size_t>(t);
            before[i] = marks[i];
            marks[i] = next[i];
        }
        haveBefore = true;
    }
    saturated = saturated || held;
}

// The successor texts as rewriting uses them.
struct Texts {
    std::array<std::vector<unsigned char>, 256> inner;  // the steps before the last
    std::array<std::vector<unsigned char>, 256> last;   // the last step, enclosed where marked
    std::array<bool, 256> used{};
    std::array<bool, 256> enclosed{};  // a user rule's successor, enclosed in the last step
};

// The successor of a character that keeps itself.
bool keepsItself(const LString& l, unsigned char c) {
    const LLine* rule = l.ruleTable[c];
    return rule->end() == 3 && static_cast<unsigned char>(rule->successor()[0]) == c;
}

// Reads text as the walk reads it; clean is cleared when the reading could
// differ once text stands between other successors in the final string.
std::vector<int> tokenize(const LString& l, const std::vector<unsigned char>& text, bool& clean) {
    std::vector<int> tokens;
    tokens.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = text[i];
        if (c == '`') {
            tokens.push_back(c);
            ++i;
            if (i == n) {
                clean = false;  // its mark would come from what follows
            } else {
                if (text[i] < 128 || !keepsItself(l, '`')) clean = false;
                tokens.push_back(text[i] >= 128 ? text[i] : 0);
                ++i;
            }
            continue;
        }
        if (c != '(') {
            tokens.push_back(c);
            ++i;
            continue;
        }
        // As LString::readParameter: the group up to the first ')' within
        // its window, read with "(%f)".
        constexpr std::size_t kWindow = 4096;
        const std::size_t span = std::min(n - i, kWindow);
        std::size_t length = span;
        for (std::size_t k = 0; k < span; ++k)
            if (text[i + k] == ')') {
                length = k + 1;
                break;
            }
        float value = 0.0f;
        const int count = scanParameterGroup(reinterpret_cast<const char*>(text.data() + i), length, &value);
        if (count <= 2) {
            clean = false;  // may complete with what follows
            tokens.push_back(c);
            ++i;
            continue;
        }
        for (int k = 0; k < count; ++k) {
            const unsigned char g = text[i + static_cast<std::size_t>(k)];
            if (!keepsItself(l, g)) clean = false;
            tokens.push_back(g == '.' ? kHiddenDot : g == 'F' ? kHiddenF : g == 'f' ? kHiddenLowF : g);
        }
        i += static_cast<std::size_t>(count);
    }
    return tokens;
}

// What a piece of the string does to the stack of open brace groups.
struct Braces {
    std::vector<uint64_t> closing;  // points added to each outer group before closing it, innermost first
    uint64_t carried = 0;           // points added to the outer group left open
    std::vector<uint64_t> open;     // groups left open, outermost first, with their points
    uint64_t leaves = 0, leafPoints = 0, small = 0;
    bool overflow = false;

    void close(uint64_t points, bool& saturated) {
        if (points >= 3) {
            leaves = add(leaves, 1, saturated);
            leafPoints = add(leafPoints, points, saturated);
        } else {
            small = add(small, 1, saturated);
        }
    }

    // this followed by t.
    void append(const Braces& t, bool& saturated) {
        leaves = add(leaves, t.leaves, saturated);
        leafPoints = add(leafPoints, t.leafPoints, saturated);
        small = add(small, t.small, saturated);
        overflow = overflow || t.overflow;
        if (t.closing.empty() && t.open.empty()) {
            // Points only: they go to the innermost open group.
            uint64_t& to = open.empty() ? carried : open.back();
            to = add(to, t.carried, saturated);
            return;
        }
        const std::size_t m = open.size();
        const std::size_t k = t.closing.size();
        const std::size_t matched = std::min(m, k);
        for (std::size_t j = 0; j < matched; ++j) close(add(open[m - 1 - j], t.closing[j], saturated), saturated);
        if (k > m) {
            closing.push_back(add(carried, t.closing[m], saturated));
            closing.insert(closing.end(), t.closing.begin() + static_cast<std::ptrdiff_t>(m) + 1, t.closing.end());
            carried = t.carried;
            open = t.open;
        } else if (k == m) {
            carried = add(carried, t.carried, saturated);
            open = t.open;
        } else {
            open.resize(m - k);
            open.back() = add(open.back(), t.carried, saturated);
            open.insert(open.end(), t.open.begin(), t.open.end());
        }
        if (closing.size() > kSummaryBound || open.size() > kSummaryBound) {
            overflow = true;
            closing.clear();
            open.clear();
        }
    }

    static Braces of(int token) {
        Braces b;
        if (token == '{') b.open.push_back(0);
        if (token == '}') b.closing.push_back(0);
        if (isMark(token)) b.carried = 1;
        return b;
    }
};

// The iteration limits of LString::iterate, for the same tables.
bool rewritingFits(const Texts& texts, const uint64_t* stepLengths, uint32_t steps, uint64_t axiomLength) {
    const uint64_t limit = LString::stringLimit();
    constexpr uint64_t kWorkFactor = 16;
    constexpr uint32_t kMemoEntries = 1u << 20;
    const uint64_t workBound = kWorkFactor * limit;
    uint32_t rows = 0;
    uint64_t scanned = 0;
    for (int c = 0; c < 256; ++c) {
        if (!texts.used[c]) continue;
        const auto& in = texts.inner[c];
        const auto& la = texts.last[c];
        const bool stays = in.size() == 1 && in[0] == c && la.size() == 1 && la[0] == c;
        if (stays) continue;
        ++rows;
        scanned += in.size();
    }
    const uint32_t depth = rows ? std::min(steps - 1, kMemoEntries / rows) : 0;
    const bool remembered = depth == steps - 1;
    const uint64_t expanding = remembered ? uint64_t{steps - 1} * scanned : 0;
    if (expanding > workBound) return false;
    uint64_t written = 0;
    for (uint32_t s = 0; s < steps; ++s) {
        written += stepLengths[s];
        if (stepLengths[s] > limit || (!remembered && written > workBound)) return false;
    }
    return !(remembered && stepLengths[steps - 1] + axiomLength + expanding > workBound);
}
}  // namespace

LForesight foresee(const LString& l, int32_t treesAsked) {
    LForesight out;
    if (!l.loaded || !l.axiomLine) return out;
    out.loaded = true;
    bool& saturated = out.saturated;
    const int16_t steps = l.recursionSteps();
    out.recursion = steps > 0 ? steps : 0;
    out.marked = l.recursionHasPoint();
    out.fraction = l.recursionFraction();
    if (treesAsked == 1) {
        out.trees = 1;
        out.treesExact = true;
    } else {
        out.trees = std::max<int64_t>(0, std::min<int64_t>(treesAsked, LTurtle::kForestLimit));
        out.treesExact = out.trees == 0;
    }

    const uint32_t n = l.axiomLine->end();
    const auto* axiomText = reinterpret_cast<const unsigned char*>(l.axiomLine->textRef().data());
    const std::vector<unsigned char> axiom(axiomText, axiomText + n);
    bool clean = true;

    if (steps <= 0) {
        // The axiom is the final string, read once.
        out.symbols = n;
        out.fits = static_cast<uint64_t>(n) + 1 <= UINT32_MAX;
        const std::vector<int> tokens = tokenize(l, axiom, clean);
        clean = true;  // nothing stands beside it
        Braces whole;
        for (int t : tokens) {
            whole.append(Braces::of(t), saturated);
            if (t == 'F' || t == 'Z') ++out.steps;
            if (isMark(t)) ++out.marks;
            if (t == 'F' || t == 'Z' || t == 'f' || t == '.') ++out.vertexLines;
        }
        out.leaves = whole.leaves;
        out.leafPoints = whole.leafPoints;
        out.smallGroups = whole.small;
        out.leavesBounded = whole.overflow;
    } else {
        const uint32_t stepCount = static_cast<uint32_t>(steps);
        // The characters the axiom leads to, with their successors.
        Texts texts;
        std::vector<unsigned char> pending;
        auto reach = [&](unsigned char c) {
            if (texts.used[c]) return;
            texts.used[c] = true;
            const LLine* rule = l.ruleTable[c];
            const uint32_t e = rule->end() >= 2 ? rule->end() : 2;
            const auto* s = reinterpret_cast<const unsigned char*>(rule->successor());
            texts.inner[c].assign(s, s + (e - 2));
            texts.enclosed[c] = out.marked && rule->kind() == UserRule;
            auto& last = texts.last[c];
            if (texts.enclosed[c]) last.push_back('@');
            last.insert(last.end(), s, s + (e - 2));
            if (texts.enclosed[c]) last.push_back('@');
            pending.push_back(c);
        };
        for (unsigned char c : axiom) reach(c);
        while (!pending.empty()) {
            const unsigned char c = pending.back();
            pending.pop_back();
            for (unsigned char d : texts.last[c]) reach(d);
        }

        // The string's length, step by step, as rewriting counts it.
        std::vector<int> usedChars;
        std::vector<Tally> innerChars(kTokens), lastChars(kTokens);
        for (int c = 0; c < 256; ++c) {
            if (!texts.used[c]) continue;
            usedChars.push_back(c);
            innerChars[static_cast<std::size_t>(c)] = tally(texts.inner[c]);
            lastChars[static_cast<std::size_t>(c)] = tally(texts.last[c]);
        }
        std::vector<uint64_t> stepLengths(stepCount);
        std::vector<uint64_t> chars(kTokens, 0);  // how often each character stands in the final string
        {
            for (unsigned char c : axiom) ++chars[c];
            bool overflowed = false;
            stepCounts(chars, usedChars, innerChars, lastChars, stepCount, &stepLengths, overflowed,
                       [](int, uint64_t) {});
            saturated = saturated || overflowed;
            out.symbols = stepLengths[stepCount - 1];
            out.fits = !overflowed && rewritingFits(texts, stepLengths.data(), stepCount, n);
        }

        // The successors as tokens; the hidden tokens write themselves.
        std::vector<std::vector<int>> innerTokens(kTokens), lastTokens(kTokens);
        for (int c = 0; c < 256; ++c) {
            if (!texts.used[c]) continue;
            if (keepsItself(l, static_cast<unsigned char>(c))) {
                // A character that keeps itself keeps its place in a group
                // or after a grave accent too.
                innerTokens[c] = lastTokens[c] = {c};
                continue;
            }
            innerTokens[c] = tokenize(l, texts.inner[c], clean);
            lastTokens[c] = tokenize(l, texts.last[c], clean);
        }
        for (int t : {kHiddenDot, kHiddenF, kHiddenLowF}) innerTokens[t] = lastTokens[t] = {t};
        const std::vector<int> axiomTokens = tokenize(l, axiom, clean);
        // The tokens the final string can hold; the loops below pass over these only.
        std::vector<int> live;
        for (int t = 0; t < kTokens; ++t)
            if (t >= 256 || texts.used[t]) live.push_back(t);
        if (!texts.used[0]) live.insert(live.begin(), 0);  // the mark a grave accent gets when none follows
        std::vector<Tally> innerRows(kTokens), lastRows(kTokens);
        for (int t : live) {
            innerRows[static_cast<std::size_t>(t)] = tally(innerTokens[static_cast<std::size_t>(t)]);
            lastRows[static_cast<std::size_t>(t)] = tally(lastTokens[static_cast<std::size_t>(t)]);
        }

        // How often each token stands in the final string, and the steps
        // the last step encloses.
        std::vector<uint64_t> counts(kTokens, 0);
        for (int t : axiomTokens)
            counts[static_cast<std::size_t>(t)] = add(counts[static_cast<std::size_t>(t)], 1, saturated);
        stepCounts(counts, live, innerRows, lastRows, stepCount, nullptr, saturated, [&](int t, uint64_t k) {
            if (t >= 256 || !texts.enclosed[t]) return;
            uint64_t drawn = 0;
            for (const auto& [d, m] : lastRows[static_cast<std::size_t>(t)])
                if (d == 'F' || d == 'Z') drawn += m;
            out.youngSteps = add(out.youngSteps, mul(k, drawn, saturated), saturated);
        });
        out.steps = add(counts['F'], counts['Z'], saturated);
        out.marks = add(add(counts['.'], counts['f'], saturated), counts['z'], saturated);
        out.vertexLines = add(add(out.steps, counts['f'], saturated), counts['.'], saturated);

        // The brace summaries, one step at a time from the last. A token
        // whose expansions never hold a brace only adds points: it is
        // followed by its count of marks alone.
        std::vector<char> braceFree(kTokens, 1);
        braceFree['{'] = braceFree['}'] = 0;
        for (bool changed = true; changed;) {
            changed = false;
            for (int t : live) {
                if (!braceFree[static_cast<std::size_t>(t)]) continue;
                for (const auto* row :
                     {&innerRows[static_cast<std::size_t>(t)], &lastRows[static_cast<std::size_t>(t)]})
                    for (const auto& [d, m] : *row)
                        if (!braceFree[static_cast<std::size_t>(d)] && d != t) {
                            braceFree[static_cast<std::size_t>(t)] = 0;
                            changed = true;
                            break;
                        }
            }
        }
        std::vector<uint64_t> marksBelow(kTokens, 0), marksAbove(kTokens, 0);
        // Summaries only for the live tokens, by their place in live.
        std::vector<uint32_t> slot(kTokens, 0);
        for (std::size_t k = 0; k < live.size(); ++k)
            slot[static_cast<std::size_t>(live[k])] = static_cast<uint32_t>(k);
        // The brace-free tokens, whose marks are stepped on their own.
        std::vector<int> freeLive;
        for (int t : live)
            if (braceFree[static_cast<std::size_t>(t)]) freeLive.push_back(t);
        const bool bracesLive = freeLive.size() != live.size();
        // Where braces are live every step visits each token of the
        // successors that hold them, and steps the marks of the others: a
        // run past the budget on that alone is not begun.
        uint64_t work = axiomTokens.size();
        if (bracesLive) {
            bool unused = false;
            uint64_t inner = 0;
            for (int t : live) {
                const std::size_t i = static_cast<std::size_t>(t);
                if (braceFree[i]) {
                    inner = add(inner, innerRows[i].size(), unused);
                } else {
                    work = add(work, lastTokens[i].size(), unused);
                    inner = add(inner, innerTokens[i].size(), unused);
                }
            }
            work = add(work, mul(inner, stepCount - 1, unused), unused);
        }
        bool overBudget = work > kFoldBudget;
        work = 0;
        std::vector<Braces> below(live.size()), above(live.size());
        auto fold = [&](const std::vector<int>& tokens, const std::vector<Braces>& from,
                        const std::vector<uint64_t>& fromMarks, bool atoms, Braces& b) {
            Braces points;
            work += tokens.size();
            for (int d : tokens) {
                const std::size_t i = static_cast<std::size_t>(d);
                if (braceFree[i]) {
                    points.carried = add(points.carried, atoms ? uint64_t{isMark(d)} : fromMarks[i], saturated);
                    continue;
                }
                b.append(points, saturated);
                points.carried = 0;
                if (atoms) {
                    b.append(Braces::of(d), saturated);
                    continue;
                }
                const Braces& next = from[slot[i]];
                work += next.closing.size() + next.open.size();
                b.append(next, saturated);
            }
            b.append(points, saturated);
            overBudget = overBudget || work > kFoldBudget;
        };
        for (int t : live) {
            const std::size_t i = static_cast<std::size_t>(t);
            if (braceFree[i]) {
                uint64_t m = 0;
                for (const auto& [d, k] : lastRows[i])
                    if (isMark(d)) m += k;
                marksBelow[i] = m;
                continue;
            }
            if (!overBudget) fold(lastTokens[i], below, marksBelow, true, below[slot[i]]);
        }
        if (!bracesLive) {
            stepMarks(marksBelow, freeLive, innerRows, stepCount - 1, saturated);
        } else {
            for (uint32_t k = 2; k <= stepCount && !overBudget; ++k) {
                marksAbove = marksBelow;
                stepMarks(marksAbove, freeLive, innerRows, 1, saturated);
                for (int t : live) {
                    const std::size_t i = static_cast<std::size_t>(t);
                    if (braceFree[i]) continue;
                    Braces b;
                    if (!overBudget) fold(innerTokens[i], below, marksBelow, false, b);
                    above[slot[i]] = std::move(b);
                }
                below.swap(above);
                marksBelow.swap(marksAbove);
            }
        }
        Braces whole;
        if (!overBudget) fold(axiomTokens, below, marksBelow, false, whole);
        out.leaves = whole.leaves;
        out.leafPoints = whole.leafPoints;
        out.smallGroups = whole.small;
        out.leavesBounded = whole.overflow;
        if (overBudget) {
            // Every '}' may close a group, a small one or a fan.
            out.leavesBounded = true;
            out.smallGroups = clean ? counts['}'] : chars['}'];
        }
        if (!clean) {
            // Read without hiding anything: the walk meets at most these.
            out.steps = add(chars['F'], chars['Z'], saturated);
            out.marks = add(add(chars['.'], chars['f'], saturated), chars['z'], saturated);
            out.vertexLines = add(add(out.steps, chars['f'], saturated), chars['.'], saturated);
            out.leavesBounded = true;
        }
        if (out.leavesBounded) {
            out.leaves = clean ? counts['}'] : chars['}'];
            out.leafPoints = out.marks;
        }
    }
    out.vertexLines = add(out.vertexLines, 1, saturated);  // the start of each tree
    out.walkExact = clean && !saturated;
    return out;
}

namespace {
ForesightGate gate = nullptr;
MutationGate mutationCheck = nullptr;
}  // namespace

void setForesightGate(ForesightGate g) { gate = g; }
ForesightGate foresightGate() { return gate; }

void setMutationGate(MutationGate g) { mutationCheck = g; }
MutationGate mutationGate() { return mutationCheck; }
