/*
 * Turns the argument list of one command into settings on a turtle and then runs it. A table
 * describes each flag by its name, the types of its values and a function that applies one value.
 * doIt looks up a flag, reads its values in order and applies each at once, so a source named by a
 * flag is loaded during parsing. The turtle's run starts only after the whole list has been
 * accepted, and its result becomes the command's status.
 */
#include "maya/LSystemCommand.h"

#include <maya/MString.h>

#include <cstdio>

#include "LOperation/LMutationSettings.h"
#include "LOperation/LString.h"
#include "LOperation/lturtle.h"

// Maya calls this for a new command object and takes ownership of it.
void* LSystemCommand::creator() { return new LSystemCommand; }

namespace {

enum class ValueType { Double, Int, Text };

// One flag: the types of its values, read one after the other, and what
// to do with each value that could be read.
struct Flag {
    const char* name;
    std::vector<ValueType> values;
    // Called once per value, with which counting from 0 within the flag. Only the argument
    // matching the value's type carries it; the others arrive as 0 or an empty string. The lambdas
    // below capture nothing, which lets them convert to this plain pointer.
    void (*apply)(LTurtle& turtle, int which, double number, int integer, const MString& text);
};

// Values apply in the order given, so for a setting reached by two flags the later one wins: "-x 3
// -p 0 0 0" leaves x at 0.
const Flag kFlags[] = {
    {"-a", {ValueType::Double}, [](LTurtle& t, int, double v, int, const MString&) { t.setAngle(v); }},
    {"-b",
     {ValueType::Double, ValueType::Double},
     [](LTurtle& t, int w, double v, int, const MString&) { w == 0 ? t.setLRatio(v) : t.setLD(v); }},
    {"-c",
     {ValueType::Double, ValueType::Double},
     [](LTurtle& t, int w, double v, int, const MString&) { w == 0 ? t.setDA(v) : t.setDAD(v); }},
    {"-f", {ValueType::Text}, [](LTurtle& t, int, double, int, const MString& s) { t.loadFile(s.asChar()); }},
    {"-g",
     {ValueType::Int, ValueType::Double, ValueType::Double},
     [](LTurtle& t, int w, double v, int n, const MString&) {
         // "-g 25 200 100" asks for 25 trees on an area 200 along z and 100 along x.
         if (w == 0) {
             t.setDN(n);
             std::printf("Num %d ", n);
         } else if (w == 1) {
             t.setDW(v);
         } else {
             t.setDL(v);
         }
     }},
    {"-h", {ValueType::Double}, [](LTurtle& t, int, double v, int, const MString&) { t.setTH(v); }},
    {"-l", {ValueType::Double}, [](LTurtle& t, int, double v, int, const MString&) { t.setLL(v); }},
    {"-m", {ValueType::Int}, [](LTurtle& t, int, double, int n, const MString&) { t.setDM(n); }},
    {"-p",
     {ValueType::Double, ValueType::Double, ValueType::Double},
     [](LTurtle& t, int w, double v, int, const MString&) {
         // The three values fill x, y and z in turn, the same settings -x, -y and -z change
         // singly.
         w == 0 ? t.setDPositionX(v) : w == 1 ? t.setDPositionY(v) : t.setDPositionZ(v);
     }},
    {"-r", {ValueType::Int}, [](LTurtle& t, int, double, int n, const MString&) { t.setDR(n); }},
    {"-t",
     {ValueType::Int},
     [](LTurtle& t, int, double, int n, const MString&) { t.selectPreset(static_cast<uint32_t>(n)); }},
    {"-x", {ValueType::Double}, [](LTurtle& t, int, double v, int, const MString&) { t.setDPositionX(v); }},
    {"-y", {ValueType::Double}, [](LTurtle& t, int, double v, int, const MString&) { t.setDPositionY(v); }},
    {"-z", {ValueType::Double}, [](LTurtle& t, int, double v, int, const MString&) { t.setDPositionZ(v); }},
};

}  // namespace

MStatus LSystemCommand::doIt(const MArgList& args) {
    // Created afresh for each command, so no setting carries over to the next. The order of the
    // three matters: each is handed a pointer to the one before, and destruction in reverse keeps
    // those pointers valid to the end.
    LMutationSettings settings = LMutationSettings::commandDefaults();
    LString lstring(&settings);
    LTurtle turtle(&lstring);
    MStatus status;

    // The inner loop advances i over a flag's values, so this step always lands on the next
    // argument expected to be a flag.
    for (unsigned i = 0; i < args.length(); ++i) {
        // A number in a flag's place fails the string read and so is no
        // flag; the message still shows its text.
        const MString argument = args.asString(i, &status);
        const Flag* flag = nullptr;
        for (const Flag& candidate : kFlags)
            if (status == MS::kSuccess && argument == candidate.name) {
                flag = &candidate;
                break;
            }
        // Ends the command before anything is grown, although flags to the left have already been
        // applied.
        if (!flag) {
            displayError(MString("Invalid flag: ") + argument);
            return MS::kFailure;
        }
        for (size_t v = 0; v < flag->values.size(); ++v) {
            // Moves on whether or not the read succeeds. A value that cannot be read is skipped
            // and its setting stays: "-g 25 abc 80" sets DN to 25 and DL to 80 and leaves DW at
            // 100. Reads past the end of the list fail in the same way, so a flag may come last
            // with values missing.
            ++i;
            const int which = static_cast<int>(v);
            switch (flag->values[v]) {
                case ValueType::Double: {
                    const double number = args.asDouble(i, &status);
                    if (status == MS::kSuccess) flag->apply(turtle, which, number, 0, MString());
                    break;
                }
                case ValueType::Int: {
                    const int integer = args.asInt(i, &status);
                    if (status == MS::kSuccess) flag->apply(turtle, which, 0.0, integer, MString());
                    break;
                }
                case ValueType::Text: {
                    const MString text = args.asString(i, &status);
                    if (status == MS::kSuccess) flag->apply(turtle, which, 0.0, 0, text);
                    break;
                }
            }
        }
    }
    // A run that could make no string grew nothing: the caller learns it
    // from the status as well as from the narration.
    return turtle.run() ? MS::kSuccess : MS::kFailure;
}
