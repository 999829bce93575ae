#pragma once

#include <cstdint>

#include "ZEZUZU/Base/Instant.h"
#include "ZEZUZU/Base/TimeZone.h"

namespace zezuzu {

class Hasher;

// A time of day. `nanosecond` is the fraction of the second; `scale` the number of fractional-second
// digits the value stands for (SQL Server uses 0 to 7), which chooses the precision it is sent with.
struct TDSTime {
    TDSTime() = default;
    TDSTime(std::int64_t hour, std::int64_t minute, std::int64_t second, std::int64_t nanosecond, std::uint8_t scale)
        : hour(hour), minute(minute), second(second), nanosecond(nanosecond), scale(scale) {}
    // The zone's wall-clock time at the instant, nanoseconds cut toward zero to `scale` digits
    // (scale 9 and above keep every nanosecond); the scale is stored as given.
    TDSTime(Instant instant, const TimeZone& timeZone, std::uint8_t scale);

    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t nanosecond = 0;
    std::uint8_t scale = 7;

    friend bool operator==(const TDSTime&, const TDSTime&) = default;
    void hash(Hasher& hasher) const;
};

} // namespace zezuzu
