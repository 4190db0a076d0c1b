// Parameter and structural mutation of the loaded L-system: random changes
// of its numbers and of its shape, made on the text of its lines and
// narrated on standard output.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "LOperation/Alphabet.h"
#include "LOperation/LString.h"
#include "random/RandomGenerator.h"
#include "util/Convert.h"
#include "util/Report.h"

namespace {

// How a parameter symbol's number is added, changed and bounded.
struct ParameterClass {
    double add = 0.0;
    double remove = 0.0;
    double deviation = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    // Where a newly added number starts before its deviate is applied; a parameter already in the
    // text starts from its own value instead.
    double base = 0.0;
};

// Still a real bound: the length family and the fractional recursion value are compared with it,
// and a result above it is drawn again.
constexpr double kNoUpperLimit = 9999999999999.99;

using Setting = double (LMutationSettings::*)() const;
using S = LMutationSettings;

// The classes of parameter symbols: each family adds and removes its
// parameters with probabilities of its own and bounds them alike; its
// members differ in how a number is drawn (its deviation and base).
struct Family {
    // The address is kept, not the characters, so building these tables does not depend on the
    // symbol strings being constructed already.
    const std::string* symbols;
    Setting add, remove;
    double upper;
    // For a symbol of the family that is none of its members.
    Setting otherDeviation;
    // Null, like otherDeviation, in the one-symbol families. That holds only while kMembers has an
    // entry for that symbol: classOf uses both without a test once no member matches.
    const char* otherWarning;
};

// Searched in order and the first family holding the symbol wins, so a symbol listed in two
// families would get the probabilities of the earlier one.
const Family kFamilies[] = {
    {&LengthSymbols, &S::lengthAddProbability, &S::lengthRemoveProbability, kNoUpperLimit, &S::lengthScaleDeviation,
     "cannot find length character"},
    {&AngleSymbols, &S::angleAddProbability, &S::angleRemoveProbability, 1000, &S::angleScaleDeviation,
     "cannot find angle character"},
    {&ThicknessSymbols, &S::thicknessAddProbability, &S::thicknessRemoveProbability, 200, &S::thicknessScaleDeviation,
     "cannot find thickness character"},
    {&CSymbol, &S::cAddProbability, &S::cRemoveProbability, 200, nullptr, nullptr},
    {&TSymbol, &S::tAddProbability, &S::tRemoveProbability, 1, nullptr, nullptr},
    {&TildeSymbol, &S::tildeAddProbability, &S::tildeRemoveProbability, 180, nullptr, nullptr},
};

struct Member {
    const std::string* symbols;
    Setting deviation;  // null: none
    // With a step deviation of 20, a share of 0.5 lets the half steps vary with a deviation of 10.
    double share;       // of that deviation
    double upper;       // 0: the family's
    double base;        // the number a new parameter starts from
    bool angleBase;     // it starts from the current angle instead
};

// Searched independently of the family, first match first. The base factors come in reciprocal
// pairs, such as 0.9 and 1 / 0.9, so that new parameters of the two opposite symbols cancel each
// other before their deviates.
const Member kMembers[] = {
    {&StepSymbols, &S::stepDeviation, 1, 0, 100, false},
    {&HalfStepSymbols, &S::stepDeviation, 0.5, 10000, 50, false},
    {&DoubleQuoteSymbol, &S::lengthScaleDeviation, 1, 0, 1 / 0.9, false},
    {&QuoteSymbol, &S::lengthScaleDeviation, 1, 0, 0.9, false},
    {&TurnSymbols, &S::turnDeviation, 1, 0, 0, true},
    {&ColonSymbol, &S::angleScaleDeviation, 1, 0, 0.9, false},
    {&SemicolonSymbol, &S::angleScaleDeviation, 1, 0, 1 / 0.9, false},
    {&QuestionSymbol, &S::thicknessScaleDeviation, 1, 0, 1 / 0.7, false},
    {&ExclamationSymbol, &S::thicknessScaleDeviation, 1, 0, 0.7, false},
    {&CSymbol, nullptr, 1, 0, 2, false},
    {&TSymbol, &S::tDeviation, 1, 0, 0.2, false},
    {&TildeSymbol, &S::tildeDeviation, 1, 0, 100, false},
};

// Takes probabilities and the upper bound from the family, then lets the member refine the bound
// and supply deviation and base. The lower bound stays 0 throughout, so negative results are
// refused by the caller.
ParameterClass classOf(char c, const LMutationSettings& s, float currentAngle) {
    ParameterClass k;
    const Family* family = nullptr;
    for (const Family& f : kFamilies)
        if (isIn(*f.symbols, c)) {
            family = &f;
            break;
        }
    if (!family) {
        // Index 1 is the star between the quotes, which the next assignment overwrites with the
        // symbol. The class returned here is all zeros: an add probability of 0 means that a
        // symbol without a parameter gets none.
        std::string message = "\"*\" character found - don't know how to add or delete a parameter!";
        message[1] = c;
        VERDIX_WARNING(message);
        return k;
    }
    k.add = (s.*family->add)();
    k.remove = (s.*family->remove)();
    k.upper = family->upper;
    for (const Member& m : kMembers)
        if (isIn(*m.symbols, c)) {
            k.deviation = m.deviation ? (s.*m.deviation)() * m.share : 0;
            if (m.upper) k.upper = m.upper;
            k.base = m.angleBase ? currentAngle : m.base;
            return k;
        }
    // The symbol belongs to a family but has no member entry. It keeps the family's bound and a
    // base of 0, so a new parameter is the bare deviate.
    VERDIX_WARNING(family->otherWarning);
    k.deviation = (s.*family->otherDeviation)();
    return k;
}

// Decides in replaceRule between StepRule and UserRule. The difference reaches the rewriting: in a
// marked recursion, iterate encloses only the successors of user rules in at signs.
bool isStepHead(char c) { return c == 'F' || c == 'Z' || c == 'f' || c == 'z'; }

}  // namespace

