/*
 * Turns the raw bytes of a Cassandra value into a cell or readable text. cassandraCell views text
 * kinds in place, makes a four-byte int an integer, and sends the rest through
 * appendCassandraValueText into the caller's scratch, with hexadecimal as the fallback.
 * appendValue switches on the kind; collections, tuples and user types come back to it for their
 * elements through appendElement. A helper that returns false may already have written part of its
 * text, and appendCassandraValueText is where the output is cut back to its former length.
 */
#include "Cassandra/Protocol/CassandraValueText.h"

#include "Base/HexDigit.h"
#include "Model/SQLIdentifier.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace velm {
namespace {

using Kind = CassandraType::Kind;
using Bytes = std::span<const std::uint8_t>;

// Longer varints are shown in hexadecimal: their decimal conversion takes time quadratic in length.
constexpr std::size_t maximumDecimalVarintBytes = 1024;
// Decimal scales beyond this are written with an exponent rather than with that many zeros.
constexpr std::int64_t maximumPlainScale = 100;


void appendBlob(Bytes bytes, std::string& out) {
    out += "0x";
    appendHex(out, bytes);
}

// Folds the bytes in from the most significant, so 01 02 gives 258 and no bytes give 0. Callers
// pass at most eight; with more, the earliest would be shifted out.
std::uint64_t bigEndian(Bytes bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes)
        value = value << 8 | byte;
    return value;
}

template <typename Integer> void appendInteger(Integer value, std::string& out) {
    // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
    // out of room and its error code is not checked.
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// Writes only the last two decimal digits, so callers pass values below 100.
void appendTwoDigits(unsigned value, std::string& out) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// Pads with zeros up to `width` but never cuts: 7 at width 3 gives 007, and a five-digit year at
// width 4 keeps its five digits.
void appendPadded(std::uint64_t value, int width, std::string& out) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    for (int i = static_cast<int>(end - text); i < width; ++i)
        out.push_back('0');
    out.append(text, end);
}

template <typename Real> void appendReal(Real value, std::string& out) {
    // NaN and the infinities are spelled out here because to_chars would write them as "nan" and
    // "inf".
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char text[64];
    // Without a format, to_chars gives the shortest text that reads back to the same value of this
    // type. Float and double therefore stay separate instantiations: a float 0.1 widened to double
    // would show as 0.10000000149011612.
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// A signed big-endian two's-complement integer of any length in decimal.
bool appendVarint(Bytes bytes, std::string& out) {
    if (bytes.empty())
        return false;
    if (bytes.size() > maximumDecimalVarintBytes) {
        // The hexadecimal shows the two's-complement bytes as they came, without a sign.
        // appendDecimal recognizes this case by the 0x prefix.
        appendBlob(bytes, out);
        return true;
    }
    const bool negative = (bytes[0] & 0x80) != 0;
    // The magnitude in base 2^32, most significant first.
    std::vector<std::uint8_t> magnitude(bytes.begin(), bytes.end());
    // Negates by inverting all bytes and adding one from the last byte on, carrying while a byte
    // wraps to zero. FF 7F becomes 00 80, then 00 81, which is 129 for the value -129.
    if (negative) {
        for (auto& byte : magnitude)
            byte = static_cast<std::uint8_t>(~byte);
        for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it)
            if (++*it != 0)
                break;
    }
    std::vector<std::uint32_t> limbs((magnitude.size() + 3) / 4, 0);
    for (std::size_t i = 0; i < magnitude.size(); ++i) {
        // Bytes are placed by their distance from the end, so a length that is no multiple of four
        // leaves the first limb partly filled. Of five bytes, the first has distance 4 and lands
        // unshifted in limb 0 of two.
        const std::size_t fromEnd = magnitude.size() - 1 - i;
        limbs[limbs.size() - 1 - fromEnd / 4] |= std::uint32_t(magnitude[i]) << (8 * (fromEnd % 4));
    }
    // Repeated division by 10^9 gives nine digits at a time, least significant first.
    std::vector<std::uint32_t> groups;
    std::size_t first = 0;
    while (first < limbs.size()) {
        std::uint64_t remainder = 0;
        for (std::size_t i = first; i < limbs.size(); ++i) {
            // The remainder is below 10^9, so the quotient of this step always fits in 32 bits.
            const std::uint64_t current = remainder << 32 | limbs[i];
            limbs[i] = static_cast<std::uint32_t>(current / 1000000000u);
            remainder = current % 1000000000u;
        }
        groups.push_back(static_cast<std::uint32_t>(remainder));
        // Skips limbs that have become zero, which shortens the next pass and ends the outer loop
        // once the whole number is used up.
        while (first < limbs.size() && limbs[first] == 0)
            ++first;
    }
    if (negative)
        out.push_back('-');
    if (groups.empty()) {
        out.push_back('0');
        return true;
    }
    // The top group goes out unpadded and the lower ones with nine digits each, or their inner
    // zeros would be lost: groups 5 and 1, least significant first, give 1000000005.
    appendInteger(groups.back(), out);
    for (std::size_t i = groups.size() - 1; i-- > 0;)
        appendPadded(groups[i], 9, out);
    return true;
}

