#pragma once

#include "Model/ConnectionFormLayout.h"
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
// The text a new query tab starts with: a statement that reads and changes nothing in the kind's
// own language ("PING" for the Redis family, whose SELECT would switch databases), or nothing.
std::string newQueryText(DatabaseDriver driver);

} // namespace velm
