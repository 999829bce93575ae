#pragma once

#include "Databases/SQLDialect.h"

namespace velm {

// T-SQL: [names], N'...' literals, OFFSET ... FETCH paging. LIKE gives "[" a meaning besides "%" and
// "_" (a set of characters), so it is escaped as well.
class SQLServerDialect final : public SQLDialect {
public:
    std::string quoteIdentifier(std::string_view name) const override;
    std::string textLiteral(std::string_view text) const override;
    // Throws VelmError for a real that is not a finite number: T-SQL has no literal for it.
    std::string valueLiteral(const SQLValue& value) const override;
    std::string castToText(std::string_view quotedColumn) const override;
    // A number compared with a character column converts the column to a number: '007' would match 7
    // and 'abc' would fail the statement, so the character types compare as text.
    bool holdsText(std::string_view columnType) const override;
    // The old text and ntext types have no comparison operators: they alone are compared through the
    // cast.
    std::string comparedWithText(std::string_view quotedColumn, std::string_view columnType) const override;
    // COUNT(*) is an int, which overflows past 2^31 - 1 rows.
    std::string rowCount() const override { return "COUNT_BIG(*)"; }
    std::string pagingClause(std::int64_t limit, std::int64_t offset) const override;
    std::string likeEscapeClause() const override { return " ESCAPE '\\'"; }

protected:
    std::string escapedLikeText(std::string_view text) const override;
};

} // namespace velm
