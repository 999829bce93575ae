#include "DuckDB/DuckDBDialect.h"

#include "Model/SQLIdentifier.h"

namespace velm {

std::string DuckDBDialect::quoteIdentifier(std::string_view name) const {
    return SQLIdentifier::quote(name);
}

std::string DuckDBDialect::textLiteral(std::string_view text) const {
    return SQLIdentifier::quoteText(text);
}

std::string DuckDBDialect::castToText(std::string_view quotedColumn) const {
    return "CAST(" + std::string(quotedColumn) + " AS TEXT)";
}

// The catalogue names every string type VARCHAR; its aliases are listed for a type written by hand.
bool DuckDBDialect::holdsText(std::string_view columnType) const {
    return isTypeNamed(columnType, {"varchar", "text", "string", "char", "bpchar"});
}

} // namespace velm
