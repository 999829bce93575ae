#pragma once

#include "Model/ResultRows.h"
#include "Model/SchemaObject.h"

#include <vector>

namespace velm {

// Turns the rows of the catalogue listings into schema objects; rows whose names are not texts are skipped.
struct MySQLSchemaMapper {
    MySQLSchemaMapper() = delete;

    // Rows of schema, name, table type: views (VIEW, SYSTEM VIEW) and tables.
    static std::vector<SchemaObject> mapTables(const ResultRows& rows);
    // Rows of schema, name: routines.
    static std::vector<SchemaObject> mapRoutines(const ResultRows& rows);
};

} // namespace velm
