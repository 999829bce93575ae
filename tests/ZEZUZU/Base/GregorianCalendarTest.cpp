/*
 * Checks the conversion between instants, counted in seconds and nanoseconds from the 1970 epoch,
 * and calendar fields read in a time zone. Most cases go from fields to an instant, where values
 * out of range carry into the next larger field and an overflow gives no result. Others go both
 * ways and must return to where they began. The last tests cover the zone and instant types that
 * the conversions rest on.
 */
#include "ZEZUZU/Base/GregorianCalendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

using namespace std::chrono;
using zezuzu::CivilDateTime;
using zezuzu::GregorianCalendar;
using zezuzu::Instant;
using zezuzu::TimeZone;

namespace {

// Builds the expected instant from a chrono time in UTC. The result of make is dereferenced
// unchecked, so pass only times that it accepts.
Instant at(sys_seconds time, std::int64_t nanoseconds = 0) {
    return *Instant::make(time.time_since_epoch().count(), nanoseconds);
}

// An unknown name records a failure and falls back to UTC, so the test runs on and reports its
// other mismatches instead of dereferencing an empty optional.
TimeZone zone(const char* name) {
    auto found = TimeZone::named(name);
    EXPECT_TRUE(found) << name;
    return found.value_or(TimeZone::utc());
}

} // namespace

