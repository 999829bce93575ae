/*
 * Checks values that are to be bound, and turns decimal and money text into digits or integer
 * units. checkBindValue chooses by kind: decimal and money text must parse, a GUID must yield a
 * UUID, and a table has its names, columns and cells checked in that order; other kinds pass. A
 * failed check is thrown as a TDSBindError that describes the problem. The two parse functions
 * return none instead, and both build on parseNumeral, so they accept the same notation.
 */
#include "ZEZUZU/Values/TDSBindCheck.h"

#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Values/TDSBindError.h"
#include "ZEZUZU/Values/TDSSQLType.h"
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

#include <limits>

namespace zezuzu {
namespace {

using Column = TDSTableValuedParameter::Column;
using ColumnKind = Column::DataType::Kind;

constexpr std::size_t maximumPrecision = 38;
constexpr std::size_t maximumNameLength = 255;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

struct Numeral {
    bool isNegative = false;
    std::string integerDigits; // leading zeros removed
    std::string fractionDigits;
};

// Takes outer white space, one sign, at least one digit, and a point only if digits follow it. "
// -007.50 " gives a negative numeral with the integer digits "7" and the fraction digits "50",
// while ".5", "5." and "1e3" yield none.
std::optional<Numeral> parseNumeral(std::string_view text) {
    std::size_t i = 0, end = text.size();
    while (i < end && isSpace(text[i]))
        ++i;
    while (end > i && isSpace(text[end - 1]))
        --end;
    Numeral numeral;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        numeral.isNegative = text[i++] == '-';
    std::size_t start = i;
    while (i < end && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == start)
        return std::nullopt;
    numeral.integerDigits.assign(text.substr(start, i - start));
    // For zeros alone the search finds nothing and returns npos, so erase clears the string: "000"
    // leaves no integer digits.
    numeral.integerDigits.erase(0, numeral.integerDigits.find_first_not_of('0'));
    if (i < end && text[i] == '.') {
        start = ++i;
        while (i < end && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == start)
            return std::nullopt;
        numeral.fractionDigits.assign(text.substr(start, i - start));
    }
    if (i != end)
        return std::nullopt;
    return numeral;
}

// Callers pass indexes from zero; the message counts from one.
std::string describeCell(std::size_t row, std::size_t column) {
    return "Row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1) +
           " of the table-valued parameter";
}

void checkColumn(const Column& column, std::size_t index) {
    const Column::DataType& type = column.dataType;
    std::string where = "Column " + std::to_string(index + 1) + " of the table-valued parameter";
    switch (type.kind()) {
    case ColumnKind::int_:
        if (type.maxBytes() != 1 && type.maxBytes() != 2 && type.maxBytes() != 4 && type.maxBytes() != 8)
            throw TDSBindError(where + " has an integer width other than 1, 2, 4 or 8 bytes.");
        break;
    case ColumnKind::bit:
        break;
    case ColumnKind::nVarChar:
        // Text columns need this check and the length check below, which they share with binary
        // columns.
        if (type.collation().size() != 5)
            throw TDSBindError(where + " has a collation that is not five bytes long.");
        [[fallthrough]];
    case ColumnKind::varBinary:
        if (type.maxBytes() == TDSSQLType::maxLength)
            throw TDSBindError(where + " has the max form, which table-valued parameters cannot send.");
        break;
    }
}

bool isIntegerCase(TDSData::Kind kind) {
    return kind == TDSData::Kind::tinyInt || kind == TDSData::Kind::smallInt || kind == TDSData::Kind::int32 ||
           kind == TDSData::Kind::int_;
}

// The integer of the four integer cases, widened to 64 bits.
std::int64_t widenedInteger(const TDSData& cell) {
    // The cell must have passed isIntegerCase: the default branch reads whatever is left as the
    // 64-bit case.
    switch (cell.kind()) {
    case TDSData::Kind::tinyInt:
        return cell.asTinyInt();
    case TDSData::Kind::smallInt:
        return cell.asSmallInt();
    case TDSData::Kind::int32:
        return cell.asInt32();
    default:
        return cell.asInt();
    }
}

// Expects a cell whose kind already matches the column, which checkTable establishes first, since
// each branch reads the cell through the accessor for that kind.
bool cellFits(const TDSData& cell, const Column::DataType& type) {
    switch (type.kind()) {
    case ColumnKind::int_: {
        std::int64_t value = widenedInteger(cell);
        switch (type.maxBytes()) {
        case 1: // tinyint is unsigned
            return value >= 0 && value <= 255;
        case 2:
            return value >= std::numeric_limits<std::int16_t>::min() &&
                   value <= std::numeric_limits<std::int16_t>::max();
        case 4:
            return value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max();
        // checkColumn has left only the width of 8 bytes, which holds any 64-bit value.
        default:
            return true;
        }
    }
    case ColumnKind::bit:
        return true;
    case ColumnKind::nVarChar:
        // The limit is in bytes and a UTF-16 unit takes two, so 20 bytes hold 10 units. A
        // character outside the basic plane uses two units.
        return utf16Length(cell.asText()) <= type.maxBytes() / 2u;
    case ColumnKind::varBinary:
        return cell.asBytes().size() <= type.maxBytes();
    }
    return false;
}

TDSData::Kind cellKind(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::int_:
        return TDSData::Kind::int_;
    case ColumnKind::bit:
        return TDSData::Kind::bool_;
    case ColumnKind::nVarChar:
        return TDSData::Kind::string;
    case ColumnKind::varBinary:
        return TDSData::Kind::bytes;
    }
    return TDSData::Kind::null;
}

void checkTable(const TDSTableValuedParameter& table) {
    // Length is counted in UTF-16 units, so a character outside the basic plane counts twice
    // towards the 255.
    for (const std::string* name : {&table.databaseName, &table.schemaName, &table.typeName})
        if (utf16Length(*name) > maximumNameLength)
            throw TDSBindError("The table type name \"" + *name + "\" is longer than 255 characters.");
    if (table.columns.size() > std::numeric_limits<std::uint16_t>::max())
        throw TDSBindError("A table-valued parameter can have at most 65535 columns.");
    // Columns come before rows because cellFits relies on the integer widths having been checked.
    for (std::size_t c = 0; c < table.columns.size(); ++c)
        checkColumn(table.columns[c], c);
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const auto& row = table.rows[r];
        // A row may be shorter than the column list. Refusing a longer one also keeps the column
        // index below in range.
        if (row.size() > table.columns.size())
            throw TDSBindError("Row " + std::to_string(r + 1) + " of the table-valued parameter has " +
                               std::to_string(row.size()) + " values for " + std::to_string(table.columns.size()) +
                               " columns.");
        for (std::size_t c = 0; c < row.size(); ++c) {
            const TDSData& cell = row[c];
            // Null suits each column type and has to be skipped here, as it would fail the kind
            // comparison.
            if (cell.isNull())
                continue;
            const Column::DataType& type = table.columns[c].dataType;
            // A smaller integer widens into an integer column; every other case must match.
            const bool kindMatches = type.kind() == ColumnKind::int_ ? isIntegerCase(cell.kind())
                                                                     : cell.kind() == cellKind(type.kind());
            if (!kindMatches)
                throw TDSBindError(describeCell(r, c) + " holds a value of another type than its column.");
            if (!cellFits(cell, type))
                throw TDSBindError(describeCell(r, c) + " holds a value that does not fit its column.");
        }
    }
}

} // namespace