// --- shared pieces -----------------------------------------------------------

LLine* LString::globalLine(LLineKind which) const {
    // The result can be null for one of the three kinds too, when the record has no such line;
    // setGlobalText turns that into a false return.
    switch (which) {
        case RecursionLine:
            return recursionLine;
        case AngleLine:
            return angleLine;
        case ThicknessLine:
            return thicknessLine;
        default:
            return nullptr;
    }
}

std::string LString::lineName(const LLine* line) const {
    if (line == axiomLine) return "Axiom";
    return std::string("Rule ") + line->firstSymbol();
}

// The axiom has no head symbol and no entry among the rules, so it must not pass through
// replaceRule, which would read its first character as a rule head.
bool LString::storeLine(LLine* line, const std::string& text) {
    return line == axiomLine ? replaceAxiom(text) : replaceRule(text, line);
}

// Writes the number over the first end() characters and keeps what follows them on the line.
// Returns false, changing nothing, when there is no such line.
bool LString::setGlobalText(const char* number, LLineKind which) {
    LLine* line = globalLine(which);
    if (!line) return false;
    std::string text = line->text();
    text.replace(0, line->end(), number);
    line->set(text, which);
    return true;
}

// The number is written with a decimal point. For the recursion line this matters:
// recursionHasPoint looks for that point, so a fractional recursion stays fractional after a
// mutation.
bool LString::setGlobalValue(float value, LLineKind which) {
    char number[40];
    std::snprintf(number, sizeof number, "%f", static_cast<double>(value));
    return setGlobalText(number, which);
}

// Writes no decimal point, so a whole recursion count does not turn into a marked one.
bool LString::setGlobalValue(int value, LLineKind which) {
    char number[40];
    std::snprintf(number, sizeof number, "%i", value);
    return setGlobalText(number, which);
}

