#pragma once
// The arguments of one command invocation, typed as the host's command
// language types literals:
//   an integer literal (123, -4)          reads as int and as double;
//   a decimal literal (1.5, -.5, 2e3)     reads as double only;
//   anything else, and any quoted token,  reads as string only.
// asString succeeds for every argument and gives its text.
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
