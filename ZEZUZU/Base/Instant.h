#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

namespace zezuzu {

class Hasher;

// A point in time: whole seconds since 1970-01-01 00:00:00 UTC (negative before it) and the
// nanoseconds into that second. Its range, some 36 billion years either way, covers every date any
// calendar field here can name, unlike the system clock's (about 1677 to 2262).
class Instant {
public:
    static constexpr std::int64_t maximumSeconds = std::int64_t{1} << 60;

    Instant() = default; // the epoch

    // Seconds and nanoseconds, the nanoseconds carried into the seconds when outside 0 ... 999 999 999.
    // None beyond the range.
    static std::optional<Instant> make(std::int64_t seconds, std::int64_t nanoseconds = 0);
    static Instant fromSystemClock(std::chrono::system_clock::time_point time);
    // None when the system clock cannot hold this instant.
    std::optional<std::chrono::system_clock::time_point> systemClockValue() const;

    std::int64_t secondsSinceEpoch() const { return seconds_; }
    std::int32_t nanosecond() const { return nanosecond_; }

    friend bool operator==(const Instant&, const Instant&) = default;
    friend auto operator<=>(const Instant&, const Instant&) = default;
    void hash(Hasher& hasher) const;

private:
    Instant(std::int64_t seconds, std::int32_t nanosecond) : seconds_(seconds), nanosecond_(nanosecond) {}

    std::int64_t seconds_ = 0;
    std::int32_t nanosecond_ = 0;
};

} // namespace zezuzu
