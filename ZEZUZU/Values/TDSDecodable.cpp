/*
 * Turns one TDS value into an application type. Each decode checks the value's case before it
 * calls the accessor for that case, and sends the cases it does not take to throwNotAccepted,
 * which also tells NULL apart from a wrong type. A value whose case is taken but whose content
 * does not fit or parse ends in throwOutOfRange. integerOf and dateTimeOf gather the cases that
 * several targets share and return nothing for the rest, NULL included.
 */
#include "ZEZUZU/Values/TDSDecodable.h"

#include <cmath>
#include <limits>

namespace zezuzu {
namespace {

using Kind = TDSData::Kind;

// The default argument is evaluated where this is called, so the error carries the line of the
// check that failed. For the integer targets that line is inside narrowed, and only `expected`
// tells them apart.
[[noreturn]] void throwOutOfRange(const char* expected, const TDSData& actual,
                                  const std::source_location& location = std::source_location::current()) {
    // Passed on explicitly, because decodingError's own default would record this line instead.
    throw decodingError(TDSDecodingError::Code::valueOutOfRange(expected, actual), location);
}

// The value of any integer case, widened.
std::optional<std::int64_t> integerOf(const TDSData& from) {
    // bit is not among the integer cases, so no numeric target accepts it.
    switch (from.kind()) {
    case Kind::tinyInt:
        return from.asTinyInt();
    case Kind::smallInt:
        return from.asSmallInt();
    case Kind::int32:
        return from.asInt32();
    case Kind::int_:
        return from.asInt();
    default:
        return std::nullopt;
    }
}

// The range check is made on the widened value: 300 read as UInt8 exceeds 255 and is out of range,
// and so is -1, while 255 passes. With a 64-bit target the check cannot fail.
template <class Integer> Integer narrowed(const TDSData& from, const char* expected) {
    std::optional<std::int64_t> value = integerOf(from);
    if (!value)
        throwNotAccepted(expected, from);
    if (*value < std::numeric_limits<Integer>::min() || *value > std::numeric_limits<Integer>::max())
        throwOutOfRange(expected, from);
    return static_cast<Integer>(*value);
}

// The offset of a datetimeoffset is dropped, not applied: its date and time come back unshifted.
std::optional<TDSDateTime> dateTimeOf(const TDSData& from) {
    switch (from.kind()) {
    case Kind::datetime:
    case Kind::datetime2:
        return from.asDateTime();
    case Kind::datetimeOffset:
        return from.asDateTimeOffset().dateTime;
    default:
        return std::nullopt;
    }
}

} // namespace

bool TDSDecodable<bool>::decode(const TDSData& from) {
    if (from.kind() != Kind::bool_)
        throwNotAccepted("Bool", from);
    return from.asBool();
}

std::uint8_t TDSDecodable<std::uint8_t>::decode(const TDSData& from) {
    return narrowed<std::uint8_t>(from, "UInt8");
}

std::int16_t TDSDecodable<std::int16_t>::decode(const TDSData& from) {
    return narrowed<std::int16_t>(from, "Int16");
}

std::int32_t TDSDecodable<std::int32_t>::decode(const TDSData& from) {
    return narrowed<std::int32_t>(from, "Int32");
}

std::int64_t TDSDecodable<std::int64_t>::decode(const TDSData& from) {
    return narrowed<std::int64_t>(from, "Int64");
}

float TDSDecodable<float>::decode(const TDSData& from) {
    // Every 64-bit integer lies within the float range, so no check is needed, but large ones are
    // rounded: 16777217 becomes 16777216.
    if (std::optional<std::int64_t> integer = integerOf(from))
        return static_cast<float>(*integer);
    if (from.kind() == Kind::float_)
        return from.asFloat();
    if (from.kind() != Kind::double_)
        throwNotAccepted("Float", from);
    double value = from.asDouble();
    // Converting a finite double beyond the float range is undefined; infinities and NaN carry over.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        throwOutOfRange("Float", from);
    // Precision beyond a float is lost without an error; only the magnitude is checked.
    return static_cast<float>(value);
}

double TDSDecodable<double>::decode(const TDSData& from) {
    // Exact up to 2^53; beyond that the nearest double is taken, so 9007199254740993 becomes
    // 9007199254740992.
    if (std::optional<std::int64_t> integer = integerOf(from))
        return static_cast<double>(*integer);
    if (from.kind() == Kind::float_)
        return from.asFloat();
    if (from.kind() != Kind::double_)
        throwNotAccepted("Double", from);
    return from.asDouble();
}

Decimal TDSDecodable<Decimal>::decode(const TDSData& from) {
    if (std::optional<std::int64_t> integer = integerOf(from))
        return Decimal(*integer);
    if (from.kind() != Kind::decimal && from.kind() != Kind::money && from.kind() != Kind::string)
        throwNotAccepted("Decimal", from);
    // Text that does not parse is reported as valueOutOfRange, since the case itself was accepted.
    std::optional<Decimal> value = Decimal::parse(from.asText());
    if (!value)
        throwOutOfRange("Decimal", from);
    return *value;
}

std::string TDSDecodable<std::string>::decode(const TDSData& from) {
    // Numbers, dates and bit are refused here, not formatted; displayText is the conversion that
    // takes them.
    switch (from.kind()) {
    case Kind::decimal:
    case Kind::money:
    case Kind::string:
        return from.asText();
    case Kind::guid:
        return from.asGUID().stringValue;
    default:
        throwNotAccepted("String", from);
    }
}

Bytes TDSDecodable<Bytes>::decode(const TDSData& from) {
    // The bytes are handed over undecoded, so xml stays in UTF-16LE.
    if (from.kind() != Kind::bytes && from.kind() != Kind::xml && from.kind() != Kind::json)
        throwNotAccepted("Bytes", from);
    return from.asBytes();
}

ByteBuffer TDSDecodable<ByteBuffer>::decode(const TDSData& from) {
    if (from.kind() != Kind::bytes && from.kind() != Kind::xml && from.kind() != Kind::json)
        throwNotAccepted("ByteBuffer", from);
    return ByteBuffer(from.asBytes());
}

TDSGUID TDSDecodable<TDSGUID>::decode(const TDSData& from) {
    if (from.kind() == Kind::guid)
        return from.asGUID();
    if (from.kind() != Kind::string)
        throwNotAccepted("TDSGUID", from);
    // Malformed text passes here and shows up only when uuidValue returns none; decoding to UUID
    // reports it at once.
    return TDSGUID(from.asText());
}

UUID TDSDecodable<UUID>::decode(const TDSData& from) {
    if (from.kind() != Kind::guid && from.kind() != Kind::string)
        throwNotAccepted("UUID", from);
    // A guid is parsed from its text too, and as nothing enforces the form of that text, this case
    // can also end in valueOutOfRange.
    std::optional<UUID> uuid = UUID::parse(from.kind() == Kind::guid ? from.asGUID().stringValue : from.asText());
    if (!uuid)
        throwOutOfRange("UUID", from);
    return *uuid;
}

TDSDate TDSDecodable<TDSDate>::decode(const TDSData& from) {
    if (from.kind() == Kind::date)
        return from.asDate();
    // A time value has no date part and is refused here.
    std::optional<TDSDateTime> dateTime = dateTimeOf(from);
    if (!dateTime)
        throwNotAccepted("TDSDate", from);
    return dateTime->date;
}

TDSTime TDSDecodable<TDSTime>::decode(const TDSData& from) {
    if (from.kind() == Kind::time)
        return from.asTime();
    std::optional<TDSDateTime> dateTime = dateTimeOf(from);
    if (!dateTime)
        throwNotAccepted("TDSTime", from);
    return dateTime->time;
}

TDSDateTime TDSDecodable<TDSDateTime>::decode(const TDSData& from) {
    // A plain date is not widened to midnight, unlike in the conversion to Instant.
    std::optional<TDSDateTime> dateTime = dateTimeOf(from);
    if (!dateTime)
        throwNotAccepted("TDSDateTime", from);
    return *dateTime;
}

TDSDateTimeOffset TDSDecodable<TDSDateTimeOffset>::decode(const TDSData& from) {
    if (from.kind() != Kind::datetimeOffset)
        throwNotAccepted("TDSDateTimeOffset", from);
    return from.asDateTimeOffset();
}

Instant TDSDecodable<Instant>::decode(const TDSData& from) {
    // Stays empty when dateValue cannot express the value as an instant, which is reported as out
    // of range after the switch. Cases without a date never get that far.
    std::optional<Instant> instant;
    switch (from.kind()) {
    case Kind::date:
        instant = from.asDate().dateValue(TimeZone::utc());
        break;
    case Kind::datetime:
    case Kind::datetime2:
        instant = from.asDateTime().dateValue(TimeZone::utc());
        break;
    case Kind::datetimeOffset:
        instant = from.asDateTimeOffset().dateValue();
        break;
    default:
        throwNotAccepted("Date", from);
    }
    if (!instant)
        throwOutOfRange("Date", from);
    return *instant;
}

} // namespace zezuzu
