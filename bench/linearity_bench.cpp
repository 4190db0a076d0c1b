// Rewriting linearity: symbols written per second for one L-system (axiom
// A, A=F[+A][-A]FA, F=FF) at about 10^5 output symbols (depth 9, 117,071)
// and about 10^7 (depth 13, 9,549,551). A rewriting step costs the symbols
// it writes, so the two rates should stay within 20% of each other.
//
// BM_RewriteLinearity gives each size on its own. BM_RewriteLinearityRatio
// alternates the two inside one benchmark, so that both see the same
// machine load, and reports the ratio of their median rates; its label
// says whether the ratio is within 20% of 1.
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace verdixbench;
using Clock = std::chrono::steady_clock;

constexpr int kSmallDepth = 9;
constexpr int kLargeDepth = 13;

// Rewrites a freshly parsed record once; returns the seconds iterate took
// and the symbols written over all steps.
double timedRewrite(const std::string& text, uint64_t& written) {
    Loaded record(text);
    written = sum(stepLengths(*record.l));
    QuietStdout quiet;
    const auto start = Clock::now();
    record.l->iterate();
    const auto stop = Clock::now();
    benchmark::DoNotOptimize(record.l->finalString());
    return std::chrono::duration<double>(stop - start).count();
}

void BM_RewriteLinearity(benchmark::State& state) {
    const std::string text = classicText(apexRules(), static_cast<int>(state.range(0)));
    uint64_t written = 0;
    for (auto _ : state) state.SetIterationTime(timedRewrite(text, written));
    state.counters["symbols_written"] = static_cast<double>(written);
    state.counters["symbols_written_per_second"] =
        benchmark::Counter(static_cast<double>(written * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RewriteLinearity)->Arg(kSmallDepth)->Arg(kLargeDepth)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RewriteLinearityRatio(benchmark::State& state) {
    const std::string small = classicText(apexRules(), kSmallDepth);
    const std::string large = classicText(apexRules(), kLargeDepth);
    std::vector<double> smallRates, largeRates;
    for (auto _ : state) {
        // The small string a few times, so both halves take similar time.
        uint64_t written = 0;
        double seconds = 0.0;
        uint64_t smallWritten = 0;
        for (int k = 0; k < 20; ++k) {
            seconds += timedRewrite(small, written);
            smallWritten += written;
        }
        smallRates.push_back(static_cast<double>(smallWritten) / seconds);
        const double largeSeconds = timedRewrite(large, written);
        largeRates.push_back(static_cast<double>(written) / largeSeconds);
        state.SetIterationTime(seconds + largeSeconds);
    }
    const double smallRate = median(smallRates);
    const double largeRate = median(largeRates);
    const double ratio = smallRate > 0 ? largeRate / smallRate : 0.0;
    state.counters["small_symbols_per_second"] = smallRate;
    state.counters["large_symbols_per_second"] = largeRate;
    state.counters["large_over_small"] = ratio;
    state.SetLabel(ratio >= 0.8 && ratio <= 1.2 ? "within 20%" : "outside 20%");
}
BENCHMARK(BM_RewriteLinearityRatio)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
