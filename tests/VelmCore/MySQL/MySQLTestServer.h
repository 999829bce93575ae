#pragma once

#include "Model/SavedConnection.h"

#include <cstdlib>
#include <string>

namespace velm::test {

// getenv returns null for an unset variable, and a std::string must not be built from null, so
// unset and empty both read as "".
inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A profile for the test server started by scripts/servers/mariadb.start.
inline SavedConnection mariadbProfile(const std::string& user, SSLMode mode = SSLMode::disable) {
    SavedConnection profile;
    profile.driver = DatabaseDriver::mariadb;
    profile.host = env("VELM_MARIADB_HOST").empty() ? "127.0.0.1" : env("VELM_MARIADB_HOST");
    profile.port = env("VELM_MARIADB_PORT").empty() ? 3306 : std::stoll(env("VELM_MARIADB_PORT"));
    profile.user = user;
    profile.databaseName = env("VELM_MARIADB_DATABASE");
    profile.sslMode = mode;
    return profile;
}

} // namespace velm::test
