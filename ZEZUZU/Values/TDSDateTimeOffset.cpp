#include "ZEZUZU/Values/TDSDateTimeOffset.h"

#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {
namespace {

// The fixed zone of the offset, UTC when no fixed zone takes it; none when the seconds overflow.
std::optional<TimeZone> offsetZone(std::int64_t offsetMinutes) {
    std::int64_t seconds = 0;
    if (__builtin_mul_overflow(offsetMinutes, 60, &seconds))
        return std::nullopt;
    return TimeZone::fixed(seconds).value_or(TimeZone::utc());
}

} // namespace

TDSDateTimeOffset::TDSDateTimeOffset(Instant instant, std::int64_t offsetMinutes, std::uint8_t scale)
    : dateTime(instant, offsetZone(offsetMinutes).value_or(TimeZone::utc()), scale), offsetMinutes(offsetMinutes) {}

std::optional<Instant> TDSDateTimeOffset::dateValue() const {
    std::optional<TimeZone> zone = offsetZone(offsetMinutes);
    if (!zone)
        return std::nullopt;
    return dateTime.dateValue(*zone);
}

void TDSDateTimeOffset::hash(Hasher& hasher) const {
    dateTime.hash(hasher);
    hasher.combine(offsetMinutes);
}

} // namespace zezuzu
