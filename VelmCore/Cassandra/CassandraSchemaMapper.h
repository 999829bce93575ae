#pragma once

#include "Model/ResultRows.h"
#include "Model/SchemaObject.h"
#include "Model/TableColumn.h"

#include <optional>
#include <string>
#include <vector>

namespace velm {

// Turns system_schema rows into the schema model.
struct CassandraSchemaMapper {
    CassandraSchemaMapper() = delete;

    // Each row whose first value shows a non-empty text becomes an object of `kind` in `keyspace`, in
    // row order; other rows are skipped.
    static std::vector<SchemaObject> mapTables(const std::string& keyspace, const ResultRows& rows,
                                               SchemaObject::Kind kind = SchemaObject::Kind::table);
    // A row of position, column_name and type as a column, or none when it does not fit: fewer than
    // three values, a position that is not a decimal integer, a name or type that is not text.
    static std::optional<TableColumn> tableColumn(const RowView& row);
};

} // namespace velm
