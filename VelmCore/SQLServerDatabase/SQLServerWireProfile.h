#pragma once

#include "Model/SavedConnection.h"

#include <string>
#include <string_view>

namespace velm {

// The catalogue SQL of SQL Server and Azure SQL, read through the INFORMATION_SCHEMA views only.
// Both drivers are served by the same texts. Every name in a text is written as a literal.
struct SQLServerWireProfile {
    DatabaseDriver driver = DatabaseDriver::sqlserver;

    SQLServerWireProfile() = default;
    explicit SQLServerWireProfile(DatabaseDriver driver) : driver(driver) {}

    // "TABLE_SCHEMA NOT IN (...)": INFORMATION_SCHEMA and sys always, the fixed database roles' schemas
    // unless system schemas are asked for.
    std::string schemaFilter(bool loadSystemSchemas) const;
    // Three text columns per row: schema, name, table type.
    std::string tablesSQL(bool loadSystemSchemas) const;
    // Position, name, type, nullability ("YES"/"NO") and default of each column, in position order.
    std::string columnsSQL(std::string_view schema, std::string_view table) const;
    // The names of the table's primary-key columns in key order; no rows without a primary key.
    std::string primaryKeySQL(std::string_view schema, std::string_view table) const;

    friend bool operator==(const SQLServerWireProfile&, const SQLServerWireProfile&) = default;
};

} // namespace velm
