// libFuzzer target: any bytes as a .glb a family's sheet would draw, read
// for its bounds alone and whole.
#include <string>

#include "input/GlbInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    verdixcli::GlbPlant plant;
    std::string why;
    verdixcli::readVerdixGlb(bytes, plant, why, false);
    verdixcli::readVerdixGlb(bytes, plant, why, true);
    return 0;
}
