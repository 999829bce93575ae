/*
 * Builds connection profiles for tests that talk to a live PostgreSQL server, taking the address
 * from environment variables and falling back to local defaults.
 */
#pragma once

#include "Model/SavedConnection.h"

#include <cstdlib>
#include <string>

namespace velm::test {

// A profile for the test server started by scripts/servers/postgres.start.
inline SavedConnection postgresProfile(const std::string& user, SSLMode mode = SSLMode::disable) {
    SavedConnection profile;
    profile.driver = DatabaseDriver::postgresql;
    profile.host = std::getenv("VELM_PG_HOST") ? std::getenv("VELM_PG_HOST") : "127.0.0.1";
    // Unset means 5432, but a variable set to empty or non-numeric text makes std::stoll throw.
    profile.port = std::getenv("VELM_PG_PORT") ? std::stoll(std::getenv("VELM_PG_PORT")) : 5432;
    profile.user = user;
    profile.databaseName = std::getenv("VELM_PG_DATABASE") ? std::getenv("VELM_PG_DATABASE") : "velm_test";
    profile.sslMode = mode;
    return profile;
}

inline std::string env(const char* name) {
    // Building a std::string from a null pointer is undefined, so unset becomes "", the same
    // result as a variable set to nothing.
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace velm::test
