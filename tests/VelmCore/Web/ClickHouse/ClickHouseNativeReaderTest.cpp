#include "Web/ClickHouse/ClickHouseNativeReader.h"

#include "Base/VelmError.h"

#include "Failure.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace velm {
namespace {

// Blocks as the server writes them in the Native format (see ClickHouseNativeReader).
std::string varUInt(std::uint64_t value) {
    std::string out;
    do {
        auto byte = static_cast<char>(value & 0x7f);
        value >>= 7;
        out += static_cast<char>(byte | (value ? 0x80 : 0));
    } while (value);
    return out;
}
std::string text(std::string_view value) { return varUInt(value.size()) + std::string(value); }
template <typename T> std::string little(T value) {
    std::string out(sizeof value, '\0');
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}
struct Column {
    std::string name, type, values;
};
std::string block(std::size_t rows, const std::vector<Column>& columns) {
    std::string out = varUInt(columns.size()) + varUInt(rows);
    for (const Column& column : columns)
        out += text(column.name) + text(column.type) + column.values;
    return out;
}

// A reply of two blocks with one row each of every kind of column, and a third of two rows.
std::string everyKind() {
    auto first = block(1, {{"i", "Int8", little<std::int8_t>(-5)},
                           {"u", "UInt64", little<std::uint64_t>(18446744073709551615u)},
                           {"f", "Float64", little(1e21)},
                           {"g", "Float32", little(0.1f)},
                           {"d", "Decimal(18, 2)", little<std::int64_t>(-5)},
                           {"day", "Date", little<std::uint16_t>(19782)},
                           {"at", "DateTime", little<std::uint32_t>(1709251198)},
                           {"s", "Nullable(String)", std::string(1, '\0') + text("a\tb")},
                           {"x", "FixedString(2)", std::string("z\0", 2)}});
    auto second = block(1, {{"i", "Int8", little<std::int8_t>(7)},
                            {"u", "UInt64", little<std::uint64_t>(0)},
                            {"f", "Float64", little(1e-7)},
                            {"g", "Float32", little(-0.0f)},
                            {"d", "Decimal(18, 2)", little<std::int64_t>(123456)},
                            {"day", "Date", little<std::uint16_t>(0)},
                            {"at", "DateTime", little<std::uint32_t>(0)},
                            {"s", "Nullable(String)", std::string(1, '\1') + text("")},
                            {"x", "FixedString(2)", "ok"}});
    auto third = block(2, {{"i", "Int8", little<std::int8_t>(1) + little<std::int8_t>(2)},
                           {"u", "UInt64", little<std::uint64_t>(1) + little<std::uint64_t>(2)},
                           {"f", "Float64", little(std::numeric_limits<double>::quiet_NaN()) + little(-std::numeric_limits<double>::infinity())},
                           {"g", "Float32", little(1e20f) + little(0.000001f)},
                           {"d", "Decimal(18, 2)", little<std::int64_t>(0) + little<std::int64_t>(-100)},
                           {"day", "Date", little<std::uint16_t>(49710) + little<std::uint16_t>(1)},
                           {"at", "DateTime", little<std::uint32_t>(1) + little<std::uint32_t>(1709251199)},
                           {"s", "Nullable(String)", std::string(2, '\0') + text("c") + text("d")},
                           {"x", "FixedString(2)", "abcd"}});
    return first + second + third;
}

const std::vector<SQLRow> everyKindRows{
    {SQLValue::integer(-5), SQLValue::text("18446744073709551615"), SQLValue::text("1e21"), SQLValue::text("0.1"),
     SQLValue::text("-0.05"), SQLValue::text("2024-02-29"), SQLValue::text("2024-02-29 23:59:58"),
     SQLValue::text("a\tb"), SQLValue::text(std::string("z\0", 2))},
    {SQLValue::integer(7), SQLValue::text("0"), SQLValue::text("1e-7"), SQLValue::text("-0"),
     SQLValue::text("1234.56"), SQLValue::text("0000-00-00"), SQLValue::text("0000-00-00 00:00:00"), SQLValue(),
     SQLValue::text("ok")},
    {SQLValue::integer(1), SQLValue::text("1"), SQLValue::text("nan"), SQLValue::text("100000000000000000000"),
     SQLValue::text("0.00"), SQLValue::text("2106-02-07"), SQLValue::text("1970-01-01 00:00:01"), SQLValue::text("c"),
     SQLValue::text("ab")},
    {SQLValue::integer(2), SQLValue::text("2"), SQLValue::text("-inf"), SQLValue::text("0.000001"),
     SQLValue::text("-1.00"), SQLValue::text("1970-01-02"), SQLValue::text("2024-02-29 23:59:59"), SQLValue::text("d"),
     SQLValue::text("cd")},
};

TEST(ClickHouseNativeReader, ReadsEveryKindInPiecesOfAnySize) {
    const std::string reply = everyKind();
    for (std::size_t piece : {reply.size(), std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        SCOPED_TRACE(piece);
        ClickHouseNativeReader reader(100, true);
        for (std::size_t at = 0; at < reply.size(); at += piece)
            ASSERT_TRUE(reader.feed(std::string_view(reply).substr(at, piece)));
        EXPECT_EQ(test::failureOf([&] { reader.finish(); }), "(no failure)");
        EXPECT_EQ(reader.columns(), (std::vector<std::string>{"i", "u", "f", "g", "d", "day", "at", "s", "x"}));
        EXPECT_EQ(reader.types()[7], "Nullable(String)");
        EXPECT_EQ(reader.rows(), everyKindRows);
    }
    // Once the rows to keep are in, no more input is needed.
    ClickHouseNativeReader limited(3, true);
    EXPECT_FALSE(limited.feed(reply));
    limited.finish();
    EXPECT_EQ(limited.rows(), std::vector<SQLRow>(everyKindRows.begin(), everyKindRows.begin() + 3));
    // A reply without rows has no columns.
    ClickHouseNativeReader empty(10, true);
    empty.finish();
    EXPECT_TRUE(empty.columns().empty());
}

TEST(ClickHouseNativeReader, ReportsAnErrorAfterItsBlocksAndRefusesBrokenOnes) {
    const std::string one = block(1, {{"n", "UInt8", little<std::uint8_t>(1)}});
    const std::string error = "Code: 395, e.displayText() = DB::Exception: Value passed to 'throwIf' function is non "
                              "zero, e.what() = DB::Exception\n";
    const std::string malformed = "The data couldn't be read because it isn't in the correct format. (a ClickHouse "
                                  "block in the Native format is cut short or does not match its columns)";
    const std::vector<std::pair<std::string, std::string>> cases{
        {one + error, error.substr(0, error.size() - 1)},
        {one + one.substr(0, one.size() - 1), malformed},
        {one + block(1, {{"m", "UInt8", little<std::uint8_t>(1)}}), malformed},
        {one + block(1, {{"n", "UInt16", little<std::uint16_t>(1)}}), malformed},
        {block(1, {{"n", "String", varUInt(std::uint64_t{1} << 40)}}), malformed},
        {std::string(11, '\xff'), "The data couldn't be read because it isn't in the correct format. (a ClickHouse "
                                  "block holds a number longer than ten bytes)"},
    };
    for (const auto& [reply, expected] : cases) {
        SCOPED_TRACE(expected);
        for (std::size_t piece : {reply.size(), std::size_t{1}}) {
            EXPECT_EQ(test::failureOf([&] {
                          ClickHouseNativeReader reader(100, true);
                          for (std::size_t at = 0; at < reply.size(); at += piece)
                              reader.feed(std::string_view(reply).substr(at, piece));
                          reader.finish();
                      }),
                      expected);
        }
    }
}

// What is not written exactly is left to the text format: the caller asks again.
TEST(ClickHouseNativeReader, LeavesWhatItDoesNotWriteExactlyToTheTextFormat) {
    const std::vector<std::pair<std::string, bool>> types{
        {"Int64", true},          {"Nullable(Float32)", true},   {"Decimal(38, 10)", true},
        {"Decimal128(3)", true},  {"DateTime('UTC')", true},     {"DateTime('Etc/UTC')", true},
        {"FixedString(16)", true}, {"Array(UInt8)", false},       {"Tuple(UInt8, String)", false},
        {"LowCardinality(String)", false}, {"Enum8('a' = 1)", false}, {"UUID", false},
        {"Nullable(Nothing)", false}, {"DateTime('Asia/Tokyo')", false}, {"Decimal(39, 1)", false},
        {"Decimal(5, 6)", false},  {"FixedString(0)", false},     {"Nullable(Array(UInt8))", false},
    };
    for (const auto& [type, exact] : types) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ClickHouseNativeReader::planOf(type, true).has_value(), exact);
    }
    // A DateTime without a zone is written in the server's, exact only when that is UTC.
    EXPECT_TRUE(ClickHouseNativeReader::planOf("DateTime", true));
    EXPECT_FALSE(ClickHouseNativeReader::planOf("DateTime", false));

    // Dates past the server's own table are written from it, not by the calendar.
    for (const std::string& reply :
         {block(1, {{"d", "Array(UInt8)", little<std::uint64_t>(0)}}),
          block(1, {{"d", "Date", little<std::uint16_t>(49711)}}),
          block(1, {{"t", "DateTime", little<std::uint32_t>(4294944000u)}}),
          // A result wider than the reader keeps columns for.
          varUInt(std::uint64_t{1} << 17) + varUInt(1)}) {
        ClickHouseNativeReader reader(100, true);
        EXPECT_THROW(
            {
                reader.feed(reply);
                reader.finish();
            },
            ClickHouseNativeReader::NotExact);
    }
}

} // namespace
} // namespace velm