// Draws a place for a mutation: byLine gives the lines equal weight first, otherwise longer lines
// are hit more often. A null line means there is no axiom and the caller must stop. With a total
// length of 0 the result is place 0 of the axiom, which still lets a symbol be inserted there.
char LString::pickMutablePosition(bool byLine, LLine*& line, int& pos) {
    if (!loaded) VERDIX_WARNING("Not a valid string");
    line = axiomLine;
    pos = 0;
    auto axiomAt = std::find(lines.begin(), lines.end(), axiomLine);
    if (!axiomLine || axiomAt == lines.end()) return '\0';
    if (totalLength == 0) return '\0';

    // The candidates are the axiom and the later lines that are not
    // comments; only those with at least one place (end >= 2) take part.
    int count = 0;
    // The axiom is counted whatever its kind. Lines too short to take part are counted as well, so
    // a draw may ask for more steps than stepForward can make.
    for (auto it = axiomAt; it != lines.end(); ++it)
        if (it == axiomAt || (*it)->kind() != CommentLine) ++count;
    std::printf("(there are %i mutable lines)", count);
    std::printf(".");

    // Places include the one behind the last symbol. The axiom has places 0 to end; a rule starts
    // at 2, behind its head and the character after it, so a rule with end 7 has the 6 places 2 to
    // 7.
    auto places = [this](const LLine* l) -> long {
        return l == axiomLine ? static_cast<long>(l->end()) + 1 : static_cast<long>(l->end()) - 1;
    };
    auto takesPart = [](const LLine* l) { return l->kind() != CommentLine && l->end() >= 2; };
    // Steps to the next line that takes part; stays on the last such line
    // when there is none further.
    auto it = axiomAt;
    auto stepForward = [&]() -> bool {
        for (auto n = it + 1; n != lines.end(); ++n)
            if (takesPart(*n)) {
                it = n;
                return true;
            }
        return false;
    };

    long t;
    if (byLine) {
        std::printf("rl");
        // A draw of 0 stays on the axiom. If the lines run out before k steps are made, the last
        // one taking part is used.
        long k = static_cast<long>(std::floor(uniformRandom() * count));
        for (long step = 0; step < k && stepForward(); ++step) {
        }
        t = static_cast<long>(std::floor(uniformRandom() * static_cast<double>(places(*it))));
    } else {
        std::printf("rc");
        // A rule adds end - 2 to totalLength but has one place more, and count makes up that one
        // place per line. With an axiom of end 5 and a rule of end 7, a t of 8 passes the axiom's
        // 6 places, leaving 2, which is position 5 of the rule.
        t = static_cast<long>(std::floor(uniformRandom() * totalLength)) + count;
        while (t >= places(*it) && t > 0) {
            const long here = places(*it);
            if (!stepForward()) {
                // The draw lies beyond the last line's places: it takes the
                // last line's first place.
                t = here > 0 ? here - 1 : 0;
                break;
            }
            t -= here;
        }
    }
    if (t < 0) t = 0;
    line = *it;
    std::printf(".");
    // Places are numbered from the end of the line backwards, so t = 0 is the position behind the
    // last symbol.
    pos = static_cast<int>(line->end()) - static_cast<int>(t);
    std::printf(".");
    // There is no symbol at the end position. Callers looking for a symbol get a zero character,
    // while an insertion can still use pos to append.
    if (t == 0) return '\0';
    return line->symbolAt(static_cast<uint32_t>(pos));
}

// Takes only the first line of text. Both refusals come before anything is changed, so on false
// the old rule is still registered and intact.
bool LString::replaceRule(std::string text, LLine* line) {
    std::string first = popLine(text);
    if (first.empty()) {
        VERDIX_WARNING("The replace line is empty");
        return false;
    }
    const char head = first[0];
    // A rule may change its head to a symbol that has no rule yet, but not to one that has: two
    // lines would then claim the same symbol.
    if (head != line->firstSymbol() && ruleSymbols.find(head) != std::string::npos) {
        VERDIX_WARNING("The rule identification character is not the same");
        return false;
    }
    // Has to come before set: it reads the old head, kind and length from the line to take back
    // what the line had contributed.
    unregisterRule(line);
    const LLineKind kind = head == '#' ? CommentLine : isStepHead(head) ? StepRule : UserRule;
    line->set(first, kind);
    addRule(line);
    return true;
}