TEST(GregorianCalendar, SplitsAnInstantInAZone) {
    // Half an hour before midnight on a leap day, so a zone one hour east already shows 1 March
    // while New York, five hours behind, still shows 29 February.
    Instant instant = at(sys_days{2024y / February / 29} + 23h + 30min, 123'456'789);
    struct Case {
        const char* label;
        TimeZone zone;
        CivilDateTime expected;
    };
    const Case cases[] = {
        {"UTC", TimeZone::utc(), {2024, 2, 29, 23, 30, 0, 123'456'789}},
        {"one hour east", *TimeZone::fixed(3600), {2024, 3, 1, 0, 30, 0, 123'456'789}},
        {"Berlin in winter", zone("Europe/Berlin"), {2024, 3, 1, 0, 30, 0, 123'456'789}},
        {"New York", zone("America/New_York"), {2024, 2, 29, 18, 30, 0, 123'456'789}},
        {"Kathmandu", zone("Asia/Kathmandu"), {2024, 3, 1, 5, 15, 0, 123'456'789}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(GregorianCalendar::fields(instant, c.zone), c.expected);
        EXPECT_EQ(GregorianCalendar::instant(c.expected, c.zone), instant);
    }
    // Berlin is two hours ahead in July and one in February, so the offset has to come from the
    // date and not from the zone alone.
    EXPECT_EQ(GregorianCalendar::fields(at(sys_days{2024y / July / 1} + 12h), zone("Europe/Berlin")).hour, 14);
}

TEST(GregorianCalendar, CarriesFieldsOutsideTheirRange) {
    struct Case {
        CivilDateTime given;
        sys_seconds expected;
    };
    // Month 0 is December of the year before and day 0 is the last day of the month before, so
    // 2024-03-00 gives 29 February. Hour -1 steps back to 23:00 on the previous day.
    const Case cases[] = {
        {{2024, 2, 30, 0, 0, 0, 0}, sys_days{2024y / March / 1}},
        {{2023, 2, 29, 0, 0, 0, 0}, sys_days{2023y / March / 1}},
        {{2023, 13, 1, 0, 0, 0, 0}, sys_days{2024y / January / 1}},
        {{2024, 0, 1, 0, 0, 0, 0}, sys_days{2023y / December / 1}},
        {{2024, 3, 0, 0, 0, 0, 0}, sys_days{2024y / February / 29}},
        {{2024, 1, 1, -1, 0, 0, 0}, sys_days{2023y / December / 31} + 23h},
        {{2024, 1, 1, 0, 0, 86'400, 0}, sys_days{2024y / January / 2}},
    };
    for (const Case& c : cases) {
        // Packs the date into one number for the failure message: 2024, 2, 30 prints as 20240230.
        // The last two cases both print 20240101, so tell them apart by the expected value.
        SCOPED_TRACE(c.given.year * 10000 + c.given.month * 100 + c.given.day);
        EXPECT_EQ(GregorianCalendar::instant(c.given, TimeZone::utc()), at(c.expected));
    }
}

TEST(GregorianCalendar, CountsDaysProlepticallyAcrossItsWholeRange) {
    // 10 October 1582 lies among the days skipped when the Gregorian calendar was introduced; here
    // it is an ordinary day, because the rules are extended backwards without a gap. The year
    // before 1 is 0, so negative years are valid input.
    for (CivilDateTime fields :
         {CivilDateTime{1, 1, 1, 0, 0, 0, 0}, CivilDateTime{1582, 10, 10, 12, 0, 0, 0},
          CivilDateTime{9999, 12, 31, 23, 59, 59, 999'999'900}, CivilDateTime{-4713, 11, 24, 0, 0, 0, 0}}) {
        SCOPED_TRACE(fields.year);
        auto instant = GregorianCalendar::instant(fields, TimeZone::utc());
        ASSERT_TRUE(instant);
        EXPECT_EQ(GregorianCalendar::fields(*instant, TimeZone::utc()), fields);
    }
    // 1 January of year 1 is 719,162 days before the epoch, which pins the absolute count; the
    // round trips above would not notice an error made equally in both directions.
    EXPECT_EQ(GregorianCalendar::instant({1, 1, 1, 0, 0, 0, 0}, TimeZone::utc())->secondsSinceEpoch(),
              -719'162LL * 86'400);
}

TEST(GregorianCalendar, GivesNoInstantWhenTheFieldsOverflow) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    constexpr auto small = std::numeric_limits<std::int64_t>::min();
    const CivilDateTime cases[] = {
        {big, 1, 1, 0, 0, 0, 0},
        {small, 1, 1, 0, 0, 0, 0},
        {2024, small, 1, 0, 0, 0, 0},
        {2024, 1, big, 0, 0, 0, 0},
        {2024, 1, 1, big, 0, 0, 0},
        {2024, 1, 1, 0, 0, small, 0},
        {1'000'000'000'000LL, 1, 1, 0, 0, 0, 0},
    };
    // A year of 10^12 fits its field, but at about 31.6 million seconds a year it comes to some
    // 3.2e19 seconds, past the 64-bit limit of about 9.2e18. Checking the fields one by one is
    // therefore not enough; the arithmetic has to be checked too.
    for (const CivilDateTime& fields : cases) {
        SCOPED_TRACE(fields.year);
        EXPECT_FALSE(GregorianCalendar::instant(fields, TimeZone::utc()));
    }
}

TEST(GregorianCalendar, WallClockTimesAroundClockChangesTakeTheEarlierOffset) {
    // Both cases use the offset in force before the change: +1 hour in March, +2 in October. The
    // March result, 01:30 UTC, shows as 03:30 on a Berlin clock, so converting it back does not
    // return the given fields.
    TimeZone berlin = zone("Europe/Berlin");
    // 02:30 on 31 March 2024 does not exist in Berlin: read at the winter offset it is 01:30 UTC.
    EXPECT_EQ(GregorianCalendar::instant({2024, 3, 31, 2, 30, 0, 0}, berlin),
              at(sys_days{2024y / March / 31} + 1h + 30min));
    // 02:30 on 27 October 2024 happens twice: the first, summer-time one is 00:30 UTC.
    EXPECT_EQ(GregorianCalendar::instant({2024, 10, 27, 2, 30, 0, 0}, berlin),
              at(sys_days{2024y / October / 27} + 30min));
}

TEST(TimeZone, AcceptsFixedOffsetsUpToEighteenHoursAndKnownNames) {
    EXPECT_TRUE(TimeZone::fixed(18 * 3600));
    EXPECT_TRUE(TimeZone::fixed(-18 * 3600));
    // The bound is inclusive: 64,800 seconds pass and one more is refused.
    EXPECT_FALSE(TimeZone::fixed(18 * 3600 + 1));
    EXPECT_FALSE(TimeZone::named("No/Such_Zone"));
    EXPECT_FALSE(TimeZone::named(""));
    // 5400 seconds are one hour and thirty minutes, written as hours and minutes without a colon.
    EXPECT_EQ(TimeZone::fixed(-5400)->identifier(), "GMT-0130");
    EXPECT_EQ(zone("Asia/Tokyo").identifier(), "Asia/Tokyo");
}

TEST(Instant, ConvertsToAndFromTheSystemClockWhereItCan) {
    // Compiles only where the system clock counts in nanoseconds or finer, since a coarser clock
    // would need an explicit cast.
    auto now = system_clock::time_point(nanoseconds(1'704'067'200'500'000'001LL));
    Instant instant = Instant::fromSystemClock(now);
    EXPECT_EQ(instant.secondsSinceEpoch(), 1'704'067'200);
    EXPECT_EQ(instant.nanosecond(), 500'000'001);
    EXPECT_EQ(instant.systemClockValue(), now);
    // The nanosecond part is kept between 0 and 999,999,999, so -1 borrows a second: -1 s - 1 ns
    // becomes -2 s + 999,999,999 ns.
    EXPECT_EQ(Instant::make(-1, -1)->secondsSinceEpoch(), -2);
    EXPECT_EQ(Instant::make(-1, -1)->nanosecond(), 999'999'999);
    // A full 1,000,000,000 nanoseconds carry one second, which goes past the maximum.
    EXPECT_FALSE(Instant::make(Instant::maximumSeconds, 1'000'000'000));
    // Some 400,000 years make a valid instant, but a 64-bit clock in nanoseconds reaches only
    // about 292 years either side of its epoch.
    EXPECT_FALSE(Instant::make(400LL * 365 * 86'400 * 1000)->systemClockValue());
}
