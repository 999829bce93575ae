/*
 * Builds instants in one normal form, with the nanoseconds in 0 to 999 999 999 even before the
 * epoch, and converts them to and from the system clock. Comparison and hashing work field by
 * field and rely on that form.
 */
#include "ZEZUZU/Base/Instant.h"

#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {

std::optional<Instant> Instant::make(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t perSecond = 1'000'000'000;
    std::int64_t carry = nanoseconds / perSecond, rest = nanoseconds % perSecond;
    // The remainder takes the sign of the dividend, so -1 nanosecond gives carry 0 and rest -1,
    // corrected here to second -1 and nanosecond 999 999 999.
    if (rest < 0) {
        rest += perSecond;
        --carry;
    }
    std::int64_t total = 0;
    if (__builtin_add_overflow(seconds, carry, &total) || total > maximumSeconds || total < -maximumSeconds)
        return std::nullopt;
    return Instant(total, static_cast<std::int32_t>(rest));
}

Instant Instant::fromSystemClock(std::chrono::system_clock::time_point time) {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Always in range: the system clock spans far less than an Instant.
    return *make(0, nanoseconds);
}

std::optional<std::chrono::system_clock::time_point> Instant::systemClockValue() const {
    using Clock = std::chrono::system_clock;
    using Ticks = Clock::duration::rep;
    constexpr Ticks ticksPerSecond = Clock::period::den / Clock::period::num;
    constexpr Ticks nanosecondsPerTick = 1'000'000'000 / ticksPerSecond;
    Ticks ticks = 0;
    // Nanoseconds finer than a tick are cut off. As they count forward from the second, this moves
    // to the earlier tick on both sides of the epoch.
    if (__builtin_mul_overflow(seconds_, ticksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, nanosecond_ / nanosecondsPerTick, &ticks))
        return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

void Instant::hash(Hasher& hasher) const {
    hasher.combine(seconds_);
    hasher.combine(nanosecond_);
}

} // namespace zezuzu
