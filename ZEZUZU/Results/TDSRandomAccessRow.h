#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZEZUZU/Base/PositionIterator.h"
#include "ZEZUZU/Results/TDSRow.h"

namespace zezuzu {

// A row with a table from column name to position, built once, for callers that look up many
// values by name. Where names repeat, the last such column answers (a TDSRow answers with the first).
class TDSRandomAccessRow {
public:
    using ConstIterator = PositionIterator<TDSRandomAccessRow, TDSCell>;

    explicit TDSRandomAccessRow(const TDSRow& row);

    // The cells: as many as the smaller of the column and value counts.
    std::int64_t count() const;
    ConstIterator begin() const { return ConstIterator(this, 0); }
    ConstIterator end() const { return ConstIterator(this, count()); }
    // A position outside 0 ... count() - 1, or a name the row does not contain, throws
    // std::out_of_range.
    TDSCell operator[](std::int64_t position) const;
    TDSCell operator[](std::string_view name) const;
    bool contains(std::string_view name) const;

    template <TDSDecodableType T>
    T decode(std::int64_t column, const std::source_location& location = std::source_location::current()) const {
        if (column < 0 || column >= count())
            throw TDSRow::missingColumnIndex(column, location);
        return (*this)[column].template decode<T>(location);
    }
    template <TDSDecodableType T>
    T decode(std::string_view column, const std::source_location& location = std::source_location::current()) const {
        std::optional<std::int64_t> position = positionOf(column);
        if (!position)
            throw TDSRow::missingColumn(column, location);
        return decode<T>(*position, location);
    }

    friend bool operator==(const TDSRandomAccessRow& a, const TDSRandomAccessRow& b);
    void hash(Hasher& hasher) const;

private:
    std::optional<std::int64_t> positionOf(std::string_view name) const;

    std::shared_ptr<const std::vector<TDSColumn>> columns_;
    std::vector<TDSData> values_;
    // Keyed by each name's canonical form, so lookups follow the library's string equality.
    std::unordered_map<std::string, std::int64_t> lookupTable_;
};

} // namespace zezuzu
