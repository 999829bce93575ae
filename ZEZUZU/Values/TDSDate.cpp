/*
 * Converts between instants and civil dates through GregorianCalendar, and hashes the same three
 * fields that equality compares.
 */
#include "ZEZUZU/Values/TDSDate.h"

#include "ZEZUZU/Base/GregorianCalendar.h"
#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {

TDSDate::TDSDate(Instant instant, const TimeZone& timeZone) {
    CivilDateTime fields = GregorianCalendar::fields(instant, timeZone);
    year = fields.year;
    month = fields.month;
    day = fields.day;
}

std::optional<Instant> TDSDate::dateValue(const TimeZone& timeZone) const {
    // The zeros are the time of day, so the result depends on the zone's midnight.
    return GregorianCalendar::instant(CivilDateTime{year, month, day, 0, 0, 0, 0}, timeZone);
}

void TDSDate::hash(Hasher& hasher) const {
    hasher.combine(year);
    hasher.combine(month);
    hasher.combine(day);
}

} // namespace zezuzu
