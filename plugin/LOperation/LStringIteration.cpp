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

// Grows buffer to exactly size bytes; on failure reports and keeps it.
bool growBuffer(char*& buffer, uint32_t& capacity, uint64_t size) {
    void* grown = size <= LString::stringLimit() + 1 && size <= UINT32_MAX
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

    for (int32_t s = 0; s < recursionUsed_; ++s) {
        const bool last = s == recursionUsed_ - 1 && marked;
        // Per character: the successor and the length it writes; in the
        // marked last step a user rule's successor is enclosed in at signs.
        const char* successor[256];
        uint32_t written[256];
        bool enclosed[256];
        for (int c = 0; c < 256; ++c) {
            const LLine* rule = ruleTable[c];
            const uint32_t e = rule->end() >= 2 ? rule->end() : 2;
            successor[c] = rule->successor();
            enclosed[c] = last && rule->kind() == UserRule;
            written[c] = enclosed[c] ? e : e - 2;
        }
        uint64_t total = 0;
        for (uint32_t p = 0; p < length; ++p) total += written[static_cast<unsigned char>(FinalString[p])];
        if (total + 1 > nextCapacity_ && !growBuffer(nextString_, nextCapacity_, total + 1)) {
            releaseFinalString();
            return false;
        }
        char* out = nextString_;
        for (uint32_t p = 0; p < length; ++p) {
            const unsigned char c = static_cast<unsigned char>(FinalString[p]);
            const uint32_t w = written[c];
            if (enclosed[c]) {
                *out = '@';
                std::memcpy(out + 1, successor[c], w - 2);
                out[w - 1] = '@';
            } else if (w == 1) {
                *out = *successor[c];
            } else {
                std::memcpy(out, successor[c], w);
            }
            out += w;
        }
        *out = '\0';
        length = static_cast<uint32_t>(total);
        std::swap(FinalString, nextString_);
        std::swap(finalCapacity, nextCapacity_);
    }
    finalLength_ = length;
    return true;
}
