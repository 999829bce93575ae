#pragma once

#include "Databases/SQLDialect.h"

namespace velm {

// PostgreSQL and its kin: "names", '...' literals, or E'...' with backslashes doubled where the
// server runs with standard_conforming_strings off.
class PostgresDialect final : public SQLDialect {
public:
    explicit PostgresDialect(bool standardConformingStrings = true) : conforming_(standardConformingStrings) {}

    std::string quoteIdentifier(std::string_view name) const override;
    std::string textLiteral(std::string_view text) const override;
    // Reals that are no number are the quoted words the server reads ('NaN', 'Infinity'); blobs are bytea hex.
    std::string valueLiteral(const SQLValue& value) const override;
    std::string castToText(std::string_view quotedColumn) const override;
    // The character types as information_schema or format_type names them ("character varying(20)").
    bool holdsText(std::string_view columnType) const override;

private:
    bool conforming_;
};

} // namespace velm
