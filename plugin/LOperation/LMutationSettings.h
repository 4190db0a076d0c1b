/*
 * Carries the tuning values of mutation from one place to the code that draws random changes.
 * commandDefaults() passes the fixed numbers to the constructor, which stores them as given, and
 * the accessors hand them out. No setter exists and copying is disabled, so users share one object
 * by reference.
 */
#pragma once
// Every number that steers mutation. Built once per command invocation with
// fixed values; read-only afterwards. Probabilities are compared unchanged
// with a uniform value in [0, 1).
#include <string>

// Adding a value means touching five places: the constructor's parameter, its initialiser, the
// argument in commandDefaults(), the accessor and the field.
class LMutationSettings {
public:
    // Arguments are matched by position alone, and 29 of the 31 are doubles, so two swapped ones
    // compile without complaint. Nothing is checked here: the caller must pass probabilities
    // between 0 and 1.
    LMutationSettings(int attempts, const std::string& newRuleSuccessor, double recursionProbability,
                      double recursionDeviation, double angleProbability, double angleDeviation,
                      double thicknessProbability, double thicknessDeviation, double lengthAddProbability,
                      double lengthRemoveProbability, double stepDeviation, double lengthScaleDeviation,
                      double angleAddProbability, double angleRemoveProbability, double turnDeviation,
                      double angleScaleDeviation, double thicknessAddProbability, double thicknessRemoveProbability,
                      double thicknessScaleDeviation, double cAddProbability, double cRemoveProbability,
                      double tAddProbability, double tRemoveProbability, double tDeviation, double tildeAddProbability,
                      double tildeRemoveProbability, double tildeDeviation, double ruleMutationProbability,
                      double ruleAddProbability, double symbolAddProbability, double bracketSpanDeviation)
        : attempts_(attempts),
          newRuleSuccessor_(newRuleSuccessor),
          recursionProbability_(recursionProbability),
          recursionDeviation_(recursionDeviation),
          angleProbability_(angleProbability),
          angleDeviation_(angleDeviation),
          thicknessProbability_(thicknessProbability),
          thicknessDeviation_(thicknessDeviation),
          lengthAddProbability_(lengthAddProbability),
          lengthRemoveProbability_(lengthRemoveProbability),
          stepDeviation_(stepDeviation),
          lengthScaleDeviation_(lengthScaleDeviation),
          angleAddProbability_(angleAddProbability),
          angleRemoveProbability_(angleRemoveProbability),
          turnDeviation_(turnDeviation),
          angleScaleDeviation_(angleScaleDeviation),
          thicknessAddProbability_(thicknessAddProbability),
          thicknessRemoveProbability_(thicknessRemoveProbability),
          thicknessScaleDeviation_(thicknessScaleDeviation),
          cAddProbability_(cAddProbability),
          cRemoveProbability_(cRemoveProbability),
          tAddProbability_(tAddProbability),
          tRemoveProbability_(tRemoveProbability),
          tDeviation_(tDeviation),
          tildeAddProbability_(tildeAddProbability),
          tildeRemoveProbability_(tildeRemoveProbability),
          tildeDeviation_(tildeDeviation),
          ruleMutationProbability_(ruleMutationProbability),
          ruleAddProbability_(ruleAddProbability),
          symbolAddProbability_(symbolAddProbability),
          bracketSpanDeviation_(bracketSpanDeviation) {}

    // With copying deleted no move is generated either, so an object can't be passed by value from
    // a variable or stored by assignment; pass a reference.
    LMutationSettings(const LMutationSettings&) = delete;
    LMutationSettings& operator=(const LMutationSettings&) = delete;

    // The values every command invocation mutates with; no flag changes
    // them.
    static LMutationSettings commandDefaults() {
        // Returning by value works despite the deleted copy because C++17 builds the object
        // directly in the caller's variable. Read in constructor order, the first line gives 100
        // attempts, successor "F", recursion 0.1 and 1.0, angle 0.1 and 20.0, thickness 0.2 and
        // 5.0, length 0.5, 0.5, 5.0 and 0.05, angle parameters 0.5, 0.5, 10.0 and 5.0, and the
        // thickness add probability 0.5. The second line starts with the thickness remove
        // probability.
        return LMutationSettings(100, "F", 0.1, 1.0, 0.1, 20.0, 0.2, 5.0, 0.5, 0.5, 5.0, 0.05, 0.5, 0.5, 10.0, 5.0, 0.5,
                                 0.5, 0.05, 0.5, 0.5, 0.5, 0.5, 0.05, 0.5, 0.5, 0.1, 0.2, 0.5, 0.9, 1.5);
    }

