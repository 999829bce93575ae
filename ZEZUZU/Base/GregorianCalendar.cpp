/*
 * Converts between seconds and calendar fields by way of a day count from 1970-01-01. Reading
 * fields adds the zone's offset and splits the sum into days and seconds of the day; building an
 * instant carries months into years, sums the smaller units with overflow checks and then
 * subtracts the offset.
 */
#include "ZEZUZU/Base/GregorianCalendar.h"

namespace zezuzu {
namespace {

constexpr std::int64_t secondsPerDay = 86'400;
// Years beyond this are refused before the day count could overflow.
constexpr std::int64_t yearLimit = 1'000'000'000'000;

std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    std::int64_t quotient = a / b;
    // Rounds down where plain division rounds towards zero: second -1 belongs to day -1, not day
    // 0, which leaves 86399 as its second of the day.
    return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

// Days since 1970-01-01 of a proleptic Gregorian date, month 1 ... 12 and day 1.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month) {
    // Years are counted from March, so the leap day falls at the end. January 1970 becomes month
    // 10 of year 1969, day 306 of that year, and the result is 0.
    year -= month <= 2 ? 1 : 0;
    std::int64_t era = floorDivide(year, 400);
    std::int64_t yearOfEra = year - era * 400;
    std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

void civilFromDays(std::int64_t days, CivilDateTime& out) {
    days += 719'468;
    std::int64_t era = floorDivide(days, 146'097);
    std::int64_t dayOfEra = days - era * 146'097;
    // Removing the leap days first makes each year 365 days long. The last term matters only on
    // day 146096, the end of an era, which would otherwise give year 400 instead of 399.
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    out.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    out.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    out.year = yearOfEra + era * 400 + (out.month <= 2 ? 1 : 0);
}

bool addProduct(std::int64_t& total, std::int64_t value, std::int64_t factor) {
    std::int64_t product = 0;
    // On failure the total may hold a wrapped value, so the caller must drop it.
    return !__builtin_mul_overflow(value, factor, &product) && !__builtin_add_overflow(total, product, &total);
}

} // namespace

CivilDateTime GregorianCalendar::fields(Instant instant, const TimeZone& zone) {
    // An Instant spans at most 2^60 seconds either way and offsets stay within days: no overflow.
    std::int64_t local = instant.secondsSinceEpoch() + zone.secondsFromGMT(instant);
    std::int64_t days = floorDivide(local, secondsPerDay);
    std::int64_t secondOfDay = local - days * secondsPerDay;
    CivilDateTime out;
    civilFromDays(days, out);
    out.hour = secondOfDay / 3600;
    out.minute = secondOfDay / 60 % 60;
    out.second = secondOfDay % 60;
    out.nanosecond = instant.nanosecond();
    return out;
}

std::optional<Instant> GregorianCalendar::instant(const CivilDateTime& fields, const TimeZone& zone) {
    std::int64_t monthIndex = 0, year = 0;
    if (__builtin_sub_overflow(fields.month, 1, &monthIndex) ||
        __builtin_add_overflow(fields.year, floorDivide(monthIndex, 12), &year) || year > yearLimit ||
        year < -yearLimit)
        return std::nullopt;
    // Month 13 has index 12 and becomes month 1 of the next year; month 0 has index -1 and becomes
    // month 12 of the year before.
    std::int64_t month = monthIndex - floorDivide(monthIndex, 12) * 12 + 1;
    std::int64_t days = daysFromCivil(year, month), local = 0;
    if (__builtin_add_overflow(days, fields.day, &days) || __builtin_sub_overflow(days, 1, &days) ||
        !addProduct(local, days, secondsPerDay) || !addProduct(local, fields.hour, 3600) ||
        !addProduct(local, fields.minute, 60) || !addProduct(local, fields.second, 1))
        return std::nullopt;
    // Checked before the zone is asked, so subtracting its offset cannot overflow; make checks the
    // final sum again.
    if (local > Instant::maximumSeconds || local < -Instant::maximumSeconds)
        return std::nullopt;
    return Instant::make(local - zone.secondsFromGMTForLocalTime(local), fields.nanosecond);
}

} // namespace zezuzu
