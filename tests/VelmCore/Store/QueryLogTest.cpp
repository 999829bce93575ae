#include "Store/QueryLog.h"

#include <cmath>
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace velm {
namespace {

Date utc(int year, unsigned month, unsigned day, int hour, int minute, double seconds) {
    using namespace std::chrono;
    auto midnight = sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day));
    return Date(midnight.time_since_epoch() + hours(hour) + minutes(minute) +
                milliseconds(std::llround(seconds * 1000)));
}

TEST(QueryLog, EntryIsTheTimeWithFourFractionDigitsThenTheTextUnchanged) {
    struct Case {
        Date at;
        std::string sql, zone, expected;
    };
    const Date march = utc(2024, 3, 5, 14, 7, 9.25);
    const std::vector<Case> cases = {
        {march, "SELECT 1", "UTC", "-- 2024-03-05 14:07:09.2500\nSELECT 1"},
        {march, "", "UTC", "-- 2024-03-05 14:07:09.2500\n"},
        {march, "  SELECT 1;\n", "Asia/Kolkata", "-- 2024-03-05 19:37:09.2500\n  SELECT 1;\n"},
        {utc(2024, 7, 1, 2, 0, 0), "x", "America/New_York", "-- 2024-06-30 22:00:00.0000\nx"},
        {utc(2024, 7, 1, 2, 0, 0), "x", "No/Such_Zone", "-- 2024-07-01 02:00:00.0000\nx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone + " " + c.sql);
        EXPECT_EQ(QueryLog::entry(c.at, c.sql, c.zone), c.expected);
    }
}

} // namespace
} // namespace velm