    int attempts() const { return attempts_; }
    // The reference points into this object and must not outlive it.
    const std::string& newRuleSuccessor() const { return newRuleSuccessor_; }
    // These six steer the global lines: each has a probability and a deviation of its own, such as
    // 0.1 and 20.0 for the angle.
    double recursionProbability() const { return recursionProbability_; }
    double recursionDeviation() const { return recursionDeviation_; }
    double angleProbability() const { return angleProbability_; }
    double angleDeviation() const { return angleDeviation_; }
    double thicknessProbability() const { return thicknessProbability_; }
    double thicknessDeviation() const { return thicknessDeviation_; }
    // Adding and removing have separate probabilities, so one can be changed without the other;
    // their defaults are both 0.5.
    double lengthAddProbability() const { return lengthAddProbability_; }
    double lengthRemoveProbability() const { return lengthRemoveProbability_; }
    // Don't mix up this deviation and the next: the defaults are 5.0 and 0.05, a factor of 100
    // apart.
    double stepDeviation() const { return stepDeviation_; }
    double lengthScaleDeviation() const { return lengthScaleDeviation_; }
    double angleAddProbability() const { return angleAddProbability_; }
    double angleRemoveProbability() const { return angleRemoveProbability_; }
    double turnDeviation() const { return turnDeviation_; }
    double angleScaleDeviation() const { return angleScaleDeviation_; }
    double thicknessAddProbability() const { return thicknessAddProbability_; }
    double thicknessRemoveProbability() const { return thicknessRemoveProbability_; }
    double thicknessScaleDeviation() const { return thicknessScaleDeviation_; }
    // Unlike t and tilde, c has no deviation, only the add and remove pair.
    double cAddProbability() const { return cAddProbability_; }
    double cRemoveProbability() const { return cRemoveProbability_; }
    double tAddProbability() const { return tAddProbability_; }
    double tRemoveProbability() const { return tRemoveProbability_; }
    double tDeviation() const { return tDeviation_; }
    double tildeAddProbability() const { return tildeAddProbability_; }
    double tildeRemoveProbability() const { return tildeRemoveProbability_; }
    double tildeDeviation() const { return tildeDeviation_; }
    // The defaults of the rule and symbol probabilities differ: 0.2 for mutating a rule, 0.5 for
    // adding one and 0.9 for adding a symbol.
    double ruleMutationProbability() const { return ruleMutationProbability_; }
    double ruleAddProbability() const { return ruleAddProbability_; }
    double symbolAddProbability() const { return symbolAddProbability_; }
    // A deviation, not a probability, so its default of 1.5 may lie above 1.
    double bracketSpanDeviation() const { return bracketSpanDeviation_; }

private:
    // Members are initialised in the order declared here, whatever the constructor's list says.
    // Keep both in the same order, or compilers may warn.
    int attempts_;
    // Held as a copy, since the string that commandDefaults() makes from "F" is gone once the
    // constructor call is over.
    std::string newRuleSuccessor_;
    double recursionProbability_;
    double recursionDeviation_;
    double angleProbability_;
    double angleDeviation_;
    double thicknessProbability_;
    double thicknessDeviation_;
    double lengthAddProbability_;
    double lengthRemoveProbability_;
    double stepDeviation_;
    double lengthScaleDeviation_;
    double angleAddProbability_;
    double angleRemoveProbability_;
    double turnDeviation_;
    double angleScaleDeviation_;
    double thicknessAddProbability_;
    double thicknessRemoveProbability_;
    double thicknessScaleDeviation_;
    double cAddProbability_;
    double cRemoveProbability_;
    double tAddProbability_;
    double tRemoveProbability_;
    double tDeviation_;
    double tildeAddProbability_;
    double tildeRemoveProbability_;
    double tildeDeviation_;
    double ruleMutationProbability_;
    double ruleAddProbability_;
    double symbolAddProbability_;
    double bracketSpanDeviation_;
};
