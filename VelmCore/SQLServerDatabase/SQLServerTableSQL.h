#pragma once

#include "Model/SQLValue.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// The statements that edit one table (its pages are read by TableBrowse). Schema, table and column
// names are bracketed here; `rowCondition` is a row identity the adapter issued itself, appended
// unchanged.
struct SQLServerTableSQL {
    SQLServerTableSQL() = delete;

    static std::string deleteSQL(std::string_view schema, std::string_view table, std::string_view rowCondition);
    // Throws VelmError for a value without a T-SQL literal (see SQLServerLiteral::value).
    static std::string updateSQL(std::string_view schema, std::string_view table, std::string_view column,
                                 const SQLValue& value, std::string_view rowCondition);
};

} // namespace velm
