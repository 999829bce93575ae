#include "Web/ClickHouse/ClickHouseDialect.h"

#include "Model/SQLIdentifier.h"

namespace velm {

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
    return std::string(quotedColumn);
}

std::string ClickHouseDialect::nullTest(std::string_view quotedColumn, bool isNull) const {
    return (isNull ? "isNull(" : "isNotNull(") + std::string(quotedColumn) + ")";
}

} // namespace velm
