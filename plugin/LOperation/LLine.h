#pragma once
// One line of an L-system description, with its meaningful length and kind,
// and the operations that walk symbols and bracketed parameters in it.
//
// Positions are 32-bit indices; npos (all bits set) is "no position". Rule
// lines are predecessor, '=', successor: walking starts at index 2 for rules
// and at 0 for the axiom.
#include <cstdint>
#include <string>
#include <vector>

enum LLineKind : int32_t {
    RecursionLine = 0,
    AngleLine = 1,
    ThicknessLine = 2,
    AxiomLine = 3,
    StepRule = 4,      // predecessor F, Z, f or z
    UserRule = 5,      // any other predecessor
    IdentityRule = 6,  // built-in rule that keeps a symbol
    CommentLine = 7,   // also the kind of a fresh line
};

constexpr uint32_t npos = 0xFFFFFFFFu;

// Takes the first line off text: returns it without its leading tabs and
// blanks, and removes it and the run of newlines after it from text.
std::string popLine(std::string& text);

class LLine {
public:
    // The line appends itself to owner, which owns it from then on.
    explicit LLine(std::vector<LLine*>& owner);

    // Replaces text and kind; end becomes the length before a '#' comment
    // and before trailing tabs, blanks and '#'.
    void set(const char* text, LLineKind kind);
    void set(const std::string& text, LLineKind kind);

    std::string text() const { return text_; }
    const std::string& textRef() const { return text_; }
    LLineKind kind() const { return kind_; }
    uint32_t end() const { return end_; }

    char firstSymbol() const { return text_.empty() ? '\0' : text_[0]; }
    char symbolAt(uint32_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    // The characters from index 2 on; a rule's successor is end() - 2 of them.
    const char* successor() const { return text_.size() >= 2 ? text_.c_str() + 2 : ""; }

    // A number can be read ("%f") at the start of the whole text.
    bool isNumber() const;
    // That number, or NaN.
    float value() const;

    // The number in the "(...)" group after the parameter symbol at pos, or
    // NaN. count receives the group's length (3 or more) when it is
    // complete, 0 otherwise.
    float parameterAfter(uint32_t pos, int& count) const;
    // Bounds of the number group around pos (axiom and rule lines only):
    // true when stop is on ')' or start on '('.
    bool parameterBounds(uint32_t pos, uint32_t& start, uint32_t& stop) const;
    bool hasParameterAt(uint32_t pos) const;
    // The bracket matching the one at pos, or npos.
    uint32_t matchingBracket(uint32_t pos) const;
    // Moves pos one symbol forward or back, a symbol and its parameter
    // group counting as one.
    bool nextSymbol(uint32_t& pos) const;
    bool previousSymbol(uint32_t& pos) const;

private:
    uint32_t lowerBound() const { return kind_ == AxiomLine ? 0 : 2; }
    bool walkable() const { return kind_ >= AxiomLine && kind_ <= IdentityRule; }

    std::string text_;
    uint32_t end_ = 0;
    LLineKind kind_ = CommentLine;
};
