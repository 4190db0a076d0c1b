// The record written back as L-system text.
#include <string>

#include "LOperation/Alphabet.h"
#include "LOperation/LString.h"

namespace {
bool isRule(const LLine* line) { return line->kind() == StepRule || line->kind() == UserRule; }
}  // namespace

char LString::nothingSymbol() const {
    for (char c : std::string("/\\=_"))
        if (ruleTable[static_cast<unsigned char>(c)] == defaultRule) return c;
    return '_';  // rewrites to itself, and draws nothing all the same
}

std::string LString::text() const {
    size_t size = 2;
    for (const LLine* line : lines) size += line->textRef().size() + 16;
    std::string out;
    out.reserve(size);
    for (const LLine* line : lines) {
        const std::string& text = line->textRef();
        if (line == axiomLine) {
            // The reader takes blanks off the front of a line, which changes
            // nothing an axiom draws; but an axiom with nothing before its
            // comment would be read as a comment and the next line taken as
            // the axiom. A symbol without a rule stands for that nothing:
            // the first step rewrites it away, and the turtle passes over it.
            const size_t first = text.find_first_not_of(BlankChars);
            if (first == std::string::npos || text[first] == '#') out += nothingSymbol();
        } else if (isRule(line) && ruleTable[static_cast<unsigned char>(line->firstSymbol())] != line) {
            // Read back, the last rule of a symbol is the one that rewrites
            // it; a rule line the table does not use must not be that.
            out += "# inactive: ";
        }
        out += text;
        // A file's reader drops one carriage return before a line end.
        if (!text.empty() && text.back() == '\r') out += '\r';
        out += '\n';
    }
    out += "@\n";
    return out;
}
