// What foresight costs next to the run it predicts, per species:
//   BM_Foresee/N  the prediction for species N, read and ready (foresee)
//   BM_Grow/N     the run it precedes: rewriting, the walk into a cleared
//                 scene with its palette, vertex.dat in a scratch folder
// BM_Foresee's counter ratio is its time over BM_Grow's for the same
// species, and process its time over a whole `verdix --quiet -t N --out
// plant.glb` (process start, the plug-in, the grow and the export: the run
// a user makes), each the best of three measured once here; the goal is
// below 0.01 of a run.
#include <benchmark/benchmark.h>
#include <verdixhost/Scene.h>

#include <chrono>
#include <map>

#include "BenchSupport.h"
#include "LOperation/LStringForesight.h"
#include "LOperation/lturtle.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"
#include "support/FreshPlugin.h"

namespace {

using namespace verdixbench;
using Clock = std::chrono::steady_clock;

struct Species {
    std::unique_ptr<LMutationSettings> settings = commandSettings();
    std::unique_ptr<LString> l;
    std::unique_ptr<LTurtle> turtle;
    explicit Species(int n) {
        QuietStdout quiet;
        l = std::make_unique<LString>(settings.get());
        turtle = std::make_unique<LTurtle>(l.get());
        turtle->selectPreset(static_cast<uint32_t>(n));
    }
};

// One whole grow of species n, in seconds.
double growOnce(int n, const ScratchDir& dir) {
    freshPlugin();
    QuietStdout quiet;
    Species s(n);
    vertexStream.open(dir.file("vertex.dat"), std::ios::out | std::ios::trunc);
    const auto start = Clock::now();
    s.turtle->run();
    benchmark::DoNotOptimize(verdixhost::scene().meshes().size());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    vertexStream.close();
    return seconds;
}

double growSeconds(int n) {
    static std::map<int, double> measured;
    auto found = measured.find(n);
    if (found != measured.end()) return found->second;
    ScratchDir dir;
    double best = 1e30;
    for (int i = 0; i < 3; ++i) best = std::min(best, growOnce(n, dir));
    return measured[n] = best;
}

// One whole verdix process for species n, in seconds (best of three).
double processSeconds(int n) {
    static std::map<int, double> measured;
    auto found = measured.find(n);
    if (found != measured.end()) return found->second;
    ScratchDir dir;
    const std::vector<std::string> argv = {executableDir() + "/verdix", "--quiet", "-t",
                                           std::to_string(n),           "--out",   "plant.glb"};
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (runIn(dir.path(), argv, dir.file("stderr.txt")) != 0) return measured[n] = 0;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return measured[n] = best;
}

void BM_Foresee(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Species s(n);
    uint64_t symbols = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const LForesight p = foresee(*s.l, 1);
        symbols = p.symbols;
        benchmark::DoNotOptimize(p);
    }
    const double each =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    state.counters["symbols"] = static_cast<double>(symbols);
    state.counters["ratio"] = each / growSeconds(n);
    if (const double process = processSeconds(n)) state.counters["process"] = each / process;
}

void BM_Grow(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    ScratchDir dir;
    for (auto _ : state) {
        state.PauseTiming();
        freshPlugin();
        Species s(n);
        vertexStream.open(dir.file("vertex.dat"), std::ios::out | std::ios::trunc);
        state.ResumeTiming();
        {
            QuietStdout quiet;
            s.turtle->run();
        }
        benchmark::DoNotOptimize(verdixhost::scene().meshes().size());
        state.PauseTiming();
        vertexStream.close();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Foresee)->DenseRange(0, 15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Grow)->DenseRange(0, 15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
