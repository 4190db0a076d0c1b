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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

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

// A large string is written once from start to end: asking for large
// pages spares the kernel a fault for every 4 KiB page first touched. A
// hint only; where it is not taken nothing changes.
void adviseLargePages(char* buffer, uint64_t size) {
#ifdef MADV_HUGEPAGE
    constexpr uint64_t kLarge = 2u << 20;
    if (size < 2 * kLarge) return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(buffer) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(kLarge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)size;
#endif
}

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
    adviseLargePages(buffer, size);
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
    std::memcpy(FinalString, axiomLine->textRef().data(), n);
    FinalString[n] = '\0';
    uint32_t length = n;

    // How often each character occurs in the current string. Rewriting
    // replaces every character independently, so the counts of the next
    // string, and hence its length, follow from these without a pass over
    // the string. Only the characters present are looked at: they are all
    // the write loop meets.
    uint64_t axiomCounts[256] = {};
    for (uint32_t p = 0; p < n; ++p) ++axiomCounts[static_cast<unsigned char>(FinalString[p])];
    auto prepare = [this, marked](Successors& table, const uint64_t* counts, int32_t s, uint64_t* next) {
        // In the marked last step a user rule's successor is enclosed in
        // at signs.
        const bool last = s == recursionUsed_ - 1 && marked;
        uint64_t total = 0;
        for (int c = 0; c < 256; ++c) {
            if (!counts[c]) continue;
            const LLine* rule = ruleTable[c];
            const uint32_t e = rule->end() >= 2 ? rule->end() : 2;
            table.set(c, rule->successor(), e - 2, last && rule->kind() == UserRule);
            total += counts[c] * table.length[c];
            table.forEachWritten(c, [&](unsigned char d) { next[d] += counts[c]; });
        }
        return total;
    };

    // The length of every step first: the two buffers get their size once,
    // and a string beyond the limit fails before anything is written.
    uint64_t largest[2] = {0, 0};  // by the buffer a step writes into
    // The limit bounds the memory of rewriting; this bounds its time. A
    // string that grows a little in each of thousands of steps stays under
    // the limit while the steps write it over and over: the symbols written
    // in all may be at most kWorkFactor times the limit (strings that grow
    // by a factor each step write less than twice their final length).
    constexpr uint64_t kWorkFactor = 16;
    uint64_t written = 0;
    {
        uint64_t counts[256];
        std::memcpy(counts, axiomCounts, sizeof counts);
        for (int32_t s = 0; s < recursionUsed_; ++s) {
            Successors table;
            uint64_t next[256] = {};
            const uint64_t total = prepare(table, counts, s, next);
            written += total;
            if (total > stringLimit() || written > kWorkFactor * stringLimit()) {
                VERDIX_WARNING("Memory is not enough");
                releaseFinalString();
                return false;
            }
            largest[s % 2] = std::max(largest[s % 2], total + 1 + kShort);
            std::memcpy(counts, next, sizeof counts);
        }
    }
    if ((largest[0] > nextCapacity_ && !growBuffer(nextString_, nextCapacity_, largest[0])) ||
        (largest[1] > finalCapacity && !growBuffer(FinalString, finalCapacity, largest[1]))) {
        releaseFinalString();
        return false;
    }

    uint64_t counts[256];
    std::memcpy(counts, axiomCounts, sizeof counts);
    for (int32_t s = 0; s < recursionUsed_; ++s) {
        Successors table;
        uint64_t next[256] = {};
        const uint64_t total = prepare(table, counts, s, next);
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
