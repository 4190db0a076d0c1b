/*
 * Records what the mutations of the latest run did to its L-system and words it as a short label.
 * The run calls begin() before mutating and end() afterwards, both on the one record held here;
 * describeMutations() then compares the before and after values and reads the copied log. Texts
 * are stored only while keepTexts is set.
 */
#include "LOperation/LLineage.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {
LRunLineage lineage;
bool keepTexts = false;

double valueOf(const LLine* line) {
    // A missing line and a line without a number both become NaN, so they compare as equal.
    return line ? static_cast<double>(line->value()) : std::numeric_limits<double>::quiet_NaN();
}

// Equal values, NaN equal to NaN: a line the record lacks did not change.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

void addPart(std::string& out, const std::string& part) {
    if (!out.empty()) out += ", ";
    out += part;
}

void addChange(std::string& out, const char* name, double before, double after) {
    // The comparison uses the full values but the label only four significant digits, so 22.5 to
    // 22.501 is reported as "22.5->22.5".
    if (!same(before, after)) addPart(out, std::string(name) + " " + number(before) + "->" + number(after));
}

void addCount(std::string& out, int32_t n, const char* sign, const char* one, const char* many) {
    if (n > 0) addPart(out, sign + std::to_string(n) + " " + (n == 1 ? one : many));
}
}  // namespace

LRunLineage& lastRunLineage() { return lineage; }

void setKeepLineageTexts(bool keep) {
    keepTexts = keep;
    if (!keep) {
        // Swapping with a temporary gives the memory back, which clear() need not do.
        std::string().swap(lineage.asRead);
        std::string().swap(lineage.mutated);
    }
}

bool keepLineageTexts() { return keepTexts; }

void LRunLineage::begin(const LString& record, int32_t mutationCount) {
    present = true;
    mutations = mutationCount > 0 ? mutationCount : 0;
    // The after values start out equal to the before values, so until end() has run the record
    // shows no change in them.
    recursionBefore = recursionAfter = valueOf(record.recursionLine);
    angleBefore = angleAfter = valueOf(record.angleLine);
    thicknessBefore = thicknessAfter = valueOf(record.thicknessLine);
    log = LMutationLog();
    std::string().swap(mutated);
    if (keepTexts)
        asRead = record.text();
    else
        std::string().swap(asRead);
}

void LRunLineage::end(const LString& record) {
    recursionAfter = valueOf(record.recursionLine);
    angleAfter = valueOf(record.angleLine);
    thicknessAfter = valueOf(record.thicknessLine);
    log = record.mutationLog;
    // Without mutations the text is still the one read, so it is copied rather than built again.
    if (keepTexts) mutated = mutations > 0 ? record.text() : asRead;
}

std::string describeMutations(const LRunLineage& l) {
    if (!l.present) return std::string();
    if (l.mutations == 0) return "not mutated";
    std::string out;
    addChange(out, "rec", l.recursionBefore, l.recursionAfter);
    addChange(out, "angle", l.angleBefore, l.angleAfter);
    addChange(out, "thick", l.thicknessBefore, l.thicknessAfter);
    addCount(out, l.log.rulesAdded, "+", "rule", "rules");
    addCount(out, l.log.rulesRemoved, "-", "rule", "rules");
    addCount(out, l.log.symbolsInserted, "+", "symbol", "symbols");
    addCount(out, l.log.symbolsRemoved, "-", "symbol", "symbols");
    // Three counters share one label: 2 changed and 1 added read as "3 parameters".
    const int32_t parameters = l.log.parametersChanged + l.log.parametersAdded + l.log.parametersRemoved;
    addCount(out, parameters, "", "parameter", "parameters");
    return out.empty() ? "no change" : out;
}
