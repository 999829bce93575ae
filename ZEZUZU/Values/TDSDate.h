#pragma once

#include <cstdint>
#include <optional>

#include "ZEZUZU/Base/Instant.h"
#include "ZEZUZU/Base/TimeZone.h"

namespace zezuzu {

class Hasher;

// A civil date of the Gregorian calendar. Fields are stored as given, never validated.
struct TDSDate {
    TDSDate() = default;
    TDSDate(std::int64_t year, std::int64_t month, std::int64_t day) : year(year), month(month), day(day) {}
    // The date the zone's wall clock shows at the instant.
    TDSDate(Instant instant, const TimeZone& timeZone);

    // Midnight at the start of this date in the zone; fields out of range carry over (30 February is
    // 1 or 2 March). None when the fields name no representable instant.
    std::optional<Instant> dateValue(const TimeZone& timeZone) const;

    std::int64_t year = 1;
    std::int64_t month = 1;
    std::int64_t day = 1;

    friend bool operator==(const TDSDate&, const TDSDate&) = default;
    void hash(Hasher& hasher) const;
};

} // namespace zezuzu
