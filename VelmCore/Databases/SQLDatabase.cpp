/*
 * Supplies the defaults an adapter inherits when its engine has nothing special to say. The
 * text-filter fetchTable turns its arguments into a predicate list and hands over to the adapter's
 * own overload, and executeStatement falls back on execute(). The edit builders only return text
 * and run nothing; names pass through SQLIdentifier::quote and a new cell value through
 * standardLiteral.
 */
#include "Databases/SQLDatabase.h"

#include "Base/HexDigit.h"
#include "Base/Unicode.h"
#include "Model/SQLIdentifier.h"

#include <cmath>

namespace velm {

TablePage SQLDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                  const std::optional<std::string>& filterColumn,
                                  const std::optional<std::string>& filterText) {
    // An absent filter and one of blanks alone both end up as "", so either fetches the page with
    // no predicates.
    std::string text = unicode::trimmed(filterText.value_or(""));
    std::vector<RowPredicate> filters;
    if (!text.empty())
        filters.push_back(RowPredicate{true, filterColumn.value_or(""), RowPredicate::Op::contains, text});
    return fetchTable(table, limit, offset, filters);
}

// The read-only judgement and the hold flag are both dropped here; an adapter that can enforce
// them must override this.
std::vector<QueryPage> SQLDatabase::executeStatement(const StatementEffect& statement, std::int64_t rowLimit, bool) {
    return execute(statement.sql, rowLimit);
}

std::string SQLDatabase::insertDefaultRowStatement(const std::string& table) {
    return "INSERT INTO " + SQLIdentifier::quote(table) + " DEFAULT VALUES";
}

// rowID is pasted in as a finished condition, neither quoted nor escaped, so it must be one this
// adapter put in a TablePage.
std::string SQLDatabase::deleteRowStatement(const std::string& rowID, const std::string& table) {
    return "DELETE FROM " + SQLIdentifier::quote(table) + " WHERE " + rowID;
}

std::string SQLDatabase::updateCellStatement(const std::string& table, const std::string& column,
                                             const std::string& rowID, const SQLValue& value) {
    return "UPDATE " + SQLIdentifier::quote(table) + " SET " + SQLIdentifier::quote(column) + " = " +
           standardLiteral(value) + " WHERE " + rowID;
}

std::string SQLDatabase::standardLiteral(const SQLValue& value) {
    switch (value.valueCase()) {
    case SQLValue::Case::integer:
        return value.displayText();
    case SQLValue::Case::real:
        // "nan" and "inf" would read as column names; SQLite stores NaN as NULL and reads an
        // overflowing literal as infinity.
        if (std::isnan(value.realValue()))
            return "NULL";
        if (std::isinf(value.realValue()))
            return value.realValue() > 0 ? "9e999" : "-9e999";
        return value.displayText();
    case SQLValue::Case::text:
        return SQLIdentifier::quoteText(value.textValue());
    case SQLValue::Case::blob: {
        std::string out = "X'";
        appendHex(out, value.blobValue());
        return out + "'";
    }
    case SQLValue::Case::null:
        break;
    }
    return "NULL";
}

} // namespace velm
