#pragma once
// Queues command texts and runs them, in queue order, at doIt.
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <vector>

class MDGModifier {
public:
    MDGModifier() { queued_.reserve(4); }

    MStatus commandToExecute(const MString& command);
    MStatus commandToExecute(MString&& command);
    // Runs the commands queued since the last doIt; a command the host
    // rejects is reported on standard error and the next one still runs.
    MStatus doIt();

private:
    std::vector<MString> queued_;
};
