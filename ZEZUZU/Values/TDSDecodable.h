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
#include "ZEZUZU/Values/TDSDecodingError.h"

namespace zezuzu {

// How an application type is read from one TDS value: `static T decode(const TDSData& from)`, which
// throws TDSDecodingError when the value's case is not taken (typeMismatch), does not fit
// (valueOutOfRange) or is NULL (nullValue). Specialise it to make a type decodable.
template <class T> struct TDSDecodable;

template <class T>
concept TDSDecodableType = requires(const TDSData& from) {
    { TDSDecodable<T>::decode(from) } -> std::same_as<T>;
};

// NULL (typed or not) is the absent value; anything else goes to the wrapped type's conversion.
template <TDSDecodableType T> struct TDSDecodable<std::optional<T>> {
    static std::optional<T> decode(const TDSData& from) {
        if (from.isNull())
            return std::nullopt;
        return TDSDecodable<T>::decode(from);
    }
};

// Every case, NULLs included, as itself.
template <> struct TDSDecodable<TDSData> {
    static TDSData decode(const TDSData& from) { return from; }
};

// bit only.
template <> struct TDSDecodable<bool> { static bool decode(const TDSData& from); };
// The integer cases, narrowed with a range check.
template <> struct TDSDecodable<std::uint8_t> { static std::uint8_t decode(const TDSData& from); };
template <> struct TDSDecodable<std::int16_t> { static std::int16_t decode(const TDSData& from); };
template <> struct TDSDecodable<std::int32_t> { static std::int32_t decode(const TDSData& from); };
template <> struct TDSDecodable<std::int64_t> { static std::int64_t decode(const TDSData& from); };
// The integer and floating-point cases; a finite double beyond the float range does not fit.
template <> struct TDSDecodable<float> { static float decode(const TDSData& from); };
template <> struct TDSDecodable<double> { static double decode(const TDSData& from); };
// The integer cases exactly; decimal, money and string parsed from their text.
template <> struct TDSDecodable<Decimal> { static Decimal decode(const TDSData& from); };
// decimal, money and string as their text; guid as its string value.
template <> struct TDSDecodable<std::string> { static std::string decode(const TDSData& from); };
// bytes, xml and json.
template <> struct TDSDecodable<Bytes> { static Bytes decode(const TDSData& from); };
template <> struct TDSDecodable<ByteBuffer> { static ByteBuffer decode(const TDSData& from); };
// guid; string lower-cased without checking its form.
template <> struct TDSDecodable<TDSGUID> { static TDSGUID decode(const TDSData& from); };
// guid and string, parsed.
template <> struct TDSDecodable<UUID> { static UUID decode(const TDSData& from); };
// The date part of date, datetime, datetime2 and datetimeoffset (its offset ignored).
template <> struct TDSDecodable<TDSDate> { static TDSDate decode(const TDSData& from); };
// The time part of time, datetime, datetime2 and datetimeoffset.
template <> struct TDSDecodable<TDSTime> { static TDSTime decode(const TDSData& from); };
// datetime, datetime2, and datetimeoffset with its offset dropped.
template <> struct TDSDecodable<TDSDateTime> { static TDSDateTime decode(const TDSData& from); };
template <> struct TDSDecodable<TDSDateTimeOffset> { static TDSDateTimeOffset decode(const TDSData& from); };
// date (midnight UTC), datetime and datetime2 read in UTC, datetimeoffset at its own offset.
template <> struct TDSDecodable<Instant> { static Instant decode(const TDSData& from); };

template <TDSDecodableType T> T decode(const TDSData& from) {
    return TDSDecodable<T>::decode(from);
}

} // namespace zezuzu
