#pragma once

#include "Model/DriverCapabilities.h"
#include "Model/SavedConnection.h"

#include <cstdint>
#include <string>

// The reference data about each kind of database: constant lookups, the same on every call.
// DatabaseDriverRegistry publishes the same answers beside its family predicates.
namespace velm {

// The display title ("PostgreSQL", "Amazon Redshift", "libSQL / Turso" ...).
std::string title(DatabaseDriver driver);
DriverCapabilities capabilities(DatabaseDriver driver);
// 0 for drivers without a network port (local files and the URL-addressed SQLite services).
std::int64_t defaultPort(DatabaseDriver driver);
ConnectionFormLayout formLayout(DatabaseDriver driver);

} // namespace velm
