#pragma once

#include "Databases/SQLDialect.h"

namespace velm {

// DuckDB: "names", '...' literals with quotes doubled (backslashes are plain characters).
class DuckDBDialect final : public SQLDialect {
public:
    std::string quoteIdentifier(std::string_view name) const override;
    std::string textLiteral(std::string_view text) const override;
    std::string castToText(std::string_view quotedColumn) const override;
    bool holdsText(std::string_view columnType) const override;
};

} // namespace velm
