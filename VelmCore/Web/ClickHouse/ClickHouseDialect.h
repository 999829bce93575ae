#pragma once

#include "Databases/SQLDialect.h"

namespace velm {

// ClickHouse: "names" and '...' literals, both with backslash escapes. A column compares with a
// typed text as itself (the server converts the literal to the column's type, and refuses a number
// for a String); patterns match its toString(), and LIKE takes the backslash as its escape without
// an ESCAPE clause.
class ClickHouseDialect final : public SQLDialect {
public:
    std::string quoteIdentifier(std::string_view name) const override;
    std::string textLiteral(std::string_view text) const override;
    std::string castToText(std::string_view quotedColumn) const override;
    std::string comparedWithText(std::string_view quotedColumn, std::string_view columnType) const override;
    // String and FixedString, also inside Nullable or LowCardinality.
    bool holdsText(std::string_view columnType) const override;
    // The date and time types, also inside Nullable or LowCardinality.
    bool readsTextAsColumnType(std::string_view columnType) const override;
    std::string nullTest(std::string_view quotedColumn, bool isNull) const override;
    std::string likeEscapeClause() const override { return {}; }
};

} // namespace velm
