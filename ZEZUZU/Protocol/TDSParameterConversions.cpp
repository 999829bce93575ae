/*
 * Converts decimals, dates, times and GUIDs into the integers and byte orders of their wire
 * fields, checking ranges first and returning none on bad input. A time takes two steps:
 * secondOfDay validates all its fields, then timeUnits joins the seconds with the nanoseconds
 * without checking either again.
 */
#include "ZEZUZU/Protocol/TDSParameterConversions.h"

#include <algorithm>

#include "ZEZUZU/Values/TDSBindCheck.h"

namespace zezuzu::detail {
namespace {

bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t daysInMonth(std::int64_t year, std::int64_t month) {
    static constexpr std::array<std::int64_t, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[static_cast<std::size_t>(month - 1)];
}

} // namespace

std::optional<DecimalComponents> decimalComponents(std::string_view text) {
    std::optional<TDSDecimalDigits> digits = parseDecimalText(text);
    if (!digits)
        return std::nullopt;
    DecimalComponents components;
    components.isNegative = digits->isNegative;
    components.precision = digits->precision;
    components.scale = digits->scale;
    // Multiply by ten and add, base 256: at most 38 digits stay below 2^127, inside the 16 bytes.
    for (char digit : digits->digits) {
        // The carry stays at most 9. For the digits 300, the low byte goes 3, 30, then 300, which
        // leaves 2C and carries 1 into the next byte.
        unsigned carry = static_cast<unsigned>(digit - '0');
        for (std::uint8_t& byte : components.magnitude) {
            unsigned value = byte * 10u + carry;
            byte = static_cast<std::uint8_t>(value);
            carry = value >> 8;
        }
    }
    return components;
}

std::optional<std::int64_t> daysSinceYearOne(const TDSDate& date) {
    // The month is tested before daysInMonth runs, because that function uses it as an array
    // index.
    if (date.year < 1 || date.year > 9999 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > daysInMonth(date.year, date.month))
        return std::nullopt;
    const std::int64_t years = date.year - 1;
    // Each past year adds 365 days, plus one per leap year. For 1900-01-01, 1899 years give 693135
    // + 474 - 18 + 4 = 693595.
    std::int64_t days = years * 365 + years / 4 - years / 100 + years / 400;
    for (std::int64_t month = 1; month < date.month; ++month)
        days += daysInMonth(date.year, month);
    return days + date.day - 1;
}

std::optional<std::int64_t> secondOfDay(const TDSTime& time) {
    if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 59 ||
        time.nanosecond < 0 || time.nanosecond > 999'999'999)
        return std::nullopt;
    return time.hour * 3600 + time.minute * 60 + time.second;
}

std::uint64_t timeUnits(std::int64_t secondOfDay, std::int64_t nanosecond, std::uint8_t scale) {
    std::uint64_t power = 1;
    for (std::uint8_t i = 0; i < scale; ++i)
        power *= 10;
    // The division truncates, so a fraction never rolls over into the next second: 1 s and
    // 234567890 ns at scale 3 give 1000 + 234 = 1234. The scale must not exceed 9, or the divisor
    // becomes zero.
    return static_cast<std::uint64_t>(secondOfDay) * power +
           static_cast<std::uint64_t>(nanosecond) / (1'000'000'000 / power);
}

std::size_t timeLength(std::uint8_t scale) {
    // The last unit of a day sets the width: 8639999 at scale 2 fits three bytes, 863999999 at
    // scale 4 fits four.
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

std::optional<std::array<std::uint8_t, 16>> guidBytes(const TDSGUID& guid) {
    std::optional<UUID> uuid = guid.uuidValue();
    if (!uuid)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes = uuid->bytes();
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    return bytes;
}

} // namespace zezuzu::detail
