// main of the benchmarks that measure fresh allocations: the allocator's
// thresholds are pinned before anything runs (see fixAllocatorThresholds).
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

int main(int argc, char** argv) {
    verdixbench::fixAllocatorThresholds();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
