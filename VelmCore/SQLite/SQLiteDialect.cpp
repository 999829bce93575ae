#include "SQLite/SQLiteDialect.h"

#include "Model/SQLIdentifier.h"

#include <cmath>

namespace velm {

std::string SQLiteDialect::quoteIdentifier(std::string_view name) const {
    return SQLIdentifier::quote(name);
}

std::string SQLiteDialect::textLiteral(std::string_view text) const {
    return SQLIdentifier::quoteText(text);
}

std::string SQLiteDialect::valueLiteral(const SQLValue& value) const {
    switch (value.valueCase()) {
    case SQLValue::Case::real:
        // "nan" and "inf" would read as column names.
        if (std::isnan(value.realValue()))
            return "NULL";
        if (std::isinf(value.realValue()))
            return value.realValue() > 0 ? "9e999" : "-9e999";
        return value.displayText();
    case SQLValue::Case::blob: {
        static constexpr char hex[] = "0123456789abcdef";
        std::string out = "X'";
        for (std::uint8_t byte : value.blobValue()) {
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
        return out + "'";
    }
    default:
        return SQLDialect::valueLiteral(value);
    }
}

std::string SQLiteDialect::castToText(std::string_view quotedColumn) const {
    return "CAST(" + std::string(quotedColumn) + " AS TEXT)";
}

} // namespace velm