std::optional<TDSDecimalDigits> parseDecimalText(std::string_view text) {
    std::optional<Numeral> numeral = parseNumeral(text);
    if (!numeral)
        return std::nullopt;
    std::size_t scale = numeral->fractionDigits.size();
    // Fraction zeros count, so "1.50" has precision 3 and scale 2. A plain "0" has no integer
    // digits left after stripping, so the precision is raised to 1.
    std::size_t precision = std::max<std::size_t>(numeral->integerDigits.size() + scale, 1);
    if (precision > maximumPrecision)
        return std::nullopt;
    TDSDecimalDigits out;
    out.digits = numeral->integerDigits + numeral->fractionDigits;
    // The digits form the unscaled value: "0.05" joins to "05" and becomes "5", with precision 2
    // and scale 2. Zeros alone end up empty and are put back as a single "0".
    out.digits.erase(0, out.digits.find_first_not_of('0'));
    if (out.digits.empty())
        out.digits = "0";
    // Zero has no sign: "-0.00" comes out as non-negative.
    out.isNegative = numeral->isNegative && out.digits != "0";
    out.precision = static_cast<std::uint8_t>(precision);
    out.scale = static_cast<std::uint8_t>(scale);
    return out;
}

// Gives the amount in ten-thousandths: "12.5" pads its fraction to "5000" and yields 125000.
std::optional<std::int64_t> parseMoneyText(std::string_view text) {
    std::optional<Numeral> numeral = parseNumeral(text);
    if (!numeral)
        return std::nullopt;
    std::string fraction = numeral->fractionDigits;
    if (fraction.size() > 4) {
        // Digits past the fourth may go only if they are zeros: "1.50000" yields 15000, while
        // "1.00001" is refused instead of rounded.
        if (fraction.find_first_not_of('0', 4) != std::string::npos)
            return std::nullopt;
        fraction.resize(4);
    }
    fraction.append(4 - fraction.size(), '0');
    // Accumulated negative: the most negative amount has no positive counterpart.
    std::int64_t units = 0;
    for (char digit : numeral->integerDigits + fraction)
        if (__builtin_mul_overflow(units, 10, &units) || __builtin_sub_overflow(units, digit - '0', &units))
            return std::nullopt;
    if (numeral->isNegative)
        return units;
    // Negating this value would overflow. It is reached by 922337203685477.5808 without a minus
    // sign; with one, the amount is accepted above.
    if (units == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return -units;
}

void checkBindValue(const TDSData& value) {
    switch (value.kind()) {
    case TDSData::Kind::decimal:
        if (!parseDecimalText(value.asText()))
            throw TDSBindError("The text \"" + value.asText() + "\" is not a decimal number of at most 38 digits.");
        break;
    case TDSData::Kind::money:
        // The parsed amount is discarded, as for decimals above; here it matters only whether the
        // text can be read.
        if (!parseMoneyText(value.asText()))
            throw TDSBindError("The text \"" + value.asText() + "\" is not an amount of money SQL Server can hold.");
        break;
    case TDSData::Kind::guid:
        if (!value.asGUID().uuidValue())
            throw TDSBindError("The text \"" + value.asGUID().stringValue + "\" is not a GUID.");
        break;
    case TDSData::Kind::table:
        checkTable(value.asTable());
        break;
    default:
        break;
    }
}

} // namespace zezuzu
