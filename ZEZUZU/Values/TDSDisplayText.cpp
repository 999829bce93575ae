/*
 * Writes values as display text by appending to a string the caller owns, leaving what it already
 * holds in place. The overload for TDSData picks the notation from the value's case and hands
 * dates and times to their own overloads, which build on each other: an offset value writes its
 * date-time, which writes its date and its time. The displayText functions run the same code on an
 * empty string through textOf.
 */
#include "ZEZUZU/Values/TDSDisplayText.h"

#include "ZEZUZU/Base/Hex.h"
#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

#include <charconv>
#include <cmath>

namespace zezuzu {
namespace {

// Appends the digits of the magnitude, at least `width` of them, after a "-" for a negative value;
// INT64_MIN included. Dates and times are made of these, so they are written straight into the text;
// the usual field, 0 ... 10^width - 1, is written in place.
void appendPadded(std::string& out, std::int64_t value, int width) {
    // limits[width] is 10^width, the first value too long for the field; the width test keeps the
    // index inside the table.
    static constexpr std::int64_t limits[] = {1,       10,        100,        1'000,       10'000,
                                              100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};
    if (width > 0 && width <= 9 && value >= 0 && value < limits[width]) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(width));
        auto rest = static_cast<std::uint64_t>(value);
        // Fills from the last digit backwards: 7 in width 2 writes '7', then '0'. The index is
        // compared before it is decremented, so the loop ends at `at` even when that is 0.
        for (std::size_t i = at + static_cast<std::size_t>(width); i-- > at; rest /= 10)
            out[i] = static_cast<char>('0' + rest % 10);
        return;
    }
    // Negating in unsigned arithmetic gives 2^63 for INT64_MIN, where -value would overflow.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[24];
    char* const end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const int length = static_cast<int>(end - digits);
    if (value < 0)
        out += '-';
    // The width counts digits, not the sign: -5 in width 2 gives "-05". Longer numbers are never
    // cut, so 12345 in width 4 stays whole.
    if (length < width)
        out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, end);
}

template <class Number> std::string shortestText(Number value) {
    // NaN and the infinities are handled first, as the ".0" rule below would turn "inf" into
    // "inf.0".
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Marks whole numbers as floating-point: "3" becomes "3.0", while "1e+300" already has an
    // exponent and stays.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string hexText(const Bytes& bytes) {
    std::string out = "0x";
    appendHex(out, bytes, HexCase::upper);
    return out;
}

std::string xmlText(const Bytes& bytes) {
    // Converted first, so a leading byte-order mark shows up in its three-byte UTF-8 form.
    std::string text = textFromUTF16LE(bytes);
    // A byte-order mark is no part of the document.
    static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark))
        text.erase(0, byteOrderMark.size());
    return text;
}

