#pragma once

#include "Model/SQLValue.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace velm {

using SQLRow = std::vector<SQLValue>;

// The result of one statement.
struct QueryPage {
    std::string sql; // the statement (the PostgreSQL family puts the server's command tag here)
    std::vector<std::string> columns;
    std::vector<SQLRow> rows;
    bool truncated = false; // more rows existed than the row limit let through
    bool readOnly = false;
    std::int64_t changes = 0; // rows affected; 0 when none or unknown

    friend bool operator==(const QueryPage&, const QueryPage&) = default;
};

// Reserves room for up to `rowLimit` rows (at most about four million) before the first row is
// added. Growing a list of millions of rows by doubling would copy it and touch twice its memory;
// pages of the reservation that no row reaches are never touched.
inline void reserveRows(std::vector<SQLRow>& rows, std::int64_t rowLimit) {
    constexpr std::int64_t cap = std::int64_t{1} << 22;
    rows.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(rowLimit, 1, cap)));
}

// One statement of a script as the safe-mode gate sees it.
struct StatementEffect {
    std::string sql;
    bool readOnly = false;

    friend bool operator==(const StatementEffect&, const StatementEffect&) = default;
};

} // namespace velm
