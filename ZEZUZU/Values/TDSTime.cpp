/*
 * Takes a time of day from an instant in a time zone, cutting its fraction to the scale, and
 * hashes the same five fields that equality compares.
 */
#include "ZEZUZU/Values/TDSTime.h"

#include "ZEZUZU/Base/GregorianCalendar.h"
#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {
namespace {

std::int64_t cutNanoseconds(std::int64_t nanosecond, std::uint8_t scale) {
    // At scale 7 the loop runs twice, so unit is 100 and 123456789 becomes 123456700.
    std::int64_t unit = 1;
    for (int digits = scale < 9 ? scale : 9; digits < 9; ++digits)
        unit *= 10;
    return nanosecond - nanosecond % unit;
}

} // namespace

TDSTime::TDSTime(Instant instant, const TimeZone& timeZone, std::uint8_t scale) : scale(scale) {
    CivilDateTime fields = GregorianCalendar::fields(instant, timeZone);
    hour = fields.hour;
    minute = fields.minute;
    second = fields.second;
    nanosecond = cutNanoseconds(fields.nanosecond, scale);
}

void TDSTime::hash(Hasher& hasher) const {
    hasher.combine(hour);
    hasher.combine(minute);
    hasher.combine(second);
    hasher.combine(nanosecond);
    hasher.combine(scale);
}

} // namespace zezuzu
