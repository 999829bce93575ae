/*
 * Turns parameter values, typed NULLs and table cells into wire bytes appended to buffer_: type
 * information first, then the value. writeParameterValue chooses the encoding by the value's kind
 * and hands typed NULLs to writeTypedNull and tables to writeTableValuedParameter. The latter
 * describes its columns through writeColumnTypeInfo and sends its rows through writeRows and
 * writeCell, three methods that bulk loads share. A value that cannot be sent comes back as a
 * clause for the caller to complete. Bytes appended before the failure stay in buffer_, so the
 * caller has to cut it back, as abandonMessage does.
 */
#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Protocol/TDSParameterConversions.h"
#include "ZEZUZU/Protocol/TDSWireWriting.h"
#include "ZEZUZU/Values/TDSBindCheck.h"
#include "ZEZUZU/Values/TDSDisplayText.h"

namespace zezuzu {
namespace {

using detail::append;
using detail::appendBytes;
using detail::appendLow;

// Longer text and binary values travel in the max form, as PLP.
constexpr std::size_t inlineLimit = 8000;
// One number with two uses: the maximum length declared on the wire, and the mark compared with a
// column's maxBytes to choose PLP over a two-byte length.
constexpr std::uint16_t maxForm = TDSSQLType::maxLength;
// The PLP length that announces chunks of a total not given in advance, and the PLP NULL.
constexpr std::uint64_t plpUnknownLength = 0xFFFFFFFFFFFFFFFE;
constexpr std::uint64_t plpNull = 0xFFFFFFFFFFFFFFFF;
// SQL Server's datetimeoffset reaches 14 hours either side of UTC.
constexpr std::int64_t largestOffsetMinutes = 14 * 60;
constexpr std::int64_t secondsPerDay = 86'400;

// Names the value in the error sentences.
std::string kindName(TDSData::Kind kind) {
    using Kind = TDSData::Kind;
    switch (kind) {
    case Kind::null:
    case Kind::typedNull:
        return "NULL";
    case Kind::bool_:
        return "a bit";
    case Kind::tinyInt:
    case Kind::smallInt:
    case Kind::int32:
    case Kind::int_:
        return "an integer";
    case Kind::float_:
    case Kind::double_:
        return "a floating-point number";
    case Kind::decimal:
        return "a decimal";
    case Kind::money:
        return "an amount of money";
    case Kind::date:
        return "a date";
    case Kind::time:
        return "a time";
    case Kind::datetime:
    case Kind::datetime2:
        return "a date and time";
    case Kind::datetimeOffset:
        return "a date and time with an offset";
    case Kind::guid:
        return "a GUID";
    case Kind::string:
        return "a text";
    case Kind::bytes:
        return "a byte string";
    case Kind::xml:
        return "an XML document";
    case Kind::json:
        return "a JSON document";
    case Kind::table:
        return "a table";
    }
    return "a value";
}

// The integer of the four integer cases, widened.
std::optional<std::int64_t> integerValue(const TDSData& value) {
    // A bit, decimal, money or floating-point value gives nullopt, so writeCell refuses it for an
    // integer column instead of converting it.
    switch (value.kind()) {
    case TDSData::Kind::tinyInt:
        return value.asTinyInt();
    case TDSData::Kind::smallInt:
        return value.asSmallInt();
    case TDSData::Kind::int32:
        return value.asInt32();
    case TDSData::Kind::int_:
        return value.asInt();
    default:
        return std::nullopt;
    }
}

// INTN of one byte is tinyint, unsigned; the wider ones are signed.
bool fitsInteger(std::int64_t value, std::size_t width) {
    // Callers pass 1, 2, 4 or 8, so the default stands for eight bytes, which hold every int64.
    // With width 1, 200 fits but -1 and 256 do not; with width 2, -1 and 256 both fit.
    switch (width) {
    case 1:
        return value >= 0 && value <= 255;
    case 2:
        return value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max();
    case 4:
        return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
    default:
        return true;
    }
}

// The callers need a nullopt from here before they dereference secondOfDay or hand the scale to
// timeLength and timeUnits. `shown` is the description of the value that opens the clause.
std::optional<std::string> timeError(const TDSTime& time, const std::string& shown) {
    if (time.scale > detail::maximumTimeScale)
        return shown + " has " + std::to_string(time.scale) + " fractional-second digits; SQL Server keeps at most 7";
    if (!detail::secondOfDay(time))
        return shown + " is not a time of day";
    return std::nullopt;
}

std::string outsideDates(const std::string& shown) {
    return shown + " is not a day from 0001-01-01 to 9999-12-31";
}

// The second of the day comes separately from the time because datetimeoffset shifts it to UTC;
// the nanosecond is unaffected by a shift of whole minutes.
void appendTime(Bytes& buffer, const TDSTime& time, std::int64_t secondOfDay) {
    appendLow(buffer, detail::timeUnits(secondOfDay, time.nanosecond, time.scale), detail::timeLength(time.scale));
}

// The conversion to UTF-16 takes less than 2 GiB of UTF-8 at once; below that the UTF-16 stays below
// the 4 GiB one value can carry.
constexpr std::size_t largestText = 0x7FFFFFFF;
const char* const textTooLarge = "the text takes 2 GiB or more, more than one value can carry";

// Rounds towards minus infinity, where C++ division truncates towards zero. For -3600 and 86400
// the quotient is 0 with a remainder of -3600; the signs differ, so the result is -1: an hour
// before midnight belongs to the previous day.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Text or binary behind a two-byte maximum length: inline up to 8000 bytes, else the max form,
// whose PLP value the caller writes.
void appendVariableLength(Bytes& buffer, std::uint8_t type, const Bytes& data, std::uint16_t minimumMax,
                          const Bytes* collation) {
    buffer.push_back(type);
    const bool isInline = data.size() <= inlineLimit;
    // The declared maximum is the value's own size, raised to minimumMax so that an empty value
    // never declares a maximum of zero. Empty text sends maximum 2 and length 0, an empty byte
    // string maximum 1 and length 0. The narrowing to 16 bits matters only when the size is at
    // most 8000, since the other branch sends maxForm.
    append<std::uint16_t>(
        buffer, isInline ? std::max<std::uint16_t>(static_cast<std::uint16_t>(data.size()), minimumMax) : maxForm);
    // A collation belongs to text types only and sits between the maximum length and the value;
    // binary callers pass nullptr.
    if (collation)
        appendBytes(buffer, *collation);
    // The callers repeat this size test to decide whether to call writePLP. Both tests have to use
    // inlineLimit, or the value would be missing or written twice.
    if (isInline) {
        append<std::uint16_t>(buffer, static_cast<std::uint16_t>(data.size()));
        appendBytes(buffer, data);
    }
}

} // namespace

TDSFrontendMessageEncoder::ValueError TDSFrontendMessageEncoder::writePLP(std::span<const std::uint8_t> data) {
    // The chunk length is a 32-bit field. Checking before the first append means this method
    // leaves the buffer as it was when it fails.
    if (data.size() > std::numeric_limits<std::uint32_t>::max())
        return std::string("the value takes 4 GiB or more, more than one value can carry");
    append<std::uint64_t>(buffer_, plpUnknownLength);
    // A chunk length of zero is the terminator, so an empty value must not write a chunk of its
    // own. Three bytes of data take 8 + 4 + 3 + 4 = 19 bytes, an empty value 12; the latter is
    // still a value, distinct from plpNull.
    if (!data.empty()) {
        append<std::uint32_t>(buffer_, static_cast<std::uint32_t>(data.size()));
        appendBytes(buffer_, data);
    }
    append<std::uint32_t>(buffer_, 0);
    return std::nullopt;
}

// Scalar values of fixed size use the nullable type codes, where the value carries its own length
// byte after the type information. The numeric, date, time and GUID cases check the value before
// they append, whereas the PLP and table cases can fail after writing their type information. On
// an error the caller must therefore treat everything since its own start as unusable.
TDSFrontendMessageEncoder::ValueError TDSFrontendMessageEncoder::writeParameterValue(const TDSData& value) {
    using Kind = TDSData::Kind;
    switch (value.kind()) {
    case Kind::null:
        // A NULL without a type travels as a NULL bigint.
        appendBytes(buffer_, Bytes{0x26, 0x08, 0x00});
        return std::nullopt;
    case Kind::typedNull:
        writeTypedNull(value.asSQLType());
        return std::nullopt;
    case Kind::bool_:
        // Type code, the type's maximum length, the value's actual length, the value. The integer
        // and floating-point cases follow the same pattern, with the width given twice.
        appendBytes(buffer_, Bytes{0x68, 0x01, 0x01, static_cast<std::uint8_t>(value.asBool() ? 1 : 0)});
        return std::nullopt;
    case Kind::tinyInt:
        appendBytes(buffer_, Bytes{0x26, 0x01, 0x01, value.asTinyInt()});
        return std::nullopt;
    case Kind::smallInt:
        appendBytes(buffer_, Bytes{0x26, 0x02, 0x02});
        append<std::int16_t>(buffer_, value.asSmallInt());
        return std::nullopt;
    case Kind::int32:
        appendBytes(buffer_, Bytes{0x26, 0x04, 0x04});
        append<std::int32_t>(buffer_, value.asInt32());
        return std::nullopt;
    case Kind::int_:
        appendBytes(buffer_, Bytes{0x26, 0x08, 0x08});
        append<std::int64_t>(buffer_, value.asInt());
        return std::nullopt;
    case Kind::float_:
        // The same type code serves both floating-point widths, and the length of 4 or 8 tells
        // them apart. bit_cast sends the exact bit pattern, without any conversion through text or
        // another width.
        appendBytes(buffer_, Bytes{0x6D, 0x04, 0x04});
        append<std::uint32_t>(buffer_, std::bit_cast<std::uint32_t>(value.asFloat()));
        return std::nullopt;
    case Kind::double_:
        appendBytes(buffer_, Bytes{0x6D, 0x08, 0x08});
        append<std::uint64_t>(buffer_, std::bit_cast<std::uint64_t>(value.asDouble()));
        return std::nullopt;
    case Kind::decimal: {
        std::optional<detail::DecimalComponents> decimal = detail::decimalComponents(value.asText());
        if (!decimal)
            return "the text \"" + value.asText() + "\" is not a decimal number of at most 38 digits";
        // The length 0x11 is 17: one sign byte, 1 for positive and 0 for negative, and 16 bytes of
        // magnitude whatever the precision. The magnitude therefore has to be exactly 16 bytes
        // long.
        appendBytes(buffer_, Bytes{0x6A, 0x11, decimal->precision, decimal->scale, 0x11,
                                   static_cast<std::uint8_t>(decimal->isNegative ? 0 : 1)});
        appendBytes(buffer_, decimal->magnitude);
        return std::nullopt;
    }
    case Kind::money: {
        std::optional<std::int64_t> units = parseMoneyText(value.asText());
        if (!units)
            return "the text \"" + value.asText() + "\" is not an amount of money SQL Server can hold";
        // The high 32 bits first, then the low ones.
        appendBytes(buffer_, Bytes{0x6E, 0x08, 0x08});
        // A negative amount travels as the two halves of its two's complement: -1 unit sends
        // FFFFFFFF twice, while 2^32 + 1 units send 1 and then 1.
        append<std::uint32_t>(buffer_, static_cast<std::uint32_t>(static_cast<std::uint64_t>(*units) >> 32));
        append<std::uint32_t>(buffer_, static_cast<std::uint32_t>(*units));
        return std::nullopt;
    }
    case Kind::date: {
        std::optional<std::int64_t> days = detail::daysSinceYearOne(value.asDate());
        if (!days)
            return outsideDates("the date " + displayText(value.asDate()));
        // A date has neither scale nor maximum length, so the value's length of 3 follows the type
        // code directly.
        appendBytes(buffer_, Bytes{0x28, 0x03});
        // Day 0 is 0001-01-01 and 9999-12-31 is day 3652058, which fits in three bytes.
        appendLow(buffer_, static_cast<std::uint64_t>(*days), 3);
        return std::nullopt;
    }
    case Kind::time: {
        const TDSTime& time = value.asTime();
        if (auto error = timeError(time, "the time " + displayText(time)))
            return error;
        // For time, datetime2 and datetimeoffset the scale is the whole type information; the next
        // byte is already the value's length, which depends on the scale.
        appendBytes(buffer_, Bytes{0x29, time.scale, static_cast<std::uint8_t>(detail::timeLength(time.scale))});
        appendTime(buffer_, time, *detail::secondOfDay(time));
        return std::nullopt;
    }
    case Kind::datetime: {
        const TDSDateTime& dateTime = value.asDateTime();
        const std::string shown = "the datetime " + displayText(dateTime);
        std::optional<std::int64_t> days = detail::daysSinceYearOne(dateTime.date);
        // datetime begins later than the other date types, so it needs its own lower bound and its
        // own sentence instead of outsideDates.
        if (!days || *days < detail::firstDateTimeDay)
            return shown + " is not a day from 1753-01-01 to 9999-12-31";
        // The scale plays no part: datetime counts 1/300 s.
        TDSTime time = dateTime.time;
        // Done on a copy, so that a scale above 7 does not make timeError refuse a datetime; only
        // the time of day is still checked. `shown` was built beforehand and names the value as it
        // was given.
        time.scale = 0;
        if (auto error = timeError(time, shown))
            return error;
        appendBytes(buffer_, Bytes{0x6F, 0x08, 0x08});
        // The day count is signed and starts at 1900-01-01, so 1899-12-31 is sent as -1.
        append<std::int32_t>(buffer_, static_cast<std::int32_t>(*days - detail::dateTimeEpochDay));
        // The nearest tick, as the decoder's .003 and .007 come back to the ticks they were read from;
        // kept within its second, so the last moment of a day stays in that day.
        const std::int64_t tick = std::min<std::int64_t>((time.nanosecond * 3 + 5'000'000) / 10'000'000, 299);
        // A nanosecond of 3,000,000 gives (9,000,000 + 5,000,000) / 10,000,000 = 1 tick, and
        // 7,000,000 gives 2. 999,999,999 would round to 300 and is held at 299, so
        // 23:59:59.999999999 sends 86399 * 300 + 299 = 25,919,999, the last tick of the day.
        append<std::uint32_t>(buffer_, static_cast<std::uint32_t>(*detail::secondOfDay(time) * 300 + tick));
        return std::nullopt;
    }
    case Kind::datetime2: {
        const TDSDateTime& dateTime = value.asDateTime();
        const std::string shown = "the datetime2 " + displayText(dateTime);
        if (auto error = timeError(dateTime.time, shown))
            return error;
        std::optional<std::int64_t> days = detail::daysSinceYearOne(dateTime.date);
        if (!days)
            return outsideDates(shown);
        const std::uint8_t scale = dateTime.time.scale;
        // The length covers the time, whose size follows the scale, and three bytes of date. At
        // scale 7 the time takes five bytes, so the length is 8. The time goes before the date.
        appendBytes(buffer_, Bytes{0x2A, scale, static_cast<std::uint8_t>(detail::timeLength(scale) + 3)});
        appendTime(buffer_, dateTime.time, *detail::secondOfDay(dateTime.time));
        appendLow(buffer_, static_cast<std::uint64_t>(*days), 3);
        return std::nullopt;
    }
    case Kind::datetimeOffset: {
        const TDSDateTimeOffset& offset = value.asDateTimeOffset();
        const TDSTime& time = offset.dateTime.time;
        const std::string shown = "the datetimeoffset " + displayText(offset);
        if (auto error = timeError(time, shown))
            return error;
        std::optional<std::int64_t> days = detail::daysSinceYearOne(offset.dateTime.date);
        if (!days)
            return outsideDates(shown);
        if (offset.offsetMinutes < -largestOffsetMinutes || offset.offsetMinutes > largestOffsetMinutes)
            return shown + " has an offset of more than 14 hours";
        // The wire carries the UTC date and time, then the offset.
        const std::int64_t seconds = *detail::secondOfDay(time) - offset.offsetMinutes * 60;
        // For 2024-01-01 00:30 at +60 minutes, seconds is 1800 - 3600 = -1800 and floorDivide
        // gives -1, so the UTC date is 2023-12-31. The time written below is -1800 + 86400 = 84600
        // seconds, which is 23:30.
        const std::int64_t utcDays = *days + floorDivide(seconds, secondsPerDay);
        // A valid local date can still leave the range once shifted: 0001-01-01 00:30 at +60
        // minutes gives day -1, which the cast to unsigned below would turn into a huge number.
        if (utcDays < 0 || utcDays > detail::lastDay)
            return shown + " falls outside 0001-01-01 to 9999-12-31 in UTC";
        const std::uint8_t scale = time.scale;
        // Besides the time, the length counts three bytes of date and two of offset. The offset
        // was limited to 840 minutes either way, so its narrowing to 16 bits keeps the value.
        appendBytes(buffer_, Bytes{0x2B, scale, static_cast<std::uint8_t>(detail::timeLength(scale) + 5)});
        appendTime(buffer_, time, seconds - floorDivide(seconds, secondsPerDay) * secondsPerDay);
        appendLow(buffer_, static_cast<std::uint64_t>(utcDays), 3);
        append<std::int16_t>(buffer_, static_cast<std::int16_t>(offset.offsetMinutes));
        return std::nullopt;
    }
    case Kind::guid: {
        std::optional<std::array<std::uint8_t, 16>> bytes = detail::guidBytes(value.asGUID());
        if (!bytes)
            return "the text \"" + value.asGUID().stringValue + "\" is not a GUID";
        appendBytes(buffer_, Bytes{0x24, 0x10, 0x10});
        appendBytes(buffer_, *bytes);
        return std::nullopt;
    }
    case Kind::string: {
        if (value.asText().size() > largestText)
            return std::string(textTooLarge);
        const Bytes text = utf16LEBytes(value.asText());
        appendVariableLength(buffer_, 0xE7, text, 2, &databaseCollation);
        // The limit applies to the UTF-16 bytes, not to characters: 4000 ASCII characters make
        // 8000 bytes and go inline, 4001 make 8002 and go as PLP.
        return text.size() > inlineLimit ? writePLP(text) : std::nullopt;
    }
    case Kind::bytes: {
        const Bytes& bytes = value.asBytes();
        appendVariableLength(buffer_, 0xA5, bytes, 1, nullptr);
        return bytes.size() > inlineLimit ? writePLP(bytes) : std::nullopt;
    }
    case Kind::xml:
        // No schema collection.
        appendBytes(buffer_, Bytes{0xF1, 0x00});
        return writePLP(value.asBytes());
    case Kind::json:
        // No further type information follows this code. Like XML, JSON is sent as PLP whatever
        // its size, so inlineLimit plays no part.
        buffer_.push_back(0xF4);
        return writePLP(value.asBytes());
    case Kind::table:
        return writeTableValuedParameter(value.asTable());
    }
    return std::nullopt;
}

// Writes the type information a value of the type would have, then the NULL mark that suits its
// length form. Precision, scale and some lengths are clamped to what the type can declare instead
// of being refused: a NULL has no digits or characters to lose, and the method has no way to
// report an error.
void TDSFrontendMessageEncoder::writeTypedNull(const TDSSQLType& type) {
    using Kind = TDSSQLType::Kind;
    const std::uint16_t n = type.maxBytes();
    // The variable-length types' NULL is a length of FF FF, or the PLP NULL in the max form.
    auto sized = [&](std::uint8_t code, std::uint16_t maxLength, bool hasCollation) {
        buffer_.push_back(code);
        append<std::uint16_t>(buffer_, maxLength);
        if (hasCollation)
            appendBytes(buffer_, databaseCollation);
        // Tests the length actually declared, since the server reads the mark by that length. The
        // fixed-length types arrive here limited to 8000 and so take the two-byte mark.
        if (maxLength == maxForm)
            append<std::uint64_t>(buffer_, plpNull);
        else
            append<std::uint16_t>(buffer_, 0xFFFF);
    };
    // typeInfo has to hold the complete type information, because the zero pushed after it is the
    // value's length, which means NULL. A bigint becomes 26 08 00.
    auto fixed = [&](std::initializer_list<std::uint8_t> typeInfo) {
        buffer_.insert(buffer_.end(), typeInfo);
        buffer_.push_back(0x00);
    };
    const std::uint8_t timeScale = std::min(type.scale(), detail::maximumTimeScale);
    switch (type.kind()) {
    case Kind::decimal: {
        // The scale is limited by the precision after clamping: precision 0 with scale 4 becomes 1
        // and 1, precision 50 with scale 10 becomes 38 and 10.
        const auto precision = static_cast<std::uint8_t>(std::clamp<int>(type.precision(), 1, 38));
        fixed({0x6A, 0x11, precision, std::min(type.scale(), precision)});
        break;
    }
    case Kind::time:
        fixed({0x29, timeScale});
        break;
    case Kind::datetime2:
        fixed({0x2A, timeScale});
        break;
    case Kind::datetimeOffset:
        fixed({0x2B, timeScale});
        break;
    case Kind::char_:
        // char has no max form, and neither has binary below: 65535 comes down to 8000, and 0 goes
        // up to 1.
        sized(0xAF, std::clamp<std::uint16_t>(n, 1, inlineLimit), true);
        break;
    case Kind::varchar:
        // Only the lower end is raised, so 65535 passes through and makes `sized` write the PLP
        // NULL.
        sized(0xA7, std::max<std::uint16_t>(n, 1), true);
        break;
    case Kind::nchar:
        // The length is in bytes, two per UTF-16 code unit, so an odd one is rounded down: 7
        // becomes 6. 0 and 1 become 2, and the max form becomes 8000 because nchar has none.
        sized(0xEF, n == maxForm ? inlineLimit : n < 2 ? 2 : std::min<std::uint16_t>(n & ~1u, inlineLimit), true);
        break;
    case Kind::nvarchar:
        // The max form has to be recognised before rounding: 65535 with its low bit cleared is
        // 65534 and would no longer select PLP. Lengths of 0 to 2 give 2, and 5 gives 4.
        sized(0xE7, n == maxForm ? maxForm : n < 3 ? 2 : static_cast<std::uint16_t>(n & ~1u), true);
        break;
    case Kind::binary:
        sized(0xAD, std::clamp<std::uint16_t>(n, 1, inlineLimit), false);
        break;
    case Kind::varbinary:
        sized(0xA5, std::max<std::uint16_t>(n, 1), false);
        break;
    case Kind::bit:
        fixed({0x68, 0x01});
        break;
    case Kind::tinyInt:
        fixed({0x26, 0x01});
        break;
    case Kind::smallInt:
        fixed({0x26, 0x02});
        break;
    case Kind::int_:
        // int_ is four bytes wide here, whereas TDSData's int_ is the eight-byte integer, the
        // counterpart of bigInt.
        fixed({0x26, 0x04});
        break;
    case Kind::bigInt:
        fixed({0x26, 0x08});
        break;
    case Kind::real:
        fixed({0x6D, 0x04});
        break;
    case Kind::float_:
        // float_ is eight bytes wide here, whereas TDSData's float_ has four and is the
        // counterpart of real.
        fixed({0x6D, 0x08});
        break;
    case Kind::money:
        fixed({0x6E, 0x08});
        break;
    case Kind::date:
        fixed({0x28});
        break;
    case Kind::datetime:
        fixed({0x6F, 0x08});
        break;
    case Kind::uniqueIdentifier:
        fixed({0x24, 0x10});
        break;
    case Kind::xml:
        appendBytes(buffer_, Bytes{0xF1, 0x00});
        append<std::uint64_t>(buffer_, plpNull);
        break;
    case Kind::json:
        buffer_.push_back(0xF4);
        append<std::uint64_t>(buffer_, plpNull);
        break;
    }
}

// Writes what a column declares once, ahead of the rows. writeCell later picks each cell's length
// form from the same CellColumn, so the two methods have to change together. The collation is
// appended for text and binary alike, which means a binary column has to come with an empty one.
void TDSFrontendMessageEncoder::writeColumnTypeInfo(const CellColumn& column) {
    switch (column.kind) {
    case CellColumn::Kind::integer:
        appendBytes(buffer_, Bytes{0x26, static_cast<std::uint8_t>(column.maxBytes)});
        break;
    case CellColumn::Kind::bit:
        appendBytes(buffer_, Bytes{0x68, 0x01});
        break;
    case CellColumn::Kind::text:
    case CellColumn::Kind::binary:
        buffer_.push_back(column.kind == CellColumn::Kind::text ? 0xE7 : 0xA5);
        append<std::uint16_t>(buffer_, static_cast<std::uint16_t>(column.maxBytes));
        appendBytes(buffer_, column.collation);
        break;
    }
}

// Writes exactly one cell per column in every row, since no cell count is sent. It stops at the
// first failure and leaves the rows written so far, with part of the failing one, in the buffer.
// The indexes in RowError start at zero; the callers add one for their sentences.
std::optional<TDSFrontendMessageEncoder::RowError>
TDSFrontendMessageEncoder::writeRows(const std::vector<std::vector<TDSData>>& rows,
                                     const std::vector<CellColumn>& columns, std::uint8_t rowToken) {
    // Stands in for each missing trailing cell: with three columns, a row of one cell writes that
    // cell and two NULLs. Being a const object like the row's cells, it lets the conditional below
    // yield a reference, so no cell is copied.
    const TDSData null;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        // Dropping the extra cells would lose data without a word.
        if (row.size() > columns.size())
            return RowError{r, std::nullopt,
                            "has " + std::to_string(row.size()) + " values for " + std::to_string(columns.size()) +
                                " columns"};
        buffer_.push_back(rowToken);
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (ValueError error = writeCell(c < row.size() ? row[c] : null, columns[c]))
                return RowError{r, c, *error};
    }
    return std::nullopt;
}