std::string upperCaseHex(std::string text) {
    // Only a to f change; as GUID text is not validated, other letters may occur and keep their
    // case.
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

void appendDisplayText(std::string& out, const TDSDate& date) {
    appendPadded(out, date.year, 4);
    out += '-';
    appendPadded(out, date.month, 2);
    out += '-';
    appendPadded(out, date.day, 2);
}

void appendDisplayText(std::string& out, const TDSTime& time) {
    appendPadded(out, time.hour, 2);
    out += ':';
    appendPadded(out, time.minute, 2);
    out += ':';
    appendPadded(out, time.second, 2);
    // Nanoseconds give nine digits at most, so a larger scale is capped. Scale 0 leaves out the
    // point as well.
    const int digits = time.scale < 9 ? time.scale : 9;
    if (digits <= 0)
        return;
    out += '.';
    if (time.nanosecond >= 0 && time.nanosecond < 1'000'000'000) {
        // The first `digits` of the nine.
        const std::size_t at = out.size();
        // All nine digits are written and the tail is cut, which truncates and does not round:
        // 5000000 ns at scale 3 is "005000000", then "005".
        appendPadded(out, time.nanosecond, 9);
        out.resize(at + static_cast<std::size_t>(digits));
    } else {
        // Outside one second there is no nine-digit field to cut, so the number is shown whole,
        // whatever the scale.
        appendPadded(out, time.nanosecond, 0);
    }
}

void appendDisplayText(std::string& out, const TDSDateTime& dateTime) {
    appendDisplayText(out, dateTime.date);
    out += ' ';
    appendDisplayText(out, dateTime.time);
}

void appendDisplayText(std::string& out, const TDSDateTimeOffset& dateTimeOffset) {
    appendDisplayText(out, dateTimeOffset.dateTime);
    const std::int64_t minutes = dateTimeOffset.offsetMinutes;
    // The sign is written apart from the magnitude. An offset of -30 minutes has 0 hours, and only
    // this way does it come out as " -00:30"; -90 gives " -01:30".
    const std::uint64_t magnitude =
        minutes < 0 ? 0 - static_cast<std::uint64_t>(minutes) : static_cast<std::uint64_t>(minutes);
    out += minutes < 0 ? " -" : " +";
    appendPadded(out, static_cast<std::int64_t>(magnitude / 60), 2);
    out += ':';
    appendPadded(out, static_cast<std::int64_t>(magnitude % 60), 2);
}

namespace {

// The text appendDisplayText writes, on its own.
template <class Value> std::string textOf(const Value& value) {
    std::string text;
    appendDisplayText(text, value);
    return text;
}

} // namespace

std::string displayText(const TDSDate& date) {
    return textOf(date);
}

std::string displayText(const TDSTime& time) {
    return textOf(time);
}

std::string displayText(const TDSDateTime& dateTime) {
    return textOf(dateTime);
}

std::string displayText(const TDSDateTimeOffset& dateTimeOffset) {
    return textOf(dateTimeOffset);
}

void appendDisplayText(std::string& out, const TDSData& value) {
    using Kind = TDSData::Kind;
    // The buffer holds the longest result, the 20 characters of INT64_MIN, so the conversion
    // cannot run out of room.
    auto integer = [&](std::int64_t number) {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    };
    switch (value.kind()) {
    case Kind::null:
    case Kind::typedNull:
        out += "NULL";
        return;
    case Kind::bool_:
        out += value.asBool() ? '1' : '0';
        return;
    case Kind::tinyInt:
        return integer(value.asTinyInt());
    case Kind::smallInt:
        return integer(value.asSmallInt());
    case Kind::int32:
        return integer(value.asInt32());
    case Kind::int_:
        return integer(value.asInt());
    case Kind::float_:
        out += shortestText(value.asFloat());
        return;
    case Kind::double_:
        out += shortestText(value.asDouble());
        return;
    case Kind::decimal:
    case Kind::money:
    case Kind::string:
        out += value.asText();
        return;
    case Kind::date:
        return appendDisplayText(out, value.asDate());
    case Kind::time:
        return appendDisplayText(out, value.asTime());
    case Kind::datetime:
    case Kind::datetime2:
        return appendDisplayText(out, value.asDateTime());
    case Kind::datetimeOffset:
        return appendDisplayText(out, value.asDateTimeOffset());
    case Kind::guid:
        out += upperCaseHex(value.asGUID().stringValue);
        return;
    case Kind::bytes:
        out += hexText(value.asBytes());
        return;
    case Kind::xml:
        out += xmlText(value.asBytes());
        return;
    case Kind::json:
        out += textFromUTF8(value.asBytes());
        return;
    case Kind::table: {
        const TDSTableValuedParameter& table = value.asTable();
        std::size_t rows = table.rows.size();
        out += '<';
        // An empty schema name is left out together with its dot: "<dbo.Ids: 1 row>" or "<Ids: 0
        // rows>".
        out += table.schemaName.empty() ? table.typeName : table.schemaName + "." + table.typeName;
        out += ": " + std::to_string(rows) + (rows == 1 ? " row>" : " rows>");
        return;
    }
    }
}

std::string displayText(const TDSData& value) {
    return textOf(value);
}

} // namespace zezuzu
