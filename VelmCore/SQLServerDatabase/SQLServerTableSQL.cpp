#include "SQLServerDatabase/SQLServerTableSQL.h"

#include "SQLServerDatabase/SQLServerLiteral.h"

#include <algorithm>

namespace velm {

std::string SQLServerTableSQL::countSQL(std::string_view schema, std::string_view table, std::string_view whereClause) {
    return "SELECT COUNT(*) FROM " + SQLServerLiteral::qualified(schema, table) + std::string(whereClause);
}

std::string SQLServerTableSQL::pageSQL(std::string_view schema, std::string_view table, std::string_view whereClause,
                                       const std::vector<std::string>& keyColumns, std::int64_t limit,
                                       std::int64_t offset) {
    std::string order;
    for (const auto& column : keyColumns)
        order += (order.empty() ? "" : ", ") + SQLServerLiteral::bracket(column);
    // OFFSET ... FETCH needs an ORDER BY; (SELECT NULL) asks for no particular order.
    if (order.empty())
        order = "(SELECT NULL)";
    return "SELECT * FROM " + SQLServerLiteral::qualified(schema, table) + std::string(whereClause) + "\nORDER BY " +
           order + "\nOFFSET " + std::to_string(std::max<std::int64_t>(offset, 0)) + " ROWS FETCH NEXT " +
           std::to_string(std::max<std::int64_t>(limit, 1)) + " ROWS ONLY";
}

std::string SQLServerTableSQL::deleteSQL(std::string_view schema, std::string_view table,
                                         std::string_view rowCondition) {
    return "DELETE FROM " + SQLServerLiteral::qualified(schema, table) + " WHERE " + std::string(rowCondition);
}

std::string SQLServerTableSQL::updateSQL(std::string_view schema, std::string_view table, std::string_view column,
                                         const SQLValue& value, std::string_view rowCondition) {
    return "UPDATE " + SQLServerLiteral::qualified(schema, table) + " SET " + SQLServerLiteral::bracket(column) +
           " = " + SQLServerLiteral::value(value) + " WHERE " + std::string(rowCondition);
}

} // namespace velm
