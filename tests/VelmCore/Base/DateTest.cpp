/*
 * Checks the conversion between Date and ISO 8601 text in both directions, with whole seconds in
 * UTC on output and nullopt for text the parser refuses.
 */
#include "Base/Date.h"

#include <gtest/gtest.h>

using namespace std::chrono;

TEST(Date, FormatsUTCWithoutFractions) {
    struct Case {
        velm::Date date;
        std::string text;
    };
    // Fractions are rounded down, not towards zero: the 1969 case lies 100 ms before the epoch,
    // and cutting towards zero would give 1970-01-01T00:00:00Z.
    const Case cases[] = {
        {sys_days{year{2024} / 5 / 1} + hours{12}, "2024-05-01T12:00:00Z"},
        {sys_days{year{1970} / 1 / 1}, "1970-01-01T00:00:00Z"},
        {sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{900},
         "1969-12-31T23:59:59Z"},
        {sys_days{year{2000} / 2 / 29} + hours{23} + minutes{59} + seconds{59} + milliseconds{999},
         "2000-02-29T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(velm::iso8601String(c.date), c.text);
    }
}

TEST(Date, ParsesInternetDateTimes) {
    const velm::Date noon = sys_days{year{2024} / 5 / 1} + hours{12};
    struct Case {
        std::string text;
        std::optional<velm::Date> date;
    };
    // The offset is subtracted to reach UTC: 14:00 at +02:00 and 07:30 at -0430 are both 12:00.
    // The refused texts have an impossible day, hour 24, no zone, a fraction, a blank in place of
    // T, a trailing blank, or nothing at all.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", noon},
        {"2024-05-01T14:00:00+02:00", noon},
        {"2024-05-01T07:30:00-0430", noon},
        {"2024-02-30T12:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00", std::nullopt},
        {"2024-05-01T12:00:00.5Z", std::nullopt},
        {"2024-05-01 12:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(velm::parseISO8601(c.text), c.date);
    }
}
