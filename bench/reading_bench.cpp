// Reading: parsing the text of each built-in species into a record.
//
// The reader narrates every line it reads on standard output; here that
// narration goes to /dev/null, so the times include its formatting.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace {

using namespace verdixbench;

// One species, parsed again and again into the same record.
void BM_ParseSpecies(benchmark::State& state) {
    const std::string& text = speciesTexts().at(static_cast<size_t>(state.range(0)));
    Loaded record("0\n0\n0\nF\n@\n");
    QuietStdout quiet;
    for (auto _ : state) {
        record.l->parse(text);
        benchmark::DoNotOptimize(record.l->loaded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["texts_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lines"] = static_cast<double>(record.l->lines.size());
}
BENCHMARK(BM_ParseSpecies)->DenseRange(0, 15)->Unit(benchmark::kMicrosecond);

// All sixteen, one after the other, each into a fresh record (as a run of
// the command makes one).
void BM_ParseAllSpecies(benchmark::State& state) {
    const std::vector<std::string>& texts = speciesTexts();
    auto settings = commandSettings();
    size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size();
    QuietStdout quiet;
    for (auto _ : state) {
        for (const std::string& text : texts) {
            LString l(settings.get());
            l.parse(text);
            benchmark::DoNotOptimize(l.loaded);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["texts_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * texts.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAllSpecies)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
