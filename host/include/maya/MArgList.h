#pragma once
// The arguments of one command invocation, typed as the host's command
// language types literals. Each argument has one kind, fixed when it is
// added, and each read succeeds only for the kinds it takes:
//
//   kind     written as                          asInt  asDouble  asString
//   integer  123, -4, +7 (fits an int)             yes    yes       no
//   decimal  1.5, -.5, 3., 2e3, 99999999999        no     yes       no
//   string   anything else, and any quoted word    no     no        yes
//
// A word is a number only when all of it reads as one of the literals
// above: an optional sign, digits with a point and/or an exponent, and
// nothing after them; "1e", "0x10", "nan", "inf", "12abc" and "" are
// strings. An integer literal too large for an int is a decimal.
//
// A failed read sets the status to kFailure. asInt and asDouble then give
// 0; asString gives the argument's text whatever its kind (the host's own
// rendering of it, for messages), and an empty string past the end.
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <vector>

class MArgList {
public:
    MArgList() = default;

    // Host side: appends one argument; quoted marks a token that was written
    // in double quotes, which is a string whatever its text.
    void addArg(const MString& text, bool quoted = false);

    unsigned length(MStatus* status = nullptr) const;
    MString asString(unsigned index, MStatus* status = nullptr) const;
    double asDouble(unsigned index, MStatus* status = nullptr) const;
    int asInt(unsigned index, MStatus* status = nullptr) const;

private:
    struct Arg {
        MString text;
        bool isInt;
        bool isDouble;
        int intValue;
        double doubleValue;
    };
    std::vector<Arg> args_;
};
