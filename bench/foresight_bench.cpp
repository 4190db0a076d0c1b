// What foresight costs next to the run it predicts, per species:
//   BM_Foresee/N  the prediction for species N, read and ready (foresee)
//   BM_Grow/N     the run it precedes: rewriting, the walk into a cleared
//                 scene with its palette, vertex.dat in a scratch folder
// BM_Foresee's counter ratio is its time over BM_Grow's for the same
// species, and process its time over a whole `verdix --quiet -t N --out
// plant.glb` (process start, the plug-in, the grow and the export: the run
// a user makes), each the best of three measured once here; the goal is
// below 0.01 of a run.
//   BM_Mutation/N  one mutation of species N, as a run makes them (a
//                 parameter and a structural one in turn), narration to
//                 /dev/null: model is its time over the host's foresight
//                 of it (kSecondsPerMutation), which should stay near 1
//   BM_ForeseeHostile/K  the prediction for record K of hostileRecords():
//                 deep, long or wide, which no run could grow; the goal is
//                 below 0.1 s each, so that --estimate answers at once
#include <benchmark/benchmark.h>
#include <verdixhost/Scene.h>

#include <cctype>
#include <chrono>
#include <map>

#include "BenchSupport.h"
#include "LOperation/LStringForesight.h"
#include "LOperation/lturtle.h"
#include "foresight/Foresight.h"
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

void BM_Mutation(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    constexpr int kMutations = 20000;
    int64_t made = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<Species>(n);
        state.ResumeTiming();
        const auto start = Clock::now();
        {
            QuietStdout quiet;
            for (int i = 0; i < kMutations; ++i) {
                if (i % 2 == 0)
                    s->l->mutate_Parameter();
                else
                    s->l->mutate_Algorithm();
            }
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        made += kMutations;
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(made);
    state.counters["model"] = seconds / static_cast<double>(made) / verdixcli::kSecondsPerMutation;
}

// Records whose rewriting no machine could finish: the prediction's work
// is the steps times the successors' tokens, unless it is cut short.
struct Hostile {
    const char* name;
    std::string text;
};

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

const std::vector<Hostile>& hostileRecords() {
    static const std::vector<Hostile> records = [] {
        std::vector<Hostile> r;
        r.push_back({"depth 30, F=FF", "30\n30\n10\nF\nF=FF\n@\n"});
        r.push_back(
            {"depth 32767, braces opened and closed across rules", "32767\n30\n10\nA\nA={.A}{fB}\nB=}}B{{.\n@\n"});
        // One rule of 10 M symbols, a leaf in every fifth.
        r.push_back(
            {"depth 32767, A=(A{F.}) x 2,000,000", "32767\n30\n10\nA\nA=" + repeated("A{F.}", 2000000) + "\n@\n"});
        // 48 rules of 12,000 symbols, each opening braces the others close.
        std::string letters;
        for (char c = 'A'; c <= 'z'; ++c)
            if (std::isalpha(static_cast<unsigned char>(c)) && c != 'F' && c != 'f' && c != 'Z' && c != 'z')
                letters += c;
        std::string many = "32767\n30\n10\n" + letters + "\n";
        for (std::size_t i = 0; i < letters.size(); ++i) {
            many += letters[i];
            many += '=';
            for (std::size_t k = 0; k < 3000; ++k) many += std::string("}") + letters[(i + k) % letters.size()] + "{.";
            many += '\n';
        }
        r.push_back({"depth 32767, 48 rules of 12,000 symbols", many + "@\n"});
        // 127 rules that keep themselves and add 69 symbols that do: the
        // string grows by the same every step.
        std::string wide = "32767\n30\n10\n", heads, tail;
        for (int c = 128; c < 255; ++c) heads += static_cast<char>(c);
        for (char c : std::string("ABCDEGHIJKLMNOPQRSTUVWXYabcdeghijklmnopqrstuvwxy0123456789+-&^<>|!?[]")) tail += c;
        wide += heads + "\n";
        for (char h : heads) wide += std::string(1, h) + "=" + std::string(1, h) + tail + "\n";
        r.push_back({"depth 32767, 127 rules of 70 symbols growing by steps", wide + "@\n"});
        return r;
    }();
    return records;
}

void BM_ForeseeHostile(benchmark::State& state) {
    const Hostile& h = hostileRecords()[static_cast<std::size_t>(state.range(0))];
    Loaded record(h.text);
    uint64_t symbols = 0;
    for (auto _ : state) {
        const LForesight p = foresee(*record.l, 1);
        symbols = p.symbols;
        benchmark::DoNotOptimize(p);
    }
    state.SetLabel(h.name);
    state.counters["symbols"] = static_cast<double>(symbols);
}

BENCHMARK(BM_Foresee)->DenseRange(0, 15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mutation)->Arg(0)->Arg(4)->Arg(7)->Arg(11)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForeseeHostile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grow)->DenseRange(0, 15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
