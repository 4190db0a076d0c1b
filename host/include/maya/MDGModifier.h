#pragma once
// Queues command texts and runs them, in queue order, at doIt.
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <cstddef>
#include <vector>

class MDGModifier {
public:
    MStatus commandToExecute(const MString& command);
    MStatus commandToExecute(MString&& command);
    // Runs the commands queued since the last doIt; a command the host
    // rejects is reported on standard error and the next one still runs.
    MStatus doIt();

private:
    // The commands of one mesh fit inside the modifier; more go to the
    // vector.
    static constexpr std::size_t kInline = 4;
    MString& slot();
    MString inline_[kInline];
    std::vector<MString> more_;
    std::size_t count_ = 0;
};
