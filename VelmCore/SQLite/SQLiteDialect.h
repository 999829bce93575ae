#pragma once

#include "Databases/SQLDialect.h"

namespace velm {

// SQLite, in a local file or behind a web service (libSQL, D1): "names" and '...' literals. The local
// adapter binds typed values as parameters; the services take each statement as one text.
class SQLiteDialect final : public SQLDialect {
public:
    explicit SQLiteDialect(bool bindsValues = false) : bindsValues_(bindsValues) {}

    std::string quoteIdentifier(std::string_view name) const override;
    std::string textLiteral(std::string_view text) const override;
    // NaN as NULL (SQLite stores it so), infinities as the overflowing literals SQLite reads as them,
    // blobs in lower-case hex.
    std::string valueLiteral(const SQLValue& value) const override;
    std::string castToText(std::string_view quotedColumn) const override;
    // A column of TEXT affinity: its declared type holds "CHAR", "CLOB" or "TEXT" and not "INT". SQLite
    // turns a number compared with it into text, so "007" typed as the number 7 would find '7'.
    bool holdsText(std::string_view columnType) const override;
    bool bindsValues() const override { return bindsValues_; }

private:
    bool bindsValues_;
};

} // namespace velm
