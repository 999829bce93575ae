#pragma once

#include <optional>

#include "ZEZUZU/Values/TDSDate.h"
#include "ZEZUZU/Values/TDSTime.h"

namespace zezuzu {

// A wall-clock date and time without a zone.
struct TDSDateTime {
    TDSDateTime() = default;
    TDSDateTime(TDSDate date, TDSTime time) : date(date), time(time) {}
    // The zone's wall clock at the instant, nanoseconds cut to `scale` digits.
    TDSDateTime(Instant instant, const TimeZone& timeZone, std::uint8_t scale);

    // The instant at which the zone's wall clock shows this date and time (nanoseconds as stored);
    // none when the fields name no representable instant.
    std::optional<Instant> dateValue(const TimeZone& timeZone) const;

    TDSDate date;
    TDSTime time;

    friend bool operator==(const TDSDateTime&, const TDSDateTime&) = default;
    void hash(Hasher& hasher) const;
};

} // namespace zezuzu
