#pragma once

#include "Model/SavedConnection.h"
#include "Redis/RedisConnection.h"
#include "TempFolder.h"

#include <cstdlib>
#include <string>

namespace velm::test {

inline std::string redisEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A profile for the server scripts/servers/redis.start runs, logging in as the default user.
inline SavedConnection redisProfile(DatabaseDriver driver = DatabaseDriver::redis) {
    SavedConnection profile;
    profile.driver = driver;
    profile.host = redisEnv("VELM_REDIS_HOST");
    profile.port = std::stoll(redisEnv("VELM_REDIS_PORT"));
    profile.sslMode = SSLMode::disable;
    return profile;
}

// A connection of the test's own to database `index`, for setting up and checking data.
inline RedisConfiguration redisAdminConfiguration(std::int64_t index = 0) {
    RedisConfiguration configuration;
    configuration.host = redisEnv("VELM_REDIS_HOST");
    configuration.port = std::stoll(redisEnv("VELM_REDIS_PORT"));
    configuration.password = test::serverSecret("VELM_REDIS_PASSWORD");
    configuration.databaseIndex = index;
    return configuration;
}

inline RedisConnection redisAdmin(std::int64_t index = 0) {
    return RedisConnection(redisAdminConfiguration(index));
}

} // namespace velm::test
