#pragma once

#include "Model/SavedConnection.h"

#include <optional>
#include <string>
#include <string_view>

namespace velm {

// The kind of server behind a MySQL-protocol connection, as its version text tells.
enum class MySQLServerFlavor { mysql, mariadb, singlestore, unknown };

// The driver of a MySQL-family profile and the catalogue SQL it sends. The three drivers are served
// by the same texts; only the flavour a version text falls back to differs.
struct MySQLWireProfile {
    DatabaseDriver driver = DatabaseDriver::mysql;

    MySQLWireProfile() = default;
    explicit MySQLWireProfile(DatabaseDriver driver) : driver(driver) {}

    // "table_schema NOT IN (...)": the system schemas the listing leaves out.
    std::string schemaFilter(bool loadSystemSchemas) const;
    // Three text columns per row: schema, name, table type.
    std::string tablesSQL(bool loadSystemSchemas) const;
    // Two text columns per row: schema, name.
    std::string routinesSQL(bool loadSystemSchemas) const;

    // The flavour a version text names, or unknown.
    static MySQLServerFlavor detectFlavor(std::string_view versionRow);
    // The detected flavour, else the driver's own.
    MySQLServerFlavor resolvedFlavor(const std::optional<std::string>& versionRow) const;

    friend bool operator==(const MySQLWireProfile&, const MySQLWireProfile&) = default;
};

} // namespace velm