bool appendDecimal(Bytes bytes, std::string& out) {
    // Four bytes of scale come first, then the unscaled varint, which needs at least one byte. The
    // value is the unscaled number times 10^-scale.
    if (bytes.size() < 5)
        return false;
    const auto scale = static_cast<std::int32_t>(static_cast<std::uint32_t>(bigEndian(bytes.first(4))));
    std::string digits;
    if (!appendVarint(bytes.subspan(4), digits))
        return false;
    if (digits.starts_with("0x")) { // too long for decimal
        out += digits;
        out += "E";
        appendInteger(-static_cast<std::int64_t>(scale), out);
        return true;
    }
    // The sign is taken off so that the digit counts below place the point correctly, and is
    // written again ahead of any leading "0.".
    const bool negative = digits.front() == '-';
    if (negative)
        digits.erase(0, 1);
    if (negative)
        out.push_back('-');
    if (scale == 0) {
        out += digits;
    } else if (scale > 0 && scale <= maximumPlainScale) {
        const auto places = static_cast<std::size_t>(scale);
        // Unscaled 5 with scale 3 needs two zeros after the point and gives 0.005. With as many
        // digits as places none are added: 12 with scale 2 gives 0.12.
        if (digits.size() <= places) {
            out += "0.";
            out.append(places - digits.size(), '0');
            out += digits;
        } else {
            // Unscaled 12345 with scale 2 splits into 123 and 45.
            out.append(digits, 0, digits.size() - places);
            out.push_back('.');
            out.append(digits, digits.size() - places, std::string::npos);
        }
    } else {
        out += digits;
        out += "E";
        // A negative scale gives a positive exponent, whose plus sign to_chars would not write: 12
        // with scale -3 becomes 12E+3. The scale is widened to 64 bits before it is negated, so
        // the smallest 32-bit scale does not overflow.
        if (scale < 0)
            out.push_back('+');
        appendInteger(-static_cast<std::int64_t>(scale), out);
    }
    return true;
}

// The proleptic Gregorian date of a day count from 1970-01-01.
void appendCivilDate(std::int64_t days, std::string& out) {
    // Moves day zero to 0000-03-01. With years starting in March the leap day is the last day of
    // its year, so it does not disturb the month arithmetic.
    days += 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so the subtraction
    // makes negative days round down: day -1 falls in era -1, and dayOfEra stays within 0 to
    // 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days passed so far in the era before dividing by 365.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and each five-month stretch has 153 days. Day 365 of such a
    // year gives month 11 and day 365 - 337 + 1 = 29, which is 29 February.
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // The sign is written apart so that the padding counts digits only: year -5 becomes -0005.
    if (year < 0) {
        out.push_back('-');
        year = -year;
    }
    appendPadded(static_cast<std::uint64_t>(year), 4, out);
    out.push_back('-');
    appendTwoDigits(month, out);
    out.push_back('-');
    appendTwoDigits(day, out);
}

// Hours, minutes and seconds of a time of day, then the fraction with `fractionDigits` digits.
void appendClock(std::uint64_t fraction, std::uint64_t seconds, int fractionDigits, std::string& out) {
    // Hours are not reduced modulo 24, so callers pass less than one day. The fraction is a count
    // of its own unit, and padding keeps its place: 7 milliseconds with three digits give .007.
    appendPadded(seconds / 3600, 2, out);
    out.push_back(':');
    appendTwoDigits(static_cast<unsigned>(seconds / 60 % 60), out);
    out.push_back(':');
    appendTwoDigits(static_cast<unsigned>(seconds % 60), out);
    out.push_back('.');
    appendPadded(fraction, fractionDigits, out);
}

