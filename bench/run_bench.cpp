// A whole run of the host: `verdix --quiet -t N --out plant.glb` for each
// species, as a child process in a scratch directory (where it also writes
// vertex.dat). The time is the child's wall time from spawn to exit:
// process start, loading the plug-in, rewriting, the turtle, the scene and
// the export. verdix is looked up beside this benchmark (both are built
// into bin/). A run that exits with 4 (the export could not be written, as
// while export is not built) is skipped with that reason.
#include <benchmark/benchmark.h>

#include <chrono>

#include "BenchSupport.h"

namespace {

using namespace verdixbench;

void BM_VerdixRun(benchmark::State& state) {
    const std::string verdix = executableDir() + "/verdix";
    ScratchDir dir;
    const std::vector<std::string> argv = {verdix,  "--quiet",  "-t", std::to_string(state.range(0)),
                                           "--out", "plant.glb"};
    const std::string errFile = dir.file("stderr.txt");
    for (auto _ : state) {
        const int status = runIn(dir.path(), argv, errFile);
        if (status != 0) {
            std::string reason = "verdix exited with " + std::to_string(status);
            if (status == 4) reason += " (the export could not be written)";
            state.SkipWithError(reason.c_str());
            break;
        }
    }
    state.counters["glb_bytes"] = static_cast<double>(fileSize(dir.file("plant.glb")));
    state.counters["vertex_file_bytes"] = static_cast<double>(fileSize(dir.file("vertex.dat")));
}
BENCHMARK(BM_VerdixRun)->DenseRange(0, 15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
