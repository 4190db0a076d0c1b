/*
 * Defines the character classes and default lines that the L-system code shares. The order of
 * definitions matters, since the sums at the end copy the strings above them during static
 * initialisation.
 */
#include "LOperation/Alphabet.h"

// The base strings come first in this file so that the derived ones, built
// from them below, are initialised after them.
const std::string NewRuleHead = "@=";
// The number stands first and '#' follows, so LLine::value() reads 5 while LLine::set() puts the
// end of the line at 1, before the remark.
const std::string DefaultRecursionText =
    "5 #this is the default recursion level, inserted to replace a badly formatted line";
const std::string DefaultAngleText = "45 #this is the default angle, inserted to replace a badly formatted line";
const std::string DefaultThicknessText =
    "50 #this is the default starting thickness, inserted to replace a badly formatted line";
const std::string BlankChars = "\t ";
const std::string LineBreakChars = "\n";
const std::string StepSymbols = "Ffg";
const std::string HalfStepSymbols = "Zz";
const std::string DoubleQuoteSymbol = "\"";
const std::string QuoteSymbol = "'";
const std::string SemicolonSymbol = ";";
const std::string ColonSymbol = ":";
const std::string TurnSymbols = "+-<>&^";
const std::string QuestionSymbol = "?";
const std::string ExclamationSymbol = "!";
const std::string CSymbol = "c";
const std::string TSymbol = "t";
const std::string TildeSymbol = "~";
const std::string PlainSymbols = "|%$.";
// F, Z, f, g, t and z are left out, as they have a meaning above; c is in although it is also
// CSymbol.
const std::string VariableLetters = "ABCDEGHIJKLMNOPQRSTUVWXYabcdehijklmnopqrsuvwxy";
const std::string NumberChars = "0123456789. ";
const std::string OpenBracketSymbols = "[{";

const std::string LengthSymbols = StepSymbols + HalfStepSymbols + DoubleQuoteSymbol + QuoteSymbol;
const std::string AngleSymbols = SemicolonSymbol + ColonSymbol + TurnSymbols;
const std::string ThicknessSymbols = QuestionSymbol + ExclamationSymbol;
const std::string ParameterSymbols = LengthSymbols + AngleSymbols + ThicknessSymbols + CSymbol + TSymbol + TildeSymbol;
// The character c occurs twice here, through CSymbol and VariableLetters, so an index drawn from
// this string can hit it in two places.
const std::string RemovableSymbols = ParameterSymbols + PlainSymbols + VariableLetters + OpenBracketSymbols;
