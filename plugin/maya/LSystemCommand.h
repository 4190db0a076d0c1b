#pragma once
// The command "Verdix": reads its flags into a run and grows the plant.
#include <maya/MArgList.h>
#include <maya/MPxCommand.h>
#include <maya/MStatus.h>

class LSystemCommand : public MPxCommand {
public:
    ~LSystemCommand() override = default;
    // kFailure after an invalid flag (no run), kSuccess otherwise.
    MStatus doIt(const MArgList& args) override;

    static void* creator();
};
