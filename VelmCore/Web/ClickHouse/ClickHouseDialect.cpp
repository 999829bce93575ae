/*
 * Spells out the SQL fragments that differ between databases in ClickHouse's way. Quoting is left
 * to SQLIdentifier, while both type tests first reduce the column type with valueType(), so
 * wrappers and letter case do not affect them.
 */
#include "Web/ClickHouse/ClickHouseDialect.h"

#include "Base/Unicode.h"
#include "Model/SQLIdentifier.h"
#include "Web/ClickHouse/ClickHouseTypeName.h"

namespace velm {
namespace {

// The value's own type in lower case: the catalogue writes "DateTime", a type typed by hand may be
// "DATETIME".
std::string valueType(std::string_view columnType) {
    return unicode::lowercased(clickHouseInnerType(columnType));
}

} // namespace

std::string ClickHouseDialect::quoteIdentifier(std::string_view name) const {
    return SQLIdentifier::quoteClickHouse(name);
}

std::string ClickHouseDialect::textLiteral(std::string_view text) const {
    return SQLIdentifier::quoteClickHouseText(text);
}

std::string ClickHouseDialect::castToText(std::string_view quotedColumn) const {
    return "toString(" + std::string(quotedColumn) + ")";
}

std::string ClickHouseDialect::comparedWithText(std::string_view quotedColumn, std::string_view) const {
    // The type is not needed: the column stays bare, without the toString() of castToText().
    return std::string(quotedColumn);
}

bool ClickHouseDialect::holdsText(std::string_view columnType) const {
    std::string type = valueType(columnType);
    return type == "string" || type.starts_with("fixedstring(");
}

bool ClickHouseDialect::readsTextAsColumnType(std::string_view columnType) const {
    std::string type = valueType(columnType);
    // DateTime may come bare or with a zone, and "datetime(" does not match "datetime64(3)", so
    // each form has its own test.
    return type == "date" || type == "date32" || type == "datetime" || type.starts_with("datetime(") ||
           type.starts_with("datetime64(");
}

std::string ClickHouseDialect::nullTest(std::string_view quotedColumn, bool isNull) const {
    return (isNull ? "isNull(" : "isNotNull(") + std::string(quotedColumn) + ")";
}

} // namespace velm
