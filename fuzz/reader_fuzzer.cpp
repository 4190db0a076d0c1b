// libFuzzer target: arbitrary L-system text through the reader and rewriting.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    verdixfuzz::silenceNarration();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    verdixfuzz::readAndRewrite(data, size);
    return 0;
}
