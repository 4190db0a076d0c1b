// Rewriting: LString::iterate on species and on classic bracketed
// L-systems, from about 10^5 to 3 x 10^7 output symbols.
//
// Every iteration rewrites a freshly parsed record with no buffer kept
// from the one before, so its string is allocated (and its pages touched
// for the first time) as in the first command of a process; parsing and
// freeing the record are not timed. The allocator's thresholds are fixed
// (fixAllocatorThresholds) so that each of them allocates as the first
// rewrite of a process does.
//   symbols_per_second  output symbols (FinalString's length) per second
//   bytes_per_second    the same in bytes
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "util/Allocation.h"

namespace {

using namespace verdixbench;

void rewrite(benchmark::State& state, const std::string& text) {
    QuietStdout quiet;
    uint64_t finalLength = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto record = std::make_unique<Loaded>(text);
        dropKeptBuffer();
        state.ResumeTiming();
        const bool ok = record->l->iterate();
        state.PauseTiming();
        finalLength = record->l->finalLength();
        if (!ok || !record->l->hasFinalString()) {
            state.SkipWithError("rewriting gave no string");
            break;
        }
        if (finalLength != stepLengths(*record->l).back()) {
            state.SkipWithError("the counted length differs from FinalString's");
            break;
        }
        record.reset();
        state.ResumeTiming();
    }
    state.counters["symbols"] = static_cast<double>(finalLength);
    state.counters["symbols_per_second"] =
        benchmark::Counter(static_cast<double>(finalLength * state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(finalLength * state.iterations()));
}

void BM_RewriteSpecies(benchmark::State& state) {
    rewrite(state, speciesTexts().at(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_RewriteSpecies)->DenseRange(0, 15)->Unit(benchmark::kMillisecond);

// Axiom F, F=F[+F]F[-F]F; depth 7..10 gives 195,311 .. 24,414,061 symbols.
void BM_RewriteEdge(benchmark::State& state) {
    rewrite(state, classicText(edgeRules(), static_cast<int>(state.range(0))));
}
BENCHMARK(BM_RewriteEdge)->DenseRange(7, 10)->Unit(benchmark::kMillisecond);

// Axiom A, A=F[+A][-A]FA, F=FF; depth 9..14 gives 117,071 .. 28,665,043
// symbols.
void BM_RewriteApex(benchmark::State& state) {
    rewrite(state, classicText(apexRules(), static_cast<int>(state.range(0))));
}
BENCHMARK(BM_RewriteApex)->DenseRange(9, 14)->Unit(benchmark::kMillisecond);

// The same, rewriting one record again and again: its buffer is already
// the right size, so this is the writing alone.
void BM_RewriteApexWarm(benchmark::State& state) {
    Loaded record(classicText(apexRules(), static_cast<int>(state.range(0))));
    QuietStdout quiet;
    record.l->iterate();
    for (auto _ : state) {
        record.l->iterate();
        benchmark::DoNotOptimize(record.l->finalString());
    }
    state.counters["symbols"] = static_cast<double>(record.l->finalLength());
    state.counters["symbols_per_second"] = benchmark::Counter(
        static_cast<double>(record.l->finalLength() * state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(record.l->finalLength() * state.iterations()));
}
BENCHMARK(BM_RewriteApexWarm)->Arg(9)->Arg(13)->Unit(benchmark::kMillisecond);

}  // namespace
