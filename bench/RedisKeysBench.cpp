// Lists a server's keys the way the key browser does and reports wall time and peak memory.
//   RedisKeysBench HOST PORT PASSWORD adapter   the adapter's listing (at most 10,000 keys, each typed)
//   RedisKeysBench HOST PORT PASSWORD all       every key: SCAN COUNT 500 and a TYPE per key, uncapped
#include "Redis/RedisConnection.h"
#include "Redis/RedisDriverDatabase.h"
#include "Redis/RedisWireSupport.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

namespace {

std::size_t listEveryKey(velm::RedisConnection& connection) {
    std::size_t typed = 0;
    std::string cursor = "0";
    do {
        const auto reply = connection.send({"SCAN", cursor, "COUNT", "500"});
        auto page = velm::RedisWireSupport::advanceScan(cursor, reply, std::numeric_limits<std::int64_t>::max(), 0);
        if (!page)
            break;
        std::vector<std::vector<std::string>> types;
        for (auto& key : page->keys)
            types.push_back({"TYPE", key});
        typed += connection.sendEach(types).size();
        cursor = page->nextCursor;
    } while (cursor != "0");
    return typed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PORT PASSWORD adapter|all\n", argv[0]);
        return 2;
    }
    velm::SavedConnection profile;
    profile.driver = velm::DatabaseDriver::redis;
    profile.host = argv[1];
    profile.port = std::stoll(argv[2]);
    profile.sslMode = velm::SSLMode::disable;
    const std::string mode = argv[4];
    try {
        auto start = std::chrono::steady_clock::now();
        std::size_t keys = 0;
        if (mode == "adapter") {
            velm::RedisDriverDatabase database(profile, argv[3], profile.host, profile.port);
            keys = database.schemaObjects().size();
        } else {
            velm::RedisConnection connection(velm::RedisDriverDatabase::configuration(profile, argv[3], profile.host, profile.port));
            keys = listEveryKey(connection);
        }
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("keys %zu  listing %.3f s  peak RSS %.1f MB\n", keys, seconds, usage.ru_maxrss / 1024.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
