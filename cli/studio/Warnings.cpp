/*
 * Matches the messages in a process's error output to line numbers of the L-system text. The text
 * is scanned once, sorting its line numbers into content lines and three groups of blank ones;
 * then each reported message is looked up by its exact wording. A message about a blank line
 * carries no position, so the nth of its kind takes the nth blank of its group, which works only
 * while both keep their order.
 */
#include "studio/Warnings.h"

#include <sstream>

namespace verdixcli {

namespace {

// A CRLF text keeps its carriage return after getline, so an empty line there is "\r" and must
// still count as blank.
bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

bool comment(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] == '#';
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<ReaderWarning> readerWarnings(const std::string& err, const std::string& lsystem) {
    // Where the reader's lines are: the first four that are neither blank nor
    // comments are the three numbers and the axiom; the blank ones it warns
    // about come before the numbers, after the thickness (the axiom's place)
    // and among the rules, in order.
    const std::vector<std::string> lines = linesOf(lsystem);
    std::vector<unsigned> content, blankBefore, blankAxiom, blankRules;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const unsigned number = static_cast<unsigned>(i + 1);
        if (comment(lines[i])) continue;
        if (blank(lines[i])) {
            (content.size() < 3 ? blankBefore : content.size() == 3 ? blankAxiom : blankRules).push_back(number);
            continue;
        }
        content.push_back(number);
        // Blank lines after the @ line are left out, so they cannot be taken for blanks among the
        // rules.
        if (lines[i].find('@') != std::string::npos) break;
    }
    std::size_t before = 0, axiom = 0, rules = 0;
    // Once a group is used up this gives 0, the unknown line.
    auto take = [](const std::vector<unsigned>& from, std::size_t& next) {
        return next < from.size() ? from[next++] : 0u;
    };

    std::vector<ReaderWarning> warnings;
    const std::vector<std::string> errLines = linesOf(err);
    // The message is the line after its header, so a header on the last line yields nothing.
    for (std::size_t i = 0; i + 1 < errLines.size() && warnings.size() < 256; ++i) {
        if (errLines[i].compare(0, 10, "** Warning") != 0 && errLines[i].compare(0, 8, "** Error") != 0) continue;
        ReaderWarning w;
        w.text = errLines[i + 1];
        if (w.text == "The recursion line is not a number")
            w.line = content.size() > 0 ? content[0] : 0;
        else if (w.text == "The angle line is not a number")
            w.line = content.size() > 1 ? content[1] : 0;
        else if (w.text == "The thick line is not a number")
            w.line = content.size() > 2 ? content[2] : 0;
        else if (w.text == "The input line is empty and ignore")
            w.line = take(blankBefore, before);
        else if (w.text == "The axiom line is empty")
            w.line = take(blankAxiom, axiom);
        else if (w.text == "The line is empty")
            w.line = take(blankRules, rules);
        warnings.push_back(w);
    }
    return warnings;
}

}  // namespace verdixcli
