// Rewriting the loaded L-system into FinalString.
//
// Every step writes the successors of the current string into a second
// buffer and swaps the two, so that a step costs time proportional to the
// symbols it writes. The length of a step's output is counted first, which
// sizes the buffer in one allocation and checks the string limit before
// anything is written.
#include "LOperation/LString.h"
#include "util/Allocation.h"
#include "util/Report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    bool allShort = true;

    void set(int c, const char* successor, uint32_t n, bool enclosed) {
        const uint32_t w = n + (enclosed ? 2 : 0);
        length[c] = w;
        longText[c] = successor;
        longEnclosed[c] = enclosed;
        std::memset(slot[c], 0, kShort);
        if (w > kShort) {
            allShort = false;
            return;
        }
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

// Grows buffer to exactly size bytes; on failure reports and keeps it.
bool growBuffer(char*& buffer, uint32_t& capacity, uint64_t size) {
    void* grown = size <= LString::stringLimit() + 1 + kShort && size <= UINT32_MAX
                      ? reallocateBuffer(buffer, static_cast<std::size_t>(size))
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
    if (!FinalString && !growFinalString(kFirstAllocation)) return false;
    std::printf("Allocating more memory for FinalString\n");
    const uint32_t n = axiomLine->end();
    if (static_cast<uint64_t>(n) + 1 > finalCapacity && !growFinalString(n + 1)) {
        // Without room for the axiom there is no string: keeping the old
        // buffer would pass an empty string on as a rewritten one.
        releaseFinalString();
        return false;
    }
    std::memcpy(FinalString, axiomLine->textRef().data(), n);
    FinalString[n] = '\0';
    uint32_t length = n;

    // How often each character occurs in the current string. Rewriting
    // replaces every character independently, so the counts of the next
    // string, and hence its length, follow from these without a pass over
    // the string.
    uint64_t counts[256] = {};
    for (uint32_t p = 0; p < n; ++p) ++counts[static_cast<unsigned char>(FinalString[p])];

    for (int32_t s = 0; s < recursionUsed_; ++s) {
        const bool last = s == recursionUsed_ - 1 && marked;
        // In the marked last step a user rule's successor is enclosed in
        // at signs.
        // Only the characters present are looked at: they are all the
        // write loop meets.
        Successors table;
        for (int c = 0; c < 256; ++c) {
            if (!counts[c]) continue;
            const LLine* rule = ruleTable[c];
            const uint32_t e = rule->end() >= 2 ? rule->end() : 2;
            table.set(c, rule->successor(), e - 2, last && rule->kind() == UserRule);
        }
        uint64_t total = 0;
        uint64_t next[256] = {};
        for (int c = 0; c < 256; ++c) {
            if (!counts[c]) continue;
            total += counts[c] * table.length[c];
            table.forEachWritten(c, [&](unsigned char d) { next[d] += counts[c]; });
        }
        if (total + 1 + kShort > nextCapacity_ && !growBuffer(nextString_, nextCapacity_, total + 1 + kShort)) {
            releaseFinalString();
            return false;
        }
        char* out = nextString_;
        const unsigned char* in = reinterpret_cast<const unsigned char*>(FinalString);
        const unsigned char* const end = in + length;
        if (table.allShort) {
            for (; in < end; ++in) {
                std::memcpy(out, table.slot[*in], kShort);
                out += table.length[*in];
            }
        } else {
            for (; in < end; ++in) {
                const unsigned char c = *in;
                const uint32_t w = table.length[c];
                if (w <= kShort) {
                    std::memcpy(out, table.slot[c], kShort);
                } else if (table.longEnclosed[c]) {
                    out[0] = '@';
                    std::memcpy(out + 1, table.longText[c], w - 2);
                    out[w - 1] = '@';
                } else {
                    std::memcpy(out, table.longText[c], w);
                }
                out += w;
            }
        }
        *out = '\0';
        length = static_cast<uint32_t>(total);
        std::memcpy(counts, next, sizeof counts);
        std::swap(FinalString, nextString_);
        std::swap(finalCapacity, nextCapacity_);
    }
    finalLength_ = length;
    return true;
}
