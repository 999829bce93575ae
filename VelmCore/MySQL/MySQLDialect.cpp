#include "MySQL/MySQLDialect.h"

#include "Base/Unicode.h"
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

std::string MySQLDialect::castToText(std::string_view quotedColumn) const {
    return "CAST(" + std::string(quotedColumn) + " AS CHAR)";
}

std::string MySQLDialect::comparedWithText(std::string_view quotedColumn, std::string_view columnType) const {
    std::string type = unicode::lowercased(columnType);
    if (type == "date" || type == "datetime" || type == "timestamp" || type == "time" || type == "year")
        return std::string(quotedColumn);
    return castToText(quotedColumn);
}

} // namespace velm
