// Rewriting linearity: output symbols per second for one L-system (axiom
// A, A=F[+A][-A]FA, F=FF) at about 10^5 symbols (depth 9, 117,071) and
// about 10^7 (depth 13, 9,549,551). Rewriting costs the symbols it writes,
// so the rates should stay within 20% of each other.
//
// Three conditions:
//   first  every rewrite on a newly parsed record with no buffer kept from
//          a rewriting before, as the first command of a process: its
//          string is new memory, whose pages the kernel clears as they are
//          first touched. The allocator's thresholds are fixed at their
//          start values (fixAllocatorThresholds), so every rewrite meets
//          the allocator as the first of a process does.
//   again  every rewrite on a newly parsed record, as a command run again
//          in the same host: it finds the buffer the record before kept.
//   warm   one record rewritten again and again into its own buffer.
// BM_RewriteLinearity{First,Again,Warm} give each size on its own.
// BM_RewriteLinearityRatio alternates both sizes in all conditions inside
// one benchmark, so that all see the same machine load, and reports the
// ratios of the median rates (large over small); its label says whether
// each is within 20% of 1.
#include <benchmark/benchmark.h>

#include <chrono>

#include "BenchSupport.h"
#include "util/Allocation.h"

namespace {

using namespace verdixbench;
using Clock = std::chrono::steady_clock;

constexpr int kSmallDepth = 9;
constexpr int kLargeDepth = 13;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Rewrites a freshly parsed record once, with no kept buffer when first;
// returns the seconds iterate took and the symbols it gave.
double newRecordRewrite(const std::string& text, bool first, uint64_t& symbols) {
    Loaded record(text);
    if (first) dropKeptBuffer();
    QuietStdout quiet;
    const auto start = Clock::now();
    record.l->iterate();
    const auto stop = Clock::now();
    benchmark::DoNotOptimize(record.l->finalString());
    symbols = record.l->finalLength();
    return seconds(start, stop);
}

// A record rewritten once already, so that its buffer has its size.
struct WarmRecord {
    Loaded record;
    uint64_t symbols = 0;
    explicit WarmRecord(const std::string& text) : record(text) {
        QuietStdout quiet;
        record.l->iterate();
        symbols = record.l->finalLength();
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

void rates(benchmark::State& state, uint64_t symbols) {
    state.counters["symbols"] = static_cast<double>(symbols);
    state.counters["symbols_per_second"] =
        benchmark::Counter(static_cast<double>(symbols * state.iterations()), benchmark::Counter::kIsRate);
}

void newRecords(benchmark::State& state, bool first) {
    const std::string text = classicText(apexRules(), static_cast<int>(state.range(0)));
    uint64_t symbols = 0;
    for (auto _ : state) state.SetIterationTime(newRecordRewrite(text, first, symbols));
    rates(state, symbols);
}
void BM_RewriteLinearityFirst(benchmark::State& state) { newRecords(state, true); }
void BM_RewriteLinearityAgain(benchmark::State& state) { newRecords(state, false); }
BENCHMARK(BM_RewriteLinearityFirst)->Arg(kSmallDepth)->Arg(kLargeDepth)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteLinearityAgain)->Arg(kSmallDepth)->Arg(kLargeDepth)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RewriteLinearityWarm(benchmark::State& state) {
    WarmRecord warm(classicText(apexRules(), static_cast<int>(state.range(0))));
    for (auto _ : state) state.SetIterationTime(warm.rewrite());
    rates(state, warm.symbols);
}
BENCHMARK(BM_RewriteLinearityWarm)->Arg(kSmallDepth)->Arg(kLargeDepth)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RewriteLinearityRatio(benchmark::State& state) {
    const std::string small = classicText(apexRules(), kSmallDepth);
    const std::string large = classicText(apexRules(), kLargeDepth);
    WarmRecord warmSmall(small), warmLarge(large);
    // The small string several times a round, so both sizes take similar
    // time.
    const int smallRepeats = 40;
    struct Condition {
        const char* name;
        std::vector<double> small, large;
    };
    Condition first{"first", {}, {}}, again{"again", {}, {}}, warm{"warm", {}, {}};
    for (auto _ : state) {
        double total = 0.0;
        for (Condition* c : {&first, &again}) {
            const bool isFirst = c == &first;
            uint64_t symbols = 0, smallSymbols = 0;
            double t = 0.0;
            for (int k = 0; k < smallRepeats; ++k) {
                t += newRecordRewrite(small, isFirst, symbols);
                smallSymbols += symbols;
            }
            c->small.push_back(static_cast<double>(smallSymbols) / t);
            total += t;
            // The kept buffer of "again" is then of the small string's
            // size, as when a larger plant follows a smaller one; the large
            // string is rewritten twice and the second is counted.
            if (!isFirst) total += newRecordRewrite(large, false, symbols);
            t = newRecordRewrite(large, isFirst, symbols);
            c->large.push_back(static_cast<double>(symbols) / t);
            total += t;
        }
        double t = 0.0;
        for (int k = 0; k < smallRepeats; ++k) t += warmSmall.rewrite();
        warm.small.push_back(static_cast<double>(smallRepeats * warmSmall.symbols) / t);
        total += t;
        t = warmLarge.rewrite();
        warm.large.push_back(static_cast<double>(warmLarge.symbols) / t);
        total += t;
        state.SetIterationTime(total);
    }
    std::string label;
    for (const Condition* c : {&first, &again, &warm}) {
        const double s = median(c->small);
        const double r = s > 0 ? median(c->large) / s : 0.0;
        state.counters[std::string(c->name) + "_small_per_second"] = s;
        state.counters[std::string(c->name) + "_large_per_second"] = median(c->large);
        state.counters[std::string(c->name) + "_large_over_small"] = r;
        label +=
            std::string(label.empty() ? "" : ", ") + c->name + (r >= 0.8 && r <= 1.2 ? " within 20%" : " outside 20%");
    }
    state.SetLabel(label);
}
BENCHMARK(BM_RewriteLinearityRatio)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
