#pragma once

#include <cstdint>
#include <optional>

#include "ZEZUZU/Values/TDSDateTime.h"

namespace zezuzu {

// A wall-clock date and time at an offset from UTC. The instant is `dateTime` minus `offsetMinutes`.
struct TDSDateTimeOffset {
    TDSDateTimeOffset() = default;
    TDSDateTimeOffset(TDSDateTime dateTime, std::int64_t offsetMinutes)
        : dateTime(dateTime), offsetMinutes(offsetMinutes) {}
    // The instant's wall clock at the offset, nanoseconds cut to `scale` digits. An offset no fixed
    // zone accepts (beyond 18 hours) splits the instant in UTC instead; the offset is kept as given.
    TDSDateTimeOffset(Instant instant, std::int64_t offsetMinutes, std::uint8_t scale);

    // The instant, read in the same zone the constructor above chooses, so a value made from an
    // instant gives it back (less the cut nanoseconds). None when the offset in seconds does not fit
    // in 64 bits or the fields name no representable instant.
    std::optional<Instant> dateValue() const;

    TDSDateTime dateTime;
    // East of Greenwich is positive.
    std::int64_t offsetMinutes = 0;

    friend bool operator==(const TDSDateTimeOffset&, const TDSDateTimeOffset&) = default;
    void hash(Hasher& hasher) const;
};

} // namespace zezuzu
