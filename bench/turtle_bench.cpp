// Turtle interpretation and mesh building: LTurtle::interpret walking a
// string of 10^5 to 10^7 symbols and adding one tube mesh node per F to
// the host scene (with its three commands: shading group, selection,
// shader connection).
//
// The string is a prefix of axiom F, F=F[+F]F[-F]F rewritten to depth 10:
// 40% F, 40% brackets, 20% turns. Before every iteration (not timed) the
// scene is emptied and the shading palette made again.
//   BM_TurtleScene            scene cleared: its lists keep their
//                             capacity, its points take new blocks
//   BM_TurtleSceneFresh       scene replaced by a new one: its arrays grow
//                             from nothing, as in a first run
//   BM_TurtleSceneVertexFile  as BM_TurtleScene, with the vertex file open
//                             on a scratch file
// Times are wall-clock. segments_per_second counts the meshes the scene
// holds after the walk; user_segments_per_second counts them against the
// walking thread's user time alone; system_share is the part of that
// thread's processor time spent in the kernel, and background_share the
// processor time of other threads (the scene's helper writing the pages
// of new point blocks) as a part of it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <verdixhost/Scene.h>

#include "BenchSupport.h"
#include "LOperation/lturtle.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"
#include "support/FreshPlugin.h"

namespace {

using namespace verdixbench;
using verdixhost::scene;

constexpr int kEdgeDepth = 10;  // 24,414,061 symbols

Loaded& edgeRecord() {
    static Loaded record = [] {
        Loaded r(classicText(edgeRules(), kEdgeDepth));
        QuietStdout quiet;
        r.l->iterate();
        return r;
    }();
    return record;
}

// User and system processor time so far, in seconds: of the walking
// thread, and of the whole process (which includes the scene's helper
// thread writing the pages of new point blocks ahead of the walk).
struct ProcessorTime {
    double user = 0, system = 0, process = 0;
    static double seconds(const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    }
    static ProcessorTime now() {
        rusage thread{}, self{};
        getrusage(RUSAGE_THREAD, &thread);
        getrusage(RUSAGE_SELF, &self);
        return {seconds(thread.ru_utime), seconds(thread.ru_stime), seconds(self.ru_utime) + seconds(self.ru_stime)};
    }
};

void resetScene(bool fresh) {
    QuietStdout quiet;
    if (fresh)
        scene() = verdixhost::Scene();
    else
        freshPlugin();
}

void walk(benchmark::State& state, bool fresh, bool vertexFile) {
    Loaded& record = edgeRecord();
    LString& l = *record.l;
    const uint32_t full = l.finalLength();
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    if (!l.hasFinalString() || n > full) {
        state.SkipWithError("the edge string is shorter than asked");
        return;
    }
    ScratchDir dir;
    std::unique_ptr<LTurtle> turtle;
    {
        QuietStdout quiet;
        turtle = std::make_unique<LTurtle>(&l);
    }
    l.finalLength_ = n;  // interpret walks the first n symbols
    size_t segments = 0;
    double user = 0, system = 0, process = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetScene(fresh);
        if (vertexFile) vertexStream.open(dir.file("vertex.dat"), std::ios::out | std::ios::trunc);
        state.ResumeTiming();
        const ProcessorTime before = ProcessorTime::now();
        turtle->interpret(0.0, 0.0, 0.0);
        const ProcessorTime after = ProcessorTime::now();
        state.PauseTiming();
        user += after.user - before.user;
        system += after.system - before.system;
        process += after.process - before.process;
        segments = scene().meshes().size();
        if (vertexFile) vertexStream.close();
        state.ResumeTiming();
    }
    l.finalLength_ = full;
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["segments_per_second"] =
        benchmark::Counter(static_cast<double>(segments * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["symbols_per_second"] =
        benchmark::Counter(static_cast<double>(uint64_t{n} * state.iterations()), benchmark::Counter::kIsRate);
    if (user > 0)
        state.counters["user_segments_per_second"] = static_cast<double>(segments * state.iterations()) / user;
    if (user + system > 0) {
        state.counters["system_share"] = system / (user + system);
        state.counters["background_share"] = (process - user - system) / (user + system);
    }
    resetScene(true);
}

void BM_TurtleScene(benchmark::State& state) { walk(state, false, false); }
BENCHMARK(BM_TurtleScene)->RangeMultiplier(10)->Range(100000, 10000000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TurtleSceneFresh(benchmark::State& state) { walk(state, true, false); }
BENCHMARK(BM_TurtleSceneFresh)
    ->RangeMultiplier(10)
    ->Range(100000, 10000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TurtleSceneVertexFile(benchmark::State& state) { walk(state, false, true); }
BENCHMARK(BM_TurtleSceneVertexFile)
    ->RangeMultiplier(10)
    ->Range(100000, 1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The walk of a string that draws nothing: A=X[+A][-A]XA, X=XX at depth 14
// (28,665,043 symbols), whose turns are drawn (a normal deviate each) and
// whose brackets save and restore the state, but whose letters make no
// mesh. The whole run's figure is in bench/floors; this is the walk alone.
void BM_TurtleDrawsNothing(benchmark::State& state) {
    static const ClassicSystem nothing{"nothing", "A", {{'A', "X[+A][-A]XA"}, {'X', "XX"}}};
    Loaded record(classicText(nothing, 14));
    LString& l = *record.l;
    std::unique_ptr<LTurtle> turtle;
    {
        QuietStdout quiet;
        l.iterate();
        turtle = std::make_unique<LTurtle>(&l);
    }
    for (auto _ : state) turtle->interpret(0.0, 0.0, 0.0);
    state.counters["symbols_per_second"] = benchmark::Counter(
        static_cast<double>(uint64_t{l.finalLength()} * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TurtleDrawsNothing)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
