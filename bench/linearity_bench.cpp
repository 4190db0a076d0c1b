// Rewriting linearity: symbols written per second for one L-system (axiom
// A, A=F[+A][-A]FA, F=FF) at about 10^5 output symbols (depth 9, 117,071)
// and about 10^7 (depth 13, 9,549,551). A rewriting step costs the symbols
// it writes, so the two rates should stay within 20% of each other.
//
// Two conditions:
//   fresh  every rewrite on a newly parsed record, as the command does: its
//          buffers are allocated and their pages touched for the first
//          time. The allocator's thresholds are fixed at their start values
//          (fixAllocatorThresholds), so every rewrite meets the allocator as
//          the first rewrite of a process does.
//   warm   one record rewritten again and again: buffers of the right size
//          already there, the step loop alone.
// BM_RewriteLinearity and BM_RewriteLinearityWarm give each size on its
// own. BM_RewriteLinearityRatio alternates both sizes in both conditions
// inside one benchmark, so that all see the same machine load, and
// reports the ratios of the median rates (large over small); its label
// says whether each is within 20% of 1.
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace verdixbench;
using Clock = std::chrono::steady_clock;

constexpr int kSmallDepth = 9;
constexpr int kLargeDepth = 13;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Rewrites a freshly parsed record once; returns the seconds iterate took
// and the symbols written over all steps.
double freshRewrite(const std::string& text, uint64_t& written) {
    Loaded record(text);
    written = sum(stepLengths(*record.l));
    QuietStdout quiet;
    const auto start = Clock::now();
    record.l->iterate();
    const auto stop = Clock::now();
    benchmark::DoNotOptimize(record.l->finalString());
    return seconds(start, stop);
}

// A record rewritten once already, so that its buffers have their size.
struct WarmRecord {
    Loaded record;
    uint64_t written;
    explicit WarmRecord(const std::string& text) : record(text), written(sum(stepLengths(*record.l))) {
        QuietStdout quiet;
        record.l->iterate();
    }
    double rewrite() {
        QuietStdout quiet;
        const auto start = Clock::now();
        record.l->iterate();
        const auto stop = Clock::now();
        benchmark::DoNotOptimize(record.l->finalString());
        return seconds(start, stop);
    }
};

void rates(benchmark::State& state, uint64_t written) {
    state.counters["symbols_written"] = static_cast<double>(written);
    state.counters["symbols_written_per_second"] =
        benchmark::Counter(static_cast<double>(written * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RewriteLinearity(benchmark::State& state) {
    const std::string text = classicText(apexRules(), static_cast<int>(state.range(0)));
    uint64_t written = 0;
    for (auto _ : state) state.SetIterationTime(freshRewrite(text, written));
    rates(state, written);
}
BENCHMARK(BM_RewriteLinearity)->Arg(kSmallDepth)->Arg(kLargeDepth)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RewriteLinearityWarm(benchmark::State& state) {
    WarmRecord warm(classicText(apexRules(), static_cast<int>(state.range(0))));
    for (auto _ : state) state.SetIterationTime(warm.rewrite());
    rates(state, warm.written);
}
BENCHMARK(BM_RewriteLinearityWarm)
    ->Arg(kSmallDepth)
    ->Arg(kLargeDepth)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RewriteLinearityRatio(benchmark::State& state) {
    const std::string small = classicText(apexRules(), kSmallDepth);
    const std::string large = classicText(apexRules(), kLargeDepth);
    WarmRecord warmSmall(small), warmLarge(large);
    // The small string several times a round, so both sizes take similar
    // time.
    const int smallRepeats = 40;
    std::vector<double> freshSmall, freshLarge, warmSmallRates, warmLargeRates;
    for (auto _ : state) {
        double total = 0.0;
        uint64_t written = 0, smallWritten = 0;
        double t = 0.0;
        for (int k = 0; k < smallRepeats; ++k) {
            t += freshRewrite(small, written);
            smallWritten += written;
        }
        freshSmall.push_back(static_cast<double>(smallWritten) / t);
        total += t;
        t = freshRewrite(large, written);
        freshLarge.push_back(static_cast<double>(written) / t);
        total += t;
        t = 0.0;
        for (int k = 0; k < smallRepeats; ++k) t += warmSmall.rewrite();
        warmSmallRates.push_back(static_cast<double>(smallRepeats * warmSmall.written) / t);
        total += t;
        t = warmLarge.rewrite();
        warmLargeRates.push_back(static_cast<double>(warmLarge.written) / t);
        total += t;
        state.SetIterationTime(total);
    }
    auto ratio = [](const std::vector<double>& big, const std::vector<double>& little) {
        const double s = median(little);
        return s > 0 ? median(big) / s : 0.0;
    };
    const double fresh = ratio(freshLarge, freshSmall);
    const double warm = ratio(warmLargeRates, warmSmallRates);
    state.counters["fresh_small_per_second"] = median(freshSmall);
    state.counters["fresh_large_per_second"] = median(freshLarge);
    state.counters["fresh_large_over_small"] = fresh;
    state.counters["warm_small_per_second"] = median(warmSmallRates);
    state.counters["warm_large_per_second"] = median(warmLargeRates);
    state.counters["warm_large_over_small"] = warm;
    auto within = [](double r) { return r >= 0.8 && r <= 1.2 ? "within 20%" : "outside 20%"; };
    state.SetLabel(std::string("fresh ") + within(fresh) + ", warm " + within(warm));
}
BENCHMARK(BM_RewriteLinearityRatio)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