// Writes only length and data, as the type was declared with the column. The column decides the
// form, and a cell of another kind is refused, never converted.
TDSFrontendMessageEncoder::ValueError TDSFrontendMessageEncoder::writeCell(const TDSData& cell,
                                                                           const CellColumn& column) {
    using Kind = CellColumn::Kind;
    const bool isMaxForm = column.maxBytes == maxForm;
    if (cell.isNull()) {
        // The NULL mark has to match the length form the column declared. In a two-byte length,
        // zero would mean an empty text or byte string, hence FFFF.
        switch (column.kind) {
        case Kind::integer:
        case Kind::bit:
            buffer_.push_back(0x00);
            break;
        case Kind::text:
        case Kind::binary:
            if (isMaxForm)
                append<std::uint64_t>(buffer_, plpNull);
            else
                append<std::uint16_t>(buffer_, 0xFFFF);
            break;
        }
        return std::nullopt;
    }
    // The clauses start with a verb because the callers put the place in front: "row 2, column 3
    // of the table-valued parameter holds a date where its column takes integers".
    const std::string holds = "holds " + kindName(cell.kind());
    switch (column.kind) {
    case Kind::integer: {
        std::optional<std::int64_t> integer = integerValue(cell);
        if (!integer)
            return holds + " where its column takes integers";
        if (!fitsInteger(*integer, column.maxBytes))
            return "holds " + std::to_string(*integer) + ", which does not fit its " + std::to_string(column.maxBytes) +
                   "-byte integer column";
        // Uses the column's width, not the cell's own: a smallint 5 in an eight-byte column sends
        // 08 and eight bytes. In a two-byte column -1 sends 02 FF FF; fitsInteger has made sure
        // that the high bytes left out carry no information.
        buffer_.push_back(static_cast<std::uint8_t>(column.maxBytes));
        appendLow(buffer_, static_cast<std::uint64_t>(*integer), column.maxBytes);
        return std::nullopt;
    }
    case Kind::bit:
        if (cell.kind() != TDSData::Kind::bool_)
            return holds + " where its column takes bits";
        appendBytes(buffer_, Bytes{0x01, static_cast<std::uint8_t>(cell.asBool() ? 1 : 0)});
        return std::nullopt;
    case Kind::text:
    case Kind::binary: {
        const bool isText = column.kind == Kind::text;
        if (cell.kind() != (isText ? TDSData::Kind::string : TDSData::Kind::bytes))
            return holds + (isText ? " where its column takes text" : " where its column takes byte strings");
        if (isText && cell.asText().size() > largestText)
            return std::string(textTooLarge);
        const Bytes data = isText ? utf16LEBytes(cell.asText()) : cell.asBytes();
        // Here the column alone decides, so even a one-character cell goes as PLP in a max column,
        // unlike in writeParameterValue, where the size of the value decides.
        if (isMaxForm)
            return writePLP(data);
        // Both sides count bytes. A column of 20 bytes holds ten UTF-16 code units; a text of
        // eleven makes 22 bytes and is refused. The sentence halves both numbers to speak of code
        // units, and a character outside the Basic Multilingual Plane counts as two.
        if (data.size() > column.maxBytes)
            return isText ? "holds a text of " + std::to_string(data.size() / 2) +
                                " UTF-16 code units, longer than its column's " + std::to_string(column.maxBytes / 2)
                          : "holds " + std::to_string(data.size()) + " bytes, longer than its column's " +
                                std::to_string(column.maxBytes);
        append<std::uint16_t>(buffer_, static_cast<std::uint16_t>(data.size()));
        appendBytes(buffer_, data);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// Writes the three-part type name, the column descriptions, an end mark, the rows and a second end
// mark, in that order. The descriptions are also collected in cellColumns, so the rows are written
// against exactly what was declared.
TDSFrontendMessageEncoder::ValueError
TDSFrontendMessageEncoder::writeTableValuedParameter(const TDSTableValuedParameter& table) {
    using ColumnKind = TDSTableValuedParameter::Column::DataType::Kind;
    buffer_.push_back(0xF3);
    for (const std::string* name : {&table.databaseName, &table.schemaName, &table.typeName}) {
        std::optional<Bytes> bytes = detail::utf16LEBytesCut(*name, 255);
        if (!bytes)
            return "the table type name \"" + *name + "\" would be cut inside a character";
        // The count is in UTF-16 code units, half the bytes: "dbo" takes six bytes and sends 3.
        buffer_.push_back(static_cast<std::uint8_t>(bytes->size() / 2));
        appendBytes(buffer_, *bytes);
    }
    if (table.columns.size() > std::numeric_limits<std::uint16_t>::max())
        return "the table-valued parameter has " + std::to_string(table.columns.size()) +
               " columns; at most 65535 can be sent";
    append<std::uint16_t>(buffer_, static_cast<std::uint16_t>(table.columns.size()));
    std::vector<CellColumn> cellColumns;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const auto& column = table.columns[c];
        const auto& type = column.dataType;
        const std::string where = "column " + std::to_string(c + 1) + " of the table-valued parameter";
        // Starts out as a bit column, which is why the bit case below has nothing to do.
        CellColumn cellColumn{CellColumn::Kind::bit, 1, {}};
        switch (type.kind()) {
        case ColumnKind::int_:
            // fitsInteger treats any other width as eight bytes, so a width of 3 would let every
            // value through and lose its high bytes.
            if (type.maxBytes() != 1 && type.maxBytes() != 2 && type.maxBytes() != 4 && type.maxBytes() != 8)
                return where + " has an integer width other than 1, 2, 4 or 8 bytes";
            cellColumn = {CellColumn::Kind::integer, type.maxBytes(), {}};
            break;
        case ColumnKind::bit:
            break;
        case ColumnKind::nVarChar:
        case ColumnKind::varBinary: {
            const bool isText = type.kind() == ColumnKind::nVarChar;
            // Table-valued cells carry a two-byte length, which the max form does not take.
            if (type.maxBytes() == maxForm)
                return where + " has the max form, which table-valued parameters cannot send";
            // The collation is sent without a length of its own, so one of another size would
            // shift every byte after it.
            if (isText && type.collation().size() != 5)
                return where + " has a collation that is not five bytes long";
            cellColumn = {isText ? CellColumn::Kind::text : CellColumn::Kind::binary, type.maxBytes(),
                          type.collation()};
            break;
        }
        }
        append<std::uint32_t>(buffer_, column.userType);
        append<std::uint16_t>(buffer_, column.flags);
        writeColumnTypeInfo(cellColumn);
        buffer_.push_back(0x00); // no column name
        cellColumns.push_back(std::move(cellColumn));
    }
    buffer_.push_back(0x00); // no ordering or uniqueness tokens
    if (std::optional<RowError> error = writeRows(table.rows, cellColumns, 0x01))
        return "row " + std::to_string(error->row + 1) +
               (error->column ? ", column " + std::to_string(*error->column + 1) : std::string()) +
               " of the table-valued parameter " + error->clause;
    // Every row begins with 0x01, so a zero in that place ends the rows. A table without rows
    // sends this mark directly after the one that ends the column descriptions.
    buffer_.push_back(0x00);
    return std::nullopt;
}

} // namespace zezuzu