void appendTimestamp(std::int64_t milliseconds, std::string& out) {
    std::int64_t days = milliseconds / 86400000;
    std::int64_t rest = milliseconds % 86400000;
    // Before 1970 the remainder is negative, so one day is borrowed: -1 ms becomes day -1 with
    // 86399999 ms, shown as 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    appendCivilDate(days, out);
    out.push_back('T');
    const auto within = static_cast<std::uint64_t>(rest);
    appendClock(within % 1000, within / 1000, 3, out);
    out.push_back('Z');
}

// Reads exactly 16 bytes without checking; appendValue has tested the size.
void appendUUID(Bytes bytes, std::string& out) {
    appendHex(out, bytes.subspan(0, 4));
    out.push_back('-');
    appendHex(out, bytes.subspan(4, 2));
    out.push_back('-');
    appendHex(out, bytes.subspan(6, 2));
    out.push_back('-');
    appendHex(out, bytes.subspan(8, 2));
    out.push_back('-');
    appendHex(out, bytes.subspan(10, 6));
}

// Expects 4 or 16 bytes, as appendValue ensures; any length but 4 is read as eight 16-bit groups.
void appendInet(Bytes bytes, std::string& out) {
    if (bytes.size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (i > 0)
                out.push_back('.');
            appendInteger(unsigned(bytes[i]), out);
        }
        return;
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i)
        groups[i] = unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    // The first longest run of two or more zero groups becomes "::".
    std::size_t bestStart = 8, bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        // The "::" stands for the separators on both sides of the run, so the group right after it
        // gets no colon of its own: 2001:db8:0:0:0:0:0:1 becomes 2001:db8::1. Without a run,
        // bestStart stays 8 and never matches.
        if (i == bestStart) {
            out += "::";
            // Stops on the run's last group, since the loop's increment steps past it.
            i += bestLength - 1;
            continue;
        }
        if (i > 0 && i != bestStart + bestLength)
            out.push_back(':');
        char text[8];
        auto end = std::to_chars(text, text + sizeof text, groups[i], 16).ptr;
        out.append(text, end);
    }
}

// An unsigned variable-length integer: the count of leading one bits of the first byte tells how
// many bytes follow.
std::optional<std::uint64_t> readVint(Bytes bytes, std::size_t& position) {
    if (position >= bytes.size())
        return std::nullopt;
    const std::uint8_t first = bytes[position++];
    // For 81 02 the first byte has one leading one bit, so one byte follows; its low bits give 1,
    // and 1 << 8 | 2 is 258.
    int extra = 0;
    while (extra < 8 && (first & (0x80 >> extra)) != 0)
        ++extra;
    if (bytes.size() - position < static_cast<std::size_t>(extra))
        return std::nullopt;
    // With seven or eight following bytes the first byte has no value bits left.
    std::uint64_t value = extra >= 7 ? 0 : first & (0xFF >> (extra + 1));
    for (int i = 0; i < extra; ++i)
        value = value << 8 | bytes[position++];
    return value;
}

// Undoes the zigzag mapping, in which 0, 1, 2, 3 stand for 0, -1, 1, -2. For 3 this is 1 ^ -1 =
// -2.
std::int64_t zigzag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

