#pragma once

#include "Databases/RemoteQueryPage.h"
#include "Model/SchemaObject.h"
#include "Model/TableColumn.h"

#include <optional>
#include <string>
#include <vector>

namespace velm {

// The SQLite catalogue as the local SQLite adapter and the services that speak the SQLite dialect
// (D1, libSQL) read it: the same two queries, the same mapping of their results.
namespace SQLiteRemoteCatalog {

// The schema's tables, views and indexes, tables first.
inline constexpr const char* schemaQuery =
    "SELECT type, name, sql\nFROM sqlite_master\nWHERE type IN ('table', 'view', 'index')\n"
    "  AND name NOT LIKE 'sqlite_%'\n"
    "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'view' THEN 1 ELSE 2 END, name";
// "PRAGMA table_info(" and the table's name in double quotes.
std::string columnsQuery(const std::string& table);

// Map the first result page of those queries. Rows that do not fit are skipped; neither fails.
std::vector<SchemaObject> schemaObjects(const std::optional<RemoteQueryPage>& page);
std::vector<TableColumn> columns(const std::optional<RemoteQueryPage>& page);

} // namespace SQLiteRemoteCatalog

} // namespace velm
