/*
 * Checks the text shown for each kind of value and for dates and times whose fields are outside
 * the usual ranges. One table drives both the function that returns new text and the one that
 * appends to existing text, so the two must agree. Field widths are minimums: larger numbers are
 * written in full rather than cut or refused.
 */
#include "ZEZUZU/Values/TDSDisplayText.h"
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zezuzu::TDSData;

TEST(TDSDisplayText, ShowsEveryCaseInSQLServerNotation) {
    const zezuzu::TDSDateTime dateTime{{2024, 2, 9}, {13, 5, 9, 123'456'700, 7}};
    struct Case {
        TDSData value;
        const char* expected;
    };
    // Doubles keep a decimal point, so 3 shows as 3.0. The scale sets the number of fraction
    // digits: 5'000'000 ns at scale 3 gives .005. Offsets are split into hours and minutes after
    // the sign; the lowest 64-bit value has no positive counterpart, yet must show
    // 153722867280912930 hours and 8 minutes. GUIDs are stored in lower case but shown in upper
    // case. XML bytes are read as UTF-16 little-endian with or without a byte order mark, and an
    // invalid JSON byte becomes the replacement character.
    const Case cases[] = {
        {TDSData::null(), "NULL"},
        {TDSData::typedNull(zezuzu::TDSSQLType::int_()), "NULL"},
        {TDSData::bool_(true), "1"},
        {TDSData::bool_(false), "0"},
        {TDSData::tinyInt(255), "255"},
        {TDSData::smallInt(-32768), "-32768"},
        {TDSData::int32(-7), "-7"},
        {TDSData::int_(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {TDSData::float_(0.1f), "0.1"},
        {TDSData::double_(0.1), "0.1"},
        {TDSData::double_(3), "3.0"},
        {TDSData::double_(-0.0), "-0.0"},
        {TDSData::double_(1e300), "1e+300"},
        {TDSData::double_(NAN), "NaN"},
        {TDSData::double_(-INFINITY), "-inf"},
        {TDSData::decimal("12.50"), "12.50"},
        {TDSData::money("-1.0000"), "-1.0000"},
        {TDSData::string("caf\xC3\xA9"), "caf\xC3\xA9"},
        {TDSData::date({2024, 2, 9}), "2024-02-09"},
        {TDSData::date({1, 1, 1}), "0001-01-01"},
        {TDSData::time({1, 2, 3, 0, 0}), "01:02:03"},
        {TDSData::time({1, 2, 3, 5'000'000, 3}), "01:02:03.005"},
        {TDSData::datetime({{2024, 2, 9}, {13, 5, 9, 120'000'000, 3}}), "2024-02-09 13:05:09.120"},
        {TDSData::datetime2(dateTime), "2024-02-09 13:05:09.1234567"},
        {TDSData::datetimeOffset({dateTime, 90}), "2024-02-09 13:05:09.1234567 +01:30"},
        {TDSData::datetimeOffset({dateTime, -330}), "2024-02-09 13:05:09.1234567 -05:30"},
        {TDSData::datetimeOffset({dateTime, std::numeric_limits<std::int64_t>::min()}),
         "2024-02-09 13:05:09.1234567 -153722867280912930:08"},
        {TDSData::guid(zezuzu::TDSGUID("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")),
         "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {TDSData::bytes({0x00, 0xAB, 0x0F}), "0x00AB0F"},
        {TDSData::bytes({}), "0x"},
        {TDSData::xml({0xFF, 0xFE, '<', 0, 'a', 0, '/', 0, '>', 0}), "<a/>"},
        {TDSData::xml({'<', 0, 0xE9, 0}), "<\xC3\xA9"},
        {TDSData::json({'{', '}', 0xFF}), "{}\xEF\xBF\xBD"},
        {TDSData::table(zezuzu::TDSTableValuedParameter("", "dbo", "IdList", {}, {{}, {}})), "<dbo.IdList: 2 rows>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(zezuzu::displayText(c.value), c.expected);
        // Appending keeps what the text held before.
        std::string text = "x";
        zezuzu::appendDisplayText(text, c.value);
        EXPECT_EQ(text, std::string("x") + c.expected);
    }
}

TEST(TDSDisplayText, ShowsUncheckedFieldsWithoutFailing) {
    using zezuzu::TDSDate;
    using zezuzu::TDSTime;
    // The sign comes before the padding, so the year still has four digits.
    EXPECT_EQ(zezuzu::displayText(TDSDate(-44, 3, 15)), "-0044-03-15");
    // A fraction of more than nine digits is not cut to the scale.
    EXPECT_EQ(zezuzu::displayText(TDSTime(25, 61, 61, 2'000'000'000, 2)), "25:61:61.2000000000");
    // A scale of 12 still shows nine digits.
    EXPECT_EQ(zezuzu::displayText(TDSTime(0, 0, 0, 1, 12)), "00:00:00.000000001");
    // Either side of the widths the usual dates and times are written in.
    const std::pair<TDSDate, const char*> dates[] = {
        {{9999, 12, 31}, "9999-12-31"},  {{10000, 1, 1}, "10000-01-01"}, {{0, 0, 0}, "0000-00-00"},
        {{2024, 100, 1}, "2024-100-01"}, {{2024, 1, -1}, "2024-01--01"},
    };
    // A negative day gives two dashes, the separator and then the sign.
    for (const auto& [date, expected] : dates)
        EXPECT_EQ(zezuzu::displayText(date), expected);
    // A negative fraction is written as it is, unless scale 0 leaves the fraction out. With 5 ns
    // at scale 1, the padded digits are 000000005 and only the first is kept.
    const std::pair<TDSTime, const char*> times[] = {
        {{23, 59, 59, 999'999'999, 9}, "23:59:59.999999999"},
        {{99, 0, 0, 0, 0}, "99:00:00"},
        {{100, 0, 0, 0, 0}, "100:00:00"},
        {{1, 2, 3, -5, 3}, "01:02:03.-5"},
        {{1, 2, 3, -5, 0}, "01:02:03"},
        {{1, 2, 3, 5, 1}, "01:02:03.0"},
    };
    for (const auto& [time, expected] : times)
        EXPECT_EQ(zezuzu::displayText(time), expected);
}
