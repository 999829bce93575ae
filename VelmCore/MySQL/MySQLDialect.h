#pragma once

#include "Databases/SQLDialect.h"

namespace velm {

// The MySQL family: `names`, '...' literals with backslashes doubled unless the session runs with
// NO_BACKSLASH_ESCAPES. Date and time columns compare with a typed text as their type, so
// "> 2025-06-01" leaves out a DATETIME of that midnight, as the server reads it.
class MySQLDialect final : public SQLDialect {
public:
    explicit MySQLDialect(bool backslashEscapes = true) : backslashEscapes_(backslashEscapes) {}

    std::string quoteIdentifier(std::string_view name) const override;
    std::string textLiteral(std::string_view text) const override;
    std::string valueLiteral(const SQLValue& value) const override;
    std::string castToText(std::string_view quotedColumn) const override;
    // A number compared with a string column converts the string to a number ('007' = 7, '0171' = 171).
    bool holdsText(std::string_view columnType) const override;
    bool readsTextAsColumnType(std::string_view columnType) const override;

private:
    bool backslashEscapes_;
};

} // namespace velm
