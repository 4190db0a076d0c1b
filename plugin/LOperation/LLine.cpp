/*
 * Splits L-system source into lines and walks the symbols of one line. popLine() cuts a line off
 * the source, and set() stores it with end_, the length that counts once the comment is cut. The
 * walking methods work on that stored text: nextSymbol() and previousSymbol() use
 * parameterBounds() to step over a symbol and its "(...)" group as one. They accept axiom and rule
 * lines only, and set() must have run first, since a fresh line is a comment.
 */
#include "LOperation/LLine.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "LOperation/Alphabet.h"

namespace {
// Built at first use: the alphabet strings of another file may not be
// initialised yet while this file's statics are.
const std::string& numberOrOpen() {
    static const std::string chars = NumberChars + "(";
    return chars;
}
const std::string& numberOrClose() {
    static const std::string chars = NumberChars + ")";
    return chars;
}

float notANumber() { return std::numeric_limits<float>::quiet_NaN(); }
}  // namespace

// An empty result does not mean the text is used up: a line of blanks, or a newline at the very
// start, gives one too. "7\n\n45" returns "7" and leaves "45", so empty lines in between vanish.
std::string popLine(std::string& text) {
    if (text.empty()) return std::string();
    std::string line;
    size_t nl = text.find_first_of(LineBreakChars);
    if (nl == std::string::npos) {
        line.swap(text);
    } else {
        line = text.substr(0, nl);
        size_t next = text.find_first_not_of(LineBreakChars, nl);
        if (next == std::string::npos)
            text.clear();
        else
            text.erase(0, next);
    }
    size_t first = line.find_first_not_of(BlankChars);
    if (first == std::string::npos) return std::string();
    line.erase(0, first);
    return line;
}

LLine::LLine(std::vector<LLine*>& owner) { owner.push_back(this); }

void LLine::set(const char* text, LLineKind kind) { set(std::string(text ? text : ""), kind); }

void LLine::set(const std::string& text, LLineKind kind) {
    text_ = text;
    kind_ = kind;
    size_t hash = text_.find('#');
    // Searches backwards from the '#', or from the end of the text when there is none. For "F=FF
    // #x" the '#' is at 6 and the last character that counts at 3, so end_ is 4. The comment stays
    // in text_.
    size_t last = text_.find_last_not_of("#\t ", hash);
    end_ = last == std::string::npos ? 0 : static_cast<uint32_t>(last + 1);
}

bool LLine::isNumber() const {
    float v;
    // Only the start has to be a number; whatever follows it, such as a remark, is ignored.
    return std::sscanf(text_.c_str(), "%f", &v) == 1;
}

float LLine::value() const {
    float v;
    return std::sscanf(text_.c_str(), "%f", &v) == 1 ? v : notANumber();
}

float LLine::parameterAfter(uint32_t pos, int& count) const {
    count = 0;
    // The last symbol has no room for a group. On an empty line end_ - 1 wraps round to npos, and
    // the second test catches pos.
    if (pos == end_ - 1 || pos >= text_.size()) return notANumber();
    if (!isIn(ParameterSymbols, text_[pos])) return notANumber();
    float v = 0.0f;
    int consumed = 0;
    // %n is reached only after the ')' has matched. "F(2.5)F" at 0 gives 2.5 and a count of 5;
    // without the ')' the number is still returned, but count stays 0.
    int converted = std::sscanf(text_.c_str() + pos + 1, "(%f)%n", &v, &consumed);
    if (converted == EOF) return notANumber();
    count = consumed;
    return converted == 1 ? v : notANumber();
}

// Each search lets one kind of bracket pass, so pos may be on a digit or on either bracket: in the
// axiom "F(45)F" positions 1 to 4 all give start 1 and stop 4. On other kinds of line start and
// stop are left unset, so read them only after checking the kind or the result.
bool LLine::parameterBounds(uint32_t pos, uint32_t& start, uint32_t& stop) const {
    if (!walkable()) return false;
    size_t s = text_.find_first_not_of(numberOrOpen(), pos);
    stop = (s == std::string::npos || s >= end_) ? end_ : static_cast<uint32_t>(s);
    size_t b = text_.find_last_not_of(numberOrClose(), pos);
    start = (b == std::string::npos || b < lowerBound()) ? lowerBound() : static_cast<uint32_t>(b);
    return symbolAt(stop) == ')' || symbolAt(start) == '(';
}

bool LLine::hasParameterAt(uint32_t pos) const {
    uint32_t start, stop;
    return parameterBounds(pos, start, stop);
}

uint32_t LLine::matchingBracket(uint32_t pos) const {
    char open, close;
    bool forward;
    switch (symbolAt(pos)) {
        case '(':
            open = '(';
            close = ')';
            forward = true;
            break;
        case ')':
            open = '(';
            close = ')';
            forward = false;
            break;
        case '[':
            open = '[';
            close = ']';
            forward = true;
            break;
        case ']':
            open = '[';
            close = ']';
            forward = false;
            break;
        case '{':
            open = '{';
            close = '}';
            forward = true;
            break;
        case '}':
            open = '{';
            close = '}';
            forward = false;
            break;
        default:
            return npos;
    }
    const char pair[3] = {open, close, '\0'};
    int depth = 1;
    size_t at = pos;
    if (forward) {
        for (;;) {
            at = text_.find_first_of(pair, at + 1);
            if (at == std::string::npos || at >= end_) return npos;
            // Only brackets of the same kind are counted. From 0 in "[F[f]]" the depth goes 2, 1,
            // 0 and the answer is 5.
            depth += text_[at] == open ? 1 : -1;
            if (depth == 0) return static_cast<uint32_t>(at);
        }
    }
    for (;;) {
        // At 0, at - 1 would wrap round and restart the search from the end of the text.
        if (at == 0) return npos;
        at = text_.find_last_of(pair, at - 1);
        if (at == std::string::npos || at < 2) return npos;
        depth += text_[at] == close ? 1 : -1;
        if (depth == 0) return static_cast<uint32_t>(at);
    }
}

bool LLine::nextSymbol(uint32_t& pos) const {
    if (!walkable()) {
        pos = 0;
        return false;
    }
    if (pos >= end_) {
        pos = end_;
        return false;
    }
    uint32_t start, stop;
    // In the axiom "F(45)F" pos goes from 0 to 4 here and to 5 below.
    if (isIn(ParameterSymbols, text_[pos]) && parameterBounds(pos + 1, start, stop)) pos = stop;
    ++pos;
    // pos may come to rest on end_ with true returned, one past the last symbol; only the next
    // call returns false.
    if (pos <= end_) return true;
    pos = end_;
    return false;
}

bool LLine::previousSymbol(uint32_t& pos) const {
    if (!walkable()) {
        pos = 0;
        return false;
    }
    const uint32_t lower = lowerBound();
    pos -= 1;  // from 0 this gives npos, which ends the walk below
    uint32_t start, stop;
    // npos is ruled out first, since it would pass as greater than lower. From 5 in "F(45)F" pos
    // is 4, then 1 on the '(', then 0 on the F that owns the group.
    if (pos != npos && pos > lower && parameterBounds(pos, start, stop)) {
        pos = start;
        if (pos > lower && isIn(ParameterSymbols, text_[pos - 1])) pos -= 1;
    }
    if (pos == npos || pos < lower) {
        pos = lower;
        return false;
    }
    return true;
}
