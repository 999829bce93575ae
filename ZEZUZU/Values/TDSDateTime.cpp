/*
 * Joins a date and a time into one wall-clock value, delegating splitting and hashing to the two
 * parts.
 */
#include "ZEZUZU/Values/TDSDateTime.h"

#include "ZEZUZU/Base/GregorianCalendar.h"
#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {

TDSDateTime::TDSDateTime(Instant instant, const TimeZone& timeZone, std::uint8_t scale)
    : date(instant, timeZone), time(instant, timeZone, scale) {}

std::optional<Instant> TDSDateTime::dateValue(const TimeZone& timeZone) const {
    // Date and time are converted together, so the zone's offset is chosen for the full wall-clock
    // reading.
    return GregorianCalendar::instant(
        CivilDateTime{date.year, date.month, date.day, time.hour, time.minute, time.second, time.nanosecond}, timeZone);
}

void TDSDateTime::hash(Hasher& hasher) const {
    date.hash(hasher);
    time.hash(hasher);
}

} // namespace zezuzu
