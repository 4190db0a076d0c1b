// A whole run of the host: `verdix --quiet -t N --out plant.glb` for each
// species, as a child process in a scratch directory (where it also writes
// vertex.dat). The time is the child's wall time from spawn to exit:
// process start, loading the plug-in, rewriting, the turtle, the scene and
// the export. verdix is looked up beside this benchmark (both are built
// into bin/). A run that exits with 4 (the export could not be written, as
// while export is not built) is skipped with that reason.
//
// BM_Estimate/K: `verdix --quiet --estimate` of case K of estimateCases(),
// inputs no run could grow, each of which should answer within a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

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

struct EstimateCase {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // written as deep.lsys when not null
};

const std::vector<EstimateCase>& estimateCases() {
    static const std::vector<EstimateCase> cases = {
        {"-m 2147483647 (not run)", {"-m", "2147483647"}, nullptr},
        {"-m 400000 (run, the most that is)", {"-t", "3", "-m", "400000"}, nullptr},
        {"depth 30, F=FF", {"-f", "deep.lsys"}, "30\n30\n10\nF\nF=FF\n@\n"},
        {"depth 32767, braces across rules", {"-f", "deep.lsys"}, "32767\n30\n10\nA\nA={.A}{fB}\nB=}}B{{.\n@\n"},
        {"depth 30, F=FF, -g 10000 and -m 2147483647",
         {"-f", "deep.lsys", "-g", "10000", "1000", "1000", "-m", "2147483647"},
         "30\n30\n10\nF\nF=FF\n@\n"},
    };
    return cases;
}

void BM_Estimate(benchmark::State& state) {
    const EstimateCase& c = estimateCases()[static_cast<std::size_t>(state.range(0))];
    ScratchDir dir;
    if (c.file) {
        if (FILE* f = std::fopen(dir.file("deep.lsys").c_str(), "w")) {
            std::fputs(c.file, f);
            std::fclose(f);
        }
    }
    std::vector<std::string> argv = {executableDir() + "/verdix", "--quiet", "--estimate"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    for (auto _ : state) {
        const int status = runIn(dir.path(), argv, dir.file("stderr.txt"));
        if (status != 0) {
            state.SkipWithError(("verdix exited with " + std::to_string(status)).c_str());
            break;
        }
    }
    state.SetLabel(c.name);
}
BENCHMARK(BM_Estimate)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
