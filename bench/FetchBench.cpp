// Runs one query through an adapter in a fresh process and reports the rows, their bytes, the time
// the query took and the process's peak memory, to be set beside the native tools' runs.
//   FetchBench sqlite FILE SQL ROWLIMIT
//   FetchBench postgres HOST PORT USER DATABASE SQL ROWLIMIT
//   FetchBench clickhouse URL USER SQL ROWLIMIT   (the password, if any, in VELM_BENCH_PASSWORD)
//   FetchBench sqlserver HOST PORT USER DATABASE SQL ROWLIMIT   (password likewise; no TLS)
#include "Postgres/PostgresDatabase.h"
#include "SQLServerDatabase/SQLServerDatabase.h"
#include "SQLite/SQLiteDatabase.h"
#include "Web/ClickHouse/ClickHouseDatabase.h"
#include "Web/HTTP/CurlHTTPTransport.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s sqlite FILE SQL ROWLIMIT\n"
                 "       %s postgres HOST PORT USER DATABASE SQL ROWLIMIT\n"
                 "       %s clickhouse URL USER SQL ROWLIMIT\n"
                 "       %s sqlserver HOST PORT USER DATABASE SQL ROWLIMIT\n",
                 program, program, program, program);
    return 2;
}

std::unique_ptr<velm::SQLDatabase> open(int argc, char** argv, int& next) {
    if (std::strcmp(argv[1], "sqlite") == 0 && argc == 5) {
        next = 3;
        return std::make_unique<velm::SQLiteDatabase>(argv[2], "");
    }
    // HOST PORT USER DATABASE, without TLS.
    auto serverProfile = [&](velm::DatabaseDriver driver) {
        velm::SavedConnection profile;
        profile.driver = driver;
        profile.host = argv[2];
        profile.port = std::stoll(argv[3]);
        profile.user = argv[4];
        profile.databaseName = argv[5];
        profile.sslMode = velm::SSLMode::disable;
        next = 6;
        return profile;
    };
    if (std::strcmp(argv[1], "postgres") == 0 && argc == 8) {
        const velm::SavedConnection profile = serverProfile(velm::DatabaseDriver::postgresql);
        return std::make_unique<velm::PostgresDatabase>(profile, "", profile.host, profile.port,
                                                        velm::PostgresWireProfile(velm::DatabaseDriver::postgresql));
    }
    if (std::strcmp(argv[1], "sqlserver") == 0 && argc == 8) {
        const velm::SavedConnection profile = serverProfile(velm::DatabaseDriver::sqlserver);
        const char* password = std::getenv("VELM_BENCH_PASSWORD");
        return std::make_unique<velm::SQLServerDatabase>(profile, password ? password : "", profile.host, profile.port);
    }
    if (std::strcmp(argv[1], "clickhouse") == 0 && argc == 6) {
        next = 4;
        const char* password = std::getenv("VELM_BENCH_PASSWORD");
        return std::make_unique<velm::ClickHouseDatabase>(argv[2], argv[3], password ? password : "", "",
                                                          velm::CurlHTTPTransport::shared());
    }
    return nullptr;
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
        auto start = std::chrono::steady_clock::now();
        auto pages = database->execute(argv[next], std::stoll(argv[next + 1]));
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t rows = pages.empty() ? 0 : pages.front().rows.size();
        std::size_t payloadBytes = 0;
        if (!pages.empty()) {
            for (velm::RowView row : pages.front().rows)
                for (velm::CellView cell : row)
                    payloadBytes += cell.textValue().size();
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("rows %zu  text/blob bytes %zu  query %.3f s  peak RSS %.1f MiB\n", rows, payloadBytes, seconds,
                    static_cast<double>(usage.ru_maxrss) / 1024.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
