// Reading a large SQLite table through the adapter: a whole-table query and table paging.
// The file comes from VELM_BENCH_SQLITE (bench/run-sqlite.sh makes one and runs the sqlite3 shell on
// it alongside); without it a file of the same shape is generated in the temp folder first.

#include "SQLite/SQLiteDatabase.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr std::int64_t tableRows = 1000000;

double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

const std::string& benchFile() {
    static const std::string path = [] {
        if (const char* given = std::getenv("VELM_BENCH_SQLITE"); given && *given)
            return std::string(given);
        auto file = std::filesystem::temp_directory_path() / "velm-bench-1m.sqlite";
        if (!std::filesystem::exists(file)) {
            velm::SQLiteDatabase db(file.string(), "");
            db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, price REAL, payload BLOB, note TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(tableRows) +
                           ") INSERT INTO t SELECT i, 'name ' || i, i * 0.25, randomblob(16),"
                           " CASE WHEN i % 3 = 0 THEN NULL ELSE 'note for row ' || i END FROM n",
                       1);
        }
        return file.string();
    }();
    return path;
}

void executeWholeTable(benchmark::State& state) {
    velm::SQLiteDatabase db(benchFile(), "");
    std::int64_t rows = 0;
    for (auto _ : state) {
        auto pages = db.execute("SELECT * FROM t", tableRows);
        rows += static_cast<std::int64_t>(pages.at(0).rows.size());
        benchmark::DoNotOptimize(pages);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["peakMiB"] = peakMemoryMiB();
}
BENCHMARK(executeWholeTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 100-row page as the table pane asks for it (count plus page), at the given offset.
void fetchTablePage(benchmark::State& state) {
    velm::SQLiteDatabase db(benchFile(), "");
    std::int64_t rows = 0;
    for (auto _ : state) {
        auto page = db.fetchTable("t", 100, state.range(0), std::vector<velm::RowPredicate>{});
        rows += static_cast<std::int64_t>(page.rows.size());
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["peakMiB"] = peakMemoryMiB();
}
BENCHMARK(fetchTablePage)->Arg(0)->Arg(500000)->Arg(999900)->Unit(benchmark::kMillisecond)->UseRealTime();

// Paging with a filter that every page must evaluate (count and page both scan).
void fetchFilteredPage(benchmark::State& state) {
    velm::SQLiteDatabase db(benchFile(), "");
    std::vector<velm::RowPredicate> filters{{true, "name", velm::RowPredicate::Op::contains, "99"}};
    std::int64_t rows = 0;
    for (auto _ : state) {
        auto page = db.fetchTable("t", 100, 0, filters);
        rows += static_cast<std::int64_t>(page.rows.size());
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(fetchFilteredPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
