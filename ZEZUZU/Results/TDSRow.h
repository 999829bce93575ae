#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ZEZUZU/Base/PositionIterator.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Results/TDSCell.h"
#include "ZEZUZU/Results/TDSColumn.h"
#include "ZEZUZU/Values/TDSDecodable.h"

namespace zezuzu {

class TDSRow;
class TDSRandomAccessRow;

// An application type made from a whole row by a constructor taking the row. Its errors pass
// through every row decoder unchanged.
template <class T>
concept TDSRowDecodable = std::constructible_from<T, const TDSRow&> && !TDSDecodableType<T>;

// One row of a result set: the set's columns (one list shared by all its rows) and the row's
// values in column order. Names are matched exactly and case-sensitively; where names repeat, the
// first such column answers. A row read from the server is a view of the bytes it arrived in: each
// value is decoded when it is read (so a value read twice is decoded twice), and the row keeps those
// bytes alive for as long as it lives. Rows may be read from several threads at once.
class TDSRow {
public:
    using ConstIterator = PositionIterator<TDSRow, TDSData>;

    TDSRow() : columns_(std::make_shared<const std::vector<TDSColumn>>()) {}
    TDSRow(std::shared_ptr<const std::vector<TDSColumn>> columns, std::vector<TDSData> values);
    TDSRow(std::vector<TDSColumn> columns, std::vector<TDSData> values)
        : TDSRow(std::make_shared<const std::vector<TDSColumn>>(std::move(columns)), std::move(values)) {}
    // A row of the server's answer, its values still as sent.
    TDSRow(std::shared_ptr<const std::vector<TDSColumn>> columns, TDSBackendMessage::Row values);

    const std::vector<TDSColumn>& columns() const { return *columns_; }
    const std::shared_ptr<const std::vector<TDSColumn>>& sharedColumns() const { return columns_; }
    void setColumns(std::shared_ptr<const std::vector<TDSColumn>> columns);
    // Every value, decoded.
    std::vector<TDSData> values() const { return values_.values(); }
    void setValues(std::vector<TDSData> values) { values_ = TDSBackendMessage::Row(std::move(values)); }

    // The row as a collection of its values.
    std::int64_t count() const { return static_cast<std::int64_t>(values_.count()); }
    ConstIterator begin() const { return ConstIterator(this, 0); }
    ConstIterator end() const { return ConstIterator(this, count()); }
    // A position outside 0 ... count() - 1 throws std::out_of_range.
    TDSData operator[](std::int64_t position) const;
    // None when no column has the name or the row has no value at its position.
    std::optional<TDSData> operator[](std::string_view name) const;

    std::optional<std::int64_t> firstIndexOfColumn(std::string_view name) const;
    bool contains(std::string_view name) const { return firstIndexOfColumn(name).has_value(); }
    // None unless the position has both a column and a value.
    std::optional<TDSCell> cell(std::int64_t position) const;
    std::optional<TDSCell> cell(std::string_view name) const;

    // The cell at the position as a T; missingColumnIndex when the position has no column or value.
    // Only that value is decoded, and the column's description is not copied.
    template <TDSDecodableType T>
    T decode(std::int64_t column, const std::source_location& location = std::source_location::current()) const {
        if (!hasCell(column))
            throw missingColumnIndex(column, location);
        TDSData value = values_.value(static_cast<std::size_t>(column));
        try {
            return TDSDecodable<T>::decode(value);
        } catch (const TDSDecodingError& error) {
            throw cellError(error, column, location);
        }
    }
    // The cell of the first column of that name as a T; missingColumn when there is none.
    template <TDSDecodableType T>
    T decode(std::string_view column, const std::source_location& location = std::source_location::current()) const {
        std::optional<std::int64_t> position = firstIndexOfColumn(column);
        if (!position || !hasCell(*position))
            throw missingColumn(column, location);
        return decode<T>(*position, location);
    }
    // Column 0 as a T.
    template <TDSDecodableType T>
    T decode(const std::source_location& location = std::source_location::current()) const {
        return decode<T>(std::int64_t{0}, location);
    }
    // Columns 0, 1, ... as the types in order; the first error ends it.
    template <TDSDecodableType... Ts>
    requires(sizeof...(Ts) >= 2 &&
             sizeof...(Ts) <=
                 5) std::tuple<Ts...> decode(const std::source_location& location = std::source_location::current())
    const { return decodeColumns<Ts...>(location, std::index_sequence_for<Ts...>()); }
    // The whole row as an application type.
    template <TDSRowDecodable T> T decode() const { return T(*this); }

    TDSRandomAccessRow makeRandomAccess() const;

    friend bool operator==(const TDSRow& a, const TDSRow& b);
    void hash(Hasher& hasher) const;

    static TDSDecodingError missingColumnIndex(std::int64_t position, const std::source_location& location);
    static TDSDecodingError missingColumn(std::string_view name, const std::source_location& location);

    // Appends the text of a non-NULL nchar or nvarchar value (the max form too), or of a decimal or
    // numeric value of up to eight bytes of magnitude, to `out` straight from the bytes it arrived in,
    // and says true; says false and appends nothing for any other value, which operator[] then
    // decodes. The type is the one the value was sent with, whatever the row's columns say. Lets a
    // caller fill one buffer with many texts.
    bool appendText(std::int64_t position, std::string& out) const;

private:
    bool hasCell(std::int64_t position) const {
        return position >= 0 && position < count() && position < static_cast<std::int64_t>(columns_->size());
    }
    // A value's conversion error again, with the cell's column and the caller's location.
    TDSDecodingError cellError(const TDSDecodingError& error, std::int64_t position,
                               const std::source_location& location) const;

    template <class... Ts, std::size_t... index>
    std::tuple<Ts...> decodeColumns(const std::source_location& location, std::index_sequence<index...>) const {
        // A braced list runs its elements in order, so column 0 is decoded first.
        return std::tuple<Ts...>{decode<Ts>(static_cast<std::int64_t>(index), location)...};
    }

    std::shared_ptr<const std::vector<TDSColumn>> columns_;
    TDSBackendMessage::Row values_;
};

} // namespace zezuzu