std::uint64_t magnitude(std::int64_t value) {
    // Negates as unsigned, so the smallest 64-bit value gives 2^63 instead of overflowing.
    return value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

bool appendDuration(Bytes bytes, std::string& out) {
    std::size_t position = 0;
    auto months = readVint(bytes, position);
    // Each read depends on the one before, so a single test of the last part catches a cut in any
    // of them. The position test then refuses trailing bytes.
    auto days = months ? readVint(bytes, position) : std::nullopt;
    auto nanoseconds = days ? readVint(bytes, position) : std::nullopt;
    if (!nanoseconds || position != bytes.size())
        return false;
    const std::int64_t parts[] = {zigzag(*months), zigzag(*days), zigzag(*nanoseconds)};
    // One leading sign covers the whole duration, and the parts are then written as magnitudes.
    if (parts[0] < 0 || parts[1] < 0 || parts[2] < 0)
        out.push_back('-');
    const std::uint64_t monthCount = magnitude(parts[0]);
    const std::uint64_t nanos = magnitude(parts[2]);
    // Months split into years, and nanoseconds into units up to hours, but the three stored parts
    // never mix: 14 months give 1y2mo, while 25 hours stay 25h rather than becoming a day.
    const struct {
        std::uint64_t value;
        const char* unit;
    } units[] = {
        {monthCount / 12, "y"},
        {monthCount % 12, "mo"},
        {magnitude(parts[1]), "d"},
        {nanos / 3600000000000ull, "h"},
        {nanos / 60000000000ull % 60, "m"},
        {nanos / 1000000000ull % 60, "s"},
        {nanos / 1000000ull % 1000, "ms"},
        {nanos / 1000ull % 1000, "us"},
        {nanos % 1000, "ns"},
    };
    bool any = false;
    for (const auto& unit : units) {
        if (unit.value == 0)
            continue;
        appendInteger(unit.value, out);
        out += unit.unit;
        any = true;
    }
    // With all units zero nothing has been written yet, so this keeps the text from being empty.
    if (!any)
        out += "0s";
    return true;
}

bool isTextKind(Kind kind) {
    return kind == Kind::varchar || kind == Kind::ascii;
}

// Declared ahead because it and appendElement call each other. `nested` is true for elements,
// whose text is quoted.
bool appendValue(const CassandraType& type, Bytes value, std::string& out, bool nested);

// One element of a collection, tuple or user type: [bytes] with a negative length for null.
bool appendElement(const CassandraType& type, CassandraByteReader& reader, std::string& out) {
    auto element = reader.readBytes();
    if (!element)
        return false;
    // The outer optional is empty when the bytes cannot be read, the inner one when the element is
    // null.
    if (!*element) {
        out += "null";
        return true;
    }
    return appendValue(type, **element, out, true);
}

bool appendCollection(const CassandraType& type, Bytes value, std::string& out) {
    // Guards the indexing of elements[0] and elements[1] below.
    if (type.elements.empty() || (type.kind == Kind::map && type.elements.size() < 2))
        return false;
    CassandraByteReader reader(value);
    auto count = reader.readInt();
    // An element takes at least the four bytes of its length, a map entry two of them. The count
    // is checked against that before the loop: 10 remaining bytes allow at most one map entry.
    const std::size_t perEntry = type.kind == Kind::map ? 8 : 4;
    if (!count || *count < 0 || static_cast<std::size_t>(*count) > reader.remaining() / perEntry)
        return false;
    const bool isList = type.kind == Kind::list;
    out.push_back(isList ? '[' : '{');
    for (std::int32_t i = 0; i < *count; ++i) {
        if (i > 0)
            out += ", ";
        if (!appendElement(type.elements[0], reader, out))
            return false;
        if (type.kind == Kind::map) {
            out += ": ";
            if (!appendElement(type.elements[1], reader, out))
                return false;
        }
    }
    out.push_back(isList ? ']' : '}');
    // Bytes left after the last entry mean that the value does not fit the type.
    return reader.atEnd();
}

// Tuples and user types: their elements in order; a value may end before the last ones.
bool appendComposite(const CassandraType& type, Bytes value, std::string& out) {
    CassandraByteReader reader(value);
    const bool isUDT = type.kind == Kind::udt;
    out.push_back(isUDT ? '{' : '(');
    // Fields missing at the end are left out rather than shown as null.
    for (std::size_t i = 0; i < type.elements.size() && !reader.atEnd(); ++i) {
        if (i > 0)
            out += ", ";
        if (isUDT) {
            // Relies on fieldNames having one name for each element.
            out += type.fieldNames[i];
            out += ": ";
        }
        if (!appendElement(type.elements[i], reader, out))
            return false;
    }
    out.push_back(isUDT ? '}' : ')');
    return reader.atEnd();
}

// Fixed-width kinds check the size before they read, so an empty value fails for them. Recursion
// goes as deep as the type is nested.
bool appendValue(const CassandraType& type, Bytes value, std::string& out, bool nested) {
    const std::size_t size = value.size();
    switch (type.kind) {
    case Kind::varchar:
    case Kind::ascii: {
        const std::string_view text(reinterpret_cast<const char*>(value.data()), size);
        if (!nested) {
            out += text;
            return true;
        }
        out += SQLIdentifier::quoteText(text);
        return true;
    }
    case Kind::blob:
    case Kind::custom:
        appendBlob(value, out);
        return true;
    case Kind::boolean:
        if (size != 1)
            return false;
        out += value[0] != 0 ? "true" : "false";
        return true;
    case Kind::intType:
    case Kind::bigint:
    case Kind::counter:
    case Kind::smallint:
    case Kind::tinyint: {
        const std::size_t width = type.kind == Kind::intType    ? 4
                                  : type.kind == Kind::smallint ? 2
                                  : type.kind == Kind::tinyint  ? 1
                                                                : 8;
        if (size != width)
            return false;
        // Sign-extend from the value's own width.
        const std::uint64_t bits = bigEndian(value);
        const int unused = 64 - static_cast<int>(8 * width);
        // Shifting up puts the value's sign bit in bit 63, and the signed shift back copies it
        // down: tinyint FE gives -2.
        appendInteger(static_cast<std::int64_t>(bits << unused) >> unused, out);
        return true;
    }
    case Kind::floatType: {
        if (size != 4)
            return false;
        const auto bits = static_cast<std::uint32_t>(bigEndian(value));
        float real;
        // Copies the bit pattern, as a numeric cast would convert the integer's value instead.
        std::memcpy(&real, &bits, sizeof real);
        appendReal(real, out);
        return true;
    }
    case Kind::doubleType: {
        if (size != 8)
            return false;
        const std::uint64_t bits = bigEndian(value);
        double real;
        std::memcpy(&real, &bits, sizeof real);
        appendReal(real, out);
        return true;
    }
    case Kind::varint:
        return appendVarint(value, out);
    case Kind::decimal:
        return appendDecimal(value, out);
    case Kind::uuid:
    case Kind::timeuuid:
        if (size != 16)
            return false;
        appendUUID(value, out);
        return true;
    case Kind::timestamp:
        if (size != 8)
            return false;
        appendTimestamp(static_cast<std::int64_t>(bigEndian(value)), out);
        return true;
    case Kind::date:
        if (size != 4)
            return false;
        // Day 2^31 is 1970-01-01.
        appendCivilDate(static_cast<std::int64_t>(bigEndian(value)) - (std::int64_t(1) << 31), out);
        return true;
    case Kind::time: {
        if (size != 8)
            return false;
        const auto nanoseconds = static_cast<std::int64_t>(bigEndian(value));
        // Anything outside one day is refused, which keeps the hours below 24.
        if (nanoseconds < 0 || nanoseconds >= 86400000000000)
            return false;
        const auto within = static_cast<std::uint64_t>(nanoseconds);
        appendClock(within % 1000000000, within / 1000000000, 9, out);
        return true;
    }
    case Kind::inet:
        if (size != 4 && size != 16)
            return false;
        appendInet(value, out);
        return true;
    case Kind::duration:
        return appendDuration(value, out);
    case Kind::list:
    case Kind::set:
    case Kind::map:
        return appendCollection(type, value, out);
    case Kind::tuple:
    case Kind::udt:
        return appendComposite(type, value, out);
    }
    return false;
}

} // namespace

