#pragma once

#include <cstdint>
#include <optional>

#include "ZEZUZU/Base/Instant.h"
#include "ZEZUZU/Base/TimeZone.h"

namespace zezuzu {

// Wall-clock fields of the proleptic Gregorian calendar (the same day count before 1582 as after).
struct CivilDateTime {
    std::int64_t year = 1970;
    std::int64_t month = 1;
    std::int64_t day = 1;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t nanosecond = 0;

    friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// Conversions between instants and wall-clock fields in a time zone. Each call stands alone.
class GregorianCalendar {
public:
    // The wall-clock fields of the instant in the zone.
    static CivilDateTime fields(Instant instant, const TimeZone& zone);

    // The instant at which the zone's wall clock shows these fields. Fields outside their usual
    // range carry into the next larger unit (month 13 is January of the next year, 30 February is
    // 1 or 2 March, hour -1 is the last hour of the day before). None when the result leaves the
    // range of an Instant.
    static std::optional<Instant> instant(const CivilDateTime& fields, const TimeZone& zone);
};

} // namespace zezuzu