// Withdraws a rule from the symbol list, the length total and the rule table, but leaves the line
// itself alive and in lines. Comments and other kinds were not registered, so they are left alone
// and give false.
bool LString::unregisterRule(LLine* line) {
    if (line->kind() != StepRule && line->kind() != UserRule) return false;
    const char head = line->firstSymbol();
    // Used when no identity rule has this head. identityRules must not be empty, and the head must
    // get some rule, since iterate follows its table entry without a null test.
    LLine* fallback = identityRules.back();
    for (LLine* identity : identityRules)
        if (identity->firstSymbol() == head) {
            fallback = identity;
            break;
        }
    size_t at = ruleSymbols.find(head);
    if (at != std::string::npos) ruleSymbols.erase(at, 1);
    // Only the successor counts: a rule with end 7 takes 5 off the total.
    totalLength -= static_cast<int32_t>(line->end()) - 2;
    setRule(fallback, head);
    return true;
}

// --- parameter mutation ------------------------------------------------------

void LString::mutate_Parameter() {
    std::printf("Mutating parameter\n");
    // The three variable probabilities are summed, so with 0.1, 0.2 and 0.1 a draw below 0.4
    // changes a global value and any other draw goes to a rule parameter.
    const double r = uniformRandom();
    if (r < settings->recursionProbability() + settings->angleProbability() + settings->thicknessProbability())
        mutate_ChangeVariable();
    else
        mutate_ChangeRuleParameter();
}

// Moves the value of a global line by a normal deviate, retried until the
// result lies in 0 .. upper.
void LString::changeGlobalValue(float current, double deviation, float upper, LLineKind which) {
    // When all attempts fall outside the range the line keeps its value.
    for (int attempt = 0; attempt < settings->attempts(); ++attempt) {
        const float d = gaussianRandom(0.0f, static_cast<float>(deviation));
        std::printf(" %f:", static_cast<double>(d));
        const float v = current + d;
        if (v >= 0.0f && v <= upper) {
            // A record without the line has nothing to rewrite: no later
            // try can do better.
            std::printf(setGlobalValue(v, which) ? "suceeded!" : "failed;");
            return;
        }
        std::printf("failed;");
    }
}

void LString::mutate_ChangeVariable() {
    const LMutationSettings& s = *settings;
    std::printf("Mutating variable: ");
    const double P = s.recursionProbability() + s.angleProbability() + s.thicknessProbability();
    // Scaling the draw by P makes one of the three branches certain, in proportion to its
    // probability. With 0.1, 0.2 and 0.1, a draw of 0.625 gives x = 0.25, which lies between 0.1
    // and 0.3 and picks the angle.
    const float x = static_cast<float>(uniformRandom() * P);
    if (x < s.recursionProbability()) {
        std::printf("recursion parameter augmented by");
        const bool fractional = recursionHasPoint();
        for (int attempt = 0; attempt < s.attempts(); ++attempt) {
            if (fractional) {
                const float d = gaussianRandom(0.0f, static_cast<float>(s.recursionDeviation()));
                std::printf(" %f:", static_cast<double>(d));
                // Rebuilds the fractional value from its two parts: 4 steps and a fraction of 0.5
                // give 3.5 before the deviate is added.
                const float v = static_cast<float>(recursionSteps() - 1) + recursionFraction() + d;
                if (v >= 0.0f && v <= kNoUpperLimit) {
                    std::printf(setGlobalValue(v, RecursionLine) ? "suceeded!" : "failed;");
                    break;
                }
            } else {
                const int d = truncateToInt32(gaussianRandom(0.0f, static_cast<float>(s.recursionDeviation())));
                std::printf(" %i:", d);
                // Added in long before the range test, so that the test sees the sum and not one
                // already narrowed to int.
                const long v = static_cast<long>(d) + recursionSteps();
                if (v >= 0 && v <= INT32_MAX) {
                    std::printf(setGlobalValue(static_cast<int>(v), RecursionLine) ? "suceeded!" : "failed;");
                    break;
                }
            }
            std::printf("failed;");
        }
    } else if (x < s.recursionProbability() + s.angleProbability()) {
        std::printf("default angle parameter augmented by");
        changeGlobalValue(angle(), s.angleDeviation(), 1000.0f, AngleLine);
    } else {
        std::printf("starting thickness parameter augmented by");
        changeGlobalValue(thickness(), s.thicknessDeviation(), 200.0f, ThicknessLine);
    }
    std::printf("\n");
}

