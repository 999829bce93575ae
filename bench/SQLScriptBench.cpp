/*
 * Times two text-only operations on SQL: splitting a script into statements, at two script sizes,
 * and deciding whether a single statement is read-only. The inputs are built before the timed
 * loops, and DoNotOptimize keeps the otherwise unused results from being optimised away.
 */
#include "Databases/SQLScript.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A script of mixed statements: quotes with semicolons, comments and a dollar-quoted body.
std::string script(std::size_t copies) {
    // Only three of the eight semicolons here end a statement; the others sit in quotes, the
    // comment or the dollar-quoted body.
    const std::string unit = "SELECT 'a;b', \"c;d\" FROM t WHERE x = 'it''s'; -- note; here\n"
                             "CREATE FUNCTION f() RETURNS int AS $body$ BEGIN; RETURN 1; END $body$ LANGUAGE plpgsql;\n"
                             "WITH a AS (SELECT 1) SELECT * FROM a;\n";
    std::string out;
    out.reserve(unit.size() * copies);
    for (std::size_t i = 0; i < copies; ++i)
        out += unit;
    return out;
}

void splitScript(benchmark::State& state) {
    const std::string text = script(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::SQLScript::statements(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(splitScript)->Arg(10)->Arg(10000);

void classifyStatement(benchmark::State& state) {
    const std::string statement = "WITH a AS (SELECT id, name FROM users WHERE active) SELECT * FROM a ORDER BY name";
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::SQLScript::isReadOnly(statement));
}
BENCHMARK(classifyStatement);

} // namespace

BENCHMARK_MAIN();
