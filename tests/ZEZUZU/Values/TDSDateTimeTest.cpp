/*
 * Checks how an instant is split into calendar and clock fields for a zone or offset, and how
 * those fields are joined back into an instant. Most tests start from one shared instant 30
 * minutes before the end of a leap day in UTC, so a modest zone shift moves the date. Where no
 * instant or UUID can be formed, the conversion gives an empty result.
 */
#include "ZEZUZU/Values/TDSDateTimeOffset.h"
#include "ZEZUZU/Values/TDSGUID.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

using namespace std::chrono;
using zezuzu::Instant;
using zezuzu::TDSDate;
using zezuzu::TDSDateTime;
using zezuzu::TDSDateTimeOffset;
using zezuzu::TDSTime;
using zezuzu::TimeZone;

namespace {

Instant at(sys_time<nanoseconds> time) {
    return Instant::fromSystemClock(time);
}

const Instant leapEvening = at(sys_days{2024y / February / 29} + 23h + 30min + 123'456'789ns);

} // namespace

TEST(TDSTime, CutsNanosecondsToItsScale) {
    struct Case {
        std::uint8_t scale;
        std::int64_t nanosecond;
    };
    // Digits past the scale are cut, not rounded: 123'456'789 becomes 123'456'700 at scale 7.
    // Scales from 9 up keep all nine digits.
    for (Case c :
         {Case{7, 123'456'700}, Case{3, 123'000'000}, Case{0, 0}, Case{9, 123'456'789}, Case{12, 123'456'789}}) {
        SCOPED_TRACE(int(c.scale));
        TDSTime time(leapEvening, TimeZone::utc(), c.scale);
        EXPECT_EQ(time, TDSTime(23, 30, 0, c.nanosecond, c.scale));
    }
}

TEST(TDSDate, TakesTheDayOfTheInstantInTheZone) {
    // An offset of 3600 seconds turns 23:30 into 00:30 on 1 March.
    EXPECT_EQ(TDSDate(leapEvening, *TimeZone::fixed(3600)), TDSDate(2024, 3, 1));
    EXPECT_EQ(TDSDate(leapEvening, TimeZone::utc()), TDSDate(2024, 2, 29));
    EXPECT_EQ(TDSDate(leapEvening, *TimeZone::named("America/Los_Angeles")), TDSDate(2024, 2, 29));
    // A date stands for midnight in the given zone, which at one hour ahead is 23:00 UTC the day
    // before.
    EXPECT_EQ(TDSDate(2024, 3, 1).dateValue(*TimeZone::fixed(3600)), at(sys_days{2024y / February / 29} + 23h));
}

TEST(TDSDate, StoresFieldsUncheckedAndLetsTheCalendarCarryThem) {
    TDSDate date(2024, 2, 30);
    EXPECT_EQ(date.day, 30);
    EXPECT_EQ(date.dateValue(TimeZone::utc()), at(sys_days{2024y / March / 1}));
    EXPECT_FALSE(TDSDate(std::numeric_limits<std::int64_t>::max(), 1, 1).dateValue(TimeZone::utc()));
}

TEST(TDSDateTime, RoundTripsAnInstantInAZone) {
    TimeZone tokyo = *TimeZone::named("Asia/Tokyo");
    TDSDateTime dateTime(leapEvening, tokyo, 9);
    // Tokyo is nine hours ahead, so 23:30 becomes 08:30 the next day. Scale 9 loses no digits,
    // which the exact round trip needs.
    EXPECT_EQ(dateTime, TDSDateTime({2024, 3, 1}, {8, 30, 0, 123'456'789, 9}));
    EXPECT_EQ(dateTime.dateValue(tokyo), leapEvening);
    // The stored nanoseconds are used as they are, not cut again to the scale.
    TDSDateTime uncut({2024, 1, 1}, {0, 0, 0, 1, 0});
    EXPECT_EQ(uncut.dateValue(TimeZone::utc())->nanosecond(), 1);
}

TEST(TDSDateTimeOffset, HoldsTheWallClockAtItsOffsetAndGivesTheInstantBack) {
    TDSDateTimeOffset ahead(leapEvening, 90, 7);
    EXPECT_EQ(ahead.dateTime, TDSDateTime({2024, 3, 1}, {1, 0, 0, 123'456'700, 7}));
    EXPECT_EQ(ahead.offsetMinutes, 90);
    // Scale 7 dropped the last 89 ns, so the instant comes back that much earlier.
    EXPECT_EQ(ahead.dateValue(), at(sys_days{2024y / February / 29} + 23h + 30min + 123'456'700ns));

    TDSDateTimeOffset behind(leapEvening, -300, 0);
    EXPECT_EQ(behind.dateTime, TDSDateTime({2024, 2, 29}, {18, 30, 0, 0, 0}));
}

TEST(TDSDateTimeOffset, AnOffsetNoZoneTakesSplitsInUTCAndStillRoundTrips) {
    TDSDateTimeOffset far(leapEvening, 2000, 9);
    // The fields stay in UTC here, so dateValue() must not subtract the stored 2000 minutes.
    EXPECT_EQ(far.dateTime, TDSDateTime(leapEvening, TimeZone::utc(), 9));
    EXPECT_EQ(far.offsetMinutes, 2000);
    EXPECT_EQ(far.dateValue(), leapEvening);
}

TEST(TDSDateTimeOffset, AnOffsetWhoseSecondsOverflowGivesNoInstant) {
    // The last value is the smallest positive minute count whose product with 60 exceeds the
    // 64-bit range.
    for (std::int64_t minutes : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max() / 60 + 1}) {
        SCOPED_TRACE(minutes);
        TDSDateTimeOffset value(leapEvening, minutes, 7);
        EXPECT_EQ(value.dateTime.date, TDSDate(2024, 2, 29));
        EXPECT_FALSE(value.dateValue());
    }
}

TEST(TDSGUID, StoresTextLowerCasedAndParsesItOnDemand) {
    zezuzu::TDSGUID upper("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(upper.stringValue, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(upper.uuidValue(), zezuzu::UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(zezuzu::TDSGUID(*upper.uuidValue()), upper);

    zezuzu::TDSGUID notAGUID("Not A GUID");
    EXPECT_EQ(notAGUID.stringValue, "not a guid");
    EXPECT_FALSE(notAGUID.uuidValue());
}