void LString::mutate_ChangeRuleParameter() {
    const LMutationSettings& s = *settings;
    LLine* line = nullptr;
    int pos = 0;
    char c = '\0';
    bool chosen = false;
    for (int attempt = 0; attempt < s.attempts() && !chosen; ++attempt) {
        std::printf("Mutating : changing parameter ");
        c = pickMutablePosition(false, line, pos);
        if (!line) return;
        std::printf("in %s ", lineName(line).c_str());
        if (isIn(ParameterSymbols, c))
            chosen = true;
        else
            std::printf("at pos %i, char %c rejected.\n", pos, c);
    }
    // Giving up after the allowed attempts is normal for a system with few parameter symbols;
    // nothing has been changed by then.
    if (!chosen) return;
    std::printf("at pos %i, char %c accepted. ", pos, c);
    const ParameterClass k = classOf(c, s, angle());
    double base = k.base;
    int count = 0;
    const float present = line->parameterAfter(static_cast<uint32_t>(pos), count);
    // The count covers the parentheses too, so an empty pair, with a count of 2, is treated as
    // having no number and is replaced when one is added.
    const bool hasParameter = count > 2;
    if (hasParameter) base = present;
    std::string text = line->text();
    const double r = uniformRandom();
    std::printf("(r=%f) ", r);
    int32_t* counted = nullptr;
    // One draw decides everything. With a parameter, r below remove deletes it and r above changes
    // it; without one, r below add creates it. The add probability plays no part once a parameter
    // exists.
    if (hasParameter && r < k.remove) {
        text.erase(static_cast<size_t>(pos) + 1, static_cast<size_t>(count));
        std::printf("parameter removed\n");
        counted = &mutationLog.parametersRemoved;
    } else if ((hasParameter && r > k.remove) || (!hasParameter && r < k.add)) {
        std::printf("Parameter changed by");
        for (int attempt = 0; attempt < s.attempts(); ++attempt) {
            const float d = gaussianRandom(0.0f, static_cast<float>(k.deviation));
            std::printf(" %f: ", static_cast<double>(d));
            const float v = static_cast<float>(d + base);
            if (v >= k.lower && v <= k.upper) {
                char number[50];
                // This symbol takes whole numbers only, and its class has no deviation.
                if (c == CSymbol[0])
                    std::snprintf(number, sizeof number, "(%i)", truncateToInt32(v));
                else
                    std::snprintf(number, sizeof number, "(%f)", static_cast<double>(v));
                // For a symbol without parentheses count is 0 and this is a plain insertion behind
                // the symbol; otherwise the old parentheses go along with the old number.
                text.replace(static_cast<size_t>(pos) + 1, static_cast<size_t>(count), number);
                std::printf("suceeded!");
                counted = hasParameter ? &mutationLog.parametersChanged : &mutationLog.parametersAdded;
                break;
            }
            std::printf("failed; ");
        }
    } else {
        std::printf("Nothing done");
    }
    std::printf("\n");
    // A change to the same number (a colour keeps its value) is none.
    if (counted && text == line->textRef()) counted = nullptr;
    // The line is stored even if nothing changed, but the log counts only a real change that was
    // also accepted.
    if (storeLine(line, text) && counted) ++*counted;
}

