#pragma once
// The L-system record: its lines, the rule table that gives every character
// the rule rewriting it, the built-in identity rules, and the rewritten
// string FinalString.
//
// Its operations are spread over several files: the record and its
// accessors (LString.cpp), the reader (LStringInterface.cpp), rewriting
// (LStringIteration.cpp) and mutation (LStringMutation.cpp).
#include <cstdint>
#include <string>
#include <vector>

#include "LOperation/LLine.h"
#include "LOperation/LMutationSettings.h"

// What the mutations of one record changed, counted as they succeed.
struct LMutationLog {
    int32_t rulesAdded = 0;
    int32_t rulesRemoved = 0;
    // A bracket pair counts two; the occurrences a deleted rule's symbol
    // leaves in the axiom and the rules count as removed.
    int32_t symbolsInserted = 0;
    int32_t symbolsRemoved = 0;
    int32_t parametersChanged = 0;  // rewritten to another number
    int32_t parametersAdded = 0;
    int32_t parametersRemoved = 0;
};

class LString {
public:
    // The largest FinalString rewriting may build, in symbols; above it the
    // string fails with "Memory is not enough". 1 GiB leaves the machine room.
    static constexpr uint64_t kDefaultStringLimit = 1ull << 30;
    // Taken down to what 32-bit lengths can hold.
    static void setStringLimit(uint64_t symbols);
    static uint64_t stringLimit();

    explicit LString(LMutationSettings* settings);
    ~LString();
    LString(const LString&) = delete;
    LString& operator=(const LString&) = delete;

    // --- record -------------------------------------------------------------
    void reset();
    void buildIdentityRules();
    void addIdentityRule(const char* text);
    void rebuildRuleTable();
    void setRule(LLine* line, char symbol);
    void registerRule(LLine* line);

    // --- accessors ----------------------------------------------------------
    float angle() const;
    float thickness() const;
    int16_t recursionSteps() const;
    float recursionFraction() const;
    bool hasFinalString() const { return FinalString != nullptr; }
    uint32_t finalLength() const { return finalLength_; }
    char finalSymbol(uint32_t i) const { return FinalString[i]; }
    int32_t recursionUsed() const { return recursionUsed_; }
    const char* finalString() const { return FinalString; }
    // Reads "(number)" at pos in FinalString: true and pos past the group
    // when complete.
    bool readParameter(uint32_t& pos, float* value) const;
    // The 1-based place of the generation counter at pos (127 for any other
    // character); advances pos by one.
    uint32_t readGeneration(uint32_t& pos) const;

    // --- reader -------------------------------------------------------------
    bool readFile(const char* name);
    void parse(const std::string& text);
    bool readGlobalLine(std::string& rest, int which);
    bool readAxiomLine(std::string& rest);
    bool replaceAxiom(std::string text);
    bool readRuleLine(std::string& rest);
    bool assignNewRuleSymbol(std::string& line);
    bool addRule(LLine* line);

    // --- text ---------------------------------------------------------------
    // The record as L-system text that the reader reads back into the same
    // globals, axiom and rule table, so that it rewrites to the same
    // FinalString: every line as it stands, in order, then the "@" line.
    // A rule line the rule table no longer uses (a shadowed or dead rule)
    // is written as a comment, since read back it would be the rule again.
    std::string text() const;

    // --- rewriting ----------------------------------------------------------
    bool iterate();
    bool recursionHasPoint() const;
    // A FinalString of size bytes; what it held is not kept.
    bool growFinalString(uint32_t size);

    // --- parameter mutation -------------------------------------------------
    void mutate_Parameter();
    void mutate_ChangeVariable();
    void mutate_ChangeRuleParameter();
    bool setGlobalValue(float value, LLineKind which);
    bool setGlobalValue(int value, LLineKind which);
    char pickMutablePosition(bool byLine, LLine*& line, int& pos);
    bool replaceRule(std::string text, LLine* line);
    bool unregisterRule(LLine* line);

    // --- structural mutation ------------------------------------------------
    void mutate_Algorithm();
    void mutate_AddRule();
    bool mutate_DeleteRule();
    void mutate_RemoveCharacter();
    void mutate_AddCharacter();
    void deleteRuleLine(LLine* line);

    // --- members, in declaration order ---------------------------------------
    unsigned char generationSymbols[128];
    uint32_t finalLength_ = 0;
    int32_t recursionUsed_ = 0;
    uint32_t finalCapacity = 0;
    char* FinalString = nullptr;
    bool loaded = false;
    std::vector<LLine*> lines;
    std::vector<LLine*> identityRules;
    LLine* defaultRule = nullptr;
    LLine* ruleTable[256];
    LLine* recursionLine = nullptr;
    LLine* angleLine = nullptr;
    LLine* thicknessLine = nullptr;
    LLine* axiomLine = nullptr;
    std::string ruleSymbols;
    int32_t totalLength = 0;
    LMutationSettings* settings;
    LMutationLog mutationLog;

private:
    bool setGlobalText(const char* number, LLineKind which);
    void changeGlobalValue(float current, double deviation, float upper, LLineKind which);
    LLine* globalLine(LLineKind which) const;
    std::string lineName(const LLine* line) const;
    bool storeLine(LLine* line, const std::string& text);
    // A symbol that rewrites to nothing here.
    char nothingSymbol() const;
    void releaseFinalString();
};
