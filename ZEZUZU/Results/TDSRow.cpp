#include "ZEZUZU/Results/TDSRow.h"

#include "ZEZUZU/Protocol/TDSTokenReader.h"

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Results/TDSRandomAccessRow.h"

#include <charconv>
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
    columns_ = columns ? std::move(columns) : std::make_shared<const std::vector<TDSColumn>>();
}

TDSData TDSRow::operator[](std::int64_t position) const {
    if (position < 0 || position >= count())
        throw std::out_of_range("The row has no value at position " + std::to_string(position) + ".");
    return values_.value(static_cast<std::size_t>(position));
}

namespace {

// A decimal or numeric value's bytes after its length byte: a sign byte (0: negative), then the
// magnitude, little-endian. Up to eight bytes of magnitude are written here, as the value's text
// would read; longer ones are left to the value.
bool appendDecimalText(std::span<const std::uint8_t> bytes, std::uint8_t scale, std::string& out) {
    if (bytes.size() < 2 || bytes.size() > 9)
        return false;
    std::uint64_t magnitude = 0;
    for (std::size_t i = bytes.size() - 1; i >= 1; --i)
        magnitude = magnitude << 8 | bytes[i];
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const std::size_t count = static_cast<std::size_t>(end - digits);
    if (bytes[0] == 0 && magnitude != 0)
        out += '-';
    if (count > scale)
        out.append(digits, count - scale);
    else
        out += '0';
    if (scale == 0)
        return true;
    out += '.';
    if (count < scale)
        out.append(scale - count, '0');
    out.append(count > scale ? end - scale : digits, end);
    return true;
}

} // namespace

bool TDSRow::appendText(std::int64_t position, std::string& out) const {
    if (!hasCell(position))
        return false;
    const TDSColumn& column = (*columns_)[static_cast<std::size_t>(position)];
    // A row made from values has no bytes: every raw value is empty.
    auto raw = values_.rawValue(static_cast<std::size_t>(position));
    switch (column.dataType) {
    case TDSDataType::nVarChar:
    case TDSDataType::nChar: {
        // A 16-bit byte length (0xFFFF: NULL), then the text.
        if (column.metadata.length == 0xFFFF || raw.size() < 2)
            return false;
        const std::size_t length = raw[0] | std::size_t{raw[1]} << 8;
        if (length == 0xFFFF || raw.size() != 2 + length)
            return false;
        return appendValidUTF16LEText(raw.subspan(2), out);
    }
    case TDSDataType::decimalN:
    case TDSDataType::numericN:
        // A length byte (0: NULL), then the value.
        if (raw.empty() || raw[0] == 0 || raw.size() != 1u + raw[0])
            return false;
        return appendDecimalText(raw.subspan(1), column.metadata.scale.value_or(0), out);
    default:
        return false;
    }
}

std::optional<TDSData> TDSRow::operator[](std::string_view name) const {
    std::optional<std::int64_t> position = firstIndexOfColumn(name);
    if (!position || *position >= count())
        return std::nullopt;
    return values_.value(static_cast<std::size_t>(*position));
}

std::optional<std::int64_t> TDSRow::firstIndexOfColumn(std::string_view name) const {
    const std::vector<TDSColumn>& columns = *columns_;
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
    return TDSRandomAccessRow(*this);
}

TDSDecodingError TDSRow::missingColumnIndex(std::int64_t position, const std::source_location& location) {
    return TDSDecodingError(TDSDecodingError::Code::missingColumnIndex(position), std::nullopt, position, std::nullopt,
                            sourceFileIdentifier(location), location.line());
}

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
    return (a.columns_ == b.columns_ || *a.columns_ == *b.columns_) && a.values_ == b.values_;
}

void TDSRow::hash(Hasher& hasher) const {
    hasher.combine(*columns_);
    hasher.combine(values());
}

} // namespace zezuzu