// --- structural mutation -----------------------------------------------------

void LString::mutate_Algorithm() {
    // Both numbers are drawn before any branch: r1 chooses between rules and symbols, r2 between
    // adding and removing.
    const float r1 = static_cast<float>(uniformRandom());
    const float r2 = static_cast<float>(uniformRandom());
    std::printf("Mutating algorithm (r1=%f, r2=%f)\n", static_cast<double>(r1), static_cast<double>(r2));
    std::printf("mp=%f\n", settings->ruleMutationProbability());
    if (r1 < settings->ruleMutationProbability()) {
        if (r2 < settings->ruleAddProbability())
            mutate_AddRule();
        else
            mutate_DeleteRule();
    } else {
        if (r2 < settings->symbolAddProbability())
            mutate_AddCharacter();
        else
            mutate_RemoveCharacter();
    }
}

void LString::mutate_AddRule() {
    std::printf("Mutating : rule added\n");
    std::string text = NewRuleHead + settings->newRuleSuccessor();
    if (readRuleLine(text)) ++mutationLog.rulesAdded;
}

bool LString::mutate_DeleteRule() {
    std::printf("Mutating : rule deleted\n");
    if (ruleSymbols.empty()) return false;
    const double u = uniformRandom();
    // The index is clamped below in case the draw times the size rounds up to the size itself.
    size_t index = static_cast<size_t>(std::floor(static_cast<double>(ruleSymbols.size()) * u));
    if (index >= ruleSymbols.size()) index = ruleSymbols.size() - 1;
    // Copied out because deleting the rule and storing lines again both alter ruleSymbols.
    const char p = ruleSymbols[index];
    LLine* rule = ruleTable[static_cast<unsigned char>(p)];
    // The table may hold an identity rule that is not one of the lines; such a rule must not be
    // deleted, and only the symbol's uses are then stripped.
    if (std::find(lines.begin(), lines.end(), rule) != lines.end()) {
        deleteRuleLine(rule);
        ++mutationLog.rulesRemoved;
    }
    auto from = std::find(lines.begin(), lines.end(), axiomLine);
    // Storing a line can neither add nor remove lines, so the positions
    // stay valid while the loop runs.
    for (auto it = from; it != lines.end(); ++it) {
        LLine* line = *it;
        const std::string& text = line->textRef();
        if (text.find(p) == std::string::npos) continue;
        const bool symbols = line->kind() != CommentLine;
        const auto meaningful = text.begin() + static_cast<std::ptrdiff_t>(line->end());
        // Counted before storing, while text still refers to the old line. Only symbols before
        // end() count, although the stripping below covers the whole text.
        const int32_t occurrences = static_cast<int32_t>(std::count(text.begin(), meaningful, p));
        std::string stripped = text;
        stripped.erase(std::remove(stripped.begin(), stripped.end(), p), stripped.end());
        if (storeLine(line, stripped) && symbols) mutationLog.symbolsRemoved += occurrences;
    }
    return true;
}

// The line must be in lines, which own their elements. Unregistering comes first because it reads
// the line, and the pointer is dead for the caller afterwards.
void LString::deleteRuleLine(LLine* line) {
    unregisterRule(line);
    lines.erase(std::find(lines.begin(), lines.end(), line));
    delete line;
}

