/*
 * Passes values of the TDS library through SQLServerCell::append and compares the cell that comes
 * out. Integers and floating-point values stay numbers, NULL stays null with or without a type,
 * and the remaining kinds become text. Each table row makes the same trip through cellOf, so a new
 * type needs only a new row.
 */
#include "SQLServerDatabase/SQLServerCell.h"

#include "SQLValuePrinter.h"

#include "ZEZUZU/Values/TDSData.h"
#include "ZEZUZU/Values/TDSSQLType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velm {
namespace {

using zezuzu::TDSData;

// Writes each UTF-16 unit low byte first, so é (U+00E9) becomes E9 00. A surrogate pair is simply
// two units.
zezuzu::Bytes utf16(std::u16string_view text) {
    zezuzu::Bytes out;
    for (char16_t unit : text)
        out.insert(out.end(), {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)});
    return out;
}

zezuzu::Bytes utf8(std::string_view text) {
    return zezuzu::Bytes(text.begin(), text.end());
}

// Appends one cell, finishes the row so that it is complete, then reads the first cell of the
// first row back as a value.
SQLValue cellOf(const TDSData& data) {
    ResultRows rows;
    SQLServerCell::append(rows, data);
    rows.finishRow();
    return rows.front().front().toValue();
}

TEST(SQLServerCell, NumbersStayNumbersAndEveryOtherValueIsItsText) {
    zezuzu::TDSDate leapDay(2024, 2, 29);
    // The fraction is in nanoseconds and the last argument is the number of digits shown:
    // 123456700 at seven digits prints as .1234567.
    zezuzu::TDSTime late(13, 45, 10, 123456700, 7);
    zezuzu::TDSDateTime dateTime(leapDay, late);
    struct Case {
        std::string name;
        TDSData data;
        SQLValue value;
    };
    // Decimal and money stay text because a double cannot hold all their digits; the money value
    // here has 19. The offset is in minutes: -210 is three and a half hours behind, printed as
    // -03:30, with the clock time left as it was given. A GUID comes out in upper case whatever
    // case it was given in, and empty binary is "0x", which keeps it distinct from empty text and
    // from NULL.
    const std::vector<Case> cases{
        {"tinyint", TDSData::tinyInt(255), SQLValue::integer(255)},
        {"smallint", TDSData::smallInt(-32768), SQLValue::integer(-32768)},
        {"int", TDSData::int32(42), SQLValue::integer(42)},
        {"bigint", TDSData::int_(std::numeric_limits<std::int64_t>::min()),
         SQLValue::integer(std::numeric_limits<std::int64_t>::min())},
        // A real keeps the value its digits say, not the float's binary expansion.
        {"real", TDSData::float_(0.1f), SQLValue::real(0.1)},
        {"float", TDSData::double_(-1.25e-300), SQLValue::real(-1.25e-300)},
        {"bit on", TDSData::bool_(true), SQLValue::text("1")},
        {"bit off", TDSData::bool_(false), SQLValue::text("0")},
        {"decimal", TDSData::decimal("-0.000001"), SQLValue::text("-0.000001")},
        {"money", TDSData::money("922337203685477.5807"), SQLValue::text("922337203685477.5807")},
        {"nvarchar", TDSData::string("Grüße ✓"), SQLValue::text("Grüße ✓")},
        {"empty nvarchar", TDSData::string(""), SQLValue::text("")},
        {"date", TDSData::date(leapDay), SQLValue::text("2024-02-29")},
        {"time", TDSData::time(late), SQLValue::text("13:45:10.1234567")},
        {"datetime2", TDSData::datetime2(dateTime), SQLValue::text("2024-02-29 13:45:10.1234567")},
        {"datetimeoffset", TDSData::datetimeOffset(zezuzu::TDSDateTimeOffset(dateTime, -210)),
         SQLValue::text("2024-02-29 13:45:10.1234567 -03:30")},
        {"uniqueidentifier", TDSData::guid(zezuzu::TDSGUID("6f9619ff-8b86-d011-b42d-00c04fc964ff")),
         SQLValue::text("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
        {"varbinary", TDSData::bytes({0x0A, 0xFF}), SQLValue::text("0x0AFF")},
        {"empty varbinary", TDSData::bytes({}), SQLValue::text("0x")},
        {"xml", TDSData::xml(utf16(u"<a>é</a>")), SQLValue::text("<a>é</a>")},
        {"json", TDSData::json(utf8(R"({"k":[1,2]})")), SQLValue::text(R"({"k":[1,2]})")},
        {"NULL", TDSData::null(), SQLValue::null()},
        {"typed NULL", TDSData::typedNull(zezuzu::TDSSQLType::int_()), SQLValue::null()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mismatch does not stop the loop, so one run reports every failing type under its name.
        EXPECT_EQ(cellOf(c.data), c.value);
    }
}

} // namespace
} // namespace velm
