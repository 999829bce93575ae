/*
 * Writes names, literals and casts for MySQL-family statements by handing them to MySQLIdentifier
 * and MySQLLiteral, and sorts column types into those that hold text and those that read a text as
 * their own type.
 */
#include "MySQL/MySQLDialect.h"

#include "MySQL/MySQLIdentifier.h"
#include "MySQL/MySQLLiteral.h"

namespace velm {

std::string MySQLDialect::quoteIdentifier(std::string_view name) const {
    return MySQLIdentifier::quote(name);
}

std::string MySQLDialect::textLiteral(std::string_view text) const {
    return MySQLLiteral::text(text, backslashEscapes_);
}

std::string MySQLDialect::valueLiteral(const SQLValue& value) const {
    return MySQLLiteral::value(value, backslashEscapes_);
}

// The column must arrive already quoted: it is pasted in unchanged, and `a` gives CAST(`a` AS
// CHAR).
std::string MySQLDialect::castToText(std::string_view quotedColumn) const {
    return "CAST(" + std::string(quotedColumn) + " AS CHAR)";
}

bool MySQLDialect::holdsText(std::string_view columnType) const {
    return isTypeNamed(columnType, {"char", "varchar", "tinytext", "text", "mediumtext", "longtext"});
}

bool MySQLDialect::readsTextAsColumnType(std::string_view columnType) const {
    return isTypeNamed(columnType, {"date", "datetime", "timestamp", "time", "year"});
}

} // namespace velm
