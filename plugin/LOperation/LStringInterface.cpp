// Reading L-system text into the record, and the line operations that
// mutation shares with the reader.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "LOperation/Alphabet.h"
#include "LOperation/LString.h"
#include "util/Report.h"

bool LString::readFile(const char* name) {
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(name, ec)) in.open(name);
    if (!in.is_open()) {
        std::printf("Filename %s\n", name);
        VERDIX_WARNING("The input file can not be opened");
        return false;
    }
    // The lines, each followed by a newline (the last one too, even when
    // it is empty); a carriage return before a newline, or at the end, is
    // not part of its line. Lines of any length are read whole, up to
    // 1 GiB for the whole text (or the string limit, when that is larger):
    // a device that never ends would otherwise take all the memory there
    // is.
    const uint64_t limit = std::max<uint64_t>(stringLimit(), uint64_t{1} << 30);
    std::string text;
    char chunk[1 << 16];
    bool carriage = false;  // a carriage return read last, not yet kept
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (carriage && c != '\n') text += '\r';
            carriage = c == '\r';
            if (!carriage) text += c;
        }
        if (text.size() > limit) {
            VERDIX_WARNING("Memory is not enough");
            return false;
        }
        if (in.bad()) break;
    }
    text += '\n';
    std::printf("***************** The input file **********************\n");
    std::printf("%s\n", text.c_str());
    std::printf("*******************************************************\n");
    parse(text);
    return true;
}

void LString::parse(const std::string& text) {
    std::printf("Starting to read an LString in\n");
    reset();
    std::printf("Stripping text\n");
    // The description ends at its first at sign; a text without one is
    // read whole.
    const std::string body = text.substr(0, text.find('@'));
    // Each read takes one line and the newlines after it off the text it is
    // given; handing it just that piece, cut from the body at a moving
    // position, keeps reading linear in the length of the text.
    size_t at = 0;
    std::string rest;
    int state = 0;
    while (at < body.size()) {
        const size_t newline = body.find_first_of(LineBreakChars, at);
        const size_t next =
            newline == std::string::npos ? std::string::npos : body.find_first_not_of(LineBreakChars, newline);
        const size_t stop = next == std::string::npos ? body.size() : next;
        rest.assign(body, at, stop - at);
        at = stop;
        switch (state) {
            case 0:
                if (readGlobalLine(rest, 0)) {
                    state = 1;
                    std::printf("Insert the recursion\n");
                }
                break;
            case 1:
                if (readGlobalLine(rest, 1)) {
                    state = 2;
                    std::printf("Insert the angle\n");
                }
                break;
            case 2:
                if (readGlobalLine(rest, 2)) {
                    state = 3;
                    std::printf("Insert the thickness\n");
                }
                break;
            case 3:
                if (readAxiomLine(rest)) {
                    loaded = true;
                    state = 5;
                    std::printf("Insert the axiom\n");
                }
                break;
            default:
                readRuleLine(rest);
                std::printf("Insert user rule\n");
                break;
        }
    }
    std::printf("finished\n");
}

bool LString::readGlobalLine(std::string& rest, int which) {
    static const char* const kNotANumber[] = {"The recursion line is not a number", "The angle line is not a number",
                                              "The thick line is not a number"};
    static const std::string* const kDefaults[] = {&DefaultRecursionText, &DefaultAngleText, &DefaultThicknessText};
    std::string text = popLine(rest);
    if (text.empty()) {
        VERDIX_WARNING("The input line is empty and ignore");
        return false;
    }
    LLine* line = new LLine(lines);
    if (text[0] == '#') {
        line->set(text, CommentLine);
        return false;
    }
    const LLineKind kind = static_cast<LLineKind>(which);
    line->set(text, kind);
    if (!line->isNumber()) {
        VERDIX_WARNING(kNotANumber[which]);
        line->set(*kDefaults[which], kind);
    }
    (which == 0 ? recursionLine : which == 1 ? angleLine : thicknessLine) = line;
    return true;
}

bool LString::readAxiomLine(std::string& rest) {
    std::string text = popLine(rest);
    if (text.empty()) {
        VERDIX_WARNING("The axiom line is empty");
        return false;
    }
    LLine* line = new LLine(lines);
    if (text[0] == '#') {
        line->set(text, CommentLine);
        return false;
    }
    axiomLine = line;
    replaceAxiom(text);
    return true;
}

bool LString::replaceAxiom(std::string text) {
    if (!axiomLine || text.empty() || text[0] == '#') return false;
    totalLength -= static_cast<int32_t>(axiomLine->end());
    axiomLine->set(text, AxiomLine);
    totalLength += static_cast<int32_t>(axiomLine->end());
    return true;
}

bool LString::readRuleLine(std::string& rest) {
    std::string text = popLine(rest);
    if (text.empty()) {
        VERDIX_WARNING("The line is empty");
        return false;
    }
    if (text[0] == '@' && !assignNewRuleSymbol(text)) {
        VERDIX_WARNING("There is no memory space for new rules");
        return false;
    }
    LLine* line = new LLine(lines);
    const char head = text[0];
    if (head == '#') {
        line->set(text, CommentLine);
        return true;
    }
    line->set(text, (head == 'F' || head == 'Z' || head == 'f' || head == 'z') ? StepRule : UserRule);
    addRule(line);
    return true;
}

bool LString::assignNewRuleSymbol(std::string& line) {
    size_t free = VariableLetters.find_first_not_of(ruleSymbols);
    if (free == std::string::npos) return false;
    const char request = line[0];
    const char symbol = VariableLetters[free];
    for (char& c : line)
        if (c == request) c = symbol;
    return true;
}

bool LString::addRule(LLine* line) {
    if (line->kind() != StepRule && line->kind() != UserRule) return false;
    totalLength += static_cast<int32_t>(line->end()) - 2;
    ruleSymbols += line->firstSymbol();
    registerRule(line);
    return true;
}
