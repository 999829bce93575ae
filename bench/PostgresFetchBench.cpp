// Fetches one query's rows through the PostgreSQL adapter and reports wall time and peak memory.
//   PostgresFetchBench HOST PORT USER DATABASE SQL ROWLIMIT
#include "Postgres/PostgresDatabase.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

// Runs the SQL once over a connection without TLS and with an empty password, then walks the first
// result page to add up the size of its text. The walk comes after the clock stops, so reading the
// cells doesn't count as fetch time. A wrong argument count exits with 2, an exception caught by
// the try block with 1.
int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s HOST PORT USER DATABASE SQL ROWLIMIT\n", argv[0]);
        return 2;
    }
    velm::SavedConnection profile;
    profile.driver = velm::DatabaseDriver::postgresql;
    profile.host = argv[1];
    profile.port = std::stoll(argv[2]);
    profile.user = argv[3];
    profile.databaseName = argv[4];
    profile.sslMode = velm::SSLMode::disable;
    try {
        velm::PostgresDatabase database(profile, "", profile.host, profile.port,
                                        velm::PostgresWireProfile(velm::DatabaseDriver::postgresql));
        auto start = std::chrono::steady_clock::now();
        auto pages = database.execute(argv[5], std::stoll(argv[6]));
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t rows = pages.empty() ? 0 : pages.front().rows.size();
        // A NULL cell adds nothing: a row holding 'abc', NULL and 'de' adds 3 + 0 + 2 = 5.
        std::size_t textBytes = 0;
        for (velm::RowView row : pages.front().rows)
            for (velm::CellView value : row)
                textBytes += value.isNull() ? 0 : value.textValue().size();
        rusage usage{};
        // Taken after the walk over the cells, so any memory that walk needed is part of the peak.
        getrusage(RUSAGE_SELF, &usage);
        std::printf("rows %zu  text bytes %zu  fetch %.3f s  peak RSS %.1f MB\n", rows, textBytes, seconds,
                    usage.ru_maxrss / 1024.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
