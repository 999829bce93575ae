/*
 * Pins down which values may be bound: decimal, money and GUID text, and the columns and cells of
 * table-valued parameters. The two text parsers are called directly and give an empty optional for
 * text they refuse. Whole values go through checkBindValue, which throws a TDSBindError, and
 * refusal() turns that error into its message so that a test can compare or search it. The table
 * tests start from values that pass and then change one thing at a time.
 */
#include "ZEZUZU/Values/TDSBindCheck.h"
#include "ZEZUZU/Values/TDSBindError.h"
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

#include <gtest/gtest.h>

#include <limits>

using zezuzu::Bytes;
using zezuzu::TDSData;
using zezuzu::TDSDecimalDigits;
using zezuzu::TDSTableValuedParameter;
using Column = TDSTableValuedParameter::Column;
using DataType = Column::DataType;

namespace {

// Five bytes is the collation length that passes the check; a four-byte one is among the refused
// tables below.
const Bytes latin1General{0x09, 0x04, 0xD0, 0x00, 0x34};

// The type's names are fixed, so a refusal in a test comes from the columns or the rows it passed.
TDSTableValuedParameter table(std::vector<Column> columns, std::vector<std::vector<TDSData>> rows) {
    return TDSTableValuedParameter("", "dbo", "Items", std::move(columns), std::move(rows));
}

// Catches TDSBindError alone; an exception of another type escapes and fails the test, so it
// cannot pass for a refusal.
std::string refusal(const TDSData& value) {
    try {
        zezuzu::checkBindValue(value);
    } catch (const zezuzu::TDSBindError& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(TDSBindCheck, ReadsDecimalTextIntoDigitsPrecisionAndScale) {
    struct Case {
        const char* text;
        // Sign, digits, precision and scale. Leading zeros are dropped but fractional ones count:
        // "+007.0" gives digits "70", precision 2, scale 1. Precision is never below the scale in
        // these cases, so "0.05" has the single digit "5" with precision 2, and a negative zero
        // loses its sign. The limit is 38 digits; the 39 nines further down are refused.
        TDSDecimalDigits expected;
    };
    const Case cases[] = {
        {"12.50", {false, "1250", 4, 2}},
        {"0.05", {false, "5", 2, 2}},
        {" -7 ", {true, "7", 1, 0}},
        {"+007.0", {false, "70", 2, 1}},
        {"-0.00", {false, "0", 2, 2}},
        {"0", {false, "0", 1, 0}},
        {"99999999999999999999999999999999999999", {false, "99999999999999999999999999999999999999", 38, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zezuzu::parseDecimalText(c.text), c.expected);
    }
    for (const char* text :
         {"", "abc", "1e5", "1.", ".5", "1.2.3", "--1", "1 2", "999999999999999999999999999999999999999"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(zezuzu::parseDecimalText(text));
    }
}

TEST(TDSBindCheck, ReadsMoneyTextWithinItsRange) {
    struct Case {
        const char* text;
        // Units are ten-thousandths, so "12.5" is 125000. Extra decimals pass only when they are
        // zeros: "1.23450000" is 12345, while "1.23456" is refused and not rounded. The range is
        // that of a signed 64-bit integer, whose lowest value has no positive counterpart, so
        // ...5808 is accepted only with a minus sign.
        std::optional<std::int64_t> units;
    };
    const Case cases[] = {
        {"12.5", 125000},
        {"-0.0001", -1},
        {"1.23450000", 12345},
        {"1.23456", std::nullopt},
        {"922337203685477.5807", std::numeric_limits<std::int64_t>::max()},
        {"-922337203685477.5808", std::numeric_limits<std::int64_t>::min()},
        {"922337203685477.5808", std::nullopt},
        {"1e3", std::nullopt},
        {"ten", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zezuzu::parseMoneyText(c.text), c.units);
    }
}

// The factories accept text of any form; it is checkBindValue that refuses it. Surrounding spaces
// are allowed in a decimal, as in " 12.5 ".
TEST(TDSBindCheck, RefusesTextValuesThatWouldNotGoOutAsWritten) {
    EXPECT_NE(refusal(TDSData::decimal("12,5")), "");
    EXPECT_NE(refusal(TDSData::money("1.00001")), "");
    EXPECT_NE(refusal(TDSData::guid(zezuzu::TDSGUID("nope"))), "");
    EXPECT_EQ(refusal(TDSData::decimal(" 12.5 ")), "");
    EXPECT_EQ(refusal(TDSData::money("-3.0000")), "");
    EXPECT_EQ(refusal(TDSData::guid(zezuzu::TDSGUID("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"))), "");
    EXPECT_EQ(refusal(TDSData::string("anything")), "");
}

TEST(TDSBindCheck, RefusesTableCellsThatWouldGoOutAsSomethingElse) {
    // The nVarChar length counts bytes, two for each UTF-16 code unit, so 8 leaves room for four
    // units. The cases below refer to these columns by index.
    const std::vector<Column> columns = {
        Column(DataType::int_(1), 0, 0), Column(DataType::int_(4), 0, 0), Column(DataType::bit(), 0, 0),
        Column(DataType::nVarChar(8, latin1General), 0, 0), Column(DataType::varBinary(3), 0, 0)};
    // Cells at the limits of their columns: the largest tinyint, the smallest 32-bit integer, four
    // characters in eight bytes and three bytes in three.
    const std::vector<TDSData> fine = {TDSData::int_(255), TDSData::int_(-2147483648), TDSData::bool_(true),
                                       TDSData::string("abcd"), TDSData::bytes({1, 2, 3})};
    EXPECT_EQ(refusal(TDSData::table(table(columns, {fine}))), "");
    // Fewer cells than columns send NULLs; NULL cells of any kind are NULL.
    EXPECT_EQ(refusal(TDSData::table(
                  table(columns, {{TDSData::int_(1)}, {TDSData::null(), TDSData::null(zezuzu::TDSSQLType::int_())}}))),
              "");
    // Smaller integers widen into an integer column when their value fits it.
    EXPECT_EQ(refusal(TDSData::table(table(columns, {{TDSData::tinyInt(7), TDSData::int32(5)},
                                                     {TDSData::smallInt(255), TDSData::smallInt(-3)}}))),
              "");

    struct Case {
        const char* label;
        // Zero-based, while the message counts from one.
        std::size_t column;
        TDSData cell;
    };
    // Length is measured in UTF-16 units: "abc" and the emoji are four characters but 3 + 2 = 5
    // units, one too many. A real is refused in an integer column even when it is whole, and an
    // integer 1 is not taken for a bit.
    const Case cases[] = {
        {"tinyint below zero", 0, TDSData::int_(-1)},
        {"tinyint above 255", 0, TDSData::int_(256)},
        {"int beyond 32 bits", 1, TDSData::int_(2147483648)},
        {"a small integer beyond a tinyint", 0, TDSData::smallInt(300)},
        {"a real in an integer column", 1, TDSData::double_(1.0)},
        {"an integer in a bit column", 2, TDSData::int_(1)},
        {"five characters in four", 3, TDSData::string("abcde")},
        {"an emoji taking two code units past the end", 3, TDSData::string("abc\xF0\x9F\x98\x80")},
        {"bytes in a text column", 3, TDSData::bytes({1})},
        {"four bytes in three", 4, TDSData::bytes({1, 2, 3, 4})},
        {"text in a binary column", 4, TDSData::string("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One cell of an accepted row is replaced, so it alone can cause the refusal. A good row
        // goes first to prove that the message counts rows: column index 3 must be reported as
        // "Row 2, column 4".
        std::vector<TDSData> row = fine;
        row[c.column] = c.cell;
        std::string message = refusal(TDSData::table(table(columns, {fine, row})));
        EXPECT_NE(message.find("Row 2, column " + std::to_string(c.column + 1)), std::string::npos) << message;
    }
}

TEST(TDSBindCheck, RefusesTablesTheWireCannotCarry) {
    const Column intColumn(DataType::int_(8), 0, 0);
    // Most of these tables have no rows, so the column definitions must be checked even when there
    // is no cell to send. 65536 columns is one more than a 16-bit count can hold.
    struct Case {
        const char* label;
        TDSTableValuedParameter value;
    };
    const Case cases[] = {
        {"more cells than columns", table({intColumn}, {{TDSData::int_(1), TDSData::int_(2)}})},
        {"an integer width of three", table({Column(DataType::int_(3), 0, 0)}, {})},
        {"a max-form text column", table({Column(DataType::nVarChar(65535, latin1General), 0, 0)}, {})},
        {"a max-form binary column", table({Column(DataType::varBinary(65535), 0, 0)}, {})},
        {"a collation of four bytes", table({Column(DataType::nVarChar(10, {1, 2, 3, 4}), 0, 0)}, {})},
        {"a type name of 300 characters", TDSTableValuedParameter("", "dbo", std::string(300, 't'), {intColumn}, {})},
        {"too many columns", table(std::vector<Column>(65536, intColumn), {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NE(refusal(TDSData::table(c.value)), "");
    }
    // 255 characters is still accepted for a type name, against the 300 refused above.
    EXPECT_EQ(refusal(TDSData::table(TDSTableValuedParameter("", "dbo", std::string(255, 't'), {intColumn}, {}))), "");
}
