#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

#include "ZEZUZU/Base/ByteBuffer.h"
#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Base/Decimal.h"
#include "ZEZUZU/Base/Instant.h"
#include "ZEZUZU/Base/UUID.h"
#include "ZEZUZU/Values/TDSData.h"

namespace zezuzu {

// What an application value offers to be sent as a query parameter: `static TDSSQLType tdsSQLType()`,
// the type declared when the value is absent, and `static TDSData tdsData(const T&)`, the value.
// Specialise it to make a type bindable; any other value can still be bound as a TDSData built
// directly.
template <class T> struct TDSBindable;

template <class T>
concept TDSBindableType = requires(const T& value) {
    { TDSBindable<T>::tdsSQLType() } -> std::same_as<TDSSQLType>;
    { TDSBindable<T>::tdsData(value) } -> std::same_as<TDSData>;
};

template <> struct TDSBindable<bool> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::bit(); }
    static TDSData tdsData(bool value) { return TDSData::bool_(value); }
};
template <> struct TDSBindable<std::uint8_t> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::tinyInt(); }
    static TDSData tdsData(std::uint8_t value) { return TDSData::tinyInt(value); }
};
template <> struct TDSBindable<std::int16_t> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::smallInt(); }
    static TDSData tdsData(std::int16_t value) { return TDSData::smallInt(value); }
};
// Integers keep their width: a 32-bit integer is sent as int, not widened to bigint.
template <> struct TDSBindable<std::int32_t> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::int_(); }
    static TDSData tdsData(std::int32_t value) { return TDSData::int32(value); }
};
template <> struct TDSBindable<std::int64_t> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::bigInt(); }
    static TDSData tdsData(std::int64_t value) { return TDSData::int_(value); }
};
template <> struct TDSBindable<float> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::real(); }
    static TDSData tdsData(float value) { return TDSData::float_(value); }
};
template <> struct TDSBindable<double> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::float_(); }
    static TDSData tdsData(double value) { return TDSData::double_(value); }
};
// A present decimal is declared from its digits; decimal(38, 0) only declares an absent one.
template <> struct TDSBindable<Decimal> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::decimal(38, 0); }
    static TDSData tdsData(const Decimal& value) { return TDSData::decimal(value.stringValue()); }
};
template <> struct TDSBindable<std::string> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::nvarchar(TDSSQLType::maxLength); }
    static TDSData tdsData(const std::string& value) { return TDSData::string(value); }
};
template <> struct TDSBindable<Bytes> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::varbinary(TDSSQLType::maxLength); }
    static TDSData tdsData(const Bytes& value) { return TDSData::bytes(value); }
};
// The readable bytes; the buffer's indices stay where they are.
template <> struct TDSBindable<ByteBuffer> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::varbinary(TDSSQLType::maxLength); }
    static TDSData tdsData(const ByteBuffer& value);
};
// Throws TDSBindError when the text is not a GUID: it could only be sent as something else.
template <> struct TDSBindable<TDSGUID> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::uniqueIdentifier(); }
    static TDSData tdsData(const TDSGUID& value);
};
template <> struct TDSBindable<UUID> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::uniqueIdentifier(); }
    static TDSData tdsData(const UUID& value) { return TDSData::guid(TDSGUID(value)); }
};
template <> struct TDSBindable<TDSDate> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::date(); }
    static TDSData tdsData(const TDSDate& value) { return TDSData::date(value); }
};
template <> struct TDSBindable<TDSTime> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::time(7); }
    static TDSData tdsData(const TDSTime& value) { return TDSData::time(value); }
};
// Always datetime2, never the legacy datetime.
template <> struct TDSBindable<TDSDateTime> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::datetime2(7); }
    static TDSData tdsData(const TDSDateTime& value) { return TDSData::datetime2(value); }
};
template <> struct TDSBindable<TDSDateTimeOffset> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::datetimeOffset(7); }
    static TDSData tdsData(const TDSDateTimeOffset& value) { return TDSData::datetimeOffset(value); }
};
// The instant's UTC wall clock to 100 ns, whatever the machine's zone.
template <> struct TDSBindable<Instant> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::datetime2(7); }
    static TDSData tdsData(Instant value) { return TDSData::datetime2(TDSDateTime(value, TimeZone::utc(), 7)); }
};
// An absent value is the NULL of the wrapped type's declared type.
template <TDSBindableType T> struct TDSBindable<std::optional<T>> {
    static TDSSQLType tdsSQLType() { return TDSBindable<T>::tdsSQLType(); }
    static TDSData tdsData(const std::optional<T>& value) {
        return value ? TDSBindable<T>::tdsData(*value) : TDSData::null(TDSBindable<T>::tdsSQLType());
    }
};

template <TDSBindableType T> TDSData tdsData(const T& value) {
    return TDSBindable<T>::tdsData(value);
}

} // namespace zezuzu
