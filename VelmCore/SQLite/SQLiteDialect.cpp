#include "SQLite/SQLiteDialect.h"

#include "Base/Unicode.h"
#include "Databases/SQLDatabase.h"
#include "Model/SQLIdentifier.h"

namespace velm {

std::string SQLiteDialect::quoteIdentifier(std::string_view name) const {
    return SQLIdentifier::quote(name);
}

std::string SQLiteDialect::textLiteral(std::string_view text) const {
    return SQLIdentifier::quoteText(text);
}

// SQLite's literals are the standard ones, with X'..' blobs and its own spellings of NaN and infinity.
std::string SQLiteDialect::valueLiteral(const SQLValue& value) const { return SQLDatabase::standardLiteral(value); }

std::string SQLiteDialect::castToText(std::string_view quotedColumn) const {
    return "CAST(" + std::string(quotedColumn) + " AS TEXT)";
}

bool SQLiteDialect::holdsText(std::string_view columnType) const {
    std::string type = unicode::uppercased(columnType);
    auto holds = [&](std::string_view part) { return type.find(part) != std::string::npos; };
    return !holds("INT") && (holds("CHAR") || holds("CLOB") || holds("TEXT"));
}

} // namespace velm
