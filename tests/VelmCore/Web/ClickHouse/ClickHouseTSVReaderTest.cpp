#include "Web/ClickHouse/ClickHouseTSVReader.h"

#include "Base/VelmError.h"

#include "Failure.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

#include <limits>

namespace velm {
namespace {

using test::failureOf;

constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();

ClickHouseTSVReader readAll(std::string_view body, std::int64_t rowLimit, std::size_t pieceSize, bool headed = true,
                            std::string lineColumn = {}) {
    ClickHouseTSVReader reader(rowLimit, headed, std::move(lineColumn));
    for (std::size_t at = 0; at < body.size(); at += pieceSize)
        if (!reader.feed(body.substr(at, pieceSize)))
            break;
    reader.finish();
    return reader;
}

TEST(ClickHouseTSVReader, ReadsEveryValueAsTheServerWroteItInAnyPieceSize) {
    // As clickhouse-client --format TabSeparatedWithNamesAndTypes writes them.
    const std::string body =
        "i\tu\tn\tbig\ts\tf\td\ta\tlc\n"
        "Int32\tUInt32\tNullable(Int64)\tUInt64\tString\tFloat64\tDecimal(18, 6)\tArray(String)\t"
        "LowCardinality(Nullable(Int8))\n"
        "-7\t4294967295\t\\N\t18446744073709551615\ttab\\there\\nnew line \\\\ back\\\\slash it\\'s\tnan\t"
        "123456789012.123456\t['a','b\\'c']\t-128\n"
        "0\t0\t9223372036854775807\t0\t\tinf\t-0.000001\t[]\t\\N\n"
        "1\t2\t-9223372036854775808\t3\t\\\\N in text\t-inf\t0.000000\t['\\\\N','\\t']\t7\n";
    const std::vector<SQLRow> expected{
        {SQLValue::integer(-7), SQLValue::integer(4294967295), SQLValue::null(), SQLValue::text("18446744073709551615"),
         SQLValue::text("tab\there\nnew line \\ back\\slash it's"), SQLValue::text("nan"),
         SQLValue::text("123456789012.123456"), SQLValue::text("['a','b\\'c']"), SQLValue::integer(-128)},
        {SQLValue::integer(0), SQLValue::integer(0), SQLValue::integer(9223372036854775807), SQLValue::text("0"),
         SQLValue::text(""), SQLValue::text("inf"), SQLValue::text("-0.000001"), SQLValue::text("[]"), SQLValue::null()},
        {SQLValue::integer(1), SQLValue::integer(2), SQLValue::integer(std::numeric_limits<std::int64_t>::min()),
         SQLValue::text("3"), SQLValue::text("\\N in text"), SQLValue::text("-inf"), SQLValue::text("0.000000"),
         SQLValue::text("['\\\\N','\\t']"), SQLValue::integer(7)},
    };
    for (std::size_t pieceSize : {body.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE(pieceSize);
        ClickHouseTSVReader reader = readAll(body, unlimited, pieceSize);
        EXPECT_EQ(reader.columns(), (std::vector<std::string>{"i", "u", "n", "big", "s", "f", "d", "a", "lc"}));
        EXPECT_EQ(reader.types()[6], "Decimal(18, 6)");
        EXPECT_EQ(reader.rows(), expected);
    }
    // Names are escaped like values; an empty reply (CREATE, DROP ...) has no columns.
    EXPECT_EQ(readAll("a\\tb\tc\\\\\nString\tString\n", unlimited, 3).columns(),
              (std::vector<std::string>{"a\tb", "c\\"}));
    ClickHouseTSVReader empty = readAll("", unlimited, 1);
    EXPECT_TRUE(empty.columns().empty());
    EXPECT_TRUE(empty.rows().empty());
}

TEST(ClickHouseTSVReader, StopsWantingInputOnceTheRowLimitIsReached) {
    ClickHouseTSVReader reader(2);
    EXPECT_TRUE(reader.feed("n\nUInt8\n1\n"));
    // The rest of the reply is never needed, so a cut-off tail is no error.
    EXPECT_FALSE(reader.feed("2\n3\n4\tgarbage"));
    EXPECT_FALSE(reader.feed("more"));
    reader.finish();
    EXPECT_EQ(reader.rows(), (std::vector<SQLRow>{{SQLValue::integer(1)}, {SQLValue::integer(2)}}));
    EXPECT_TRUE(reader.more());
    // A result of exactly the limit is whole.
    ClickHouseTSVReader exact(2);
    EXPECT_TRUE(exact.feed("n\nUInt8\n1\n2\n"));
    exact.finish();
    EXPECT_EQ(exact.rows().size(), 2u);
    EXPECT_FALSE(exact.more());

    ClickHouseTSVReader none(0);
    EXPECT_FALSE(none.feed("n\tm\nUInt8\tString\n1\tx\n"));
    none.finish();
    EXPECT_EQ(none.columns(), (std::vector<std::string>{"n", "m"}));
    EXPECT_TRUE(none.rows().empty());
}

TEST(ClickHouseTSVReader, RefusesRowsThatDoNotFitAndReportsTheServersErrorAmongTheRows) {
    const std::string head = "a\tb\nString\tUInt8\nx\t1\n";
    const std::string error = "Code: 241, e.displayText() = DB::Exception: Memory limit (for query) exceeded";
    const std::vector<std::pair<std::string, std::string>> cases{
        // The server writes its error after the rows it had sent, at a line's start or within a row.
        {head + error + "\n", error},
        {head + "y\t" + error + "\n", error},
        {head + "partly wri" + error + "\n", error},
        {head + error, error},
        {"Code: 62. DB::Exception: Syntax error\n", "Code: 62. DB::Exception: Syntax error"},
        {head + "y\n", "The data couldn't be read because it isn't in the correct format. (a ClickHouse row does not "
                       "have one value for each of its 2 columns)"},
        {head + "y\t1\t2\n", "The data couldn't be read because it isn't in the correct format. (a ClickHouse row does "
                             "not have one value for each of its 2 columns)"},
        {"a\tb\nString\n", "The data couldn't be read because it isn't in the correct format. (a ClickHouse row does "
                           "not have one value for each of its 2 columns)"},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        for (std::size_t pieceSize : {body.size(), std::size_t{5}})
            EXPECT_EQ(failureOf([&] { readAll(body, unlimited, pieceSize); }), message);
    }
    // A last line without its line feed is still a row.
    EXPECT_EQ(readAll(head + "z\t2", unlimited, 4).rows().size(), 2u);

    // A line that can be a row is one, whatever its text reads like, when a row follows it; where it cannot
    // (the wrong number of values, or text in an integer column), it is the server's error.
    const std::string logged = "Code: 123, e.displayText() = DB::Exception: copied from a log";
    for (std::size_t pieceSize : {std::size_t{1000}, std::size_t{5}}) {
        EXPECT_EQ(readAll("s\nString\n" + logged + "\nnext\n", unlimited, pieceSize).rows(),
                  (std::vector<SQLRow>{{SQLValue::text(logged)}, {SQLValue::text("next")}}));
        EXPECT_EQ(readAll("a\tb\nString\tString\nCode: 5 apples\tDB::Exception\n", unlimited, pieceSize).rows(),
                  (std::vector<SQLRow>{{SQLValue::text("Code: 5 apples"), SQLValue::text("DB::Exception")}}));
        EXPECT_EQ(readAll("a\tn\nString\tInt32\n" + logged + "\t7\n", unlimited, pieceSize).rows(),
                  (std::vector<SQLRow>{{SQLValue::text(logged), SQLValue::integer(7)}}));
        EXPECT_EQ(failureOf([&] { readAll("n\nInt32\n1\n" + error + "\n", unlimited, pieceSize); }), error);
        EXPECT_EQ(failureOf([&] { readAll("n\nNullable(Int32)\n\\N\n" + error + "\n", unlimited, pieceSize); }), error);
    }
}

// The server's error after rows of one column, as 18.16 ends a reply cut by KILL QUERY or a limit (a later
// release writes "Code: 159. DB::Exception: ..."): the line is the error wherever no line follows it. In a
// column whose values cannot start so (numbers, dates, times, UUIDs), it is the error wherever it stands.
TEST(ClickHouseTSVReader, ReportsTheServersErrorAfterRowsOfOneColumnOfAnyType) {
    const std::vector<std::string> errors{
        "Code: 394, e.displayText() = DB::Exception: Query was cancelled, e.what() = DB::Exception",
        "Code: 159. DB::Exception: Timeout exceeded: elapsed 1.004 seconds, maximum: 1. (TIMEOUT_EXCEEDED)",
    };
    struct Case {
        std::string type;
        std::string value;
        bool text; // values may read like the error: it is a row where a row follows it
    };
    const Case cases[] = {
        {"String", "a", true},
        {"LowCardinality(String)", "a", true},
        {"Nullable(String)", "\\N", true},
        {"FixedString(1)", "a", true},
        {"Enum8('a' = 1, 'b' = 2)", "a", true},
        {"UUID", "00000000-0000-0000-0000-000000000001", false},
        {"Float64", "nan", false},
        {"Decimal(18, 6)", "1.500000", false},
        {"Date", "2024-02-29", false},
        {"DateTime", "2024-02-29 23:59:58", false},
        {"DateTime('UTC')", "2024-02-29 23:59:58", false},
        {"Nullable(Float32)", "\\N", false},
        {"Array(String)", "['a']", false},
    };
    for (const Case& c : cases) {
        for (const std::string& error : errors) {
            SCOPED_TRACE(c.type + ": " + error);
            const std::string head = "v\n" + c.type + "\n" + c.value + "\n";
            for (std::size_t pieceSize : {std::size_t{1000}, std::size_t{1}, std::size_t{7}}) {
                EXPECT_EQ(failureOf([&] { readAll(head + error + "\n", unlimited, pieceSize); }), error);
                EXPECT_EQ(failureOf([&] { readAll(head + error, unlimited, pieceSize); }), error);
                // The rows before the error fill the limit: the error still ends the reply.
                EXPECT_EQ(failureOf([&] { readAll(head + error + "\n", 1, pieceSize); }), error);
                if (c.text) {
                    ClickHouseTSVReader reader = readAll(head + error + "\n" + c.value + "\n", unlimited, pieceSize);
                    EXPECT_EQ(reader.rows().size(), 3u);
                    EXPECT_EQ(reader.rows()[1][0].toValue(), SQLValue::text(error));
                } else {
                    EXPECT_EQ(failureOf([&] { readAll(head + error + "\n" + c.value + "\n", unlimited, pieceSize); }),
                              error);
                }
            }
        }
    }
    // Text that only starts like the error is data, also as the last line.
    EXPECT_EQ(readAll("s\nString\nCode: 5 apples, DB::Exception\n", unlimited, 3).rows(),
              (std::vector<SQLRow>{{SQLValue::text("Code: 5 apples, DB::Exception")}}));
}

TEST(ClickHouseTSVReader, ReadsAnotherFormatLineByLine) {
    ClickHouseTSVReader reader = readAll("1,\"a\\tb\"\n2,\"c\"\n", unlimited, 3, false, "CSV");
    EXPECT_EQ(reader.columns(), (std::vector<std::string>{"CSV"}));
    EXPECT_EQ(reader.rows(), (std::vector<SQLRow>{{SQLValue::text("1,\"a\\tb\"")}, {SQLValue::text("2,\"c\"")}}));

    // The server's error as the last line is the error; a line that reads like it with a line after it is data.
    const std::string error =
        "Code: 394, e.displayText() = DB::Exception: Query was cancelled, e.what() = DB::Exception";
    for (std::size_t pieceSize : {std::size_t{1000}, std::size_t{4}}) {
        EXPECT_EQ(failureOf([&] { readAll("\"0\"\n\"1\"\n" + error + "\n", unlimited, pieceSize, false, "CSV"); }),
                  error);
        EXPECT_EQ(failureOf([&] { readAll("\"0\"\n" + error, unlimited, pieceSize, false, "CSV"); }), error);
        EXPECT_EQ(readAll(error + "\n2\n", unlimited, pieceSize, false, "TabSeparated").rows(),
                  (std::vector<SQLRow>{{SQLValue::text(error)}, {SQLValue::text("2")}}));
    }
}

} // namespace
} // namespace velm
