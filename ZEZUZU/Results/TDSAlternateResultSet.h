#pragma once

#include <cstdint>
#include <vector>

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Results/TDSRow.h"

namespace zezuzu {

// A compute result set (ALTMETADATA with its ALTROW rows).
struct TDSAlternateResultSet {
    std::uint16_t id = 0;
    std::vector<std::uint16_t> byColumns;
    // Each with alternateOperation and alternateOperand present.
    std::vector<TDSColumn> columns;
    std::vector<TDSRow> rows;

    friend bool operator==(const TDSAlternateResultSet&, const TDSAlternateResultSet&) = default;
    void hash(Hasher& hasher) const { hasher.combine(std::tie(id, byColumns, columns, rows)); }
};

} // namespace zezuzu
