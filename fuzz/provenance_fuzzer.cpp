// libFuzzer target: any bytes as a plant file (.glb or .gltf) through the
// provenance reader, the recorded options and the regrow plan.
#include <sstream>

#include "Options.h"
#include "RecordedOptions.h"
#include "breeding/Provenance.h"
#include "breeding/Regrow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    verdixcli::RecordedRun run;
    std::string error;
    if (!verdixcli::readProvenance(in, run, error)) return 0;
    verdixcli::Options options;
    verdixcli::takeRecordedOptions(run.options, run.version, options, error);
    verdixcli::RegrowPlan plan;
    verdixcli::planRegrow(run, verdixcli::Options::kDefaultMaxMutations, plan, error);
    return 0;
}
