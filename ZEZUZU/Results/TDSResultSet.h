#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ZEZUZU/Results/TDSAlternateResultSet.h"
#include "ZEZUZU/Results/TDSOffset.h"
#include "ZEZUZU/Results/TDSRow.h"

namespace zezuzu {

// Rows decoded as an application row type, in order; the first error ends it and no list is returned.
template <TDSRowDecodable T> std::vector<T> decodeRows(const std::vector<TDSRow>& rows) {
    std::vector<T> out;
    if (rows.empty())
        return out;
    out.reserve(rows.size());
    for (const TDSRow& row : rows)
        out.push_back(row.decode<T>());
    return out;
}

// One result set of a request.
struct TDSResultSet {
    std::vector<TDSColumn> columns;
    // Each holds this set's column list.
    std::vector<TDSRow> rows;
    // The count of the DONE token that ended the set, when it carried one.
    std::optional<std::uint64_t> rowsAffected;
    std::vector<TDSOffset> offsets;
    std::vector<TDSAlternateResultSet> alternateResultSets;

    template <TDSRowDecodable T> std::vector<T> decodeRows() const { return zezuzu::decodeRows<T>(rows); }

    friend bool operator==(const TDSResultSet&, const TDSResultSet&) = default;
    void hash(Hasher& hasher) const {
        hasher.combine(std::tie(columns, rows, rowsAffected, offsets, alternateResultSets));
    }
};

} // namespace zezuzu
