/*
 * Renders names and values as SQL text in PostgreSQL's syntax. Identifiers go to the shared
 * quoting helper and strings to postgresTextLiteral, which gets the string mode fixed at
 * construction. Values that need no special form fall back to the base dialect.
 */
#include "Postgres/PostgresDialect.h"

#include "Base/HexDigit.h"
#include "Model/SQLIdentifier.h"
#include "Postgres/PostgresWireProfile.h"

#include <cmath>

namespace velm {

std::string PostgresDialect::quoteIdentifier(std::string_view name) const {
    return SQLIdentifier::quote(name);
}

std::string PostgresDialect::textLiteral(std::string_view text) const {
    return postgresTextLiteral(text, conforming_);
}

std::string PostgresDialect::valueLiteral(const SQLValue& value) const {
    switch (value.valueCase()) {
    case SQLValue::Case::real: {
        double real = value.realValue();
        // The display forms "nan" and "inf" are no SQL; the server reads these quoted words.
        if (std::isnan(real))
            return "'NaN'";
        if (std::isinf(real))
            return real < 0 ? "'-Infinity'" : "'Infinity'";
        return value.displayText();
    }
    case SQLValue::Case::blob: {
        // The text produced is E'\\x followed by the hex digits: inside E'...' the doubled
        // backslash is read as one, whatever standard_conforming_strings says. Bytes 01 02 become
        // E'\\x0102', which bytea reads as \x0102.
        std::string out = "E'\\\\x";
        appendHex(out, value.blobValue());
        return out + "'";
    }
    default:
        return SQLDialect::valueLiteral(value);
    }
}

std::string PostgresDialect::castToText(std::string_view quotedColumn) const {
    return "CAST(" + std::string(quotedColumn) + " AS text)";
}

bool PostgresDialect::holdsText(std::string_view columnType) const {
    return isTypeNamed(columnType, {"text", "character varying", "varchar", "character", "char", "bpchar", "name",
                                    "\"char\"", "citext"});
}

} // namespace velm
