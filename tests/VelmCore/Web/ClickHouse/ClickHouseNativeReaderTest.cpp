#include "Web/ClickHouse/ClickHouseNativeReader.h"

#include "Base/VelmError.h"

#include "Failure.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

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

// A reader for the columns the server described, by name and type.
ClickHouseNativeReader readerFor(std::int64_t rowLimit, const std::vector<std::pair<std::string, std::string>>& described,
                                 const ClickHouseNativeReader::TextForm& form = {}) {
    std::vector<std::string> names, types;
    std::vector<ClickHouseNativeReader::Plan> plans;
    for (const auto& [name, type] : described) {
        names.push_back(name);
        types.push_back(type);
        plans.push_back(ClickHouseNativeReader::planOf(type, true, form).value());
    }
    return ClickHouseNativeReader(rowLimit, names, types, plans);
}

const std::vector<std::pair<std::string, std::string>> everyKindColumns{
    {"i", "Int8"}, {"u", "UInt64"},        {"f", "Float64"},          {"g", "Float32"},        {"d", "Decimal(18, 2)"},
    {"day", "Date"}, {"at", "DateTime"}, {"s", "Nullable(String)"}, {"x", "FixedString(2)"},
};

TEST(ClickHouseNativeReader, ReadsEveryKindInPiecesOfAnySize) {
    const std::string reply = everyKind();
    for (std::size_t piece : {reply.size(), std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
        SCOPED_TRACE(piece);
        ClickHouseNativeReader reader = readerFor(100, everyKindColumns);
        for (std::size_t at = 0; at < reply.size(); at += piece)
            ASSERT_TRUE(reader.feed(std::string_view(reply).substr(at, piece)));
        EXPECT_EQ(test::failureOf([&] { reader.finish(); }), "(no failure)");
        EXPECT_EQ(reader.columns(), (std::vector<std::string>{"i", "u", "f", "g", "d", "day", "at", "s", "x"}));
        EXPECT_EQ(reader.types()[7], "Nullable(String)");
        EXPECT_EQ(reader.rows(), everyKindRows);
        EXPECT_FALSE(reader.more());
    }
    // Once a row past the limit came, no more input is needed; a result of exactly the limit is whole.
    ClickHouseNativeReader limited = readerFor(3, everyKindColumns);
    EXPECT_FALSE(limited.feed(reply));
    limited.finish();
    EXPECT_TRUE(limited.more());
    EXPECT_EQ(limited.rows(), std::vector<SQLRow>(everyKindRows.begin(), everyKindRows.begin() + 3));
    ClickHouseNativeReader exact = readerFor(4, everyKindColumns);
    EXPECT_TRUE(exact.feed(reply));
    exact.finish();
    EXPECT_FALSE(exact.more());
    EXPECT_EQ(exact.rows(), everyKindRows);
    // A reply without rows (the format sends no block) has the described columns.
    ClickHouseNativeReader empty = readerFor(10, everyKindColumns);
    empty.finish();
    EXPECT_EQ(empty.columns().size(), 9u);
    EXPECT_TRUE(empty.rows().empty());
}

TEST(ClickHouseNativeReader, ReportsAnErrorAfterItsBlocksAndRefusesBrokenOnes) {
    const std::string one = block(1, {{"n", "UInt8", little<std::uint8_t>(1)}});
    const std::string error = "Code: 395, e.displayText() = DB::Exception: Value passed to 'throwIf' function is non "
                              "zero, e.what() = DB::Exception\n";
    const std::string malformed = "The data couldn't be read because it isn't in the correct format. (a ClickHouse "
                                  "block in the Native format is cut short or does not match the query's columns)";
    const std::vector<std::pair<std::string, std::string>> cases{
        {one + error, error.substr(0, error.size() - 1)},
        {error, error.substr(0, error.size() - 1)},
        {one + one.substr(0, one.size() - 1), malformed},
        {one + block(1, {{"m", "UInt8", little<std::uint8_t>(1)}}), malformed},
        {one + block(1, {{"n", "UInt16", little<std::uint16_t>(1)}}), malformed},
        {block(1, {{"n", "UInt8", little<std::uint8_t>(1)}, {"m", "UInt8", little<std::uint8_t>(1)}}), malformed},
        {std::string(11, '\xff'), "The data couldn't be read because it isn't in the correct format. (a ClickHouse "
                                  "block holds a number longer than ten bytes)"},
    };
    for (const auto& [reply, expected] : cases) {
        SCOPED_TRACE(expected);
        for (std::size_t piece : {reply.size(), std::size_t{1}}) {
            EXPECT_EQ(test::failureOf([&] {
                          ClickHouseNativeReader reader = readerFor(100, {{"n", "UInt8"}});
                          for (std::size_t at = 0; at < reply.size(); at += piece)
                              reader.feed(std::string_view(reply).substr(at, piece));
                          reader.finish();
                      }),
                      expected);
        }
    }
    EXPECT_EQ(test::failureOf([&] {
                  ClickHouseNativeReader reader = readerFor(100, {{"s", "String"}});
                  reader.feed(block(1, {{"s", "String", text("a")}}) +
                              block(1, {{"s", "String", varUInt(std::uint64_t{1} << 40)}}));
                  reader.finish();
              }),
              malformed);
    // A String that reads like the server's error is a value: only where a block cannot start is it one.
    const std::string logged = "Code: 123, e.displayText() = DB::Exception: copied from a log";
    ClickHouseNativeReader strings = readerFor(100, {{"s", "String"}});
    strings.feed(block(2, {{"s", "String", text(logged) + text("Code: 5 apples")}}));
    strings.finish();
    EXPECT_EQ(strings.rows(), (std::vector<SQLRow>{{SQLValue::text(logged)}, {SQLValue::text("Code: 5 apples")}}));
}

// Only what is written exactly comes in this format: the caller reads the rest in the text format.
TEST(ClickHouseNativeReader, PlansOnlyWhatItWritesExactly) {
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

    // Days past the server's own date table (2106-02-07) are written as its first day, as 18.16 does.
    ClickHouseNativeReader late = readerFor(10, {{"d", "Date"}, {"t", "DateTime"}});
    late.feed(block(2, {{"d", "Date", little<std::uint16_t>(49711) + little<std::uint16_t>(65535)},
                        {"t", "DateTime", little<std::uint32_t>(4294944000u) + little<std::uint32_t>(4294967295u)}}));
    late.finish();
    EXPECT_EQ(late.rows(), (std::vector<SQLRow>{{SQLValue::text("1970-01-01"), SQLValue::text("1970-01-01 00:00:00")},
                                                {SQLValue::text("1970-01-01"), SQLValue::text("1970-01-01 06:28:15")}}));
}

// The text of values changed between server releases ("ClickHouse text format by server version"):
// the reader writes a release's form where it models it, and leaves the columns it does not to the
// text format.
TEST(ClickHouseNativeReader, WritesEachReleasesTextForm) {
    using Settings = std::map<std::string, std::string, std::less<>>;
    using Form = ClickHouseNativeReader::TextForm;
    struct Case {
        std::string version;
        Settings settings;
        std::optional<Form> form;
    };
    const std::vector<Case> cases{
        {"18.16.1", {}, Form{true, true, true}},
        {"18.16.1", {{"readonly", "1"}}, Form{true, true, true}},
        // Later releases write the zero day as 1970-01-01 (from 20.7), and their days past 2106 are
        // not modelled: dates come as text.
        {"20.6.3.28", {}, Form{false, false, true}},
        {"21.8.15", {{"date_time_output_format", "simple"}}, Form{false, false, true}},
        // From 21.9 decimals lose their trailing zeros unless the setting keeps them.
        {"21.9.2.17", {{"output_format_decimal_trailing_zeros", "0"}}, Form{false, false, false}},
        {"23.8.1", {{"output_format_decimal_trailing_zeros", "1"}, {"date_time_output_format", "iso"}},
         Form{false, false, true}},
        {"21.9.2.17", {}, std::nullopt},
        {"22.1", {{"output_format_decimal_trailing_zeros", "yes"}}, std::nullopt},
        {"", {}, std::nullopt},
        {"eighteen", {}, std::nullopt},
        {"18", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(ClickHouseNativeReader::textFormOf(c.version, c.settings), c.form);
    }
    EXPECT_FALSE(ClickHouseNativeReader::planOf("Date", true, Form{false, false, true}));
    EXPECT_FALSE(ClickHouseNativeReader::planOf("DateTime('UTC')", true, Form{true, false, true}));
    EXPECT_TRUE(ClickHouseNativeReader::planOf("Date", true, Form{true, false, true}));

    // Decimals without their trailing zeros, as 21.9 and later write them by default.
    const Form bare{false, false, false};
    ClickHouseNativeReader decimals = readerFor(10, {{"d", "Decimal(9, 4)"}, {"w", "Decimal(38, 2)"}}, bare);
    decimals.feed(block(4, {{"d", "Decimal(9, 4)",
                             little<std::int32_t>(15000) + little<std::int32_t>(-5000) + little<std::int32_t>(0) +
                                 little<std::int32_t>(10001)},
                            {"w", "Decimal(38, 2)",
                             little<std::int64_t>(100) + little<std::int64_t>(0) + little<std::int64_t>(-120) +
                                 little<std::int64_t>(-1) + little<std::int64_t>(0) + little<std::int64_t>(0) +
                                 little<std::int64_t>(7) + little<std::int64_t>(0)}}));
    decimals.finish();
    EXPECT_EQ(decimals.rows(), (std::vector<SQLRow>{{SQLValue::text("1.5"), SQLValue::text("1")},
                                                    {SQLValue::text("-0.5"), SQLValue::text("-1.2")},
                                                    {SQLValue::text("0"), SQLValue::text("0")},
                                                    {SQLValue::text("1.0001"), SQLValue::text("0.07")}}));
}

} // namespace
} // namespace velm
