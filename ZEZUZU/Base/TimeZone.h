#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ZEZUZU/Base/Instant.h"

namespace zezuzu {

namespace detail {
struct ZoneRules;
}

// A time zone: a fixed offset from UTC, or a zone of the time-zone database (through ICU, whose
// data ships with the library, so no system database is needed).
class TimeZone {
public:
    // The largest fixed offset accepted, either way.
    static constexpr std::int64_t maximumFixedOffsetSeconds = 18 * 3600;

    static TimeZone utc();
    // The zone `seconds` east of UTC; none beyond 18 hours either way.
    static std::optional<TimeZone> fixed(std::int64_t secondsFromGMT);
    // A zone by its database identifier ("Europe/Berlin"); none for an unknown one.
    static std::optional<TimeZone> named(std::string_view identifier);

    // The offset east of UTC in force at the instant.
    std::int64_t secondsFromGMT(Instant instant) const;
    // The offset of a wall-clock time in this zone, given as seconds since 1970-01-01 00:00 of that
    // wall clock. A time skipped or repeated by a clock change takes the offset before the change.
    std::int64_t secondsFromGMTForLocalTime(std::int64_t localSeconds) const;

    std::string identifier() const;

private:
    explicit TimeZone(std::int64_t fixedOffset) : fixedOffset_(fixedOffset) {}
    explicit TimeZone(std::shared_ptr<const detail::ZoneRules> rules) : rules_(std::move(rules)) {}

    std::int64_t fixedOffset_ = 0;
    std::shared_ptr<const detail::ZoneRules> rules_;
};

} // namespace zezuzu