bool appendCassandraValueText(const CassandraType& type, std::span<const std::uint8_t> value, std::string& out) {
    // `out` may already hold the caller's text, so a failure cuts back to this length instead of
    // clearing it.
    const std::size_t before = out.size();
    if (appendValue(type, value, out, false))
        return true;
    out.resize(before);
    return false;
}

CassandraCell cassandraCell(const CassandraType& type, std::optional<std::span<const std::uint8_t>> value,
                            std::string& scratch) {
    CassandraCell cell;
    // A NULL keeps the cell's default kind, and scratch is left untouched.
    if (!value)
        return cell;
    cell.kind = CassandraCell::Kind::text;
    if (isTextKind(type.kind)) {
        // No copy is made, so the cell is valid only as long as the value's bytes.
        cell.text = std::string_view(reinterpret_cast<const char*>(value->data()), value->size());
        return cell;
    }
    // An int of any other size falls through to the text path and shows as hexadecimal, an empty
    // one as 0x.
    if (type.kind == Kind::intType && value->size() == 4) {
        cell.kind = CassandraCell::Kind::integer;
        cell.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(bigEndian(*value)));
        return cell;
    }
    // Reusing the same scratch overwrites the text that an earlier cell still views, so that cell
    // must be consumed first.
    scratch.clear();
    if (!appendCassandraValueText(type, *value, scratch))
        appendBlob(*value, scratch);
    cell.text = scratch;
    return cell;
}

} // namespace velm
