#pragma once
// What a plant file's provenance grows again, checked before anything
// runs: every Verdix command's arguments read as the command reads its
// flags (each a flag of the command with values of its kinds), mutation
// counts within the run's bound, a growth animation's frames in order.
// Nothing from the file is run as a script line: the steps are the few
// kinds a provenance holds.
#include <cstdint>
#include <string>
#include <vector>

#include "breeding/Provenance.h"

namespace verdixcli {

struct RegrowStep {
    RecordedCommand::Kind kind = RecordedCommand::Kind::kVerdix;
    // A Verdix command's arguments as recorded (a growth frame's without
    // its "--frame F/N"), and which of them are L-system files, grown from
    // the recorded text.
    std::vector<std::string> arguments;
    std::vector<std::size_t> files;
    bool seeded = false;
    uint64_t seed = 0;
    std::string lsystem;
    unsigned frame = 0;  // a growth animation's frame, from 1; 0: none
};

struct RegrowPlan {
    std::vector<RegrowStep> steps;
    unsigned frames = 0;  // of the growth animation, 0: none
};

// Checks run's commands and turns them into steps. False with the reason
// (naming the field) when a command does not read as one the host records,
// when its commands ask for more than maxMutations mutations in all, or it
// reloads the module more than 100 times.
bool planRegrow(const RecordedRun& run, uint64_t maxMutations, RegrowPlan& plan, std::string& error);

}  // namespace verdixcli
