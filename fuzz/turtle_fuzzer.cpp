// libFuzzer target: the turtle over an arbitrary rewritten string.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    verdixfuzz::silenceNarration();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    verdixfuzz::walkString(data, size);
    return 0;
}
