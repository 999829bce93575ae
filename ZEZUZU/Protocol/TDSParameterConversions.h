#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ZEZUZU/Values/TDSDate.h"
#include "ZEZUZU/Values/TDSGUID.h"
#include "ZEZUZU/Values/TDSTime.h"

// Parameter values of the value model turned into their wire fields. Each gives none for a value
// the field cannot hold, so that nothing is ever sent in its place.
namespace zezuzu::detail {

// DECIMALN's fields: 01 for non-negative, the digits' count and places, and the digits read as one
// unsigned integer, little-endian.
struct DecimalComponents {
    bool isNegative = false;
    std::uint8_t precision = 1;
    std::uint8_t scale = 0;
    std::array<std::uint8_t, 16> magnitude{};

    friend bool operator==(const DecimalComponents&, const DecimalComponents&) = default;
};

// A plain numeral of at most 38 digits ("12.345", " -0.5 "); none for anything else.
std::optional<DecimalComponents> decimalComponents(std::string_view text);

// SQL Server's dates: 0001-01-01 to 9999-12-31, day 0 to this.
inline constexpr std::int64_t lastDay = 3'652'058;
// datetime begins on 1753-01-01; its days count from 1900-01-01, day 693595 since year one.
inline constexpr std::int64_t firstDateTimeDay = 639'905;
inline constexpr std::int64_t dateTimeEpochDay = 693'595;

// Days from 0001-01-01 in the proleptic Gregorian calendar; none for a day that does not exist or
// lies outside 0001-01-01 ... 9999-12-31.
std::optional<std::int64_t> daysSinceYearOne(const TDSDate& date);

// SQL Server keeps at most seven fractional digits; five bytes hold no more.
inline constexpr std::uint8_t maximumTimeScale = 7;

// Whole seconds since midnight; none for fields outside a day (a leap second included) or a
// nanosecond outside 0 ... 999 999 999.
std::optional<std::int64_t> secondOfDay(const TDSTime& time);

// The time in units of 10^-scale seconds, and the 3, 4 or 5 bytes the scale takes on the wire.
std::uint64_t timeUnits(std::int64_t secondOfDay, std::int64_t nanosecond, std::uint8_t scale);
std::size_t timeLength(std::uint8_t scale);

// The 16 bytes in the wire's mixed order: the first three groups little-endian, the last two as
// written. None unless the text is the 8-4-4-4-12 hexadecimal form.
std::optional<std::array<std::uint8_t, 16>> guidBytes(const TDSGUID& guid);

} // namespace zezuzu::detail