void LString::mutate_RemoveCharacter() {
    LLine* line = nullptr;
    int pos = 0;
    char c = '\0';
    bool chosen = false;
    for (int attempt = 0; attempt < settings->attempts() && !chosen; ++attempt) {
        std::printf("Mutating : removing character ");
        c = pickMutablePosition(false, line, pos);
        if (!line) return;
        std::printf("from %s at position %i, ", lineName(line).c_str(), pos);
        // A point is a symbol of its own but also occurs inside numbers: the one in F(1.5) must
        // stay, or the parameter would become 15.
        if (c == '.')
            chosen = !line->hasParameterAt(static_cast<uint32_t>(pos));
        else
            chosen = isIn(RemovableSymbols, c);
        if (!chosen) std::printf("should not remove \"%c\" - trying again\n", c);
    }
    if (!chosen) return;
    std::printf("removing char %c\n", c);
    std::string text = line->text();
    const uint32_t at = static_cast<uint32_t>(pos);
    int32_t removed = 1;
    if (c == '[' || c == '{') {
        const uint32_t partner = line->matchingBracket(at);
        removed = 0;
        if (partner != npos) {
            // The partner lies behind the opening bracket, so erasing it first leaves at valid:
            // F[+F] with 1 and 4 becomes F+F. Without a partner the text stays as it is and
            // nothing is counted.
            text.erase(partner, 1);
            text.erase(at, 1);
            removed = 2;
        }
    } else {
        int count = 0;
        line->parameterAfter(at, count);
        // The parameter goes with its symbol, since parentheses left behind would attach to the
        // symbol before. In F(10)+ at 0 the count is 4, so 5 characters go and + remains.
        text.erase(at, static_cast<size_t>(count) + 1);
    }
    if (storeLine(line, text)) mutationLog.symbolsRemoved += removed;
}

void LString::mutate_AddCharacter() {
    LLine* line = nullptr;
    int pos = 0;
    bool chosen = false;
    for (int attempt = 0; attempt < settings->attempts() && !chosen; ++attempt) {
        std::printf("Mutating : adding character ");
        pickMutablePosition(true, line, pos);
        if (!line) return;
        std::printf("to %s at position %i, ", lineName(line).c_str(), pos);
        // The end position is let through before asking about parameters, as there is no symbol
        // there to ask about.
        if (static_cast<uint32_t>(pos) != line->end() && line->hasParameterAt(static_cast<uint32_t>(pos)))
            std::printf(" tried to add within () - trying again\n");
        else
            chosen = true;
    }
    if (!chosen) return;
    // Only opening brackets are in the pool, because the closing one is supplied below. A symbol
    // occurring in several of these strings is picked more often.
    const std::string pool =
        LengthSymbols + AngleSymbols + CSymbol + ThicknessSymbols + PlainSymbols + ruleSymbols + "[{";
    size_t index = static_cast<size_t>(std::floor(static_cast<double>(pool.size()) * uniformRandom()));
    if (index >= pool.size()) index = pool.size() - 1;
    const char c = pool[index];
    std::printf(" picked %c to add, ", c);
    std::string text = line->text();
    const uint32_t at = static_cast<uint32_t>(pos);
    if (c == '[' || c == '{') {
        const char partner = c == '[' ? ']' : '}';
        uint32_t other = at;
        int d = truncateToInt32(gaussianRandom(0.0f, static_cast<float>(settings->bracketSpanDeviation())));
        std::printf("bracket distance is %i", d);
        // The sign of the distance gives the direction of the span, and reaching the end of the
        // line cuts it short. The closing bracket goes in first in both branches, as it is never
        // left of the opening one and so does not shift its position. In FF+ with at 1 and other 2
        // this gives F[F]+; with a distance of 0 it gives an empty pair.
        if (d < 0) {
            while (d != 0 && line->previousSymbol(other)) ++d;
            text.insert(at, 1, partner);
            text.insert(other, 1, c);
        } else {
            while (d != 0 && line->nextSymbol(other)) --d;
            text.insert(other, 1, partner);
            text.insert(at, 1, c);
        }
        std::printf("other bracket inserted at pos %i\n", static_cast<int>(other));
    } else {
        text.insert(at, 1, c);
        std::printf("\n");
    }
    if (storeLine(line, text)) mutationLog.symbolsInserted += (c == '[' || c == '{') ? 2 : 1;
}
