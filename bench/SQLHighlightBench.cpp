// Highlighting runs on every keystroke over the whole editor text, so a large script must stay
// far below a frame budget. Measures tokenizing and span building for a generated 1 MB script.
#include "QueryTools/SQLHighlight.h"
#include "QueryTools/SQLToken.h"
#include "GeneratedScript.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void tokenizeScript(benchmark::State& state) {
    const std::string script = velm::bench::generatedScript(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::SQLToken::tokenize(script));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}

void highlightScript(benchmark::State& state) {
    const std::string script = velm::bench::generatedScript(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::SQLHighlight::spans(script));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}

} // namespace

BENCHMARK(tokenizeScript)->Unit(benchmark::kMillisecond);
BENCHMARK(highlightScript)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
