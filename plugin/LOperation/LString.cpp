/*
 * Sets up and clears an L-system record and answers questions about it. The constructor builds the
 * identity rules once, and reset then drops the lines and FinalString and points the 256-entry
 * rule table back at those rules. Because the table holds bare pointers into both sets of lines,
 * it has to be rebuilt whenever the record's lines are deleted. The accessors read the global
 * lines, falling back to a fixed value when one is absent, and decode parameter groups and
 * generation counters in FinalString.
 */
#include "LOperation/LString.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "LOperation/ParameterGroup.h"
#include "util/Allocation.h"
#include "util/Convert.h"

namespace {
// One limit shared by every LString, not kept per record; foresee reads it too.
uint64_t stringLimitSymbols = LString::kDefaultStringLimit;

// The 42 symbols that rewrite to themselves, in order; the double quote and
// the grave accent are among them.
const char* const kSelfRules[] = {
    ".=.", "1=1", "2=2", "3=3", "4=4", "5=5", "6=6", "7=7", "8=8", "9=9", "0=0", "(=(", ")=)",   "+=+",
    "-=-", "&=&", "^=^", "<=<", ">=>", "%=%", "|=|", "!=!", "?=?", ":=:", ";=;", "'='", "\"=\"", "c=c",
    "[=[", "]=]", "{={", "}=}", "F=F", "f=f", "t=t", "g=g", "Z=Z", "z=z", "*=*", "$=$", "_=_",   "`=`",
};
}  // namespace

void LString::setStringLimit(uint64_t symbols) {
    // Lengths are 32-bit; the buffer also holds the end mark and some room.
    constexpr uint64_t kLargest = 0xFFFFFFFFull - 64;
    stringLimitSymbols = symbols < kLargest ? symbols : kLargest;
}
uint64_t LString::stringLimit() { return stringLimitSymbols; }

LString::LString(LMutationSettings* settingsRecord) : settings(settingsRecord) {
    for (int i = 0; i < 127; ++i) generationSymbols[i] = static_cast<unsigned char>(128 + i);
    generationSymbols[127] = 0;
    for (LLine*& entry : ruleTable) entry = nullptr;
    // Must come before reset, whose table rebuild uses defaultRule and identityRules.
    buildIdentityRules();
    reset();
    std::printf("finished the LString\n");
}

LString::~LString() {
    // Runs while the identity rules still exist, since reset points the table at them again.
    reset();
    for (LLine* line : identityRules) delete line;
    identityRules.clear();
}

void LString::reset() {
    for (LLine* line : lines) delete line;
    lines.clear();
    std::printf(".\n");
    ruleSymbols.clear();
    totalLength = 0;
    recursionLine = angleLine = thicknessLine = axiomLine = nullptr;
    std::printf(".\n");
    loaded = false;
    releaseFinalString();
    recursionUsed_ = 0;
    std::printf(".\n");
    // Replaces entries that may still point to the lines deleted above.
    rebuildRuleTable();
}

void LString::releaseFinalString() {
    releaseBuffer(FinalString, finalCapacity);
    FinalString = nullptr;
    finalCapacity = 0;
    finalLength_ = 0;
}

void LString::buildIdentityRules() {
    identityRules.clear();
    for (const char* text : kSelfRules) addIdentityRule(text);
    char buffer[8];
    const char* counters = reinterpret_cast<const char*>(generationSymbols);
    // Starts a counter: "~" becomes a grave accent followed by byte 128. Each further step moves
    // that byte up by one, and 254 goes back to 128, so after three steps it is 130, which
    // readGeneration reports as 3.
    std::snprintf(buffer, sizeof buffer, "~=`%.1s", counters);
    addIdentityRule(buffer);
    for (int i = 1; i <= 126; ++i) {
        std::snprintf(buffer, sizeof buffer, "%.1s=%.1s", counters + i - 1, counters + i);
        addIdentityRule(buffer);
    }
    std::snprintf(buffer, sizeof buffer, "%.1s=%.1s", counters + 126, counters);
    addIdentityRule(buffer);
    // An empty successor. It must be added last, because back() makes it the default that erases
    // characters without a rule.
    addIdentityRule(" =");
    defaultRule = identityRules.back();
}

void LString::addIdentityRule(const char* text) {
    // Nothing here pushes the line: back(), the table rebuild and the destructor rely on the
    // constructor entering it in the vector it is given.
    LLine* line = new LLine(identityRules);
    line->set(text, IdentityRule);
}

void LString::rebuildRuleTable() {
    for (LLine*& entry : ruleTable) entry = defaultRule;
    for (LLine* line : identityRules) registerRule(line);
}

// Through a signed char, counter bytes from 128 up would give a negative index.
void LString::setRule(LLine* line, char symbol) { ruleTable[static_cast<unsigned char>(symbol)] = line; }

void LString::registerRule(LLine* line) { setRule(line, line->firstSymbol()); }

// --- accessors -----------------------------------------------------------

float LString::angle() const { return angleLine ? angleLine->value() : std::numeric_limits<float>::quiet_NaN(); }

float LString::thickness() const {
    return thicknessLine ? thicknessLine->value() : std::numeric_limits<float>::quiet_NaN();
}

int16_t LString::recursionSteps() const {
    if (!recursionLine) return 0;
    // A value that is not finite or whose ceiling leaves the 16-bit range
    // gives no step at all.
    double steps = std::ceil(static_cast<double>(recursionLine->value()));
    if (!std::isfinite(steps) || steps > 32767.0 || steps < -32768.0) return 0;
    return static_cast<int16_t>(steps);
}

float LString::recursionFraction() const {
    if (!recursionLine) return 0.0f;
    float v = recursionLine->value();
    if (!std::isfinite(v)) return 0.0f;
    // A value of 2.25 gives three steps and the fraction 0.25; a whole number gives 0.
    return v - std::floor(v);
}

bool LString::readParameter(uint32_t& pos, float* value) const {
    if (pos >= finalLength_ || FinalString[pos] != '(') return false;
    // "(%f)%n" on FinalString, bounded: a complete group ends at the first
    // ')' after pos, so only that stretch is scanned (at most a window of
    // kWindow characters when no ')' is near).
    constexpr uint32_t kWindow = 4096;
    const uint32_t available = finalLength_ - pos;
    const uint32_t span = available < kWindow ? available : kWindow;
    const void* close = std::memchr(FinalString + pos, ')', span);
    const uint32_t length =
        close ? static_cast<uint32_t>(static_cast<const char*>(close) - (FinalString + pos)) + 1 : span;
    const int count = scanParameterGroup(FinalString + pos, length, value);
    // Applied even when the result is false, so pos may differ from what the caller passed.
    pos += static_cast<uint32_t>(count);
    return count > 2;
}

uint32_t LString::readGeneration(uint32_t& pos) const {
    if (pos > finalLength_) return 0;
    unsigned char c = static_cast<unsigned char>(FinalString[pos]);
    ++pos;
    return (c >= 128 && c <= 254) ? static_cast<uint32_t>(c - 128 + 1) : 127u;
}
