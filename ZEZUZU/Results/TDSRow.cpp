/*
 * Reads values and cells out of one row by position or by name. Name access scans for the first
 * matching column and then continues by position. The column list and the values may differ in
 * length, so cells need both while a plain value by position needs only the value. Every path
 * relies on columns_ being non-null, which setColumns provides for.
 */
#include "ZEZUZU/Results/TDSRow.h"

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Results/TDSRandomAccessRow.h"

#include <stdexcept>

namespace zezuzu {

TDSRow::TDSRow(std::shared_ptr<const std::vector<TDSColumn>> columns, std::vector<TDSData> values)
    : values_(std::move(values)) {
    setColumns(std::move(columns));
}

TDSRow::TDSRow(std::shared_ptr<const std::vector<TDSColumn>> columns, TDSBackendMessage::Row values)
    : values_(std::move(values)) {
    setColumns(std::move(columns));
}

void TDSRow::setColumns(std::shared_ptr<const std::vector<TDSColumn>> columns) {
    // A null list becomes an empty one, because the other methods dereference columns_ without a
    // check.
    columns_ = columns ? std::move(columns) : std::make_shared<const std::vector<TDSColumn>>();
}

TDSData TDSRow::operator[](std::int64_t position) const {
    if (position < 0 || position >= count())
        throw std::out_of_range("The row has no value at position " + std::to_string(position) + ".");
    return values_.value(static_cast<std::size_t>(position));
}

bool TDSRow::appendText(std::int64_t position, std::string& out) const {
    // The hasCell test must come first: a negative position cast to size_t would become a huge
    // index.
    return hasCell(position) && values_.appendText(static_cast<std::size_t>(position), out);
}

std::optional<TDSData> TDSRow::operator[](std::string_view name) const {
    std::optional<std::int64_t> position = firstIndexOfColumn(name);
    // A column can exist without a value: with 3 columns and 2 values, the third name gives
    // position 2, which is not below 2, so the answer is none.
    if (!position || *position >= count())
        return std::nullopt;
    return values_.value(static_cast<std::size_t>(*position));
}

std::optional<std::int64_t> TDSRow::firstIndexOfColumn(std::string_view name) const {
    const std::vector<TDSColumn>& columns = *columns_;
    // The cost grows with the column count on each call; makeRandomAccess suits callers with many
    // names to look up.
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (canonicallyEqual(columns[i].name, name))
            return static_cast<std::int64_t>(i);
    return std::nullopt;
}

std::optional<TDSCell> TDSRow::cell(std::int64_t position) const {
    if (!hasCell(position))
        return std::nullopt;
    const TDSColumn& column = (*columns_)[static_cast<std::size_t>(position)];
    return TDSCell{values_.value(static_cast<std::size_t>(position)), column.dataType, column.name, position,
                   column.metadata};
}

std::optional<TDSCell> TDSRow::cell(std::string_view name) const {
    std::optional<std::int64_t> position = firstIndexOfColumn(name);
    if (!position)
        return std::nullopt;
    return cell(*position);
}

TDSRandomAccessRow TDSRow::makeRandomAccess() const {
    // Decodes every value once, up front, whether or not it is read later.
    return TDSRandomAccessRow(*this);
}

TDSDecodingError TDSRow::missingColumnIndex(std::int64_t position, const std::source_location& location) {
    return TDSDecodingError(TDSDecodingError::Code::missingColumnIndex(position), std::nullopt, position, std::nullopt,
                            sourceFileIdentifier(location), location.line());
}

// Keeps the code of the original error and replaces its place with this column and the caller's
// location. The position is not checked here, so callers must have passed hasCell first, as decode
// does.
TDSDecodingError TDSRow::cellError(const TDSDecodingError& error, std::int64_t position,
                                   const std::source_location& location) const {
    const TDSColumn& column = (*columns_)[static_cast<std::size_t>(position)];
    return TDSDecodingError(error.code, column.name, position, column.dataType, sourceFileIdentifier(location),
                            location.line());
}

TDSDecodingError TDSRow::missingColumn(std::string_view name, const std::source_location& location) {
    return TDSDecodingError(TDSDecodingError::Code::missingColumn(std::string(name)), std::nullopt, std::nullopt,
                            std::nullopt, sourceFileIdentifier(location), location.line());
}

bool operator==(const TDSRow& a, const TDSRow& b) {
    // Rows of one result set share their list, so the pointer test usually spares comparing the
    // columns one by one.
    return (a.columns_ == b.columns_ || *a.columns_ == *b.columns_) && a.values_ == b.values_;
}

void TDSRow::hash(Hasher& hasher) const {
    hasher.combine(*columns_);
    // Hashing decodes the whole row, so its cost grows with the size of the values.
    hasher.combine(values());
}

} // namespace zezuzu
