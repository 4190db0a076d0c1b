// Rewriting the loaded L-system into FinalString.
//
// Rewriting replaces every character on its own, so the string after all
// steps is the concatenation of what each axiom character becomes, and
// what a character becomes with k steps left is the concatenation of what
// its successor's characters become with k - 1 left. The final string is
// written directly from that derivation, depth first: the first time a
// character is expanded with k steps left its expansion is written out in
// full, every later time it is copied from there. The intermediate
// strings are never built, and most of the string is written by large
// copies. The lengths of all steps are counted first from character
// counts, which sizes the buffer once and checks the limits before
// anything is written.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LOperation/LString.h"
#include "util/Allocation.h"
#include "util/Report.h"

namespace {
constexpr uint32_t kFirstAllocation = 10000;
constexpr uint32_t kShort = 16;

// What every character writes in one step: successors of up to kShort
// characters in fixed slots that are copied whole (a move of constant
// size; the output keeps kShort bytes of room at its end for the
// overshoot), longer ones from their rule.
struct Successors {
    alignas(16) char slot[256][kShort];
    uint32_t length[256] = {};
    const char* longText[256];  // the successor of a long one
    bool longEnclosed[256];
    bool used[256] = {};  // given by set

    void set(int c, const char* successor, uint32_t n, bool enclosed) {
        const uint32_t w = n + (enclosed ? 2 : 0);
        used[c] = true;
        length[c] = w;
        longText[c] = successor;
        longEnclosed[c] = enclosed;
        std::memset(slot[c], 0, kShort);
        if (w > kShort) return;
        char* out = slot[c];
        if (enclosed) *out++ = '@';
        std::memcpy(out, successor, n);
        if (enclosed) out[n] = '@';
    }

