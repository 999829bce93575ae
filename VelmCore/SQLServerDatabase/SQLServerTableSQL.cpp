/*
 * Writes the DELETE and UPDATE text for one table, leaving the choice of rows to the given
 * condition.
 */
#include "SQLServerDatabase/SQLServerTableSQL.h"

#include "SQLServerDatabase/SQLServerLiteral.h"

namespace velm {

std::string SQLServerTableSQL::deleteSQL(std::string_view schema, std::string_view table,
                                         std::string_view rowCondition) {
    // An empty condition would leave a bare WHERE, which the server rejects.
    return "DELETE FROM " + SQLServerLiteral::qualified(schema, table) + " WHERE " + std::string(rowCondition);
}

std::string SQLServerTableSQL::updateSQL(std::string_view schema, std::string_view table, std::string_view column,
                                         const SQLValue& value, std::string_view rowCondition) {
    // Setting n to 5 in dbo.t gives "UPDATE [dbo].[t] SET [n] = 5 WHERE " and the condition.
    return "UPDATE " + SQLServerLiteral::qualified(schema, table) + " SET " + SQLServerLiteral::bracket(column) +
           " = " + SQLServerLiteral::value(value) + " WHERE " + std::string(rowCondition);
}

} // namespace velm
