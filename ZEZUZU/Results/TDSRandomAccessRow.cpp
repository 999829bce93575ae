/*
 * Serves repeated lookups by name from a hash table instead of scanning the columns. The
 * constructor copies the row's decoded values and shares its column list, so later reads decode
 * nothing again. A name is turned into a position by positionOf, and the positional operator[]
 * then checks the range and builds the cell.
 */
#include "ZEZUZU/Results/TDSRandomAccessRow.h"

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Base/UnicodeText.h"

#include <algorithm>
#include <stdexcept>

namespace zezuzu {

TDSRandomAccessRow::TDSRandomAccessRow(const TDSRow& row) : columns_(row.sharedColumns()), values_(row.values()) {
    lookupTable_.reserve(columns_->size());
    // Assignment overwrites an earlier entry: columns id, name, id leave id at 2 and name at 1.
    for (std::size_t i = 0; i < columns_->size(); ++i)
        lookupTable_[canonicalForm((*columns_)[i].name)] = static_cast<std::int64_t>(i);
}

std::int64_t TDSRandomAccessRow::count() const {
    return static_cast<std::int64_t>(std::min(columns_->size(), values_.size()));
}

TDSCell TDSRandomAccessRow::operator[](std::int64_t position) const {
    if (position < 0 || position >= count())
        throw std::out_of_range("The row has no cell at position " + std::to_string(position) + ".");
    const TDSColumn& column = (*columns_)[static_cast<std::size_t>(position)];
    return TDSCell{values_[static_cast<std::size_t>(position)], column.dataType, column.name, position,
                   column.metadata};
}

// A column beyond the last value passes the name check, then throws in the positional overload:
// with 3 columns and 2 values, the third name gives position 2, outside count 2.
TDSCell TDSRandomAccessRow::operator[](std::string_view name) const {
    std::optional<std::int64_t> position = positionOf(name);
    if (!position)
        throw std::out_of_range("The row has no column named \"" + std::string(name) + "\".");
    return (*this)[*position];
}

bool TDSRandomAccessRow::contains(std::string_view name) const {
    return positionOf(name).has_value();
}

std::optional<std::int64_t> TDSRandomAccessRow::positionOf(std::string_view name) const {
    auto found = lookupTable_.find(canonicalForm(name));
    if (found == lookupTable_.end())
        return std::nullopt;
    return found->second;
}

bool operator==(const TDSRandomAccessRow& a, const TDSRandomAccessRow& b) {
    return (a.columns_ == b.columns_ || *a.columns_ == *b.columns_) && a.values_ == b.values_ &&
           a.lookupTable_ == b.lookupTable_;
}

void TDSRandomAccessRow::hash(Hasher& hasher) const {
    hasher.combine(*columns_);
    hasher.combine(values_);
    // The table's entries in any order: their hashes are summed.
    std::uint64_t entries = 0;
    for (const auto& [name, position] : lookupTable_) {
        Hasher entry;
        entry.combine(name);
        entry.combine(position);
        // Unsigned addition wraps and ignores order, so equal tables that iterate differently
        // still add up to the same number.
        entries += entry.finalize();
    }
    hasher.combine(static_cast<std::uint64_t>(lookupTable_.size()));
    hasher.combine(entries);
}

} // namespace zezuzu
