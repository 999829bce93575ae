#pragma once

#include "Model/ResultRows.h"
#include "Model/SchemaObject.h"
#include "Model/TableColumn.h"

#include <string>
#include <vector>

namespace velm {

// Turns the rows of the catalogue queries into schema objects and columns. Rows of an unexpected
// shape are skipped, never reported.
struct SQLServerSchemaMapper {
    SQLServerSchemaMapper() = delete;

    // Rows of schema, name, table type (texts): views when the type says VIEW in any case, else tables.
    static std::vector<SchemaObject> mapTables(const ResultRows& rows);
    // Rows of position, name, type, nullability, default. The position may arrive as a number or as
    // its decimal text. The catalogue does not tell key membership, so every `primaryKey` is 0.
    static std::vector<TableColumn> mapColumns(const ResultRows& rows);
    // Rows whose first value is a column name.
    static std::vector<std::string> mapKeyColumns(const ResultRows& rows);
};

} // namespace velm
