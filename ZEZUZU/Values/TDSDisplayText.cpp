#include "ZEZUZU/Values/TDSDisplayText.h"

#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

#include <charconv>
#include <cmath>

namespace zezuzu {
namespace {

// Digits of the magnitude, at least `width` of them; INT64_MIN included.
std::string padded(std::int64_t value, int width) {
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

template <class Number> std::string shortestText(Number value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string hexText(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    out.reserve(2 + bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

std::string xmlText(const Bytes& bytes) {
    std::string text = textFromUTF16LE(bytes);
    // A byte-order mark is no part of the document.
    static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark))
        text.erase(0, byteOrderMark.size());
    return text;
}

std::string upperCaseHex(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

std::string displayText(const TDSDate& date) {
    return padded(date.year, 4) + "-" + padded(date.month, 2) + "-" + padded(date.day, 2);
}

std::string displayText(const TDSTime& time) {
    std::string text = padded(time.hour, 2) + ":" + padded(time.minute, 2) + ":" + padded(time.second, 2);
    int digits = time.scale < 9 ? time.scale : 9;
    if (digits > 0 && time.nanosecond >= 0 && time.nanosecond < 1'000'000'000)
        text += "." + padded(time.nanosecond, 9).substr(0, static_cast<std::size_t>(digits));
    else if (digits > 0)
        text += "." + padded(time.nanosecond, 0);
    return text;
}

std::string displayText(const TDSDateTime& dateTime) {
    return displayText(dateTime.date) + " " + displayText(dateTime.time);
}

std::string displayText(const TDSDateTimeOffset& dateTimeOffset) {
    std::int64_t minutes = dateTimeOffset.offsetMinutes;
    std::uint64_t magnitude =
        minutes < 0 ? 0 - static_cast<std::uint64_t>(minutes) : static_cast<std::uint64_t>(minutes);
    std::string hours = std::to_string(magnitude / 60);
    std::string rest = std::to_string(magnitude % 60);
    return displayText(dateTimeOffset.dateTime) + (minutes < 0 ? " -" : " +") + (hours.size() < 2 ? "0" : "") + hours +
           ":" + (rest.size() < 2 ? "0" : "") + rest;
}

std::string displayText(const TDSData& value) {
    using Kind = TDSData::Kind;
    switch (value.kind()) {
    case Kind::null:
    case Kind::typedNull:
        return "NULL";
    case Kind::bool_:
        return value.asBool() ? "1" : "0";
    case Kind::tinyInt:
        return std::to_string(value.asTinyInt());
    case Kind::smallInt:
        return std::to_string(value.asSmallInt());
    case Kind::int32:
        return std::to_string(value.asInt32());
    case Kind::int_:
        return std::to_string(value.asInt());
    case Kind::float_:
        return shortestText(value.asFloat());
    case Kind::double_:
        return shortestText(value.asDouble());
    case Kind::decimal:
    case Kind::money:
    case Kind::string:
        return value.asText();
    case Kind::date:
        return displayText(value.asDate());
    case Kind::time:
        return displayText(value.asTime());
    case Kind::datetime:
    case Kind::datetime2:
        return displayText(value.asDateTime());
    case Kind::datetimeOffset:
        return displayText(value.asDateTimeOffset());
    case Kind::guid:
        return upperCaseHex(value.asGUID().stringValue);
    case Kind::bytes:
        return hexText(value.asBytes());
    case Kind::xml:
        return xmlText(value.asBytes());
    case Kind::json:
        return textFromUTF8(value.asBytes());
    case Kind::table: {
        const TDSTableValuedParameter& table = value.asTable();
        std::size_t rows = table.rows.size();
        std::string name = table.schemaName.empty() ? table.typeName : table.schemaName + "." + table.typeName;
        return "<" + name + ": " + std::to_string(rows) + (rows == 1 ? " row>" : " rows>");
    }
    }
    return "";
}

} // namespace zezuzu
