/*
 * Answers offset questions either from a fixed number of seconds or from an ICU zone; a null
 * rules_ marks the fixed kind, and each query tests it first. ICU works in milliseconds held in a
 * double, so seconds are scaled and clamped on the way in and offsets divided by 1000 on the way
 * out.
 */
#include "ZEZUZU/Base/TimeZone.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>

namespace zezuzu {

namespace detail {
// Defined here so that the header needs no ICU includes. Copies of a TimeZone share one of these
// through a const shared_ptr.
struct ZoneRules {
    std::unique_ptr<icu::BasicTimeZone> zone;
};
} // namespace detail

namespace {

// ICU's calendar arithmetic covers some 5.8 million years either way; the rules at the edge of
// that span hold for anything beyond it.
constexpr double icuLimitMillis = 1.8e17;

double clampedMillis(std::int64_t seconds) {
    // The product is formed in double because 2^60 seconds times 1000 would overflow 64 bits.
    return std::clamp(static_cast<double>(seconds) * 1000.0, -icuLimitMillis, icuLimitMillis);
}

} // namespace

TimeZone TimeZone::utc() {
    return TimeZone(std::int64_t{0});
}

std::optional<TimeZone> TimeZone::fixed(std::int64_t secondsFromGMT) {
    if (secondsFromGMT > maximumFixedOffsetSeconds || secondsFromGMT < -maximumFixedOffsetSeconds)
        return std::nullopt;
    return TimeZone(secondsFromGMT);
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    auto id =
        icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(), static_cast<std::int32_t>(identifier.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
    // ICU answers an unknown identifier with the "Etc/Unknown" zone rather than an error.
    auto* basic = dynamic_cast<icu::BasicTimeZone*>(zone.get());
    // The cast is needed because getOffsetFromLocal belongs to BasicTimeZone. The smart pointer
    // still owns the zone at this point, so a rejected one is freed on return.
    if (basic == nullptr || *zone == icu::TimeZone::getUnknown())
        return std::nullopt;
    zone.release();
    auto rules = std::make_shared<detail::ZoneRules>();
    rules->zone.reset(basic);
    return TimeZone(std::shared_ptr<const detail::ZoneRules>(std::move(rules)));
}

std::int64_t TimeZone::secondsFromGMT(Instant instant) const {
    if (!rules_)
        return fixedOffset_;
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The false says that the time is UTC, not local. Raw offset and daylight saving come back
    // separately: Berlin in summer gives 3 600 000 and 3 600 000, hence 7200 seconds.
    rules_->zone->getOffset(clampedMillis(instant.secondsSinceEpoch()), false, raw, dst, status);
    return U_FAILURE(status) ? 0 : (std::int64_t{raw} + dst) / 1000;
}

std::int64_t TimeZone::secondsFromGMTForLocalTime(std::int64_t localSeconds) const {
    if (!rules_)
        return fixedOffset_;
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // In Berlin, 02:30 on the night the clocks go forward does not exist; the former offset of one
    // hour maps it to 01:30 UTC, which the wall clock shows as 03:30.
    rules_->zone->getOffsetFromLocal(clampedMillis(localSeconds), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst,
                                     status);
    return U_FAILURE(status) ? 0 : (std::int64_t{raw} + dst) / 1000;
}

std::string TimeZone::identifier() const {
    if (rules_) {
        icu::UnicodeString id;
        rules_->zone->getID(id);
        std::string out;
        id.toUTF8String(out);
        return out;
    }
    if (fixedOffset_ == 0)
        return "GMT";
    // The sign is printed on its own, so hours and minutes must come from the magnitude: -19800
    // gives "GMT-0530". Seconds short of a full minute do not show in the text.
    std::int64_t magnitude = fixedOffset_ < 0 ? -fixedOffset_ : fixedOffset_;
    char text[32];
    std::snprintf(text, sizeof text, "GMT%c%02lld%02lld", fixedOffset_ < 0 ? '-' : '+',
                  static_cast<long long>(magnitude / 3600), static_cast<long long>(magnitude / 60 % 60));
    return text;
}

} // namespace zezuzu
