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

// The name that reaches the rowid of a table with these columns: rowid, _rowid_ or oid, the first
// that no column takes (a column of one of these names, in any case, hides the rowid under it).
// None when all three are taken: the table's rows cannot be addressed.
std::optional<std::string> rowIDName(const std::vector<TableColumn>& columns);
// As rowIDName, failing with a sentence that says why the rows cannot be edited when all three are taken.
std::string editableRowIDName(const std::vector<TableColumn>& columns);

} // namespace SQLiteRemoteCatalog

} // namespace velm
