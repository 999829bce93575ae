// Runs the same table read two ways on one open connection, taking turns: `SELECT * FROM TABLE` with
// the grid's row limit of 1,000, and `SELECT * FROM TABLE LIMIT 1000`, and prints the median time of
// each and their ratio. The first reads until the limit and must stop the rest of the transfer.
//   RowLimitBench postgres HOST PORT USER DATABASE TABLE ROUNDS
//   RowLimitBench mysql HOST PORT USER DATABASE TABLE ROUNDS    (the password in VELM_BENCH_PASSWORD)
//   RowLimitBench clickhouse URL USER TABLE ROUNDS
//   RowLimitBench sqlite FILE TABLE ROUNDS
//   RowLimitBench duckdb FILE TABLE ROUNDS
#include "DuckDB/DuckDBDatabase.h"
#include "MySQL/MySQLDriverDatabase.h"
#include "Postgres/PostgresDatabase.h"
#include "SQLite/SQLiteDatabase.h"
#include "Web/ClickHouse/ClickHouseDatabase.h"
#include "Web/HTTP/CurlHTTPTransport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t rowLimit = 1000;

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s postgres|mysql HOST PORT USER DATABASE TABLE ROUNDS\n"
                 "       %s clickhouse URL USER TABLE ROUNDS\n"
                 "       %s sqlite|duckdb FILE TABLE ROUNDS\n",
                 program, program, program);
    return 2;
}

std::unique_ptr<velm::SQLDatabase> open(int argc, char** argv, int& next) {
    const char* password = std::getenv("VELM_BENCH_PASSWORD");
    const std::string kind = argv[1];
    if ((kind == "postgres" || kind == "mysql") && argc == 8) {
        velm::SavedConnection profile;
        profile.driver = kind == "postgres" ? velm::DatabaseDriver::postgresql : velm::DatabaseDriver::mariadb;
        profile.host = argv[2];
        profile.port = std::stoll(argv[3]);
        profile.user = argv[4];
        profile.databaseName = argv[5];
        profile.sslMode = velm::SSLMode::disable;
        next = 6;
        if (kind == "postgres")
            return std::make_unique<velm::PostgresDatabase>(
                profile, password ? password : "", profile.host, profile.port,
                velm::PostgresWireProfile(velm::DatabaseDriver::postgresql));
        return std::make_unique<velm::MySQLDriverDatabase>(profile, password ? password : "", profile.host,
                                                           profile.port);
    }
    if (kind == "clickhouse" && argc == 6) {
        next = 4;
        return std::make_unique<velm::ClickHouseDatabase>(argv[2], argv[3], password ? password : "", "",
                                                          velm::CurlHTTPTransport::shared());
    }
    if ((kind == "sqlite" || kind == "duckdb") && argc == 5) {
        next = 3;
        if (kind == "sqlite")
            return std::make_unique<velm::SQLiteDatabase>(argv[2], "");
        return std::make_unique<velm::DuckDBDatabase>(argv[2]);
    }
    return nullptr;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage(argv[0]);
    try {
        int next = 0;
        auto database = open(argc, argv, next);
        if (!database)
            return usage(argv[0]);
        const std::string table = argv[next];
        const int rounds = std::max(1, std::atoi(argv[next + 1]));
        const std::string plain = "SELECT * FROM " + table;
        const std::string limited = plain + " LIMIT " + std::to_string(rowLimit);
        std::vector<double> plainTimes, limitedTimes;
        std::size_t plainRows = 0, limitedRows = 0;
        bool truncated = false;
        // One round of each first, unmeasured: connections and caches warm up alike.
        database->execute(plain, rowLimit);
        database->execute(limited, rowLimit);
        for (int round = 0; round < rounds; ++round) {
            for (int which = 0; which < 2; ++which) {
                const std::string& sql = which == 0 ? plain : limited;
                const auto start = std::chrono::steady_clock::now();
                auto pages = database->execute(sql, rowLimit);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                const std::size_t rows = pages.empty() ? 0 : pages.front().rows.size();
                if (which == 0) {
                    plainTimes.push_back(ms);
                    plainRows = rows;
                    truncated = !pages.empty() && pages.front().truncated;
                } else {
                    limitedTimes.push_back(ms);
                    limitedRows = rows;
                }
            }
        }
        const double a = median(plainTimes), b = median(limitedTimes);
        std::printf("%-10s row limit %lld: %8.2f ms (%zu rows%s)   LIMIT %lld: %8.2f ms (%zu rows)   ratio %.2fx\n",
                    argv[1], static_cast<long long>(rowLimit), a, plainRows, truncated ? ", truncated" : "",
                    static_cast<long long>(rowLimit), b, limitedRows, a / b);
        database->close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
