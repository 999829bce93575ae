/*
 * Supplies the T-SQL fragments for the SQLDialect interface. Quoting, literals and LIKE escaping
 * are handed to SQLServerLiteral, while casts, type tests and paging are put together here. The
 * methods hold no state and return bare pieces of SQL for the caller to join.
 */
#include "SQLServerDatabase/SQLServerDialect.h"

#include "SQLServerDatabase/SQLServerLiteral.h"

namespace velm {

std::string SQLServerDialect::quoteIdentifier(std::string_view name) const {
    return SQLServerLiteral::bracket(name);
}

std::string SQLServerDialect::textLiteral(std::string_view text) const {
    return SQLServerLiteral::text(text);
}

std::string SQLServerDialect::valueLiteral(const SQLValue& value) const {
    return SQLServerLiteral::value(value);
}

std::string SQLServerDialect::castToText(std::string_view quotedColumn) const {
    // The column must arrive already quoted, because it is pasted in unchanged.
    return "CAST(" + std::string(quotedColumn) + " AS NVARCHAR(MAX))";
}

bool SQLServerDialect::holdsText(std::string_view columnType) const {
    return isTypeNamed(columnType, {"char", "varchar", "nchar", "nvarchar", "text", "ntext", "sysname"});
}

std::string SQLServerDialect::comparedWithText(std::string_view quotedColumn, std::string_view columnType) const {
    if (isTypeNamed(columnType, {"text", "ntext"}))
        return castToText(quotedColumn);
    return SQLDialect::comparedWithText(quotedColumn, columnType);
}

std::string SQLServerDialect::pagingClause(std::int64_t limit, std::int64_t offset) const {
    // T-SQL accepts this clause only after an ORDER BY. Limit 10 with offset 20 gives " OFFSET 20
    // ROWS FETCH NEXT 10 ROWS ONLY".
    return " OFFSET " + std::to_string(offset) + " ROWS FETCH NEXT " + std::to_string(limit) + " ROWS ONLY";
}

std::string SQLServerDialect::escapedLikeText(std::string_view text) const {
    return SQLServerLiteral::likeEscaped(text);
}

} // namespace velm