    // Calls f(d) for every character d that c writes.
    template <typename F>
    void forEachWritten(int c, F f) const {
        const uint32_t w = length[c];
        if (w <= kShort) {
            for (uint32_t i = 0; i < w; ++i) f(static_cast<unsigned char>(slot[c][i]));
            return;
        }
        const uint32_t n = longEnclosed[c] ? w - 2 : w;
        if (longEnclosed[c]) f('@'), f('@');
        for (uint32_t i = 0; i < n; ++i) f(static_cast<unsigned char>(longText[c][i]));
    }
};

// Scratch memory of one rewriting, from the failable allocation.
class Scratch {
public:
    explicit Scratch(std::size_t bytes) : data_(reallocateBuffer(nullptr, bytes)) {}
    ~Scratch() { std::free(data_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    void* data() const { return data_; }

private:
    void* data_;
};

// Where an expansion was first written: its offset and length in the
// output, the length kNone while it has not been.
struct Written {
    uint32_t offset;
    uint32_t length;
};
constexpr uint32_t kNone = UINT32_MAX;

// An expansion being written: the characters left of the successor it
// expands into, the steps left for them, and its memo entry (kNone for
// none).
struct Frame {
    const unsigned char* next;
    const unsigned char* end;
    uint32_t depth;
    uint32_t memo;
};

// Expansions are remembered for every (character, steps left) pair while
// that fits this many entries; above it only for the fewest steps left.
// Writing without the memo costs no more than writing every intermediate
// string, which the work bound keeps in check.
constexpr uint32_t kMemoEntries = 1u << 20;

// Which characters the memo has rows for, over how many steps left.
struct MemoPlan {
    // Characters that write themselves in every step stay as they are;
    // the others get a row of the memo.
    bool stays[256] = {};
    uint32_t index[256];
    uint32_t rows = 0;
    // Expansions with 2 .. depth + 1 steps left are remembered.
    uint32_t depth = 0;
    // The successor characters of the rows together.
    uint64_t scanned = 0;

    MemoPlan(const Successors& inner, const Successors& last, uint32_t steps) {
        for (int c = 0; c < 256; ++c) {
            if (!inner.used[c]) continue;
            stays[c] = inner.length[c] == 1 && static_cast<unsigned char>(inner.slot[c][0]) == c &&
                       last.length[c] == 1 && static_cast<unsigned char>(last.slot[c][0]) == c;
            index[c] = stays[c] ? kNone : rows++;
            if (!stays[c]) scanned += inner.length[c];
        }
        depth = rows ? std::min(steps - 1, kMemoEntries / rows) : 0;
        coversAll = depth == steps - 1;
    }
    // Every depth is remembered.
    bool coversAll = false;
};

// Writes the axiom's derivation over steps >= 1 steps to out: inner gives
// what the characters write in every step but the last, last in the last.
// Returns the end of what was written, or nullptr when the scratch memory
// could not be had.
char* writeDerivation(char* const out, const unsigned char* axiom, uint32_t n, uint32_t steps, const Successors& inner,
                      const Successors& last, const MemoPlan& plan) {
    const bool* const stays = plan.stays;
    const uint32_t* const index = plan.index;
    const uint32_t rows = plan.rows;
    const uint32_t memoDepth = plan.depth;
    const std::size_t memoEntries = static_cast<std::size_t>(memoDepth) * rows;
    // A frame for the axiom and one for each step below it.
    Scratch scratch(memoEntries * sizeof(Written) + (static_cast<std::size_t>(steps) + 1) * sizeof(Frame));
    if (!scratch.data()) return nullptr;
    Frame* const stack = static_cast<Frame*>(scratch.data());
    Written* const memo = reinterpret_cast<Written*>(stack + steps + 1);
    for (std::size_t i = 0; i < memoEntries; ++i) memo[i].length = kNone;

    char* at = out;
    Frame* top = stack;
    *top = {axiom, axiom + n, steps, kNone};
    for (;;) {
        Frame& f = *top;
        if (f.next == f.end) {
            if (f.memo != kNone) memo[f.memo].length = static_cast<uint32_t>(at - out) - memo[f.memo].offset;
            if (top == stack) break;
            --top;
            continue;
        }
        const unsigned char c = *f.next;
        if (stays[c]) {
            const unsigned char* const run = f.next;
            do ++f.next;
            while (f.next < f.end && stays[*f.next]);
            std::memcpy(at, run, static_cast<std::size_t>(f.next - run));
            at += f.next - run;
            continue;
        }
        ++f.next;
        const uint32_t depth = f.depth;
        if (depth == 1) {
            // The last step, written as the step-by-step rewriting would.
            const uint32_t w = last.length[c];
            if (w <= kShort) {
                std::memcpy(at, last.slot[c], kShort);
            } else if (last.longEnclosed[c]) {
                at[0] = '@';
                std::memcpy(at + 1, last.longText[c], w - 2);
                at[w - 1] = '@';
            } else {
                std::memcpy(at, last.longText[c], w);
            }
            at += w;
            continue;
        }
        uint32_t entry = kNone;
        if (depth - 2 < memoDepth) {
            entry = (depth - 2) * rows + index[c];
            const Written& seen = memo[entry];
            if (seen.length != kNone) {
                std::memcpy(at, out + seen.offset, seen.length);
                at += seen.length;
                continue;
            }
            memo[entry].offset = static_cast<uint32_t>(at - out);
        }
        // Steps before the last never enclose, so the successor is the
        // slot or the rule's own text.
        const uint32_t w = inner.length[c];
        const unsigned char* successor =
            reinterpret_cast<const unsigned char*>(w <= kShort ? inner.slot[c] : inner.longText[c]);
        *++top = {successor, successor + w, depth - 1, entry};
    }
    return at;
}

// Replaces buffer by one of size bytes, its contents not kept; on
// failure reports and keeps it.
bool growBuffer(char*& buffer, uint32_t& capacity, uint64_t size) {
    void* grown = size <= LString::stringLimit() + 1 + kShort && size <= UINT32_MAX
                      ? replaceBuffer(buffer, static_cast<std::size_t>(size))
                      : nullptr;
    if (!grown) {
        VERDIX_WARNING("Memory is not enough");
        return false;
    }
    buffer = static_cast<char*>(grown);
    capacity = static_cast<uint32_t>(size);
    return true;
}
}  // namespace

bool LString::recursionHasPoint() const {
    return recursionLine && recursionLine->textRef().find('.') != std::string::npos;
}

bool LString::growFinalString(uint32_t size) { return growBuffer(FinalString, finalCapacity, size); }

bool LString::iterate() {
    if (!loaded) return false;
    const int16_t steps = recursionSteps();
    const bool marked = recursionHasPoint();
    recursionUsed_ = steps;
    std::printf("Recursion level used is %i\n", recursionUsed_);
    finalLength_ = 0;
    // The first buffer is no larger than the limit allows: a limit below
    // kFirstAllocation still rewrites the strings that fit it.
    const uint64_t first = stringLimit() + 1 < kFirstAllocation ? stringLimit() + 1 : kFirstAllocation;
    if (!FinalString && !growFinalString(static_cast<uint32_t>(first))) return false;
    std::printf("Allocating more memory for FinalString\n");
    const uint32_t n = axiomLine->end();
    if (static_cast<uint64_t>(n) + 1 > finalCapacity && !growFinalString(n + 1)) {
        // Without room for the axiom there is no string: keeping the old
        // buffer would pass an empty string on as a rewritten one.
        releaseFinalString();
        return false;
    }
    const unsigned char* const axiom = reinterpret_cast<const unsigned char*>(axiomLine->textRef().data());
    if (recursionUsed_ <= 0) {
        std::memcpy(FinalString, axiom, n);
        FinalString[n] = '\0';
        finalLength_ = n;
        return true;
    }

    // What every character the axiom leads to writes in the steps before
    // the last, and in the last, where in a marked recursion a user rule's
    // successor is enclosed in at signs. No other character is met.
    Successors inner;
    Successors last;
    unsigned char pending[256];
    int waiting = 0;
    auto reach = [&](unsigned char c) {
        if (inner.used[c]) return;
        const LLine* rule = ruleTable[c];
        const uint32_t e = rule->end() >= 2 ? rule->end() : 2;
        inner.set(c, rule->successor(), e - 2, false);
        last.set(c, rule->successor(), e - 2, marked && rule->kind() == UserRule);
        pending[waiting++] = c;
    };
    for (uint32_t p = 0; p < n; ++p) reach(axiom[p]);
    while (waiting) last.forEachWritten(pending[--waiting], reach);

    // The limit bounds the memory of rewriting; the work bound, at
    // kWorkFactor times the limit, its time. With every depth remembered,
    // each (character, steps left) pair is expanded once, reading its
    // successor, and every symbol is written once. Otherwise the
    // expansions above the remembered depths are written as often as
    // step-by-step rewriting would write them: the symbols of all steps
    // together, which for a string that grows a little in each of
    // thousands of steps is far more than its final length.
    constexpr uint64_t kWorkFactor = 16;
    const uint64_t workBound = kWorkFactor * stringLimit();
    const uint32_t stepCount = static_cast<uint32_t>(recursionUsed_);
    const MemoPlan plan(inner, last, stepCount);
    const bool remembered = plan.coversAll;
    const uint64_t expanding = remembered ? uint64_t{stepCount - 1} * plan.scanned : 0;
    auto tooMuch = [&]() {
        VERDIX_WARNING("Memory is not enough");
        releaseFinalString();
        return false;
    };
    if (expanding > workBound) return tooMuch();

    // The length of every step, from how often each character occurs:
    // rewriting replaces every character independently, so the counts of
    // the next string follow from these. A string beyond the limit fails
    // before anything is written.
    uint64_t counts[256] = {};
    for (uint32_t p = 0; p < n; ++p) ++counts[axiom[p]];
    uint64_t total = n;
    uint64_t written = 0;
    for (int32_t s = 0; s < recursionUsed_; ++s) {
        const Successors& table = s == recursionUsed_ - 1 ? last : inner;
        uint64_t next[256] = {};
        total = 0;
        for (int c = 0; c < 256; ++c) {
            if (!counts[c]) continue;
            total += counts[c] * table.length[c];
            table.forEachWritten(c, [&](unsigned char d) { next[d] += counts[c]; });
        }
        written += total;
        if (total > stringLimit() || (!remembered && written > workBound)) return tooMuch();
        std::memcpy(counts, next, sizeof counts);
    }
    if (remembered && total + n + expanding > workBound) return tooMuch();
    if (total + 1 + kShort > finalCapacity && !growFinalString(static_cast<uint32_t>(total + 1 + kShort))) {
        releaseFinalString();
        return false;
    }

    char* const end = writeDerivation(FinalString, axiom, n, stepCount, inner, last, plan);
    if (!end) return tooMuch();
    assert(static_cast<uint64_t>(end - FinalString) == total);
    *end = '\0';
    finalLength_ = static_cast<uint32_t>(total);
    return true;
}
