/*
 * Checks two ways of labelling a statement with its time: a log entry, which puts an SQL comment
 * line above the text, and a history title, which puts a localised date before one line of it.
 * Both take fixed instants from the same helper, so no result depends on the clock. The entry
 * receives its zone as an argument, while the title test first sets ICU's process-wide locale and
 * zone.
 */
#include "Store/QueryLog.h"
#include "Store/QueryLibraryText.h"

#include <cmath>
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace velm {
namespace {

Date utc(int year, unsigned month, unsigned day, int hour, int minute, double seconds) {
    using namespace std::chrono;
    // Seconds are rounded to whole milliseconds: 9.25 becomes 9250 ms, which an entry prints as
    // 09.2500.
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
    // Kolkata is 5:30 ahead, so 14:07 becomes 19:37. New York is four hours behind in July, which
    // moves 02:00 back to the previous day. An unknown zone name gives UTC.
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

TEST(QueryLibraryText, HistoryTitleIsTheDateThenTheFirstNonEmptyLine) {
    // Each test runs in its own process, so the defaults set here reach no other test.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // ICU takes ownership of the zone passed here, so it must not be deleted.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    const Date at = utc(2024, 3, 5, 14, 7, 9.25);

    struct Case {
        std::string sql, line;
    };
    // Leading spaces count as content, and a text made only of line breaks is kept whole instead
    // of giving an empty line.
    const std::vector<Case> cases = {
        {"\n\nSELECT 1", "SELECT 1"},
        {"   x\ny", "   x"},
        {"\r\nA\r\nB", "A"},
        {"\u2028\u0085\u2029Z", "Z"},
        {"a\vb\fc", "a"},
        {"caf\u00E9\u2028next", "caf\u00E9"},
        {"", ""},
        {"\n\r\n", "\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string title = QueryLibraryText::historyTitle(c.sql, at);
        std::string suffix = "  " + c.line;
        // Stops the test before the subtractions below could wrap around on a title that is too
        // short.
        ASSERT_GE(title.size(), suffix.size());
        EXPECT_EQ(title.substr(title.size() - suffix.size()), suffix);
        std::string date = title.substr(0, title.size() - suffix.size());
        EXPECT_EQ(date.rfind("Mar 5, 2024", 0), 0u) << date;
        EXPECT_NE(date.find("2:07"), std::string::npos) << date;
    }
}

} // namespace
} // namespace velm
