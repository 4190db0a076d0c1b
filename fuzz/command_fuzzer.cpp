// libFuzzer target: a whole Verdix invocation, flags and L-system file.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    verdixfuzz::silenceNarration();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    verdixfuzz::runCommand(data, size);
    return 0;
}
