#pragma once

#include "Model/SQLValue.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// The statements that count, page and edit one table. Schema, table and column names are bracketed
// here; `whereClause` is empty or a " WHERE ..." clause built from known columns, and `rowCondition`
// a row identity the adapter issued itself, both appended unchanged.
struct SQLServerTableSQL {
    SQLServerTableSQL() = delete;

    static std::string countSQL(std::string_view schema, std::string_view table, std::string_view whereClause);
    // One page ordered by the primary key, so consecutive pages neither repeat nor skip rows; a table
    // without one keeps the server's scan order. An offset below 0 counts as 0, a limit below 1 as 1.
    static std::string pageSQL(std::string_view schema, std::string_view table, std::string_view whereClause,
                               const std::vector<std::string>& keyColumns, std::int64_t limit, std::int64_t offset);
    static std::string deleteSQL(std::string_view schema, std::string_view table, std::string_view rowCondition);
    // Throws VelmError for a value without a T-SQL literal (see SQLServerLiteral::value).
    static std::string updateSQL(std::string_view schema, std::string_view table, std::string_view column,
                                 const SQLValue& value, std::string_view rowCondition);
};

} // namespace velm
