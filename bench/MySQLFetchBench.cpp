// Fetches one query's rows through the MySQL-family adapter and reports wall time and peak memory.
//   MySQLFetchBench HOST PORT USER PASSWORD DATABASE SQL ROWLIMIT
#include "MySQL/MySQLDriverDatabase.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

// Takes the connection, SQL and row limit from the arguments, runs the query once and prints the
// row count of the first result page. Exits with 2 on a wrong argument count, 1 when the try block
// catches an exception, 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DATABASE SQL ROWLIMIT\n", argv[0]);
        return 2;
    }
    velm::SavedConnection profile;
    profile.driver = velm::DatabaseDriver::mariadb;
    profile.host = argv[1];
    profile.port = std::stoll(argv[2]);
    profile.user = argv[3];
    profile.databaseName = argv[5];
    profile.sslMode = velm::SSLMode::disable;
    try {
        velm::MySQLDriverDatabase database(profile, argv[4], profile.host, profile.port);
        // Started after the adapter is constructed, so the constructor's work stays out of the
        // fetch time.
        auto start = std::chrono::steady_clock::now();
        auto pages = database.execute(argv[6], std::stoll(argv[7]));
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t rows = pages.empty() ? 0 : pages.front().rows.size();
        rusage usage{};
        // The peak covers the whole process so far, not just the fetch. Linux reports it in KiB,
        // so 51200 prints as 50.0 MB.
        getrusage(RUSAGE_SELF, &usage);
        std::printf("rows %zu  fetch %.3f s  peak RSS %.1f MB\n", rows, seconds, usage.ru_maxrss / 1024.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
