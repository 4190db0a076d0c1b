#pragma once
// The character classes of L-system text. A character belongs to a class
// when it occurs in the class's string; some users take characters out of a
// string by index, so the order is part of each definition.
#include <string>

extern const std::string NewRuleHead;           // "@=": a rule asking for a fresh predecessor
extern const std::string DefaultRecursionText;  // replaces a recursion line that is no number
extern const std::string DefaultAngleText;      // replaces an angle line that is no number
extern const std::string DefaultThicknessText;  // replaces a thickness line that is no number
extern const std::string BlankChars;            // tab, blank
extern const std::string LineBreakChars;        // newline
extern const std::string StepSymbols;           // "Ffg"
extern const std::string HalfStepSymbols;       // "Zz"
extern const std::string DoubleQuoteSymbol;     // '"'
extern const std::string QuoteSymbol;           // "'"
extern const std::string SemicolonSymbol;       // ";"
extern const std::string ColonSymbol;           // ":"
extern const std::string TurnSymbols;           // "+-<>&^"
extern const std::string QuestionSymbol;        // "?"
extern const std::string ExclamationSymbol;     // "!"
extern const std::string CSymbol;               // "c"
extern const std::string TSymbol;               // "t"
extern const std::string TildeSymbol;           // "~"
extern const std::string PlainSymbols;          // "|%$.": never carry a parameter
extern const std::string VariableLetters;       // pool of fresh rule predecessors, in order
extern const std::string NumberChars;           // digits, point, blank
extern const std::string OpenBracketSymbols;    // "[{"

// Derived by concatenation.
extern const std::string LengthSymbols;     // Step + HalfStep + DoubleQuote + Quote
extern const std::string AngleSymbols;      // Semicolon + Colon + Turn
extern const std::string ThicknessSymbols;  // Question + Exclamation
extern const std::string ParameterSymbols;  // Length + Angle + Thickness + c + t + ~ (20)
extern const std::string RemovableSymbols;  // Parameter + Plain + VariableLetters + OpenBracket (72)

inline bool isIn(const std::string& set, char c) { return c != '\0' && set.find(c) != std::string::npos; }
