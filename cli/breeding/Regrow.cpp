/*
 * Turns a recorded run into the steps to grow again, or refuses it with a message that names the
 * place. planRegrow goes through the commands once, in order; for a Verdix command, checkArguments
 * takes off the frame suffix and walks the rest against kFlags. The sum of mutations, the number
 * of reload lines and the length of the growth animation carry over from one command to the next.
 * The plan is filled step by step, so it counts only when true is returned.
 */
#include "breeding/Regrow.h"

#include <maya/MArgList.h>

#include <cmath>
#include <cstdlib>

namespace verdixcli {

namespace {

// The loadPlugin and unloadPlugin lines a plant file may hold.
constexpr unsigned kReloads = 100;

// kNumber takes a finite double, kWhole one that also reads as a 32-bit integer, kText a string.
enum class Kind { kNumber, kWhole, kText };

// The length of values is how many arguments the flag uses up after its name; a wrong entry would
// shift the reading of whatever follows.
struct Flag {
    const char* name;
    std::vector<Kind> values;
};

// The Verdix command's flags and the kinds of their values.
const Flag kFlags[] = {
    {"-a", {Kind::kNumber}},
    {"-b", {Kind::kNumber, Kind::kNumber}},
    {"-c", {Kind::kNumber, Kind::kNumber}},
    {"-f", {Kind::kText}},
    {"-g", {Kind::kWhole, Kind::kNumber, Kind::kNumber}},
    {"-h", {Kind::kNumber}},
    {"-l", {Kind::kNumber}},
    {"-m", {Kind::kWhole}},
    {"-p", {Kind::kNumber, Kind::kNumber, Kind::kNumber}},
    {"-r", {Kind::kWhole}},
    {"-t", {Kind::kWhole}},
    {"-x", {Kind::kNumber}},
    {"-y", {Kind::kNumber}},
    {"-z", {Kind::kNumber}},
};

// Matches the whole name and returns a pointer into kFlags, or null for an unknown one.
const Flag* flagNamed(const std::string& name) {
    for (const Flag& f : kFlags)
        if (name == f.name) return &f;
    return nullptr;
}

// "F/N" with 1 <= F <= N <= 1000.
bool readFrame(const std::string& text, unsigned& frame, unsigned& frames) {
    // The longest frame allowed is "1000/1000", nine characters, so the numbers are too short to
    // overflow strtoul. A slash at either end would leave one of them empty.
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() || text.size() > 9) return false;
    const std::string f = text.substr(0, slash), n = text.substr(slash + 1);
    // strtoul would also take a sign or leading blanks, so only digits get through to it.
    if (f.find_first_not_of("0123456789") != std::string::npos ||
        n.find_first_not_of("0123456789") != std::string::npos)
        return false;
    frame = static_cast<unsigned>(std::strtoul(f.c_str(), nullptr, 10));
    frames = static_cast<unsigned>(std::strtoul(n.c_str(), nullptr, 10));
    // An animation has at least two frames: 3/12 passes, while 0/12, 13/12 and 1/1 do not.
    return frame >= 1 && frame <= frames && frames >= 2 && frames <= 1000;
}

bool checkArguments(const RecordedCommand& command, const std::string& where, uint64_t maxMutations, RegrowStep& step,
                    unsigned& frames, double& mutations, std::string& error) {
    std::vector<std::string> args = command.arguments;
    // A growth animation's frame says which it is after the flags.
    if (args.size() >= 2 && args[args.size() - 2] == "--frame") {
        if (!readFrame(args.back(), step.frame, frames)) {
            error = where + ": \"--frame " + args.back() + "\" is not a frame F/N of 2 to 1000";
            return false;
        }
        // Cut off before the walk, as --frame is not in kFlags and would be refused. The indexes
        // put in step.files refer to this shortened list.
        args.resize(args.size() - 2);
    }
    step.arguments = args;
    MArgList list;
    for (const std::string& a : args) list.addArg(a.c_str(), false);
    // Each round starts on a flag and the inner loop moves i over its values. With -g 3 1.5 2 at
    // the front, i goes from 0 to 3 and the next flag is looked for at 4.
    for (unsigned i = 0; i < list.length(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        MStatus status;
        const MString word = list.asString(i, &status);
        const Flag* flag = status == MS::kSuccess ? flagNamed(word.asChar()) : nullptr;
        if (!flag) {
            error = at + " \"" + args[i] + "\" is not a Verdix flag";
            return false;
        }
        for (Kind kind : flag->values) {
            ++i;
            // Read with a bound, as i may already be past the end; the check below then reports
            // the missing value.
            const std::string value = i < args.size() ? args[i] : std::string();
            const std::string on = where + "[" + std::to_string(i) + "]";
            if (i >= list.length()) {
                error = where + ": " + flag->name + " has no value";
                return false;
            }
            if (kind == Kind::kText) {
                list.asString(i, &status);
                if (status != MS::kSuccess) {
                    error = on + " \"" + value + "\" is not a file name, as " + flag->name + " takes";
                    return false;
                }
                step.files.push_back(i);
                continue;
            }
            const double number = list.asDouble(i, &status);
            // Infinity and NaN have to stop here: a NaN total would compare false with the limit
            // below and let any count through.
            if (status != MS::kSuccess || !std::isfinite(number)) {
                error = on + " \"" + value + "\" is not a number, as " + flag->name + " takes";
                return false;
            }
            if (kind == Kind::kWhole) {
                list.asInt(i, &status);
                if (status != MS::kSuccess) {
                    error = on + " \"" + value + "\" is not a whole number of 32 bits, as " + flag->name + " takes";
                    return false;
                }
            }
            // The total runs over all the file's commands, and a negative count adds nothing, so
            // it cannot make room for others. With a limit of 100, two commands of -m 60 fail at
            // the second, where the total is 120.
            if (std::string(flag->name) == "-m" && number > 0) mutations += number;
            if (std::string(flag->name) == "-m" && mutations > static_cast<double>(maxMutations)) {
                error = on + ": -m " + value + " asks for more mutations than --max-mutations allows (" +
                        std::to_string(maxMutations) + " in all the file's commands); give --max-mutations " +
                        std::to_string(static_cast<uint64_t>(mutations)) + " to grow it";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool planRegrow(const RecordedRun& run, uint64_t maxMutations, RegrowPlan& plan, std::string& error) {
    plan = RegrowPlan();
    double mutations = 0;
    // Counts loadPlugin and unloadPlugin together, but not newScene: the 100th line passes and the
    // 101st is refused.
    unsigned reloads = 0;
    for (std::size_t c = 0; c < run.commands.size(); ++c) {
        const RecordedCommand& command = run.commands[c];
        RegrowStep step;
        step.kind = command.kind;
        if (command.kind == RecordedCommand::Kind::kVerdix) {
            const std::string where = "commands[" + std::to_string(c) + "].arguments";
            unsigned frames = 0;
            if (!checkArguments(command, where, maxMutations, step, frames, mutations, error)) return false;
            if (step.frame) {
                // Only frame 1 can open an animation. A file that begins at 2/3 leaves plan.frames
                // at 0 and fails the comparison below.
                if (plan.frames == 0 && step.frame == 1) plan.frames = frames;
                unsigned before = 0;
                // Finds the last frame so far, 0 if there is none. After 1/3 only 2/3 passes: a
                // second 1/3 is not one more, and 2/4 has another length.
                for (const RegrowStep& s : plan.steps) before = s.frame ? s.frame : before;
                if (frames != plan.frames || step.frame != before + 1) {
                    error = where + ": frame " + std::to_string(step.frame) + "/" + std::to_string(frames) +
                            " is out of order";
                    return false;
                }
            } else if (plan.frames) {
                error = where + ": a plain command among a growth animation's frames";
                return false;
            }
            step.seeded = command.seeded;
            step.seed = command.seed;
            step.lsystem = command.asRead;
        } else if (plan.frames) {
            error = "commands[" + std::to_string(c) + "]: a script line among a growth animation's frames";
            return false;
        } else if ((command.kind == RecordedCommand::Kind::kLoadPlugin ||
                    command.kind == RecordedCommand::Kind::kUnloadPlugin) &&
                   ++reloads > kReloads) {
            // Each is a whole load of the module: a file of thousands would
            // take minutes doing nothing.
            error = "commands[" + std::to_string(c) + "]: more than " + std::to_string(kReloads) +
                    " loadPlugin and unloadPlugin lines";
            return false;
        }
        plan.steps.push_back(std::move(step));
    }
    // Frames come in order with nothing between them, so the last step shows whether the animation
    // is whole: one of 3 frames that stops at 2/3 is refused.
    if (plan.frames && (plan.steps.empty() || plan.steps.back().frame != plan.frames)) {
        error = "the growth animation records " + std::to_string(plan.steps.size()) + " of its " +
                std::to_string(plan.frames) + " frames";
        return false;
    }
    return true;
}

}  // namespace verdixcli
