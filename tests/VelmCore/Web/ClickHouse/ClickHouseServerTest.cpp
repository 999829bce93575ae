/*
 * Runs the ClickHouse adapter against a live server and checks what it lists, pages, filters and
 * executes. The fixture gives each test a freshly created database holding a small known table and
 * view, and drops it afterwards. Tests talk to the server over HTTP through ClickHouseDatabase;
 * where the exact text of a value matters, the same query also goes through clickhouse-client on
 * the TCP port and the two answers are compared. A recording transport can be put in front of the
 * real one to see which reply formats the adapter asked for, and in what order.
 */
#include "Opening/DatabaseFactory.h"
#include "Web/ClickHouse/ClickHouseDatabase.h"
#include "Web/HTTP/CurlHTTPTransport.h"

#include "Failure.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"
#include "TextFilterCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>

namespace velm {
namespace {

using test::failureOf;

// What clickhouse-client prints for `sql` in its tab-separated format, one line per row. The
// statement reaches it on its standard input, untouched by a shell.
std::vector<std::string> clientLines(const std::string& port, const std::string& sql) {
    // Declared before the pipe, so it is destroyed after it: pclose has waited for the client to
    // finish before the statement's folder goes away.
    test::TempFolder folder;
    std::filesystem::path file = folder / "statement.sql";
    // The stream is a temporary that closes at the end of this line, so the statement is fully on
    // disk before the client opens the file.
    std::ofstream(file) << sql;
    // No user or password is given, so the client's own default login must be able to read the
    // test database. Only standard output is captured; an error message from the client is not
    // part of the result.
    std::string command = "clickhouse-client --host 127.0.0.1 --port " + port + " --format TabSeparated < " +
                          file.string();
    // If popen fails the pointer is null: the deleter is not called, the loop below is skipped and
    // the result is an empty list. The client's exit status is not looked at, so a failing query
    // shows up as missing lines in the caller's comparison.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    // A line longer than the buffer arrives in several pieces, which are joined here and split
    // again only at real newlines.
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        output += buffer;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t end = output.find('\n', at);
        lines.push_back(output.substr(at, end - at));
        // The newline that ends the output adds no empty last line, while an empty line in the
        // middle is kept: "a\n\nb\n" gives "a", "", "b". Without a final newline, end is npos,
        // substr stops at the end of the text and the loop finishes.
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return lines;
}

// Passes every request on to the real transport and keeps the format each one asked for.
class FormatRecorder : public HTTPTransport {
public:
    HTTPResult perform(const HTTPRequest& request) override {
        // Noted before the request is sent, so a request that fails is still in the list.
        note(request);
        return CurlHTTPTransport::shared()->perform(request);
    }
    HTTPResult performStreaming(const HTTPRequest& request, const BodySink& sink) override {
        note(request);
        return CurlHTTPTransport::shared()->performStreaming(request, sink);
    }
    // One entry per request in sending order, over both ways of sending; tests clear it between
    // queries to look at a single one.
    std::vector<std::string> formats;

private:
    void note(const HTTPRequest& request) {
        // The format is read from the URL, where the space after FORMAT is encoded as %20. The
        // last occurrence counts, and the name runs to the next '&' or to the end of the URL:
        // "...FORMAT%20Native&a=1" gives "Native". The 9 is the length of "FORMAT%20". A request
        // without it is recorded as an empty string, so it still shows in the count.
        std::size_t at = request.url.rfind("FORMAT%20");
        std::size_t end = request.url.find('&', at);
        formats.push_back(at == std::string::npos ? "" : request.url.substr(at + 9, end - at - 9));
    }
};

// Owns the server address, the login and the per-test database. Tests open their own connections
// and use admin_ for setup that should not depend on the connection under test.
class ClickHouseServer : public ::testing::Test {
protected:
    void SetUp() override {
        VELM_REQUIRE_ENV(port, "VELM_CLICKHOUSE_HTTP_PORT", "scripts/test starts clickhouse-server");
        VELM_REQUIRE_SECRET(password, "VELM_CLICKHOUSE_PASSWORD", "scripts/test starts clickhouse-server");
        VELM_REQUIRE_ENV(tcpPort, "VELM_CLICKHOUSE_TCP_PORT", "scripts/test starts clickhouse-server");
        address_ = "http://127.0.0.1:" + port;
        tcpPort_ = tcpPort;
        password_ = password;
        // A random suffix for each test keeps runs that share a server from meeting in one
        // database.
        database_ = "velm_" + std::to_string(std::random_device{}());
        // Opened without a default database because the test's own does not exist yet; this is why
        // statements sent through admin_ spell out the database name.
        admin_ = std::make_unique<ClickHouseDatabase>(address_, "velm", password_, "",
                                                      CurlHTTPTransport::shared());
        // Leaves 250 items with ids 0 to 249, named "item 0" to "item 249". The note is NULL for
        // the 25 ids divisible by 10 and 'n' for the rest. Later tests count on these numbers.
        admin_->execute("CREATE DATABASE " + database_ + ";"
                        "CREATE TABLE " + database_ + ".items (id UInt64, name String, note Nullable(String)) "
                        "ENGINE = MergeTree ORDER BY id;"
                        "INSERT INTO " + database_ + ".items SELECT number, concat('item ', toString(number)), "
                        "if(number % 10 = 0, NULL, 'n') FROM system.numbers LIMIT 250;"
                        "CREATE VIEW " + database_ + ".evens AS SELECT id FROM " + database_ + ".items WHERE id % 2 = 0",
                        10);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp ended early, and then there may be no
        // connection to drop the database with.
        if (admin_)
            admin_->execute("DROP DATABASE IF EXISTS " + database_, 1);
    }

    std::string address_;
    // Used only for clickhouse-client, which speaks the native protocol; the adapter goes through
    // address_.
    std::string tcpPort_;
    std::string password_;
    std::string database_;
    std::unique_ptr<ClickHouseDatabase> admin_;
};

TEST_F(ClickHouseServer, ListsTablesViewsAndColumns) {
    ClickHouseDatabase database(address_, "velm", password_, database_, CurlHTTPTransport::shared());
    // The listing may hold objects of other databases on the same server, so only those of this
    // test are compared.
    std::vector<SchemaObject> mine;
    for (const SchemaObject& object : database.schemaObjects())
        if (object.schema == database_)
            mine.push_back(object);
    // The order is part of the expectation: evens comes before items although the table was
    // created first.
    EXPECT_EQ(mine, (std::vector<SchemaObject>{{SchemaObject::Kind::view, "evens", std::nullopt, database_},
                                               {SchemaObject::Kind::table, "items", std::nullopt, database_}}));
    std::vector<TableColumn> columns = database.columns("items");
    ASSERT_EQ(columns.size(), 3u);
    // The table is declared with ORDER BY id alone, which makes id its primary key; the last field
    // is 1 here and 0 for note. Positions count from 1.
    EXPECT_EQ(columns[0], (TableColumn{1, "id", "UInt64", true, "", 1}));
    EXPECT_EQ(columns[2], (TableColumn{3, "note", "Nullable(String)", false, "", 0}));
    // A qualified name must lead to the same columns as the bare name looked up in the
    // connection's default database.
    EXPECT_EQ(database.columns(database_ + ".items"), columns);
}

// Rows inserted apart land in parts of their own, which the server may read in any order.
TEST_F(ClickHouseServer, PagesFollowThePrimaryKeyAcrossParts) {
    admin_->execute("CREATE TABLE " + database_ + ".parts (id UInt64, name String) ENGINE = MergeTree ORDER BY id", 1);
    // Each string is an offset and a count for LIMIT, so ids 200 to 299 go in first, then 0 to 99,
    // then 100 to 199. Reading in insertion order would therefore give the wrong sequence.
    for (const char* range : {"200, 100", "0, 100", "100, 100"})
        admin_->execute("INSERT INTO " + database_ + ".parts SELECT number, toString(number) FROM system.numbers "
                        "LIMIT " + std::string(range), 1);
    ClickHouseDatabase database(address_, "velm", password_, database_, CurlHTTPTransport::shared());
    std::vector<std::string> seen;
    // The offsets are 0, 70, 140, 210 and 280, the last page holding 20 rows. As 70 does not
    // divide 100, pages cross the borders between the inserted ranges, and a row repeated or lost
    // between two pages would show in the list.
    for (std::int64_t offset = 0; offset < 300; offset += 70) {
        TablePage page = database.fetchTable("parts", 70, offset, {});
        for (std::size_t r = 0; r < page.rows.size(); ++r)
            seen.push_back(page.rows[r][0].toValue().displayText());
    }
    std::vector<std::string> expected;
    for (int id = 0; id < 300; ++id)
        expected.push_back(std::to_string(id));
    EXPECT_EQ(seen, expected);
}

TEST_F(ClickHouseServer, PagesAndFiltersATable) {
    // No default database here, so the qualified table name alone must be enough for the adapter
    // to find the table and its columns.
    ClickHouseDatabase database(address_, "velm", password_, "", CurlHTTPTransport::shared());
    TablePage first = database.fetchTable(database_ + ".items", 100, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(first.totalCount, 250);
    EXPECT_EQ(first.columns, (std::vector<std::string>{"id", "name", "note"}));
    EXPECT_EQ(first.columnTypes, (std::vector<std::string>{"UInt64", "String", "Nullable(String)"}));
    EXPECT_EQ(first.rows.size(), 100u);
    // Each row gets an identifier even though the page is not editable.
    EXPECT_EQ(first.rowIDs.size(), 100u);
    EXPECT_FALSE(first.editable);

    std::vector<RowPredicate> filters{{true, "name", RowPredicate::Op::endsWith, "5"},
                                      {true, "note", RowPredicate::Op::isNotNull, ""}};
    // Both filters must hold. No id ending in 5 has a NULL note, so 25 rows match; skipping 20
    // leaves 205, 215, 225, 235 and 245. The total counts the matches before offset and limit.
    TablePage filtered = database.fetchTable(database_ + ".items", 10, 20, filters);
    EXPECT_EQ(filtered.totalCount, 25); // 5, 15, ... 245
    ASSERT_EQ(filtered.rows.size(), 5u);
    EXPECT_EQ(filtered.rows[0][1].toValue(), SQLValue::text("item 205"));
    EXPECT_EQ(failureOf([&] { database.fetchTable(database_ + ".items", 10, 0, {{true, "nope", RowPredicate::Op::equals, "1"}}); }),
              "Unknown column nope.");
}

// A number typed for a String column is compared as text (the server has no = between String and a
// number), and a text as typed, outer blanks included; clickhouse-client finds the same rows.
TEST_F(ClickHouseServer, FiltersReadTextColumnsAsText) {
    admin_->execute("CREATE TABLE " + database_ + ".t (id Int32, k String, n Int32) ENGINE = MergeTree ORDER BY id;"
                    "INSERT INTO " + database_ + ".t VALUES " + test::textFilterRows,
                    1);
    ClickHouseDatabase database(address_, "velm", password_, database_, CurlHTTPTransport::shared());
    // Each case carries the same condition twice: as the adapter's filter and as SQL for the
    // client.
    for (const test::TextFilterCase& c : test::textFilterCases()) {
        SCOPED_TRACE(c.filter.column + " " + title(c.filter.op) + " '" + c.filter.value + "'");
        std::vector<std::string> oracle =
            clientLines(tcpPort_, "SELECT id FROM " + database_ + ".t WHERE " + c.condition + " ORDER BY id");
        // Checks the shared case table itself against the server, so that a wrong expectation is
        // told apart from a wrong filter below.
        EXPECT_EQ(oracle, c.ids);
        TablePage page = database.fetchTable("t", 100, 0, std::vector<RowPredicate>{c.filter});
        // The adapter gets no sort order from the test, yet its ids must match the client's, which
        // are sorted by id.
        EXPECT_EQ(test::firstColumn(page), oracle);
        // The page limit of 100 must stay above the number of matches of a case; otherwise the ids
        // above would be cut short while the total is not.
        EXPECT_EQ(page.totalCount, static_cast<std::int64_t>(oracle.size()));
    }
}

TEST_F(ClickHouseServer, RunsScriptsStatementByStatement) {
    ClickHouseDatabase database(address_, "velm", password_, database_, CurlHTTPTransport::shared());
    std::vector<QueryPage> pages = database.execute(
        "INSERT INTO items VALUES (1000, 'it''s', NULL); SELECT number, toFloat64(number) / 2 AS half, "
        "toString(number) AS text FROM system.numbers LIMIT 5000",
        1000);
    // One page per statement, in script order, including the INSERT that returns no rows.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].columns.empty());
    EXPECT_FALSE(pages[0].readOnly);
    // The limit of 1000 cuts the 5000 rows, which is what sets truncated.
    EXPECT_EQ(pages[1].rows.size(), 1000u);
    EXPECT_TRUE(pages[1].truncated);
    EXPECT_TRUE(pages[1].readOnly);
    // A UInt64 does not always fit a signed integer and a Float64 is shown as the server writes it: both as text.
    EXPECT_EQ(pages[1].rows[3].toValues(),
              (SQLRow{SQLValue::text("3"), SQLValue::text("1.5"), SQLValue::text("3")}));
    // Row 2 holds 2 / 2, which the server writes as "1" without a decimal point.
    EXPECT_EQ(pages[1].rows[2][1].toValue(), SQLValue::text("1"));

    // Reads back what the script stored: the doubled quote in 'it''s' must reach the server intact
    // and not end the string for the script splitter.
    std::vector<QueryPage> inserted = database.execute("SELECT name FROM items WHERE id = 1000", 10);
    EXPECT_EQ(inserted[0].rows[0][0].toValue(), SQLValue::text("it's"));

    // The first statement succeeds and the second fails, so an error in the middle of a script
    // must surface as an exception carrying the server's own code.
    std::string failure = failureOf([&] { database.execute("SELECT 1; SELECT * FROM missing_table", 10); });
    EXPECT_NE(failure.find("Code: 60"), std::string::npos) << failure;
}

TEST_F(ClickHouseServer, ShowsEveryValueAsTheServersOwnClientDoes) {
    const std::string sql =
        "SELECT toInt64('-9223372036854775808') AS i, toUInt64(18446744073709551615) AS u, nan AS a, inf AS b, -inf AS c, "
        "toDecimal64('123456789012.123456', 6) AS d, toDecimal128('1234567890123456789012345678.0123456789', 10) AS e, "
        "0.1 AS f, 1e20 AS g, ['a', 'b\\'c'] AS h, toDateTime('2024-02-29 23:59:58') AS t, toDate('2024-02-29') AS day, "
        "toNullable(1.5) AS n, CAST(NULL AS Nullable(String)) AS z, (1, 'x') AS tuple";
    ClickHouseDatabase database(address_, "velm", password_, database_, CurlHTTPTransport::shared());
    std::vector<QueryPage> pages = database.execute(sql, 10);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].rows.size(), 1u);
    std::vector<std::string> shown;
    for (std::size_t column = 0; column < pages[0].columns.size(); ++column) {
        SQLValue value = pages[0].rows[0][column].toValue();
        // The tab-separated format writes NULL as \N; the adapter's value only says that it is
        // null, so the marker is put in here.
        shown.push_back(value.isNull() ? "\\N" : value.displayText());
    }
    std::string joined;
    for (const std::string& cell : shown)
        joined += (joined.empty() ? "" : "\t") + cell;
    // The whole row is compared as one line, which also proves that the client printed exactly one
    // row.
    EXPECT_EQ(clientLines(tcpPort_, sql), std::vector<std::string>{joined});
    // These 18 significant digits are more than a double can hold, so a decimal that passed
    // through floating point would differ here.
    EXPECT_EQ(shown[5], "123456789012.123456");
    EXPECT_EQ(shown[9], "['a','b\\'c']");
    // A signed 64-bit column stays an integer down to its smallest value, unlike the UInt64 column
    // beside it, which is given as text.
    EXPECT_EQ(pages[0].rows[0][0].toValue(), SQLValue::integer(std::numeric_limits<std::int64_t>::min()));

    // A closing line comment and the word FORMAT inside text leave the reply's format alone.
    std::vector<QueryPage> commented =
        database.execute("SELECT 'FORMAT JSON' AS f, 2 AS n -- FORMAT CSV\n;\nSELECT 'x' /* FORMAT CSV */ AS g", 10);
    // The first statement ends at the semicolon on the line after its comment; the comment must
    // not hide it, or the two statements would run together.
    ASSERT_EQ(commented.size(), 2u);
    EXPECT_EQ(commented[0].columns, (std::vector<std::string>{"f", "n"}));
    EXPECT_EQ(commented[0].rows[0].toValues(), (SQLRow{SQLValue::text("FORMAT JSON"), SQLValue::integer(2)}));
    EXPECT_EQ(commented[1].rows[0].toValues(), (SQLRow{SQLValue::text("x")}));
    // A statement that names its own format is shown in it, line by line.
    std::vector<QueryPage> csv = database.execute("SELECT number, 'a' FROM system.numbers LIMIT 2 FORMAT CSV", 10);
    EXPECT_EQ(csv[0].columns, (std::vector<std::string>{"CSV"}));
    // The only column is named after the format and each line of the reply is one text cell, with
    // its quotes and commas left unparsed.
    EXPECT_EQ(csv[0].rows, (std::vector<SQLRow>{{SQLValue::text("0,\"a\"")}, {SQLValue::text("1,\"a\"")}}));
}

// A query's rows come in the server's binary format and are written as its text formats write them:
// each value equals what the text format gives and what clickhouse-client prints. A column the binary
// reading does not render exactly, and a value past its date table, send the query again as text.
TEST_F(ClickHouseServer, BinaryRowsEqualTheTextFormatForEveryType) {
    // Qualified, because the same name is used by admin_, which has no default database, and by
    // the connection under test.
    const std::string table = database_ + ".typed";
    admin_->execute(
        "CREATE TABLE " + table + " (k UInt32, i8 Int8, i16 Int16, i32 Int32, i64 Int64, u8 UInt8, u16 UInt16, "
        "u32 UInt32, u64 UInt64, f32 Float32, f64 Float64, d32 Decimal(9, 4), d64 Decimal(18, 6), "
        "d128 Decimal(38, 10), d0 Decimal(5, 0), day Date, at DateTime, utc DateTime('UTC'), s String, "
        "fs FixedString(3), ns Nullable(String), nf Nullable(Float64), nd Nullable(Date)) "
        "ENGINE = MergeTree ORDER BY k;"
        "INSERT INTO " + table + " VALUES "
        "(1, -128, -32768, -2147483648, -9223372036854775808, 0, 0, 0, 0, -0., -0., -99999.9999, "
        "-999999999999.999999, -9999999999999999999999999999.9999999999, -99999, '0000-00-00', "
        "'0000-00-00 00:00:00', '1970-01-01 00:00:01', '', 'a', NULL, NULL, NULL),"
        "(2, 127, 32767, 2147483647, 9223372036854775807, 255, 65535, 4294967295, 18446744073709551615, "
        "3.4028235e38, 1.7976931348623157e308, 0.0001, 0.000001, 0.0000000001, 0, '1970-01-02', "
        "'2106-02-06 23:59:59', '2024-02-29 23:59:58', 'tab\\tline\\nquote\\'back\\\\zero\\0', 'x\\0y', 'n', "
        "nan, '2106-02-07'),"
        "(3, 0, 0, 0, 0, 1, 1, 1, 1, 1e-45, 5e-324, 1.5, -0.5, 0.5, 7, '2024-02-29', '2000-01-01 00:00:00', "
        "'1999-12-31 23:59:59', 'caf\xc3\xa9 \xff', '\\0\\0\\0', '', -inf, '1970-01-01')",
        1);
    // Separately: the script splitter does not know the backslash escapes above.
    admin_->execute(
        "INSERT INTO " + table + " (k, f32, f64, d128, day, at, s) SELECT 100 + number, "
        "reinterpretAsFloat32(reinterpretAsString(toUInt32(sipHash64(number) % 4294967296))), "
        "if(number % 3 = 0, reinterpretAsFloat64(reinterpretAsString(sipHash64(number))), "
        "if(number % 3 = 1, number / 7, 1 / (number + 1) * pow(10, number % 40 - 20))), "
        "toDecimal128(number, 10) / 3, toDate(number % 49711), toDateTime(number * 4294), toString(number) "
        "FROM system.numbers LIMIT 100000",
        1);
    // Sorted by k so that the two replies can be compared row by row, and so that the three
    // handwritten rows, with k from 1 to 3, come before the generated ones, whose k starts at 100.
    const std::string sql = "SELECT * FROM " + table + " ORDER BY k";
    auto recorder = std::make_shared<FormatRecorder>();
    ClickHouseDatabase database(address_, "velm", password_, database_, recorder);
    std::vector<QueryPage> binary = database.execute(sql, 200000);
    // Native is the last request, so the rows compared below were not fetched again as text. In
    // the fallback cases further down the order is the other way round.
    EXPECT_EQ(recorder->formats, (std::vector<std::string>{"TabSeparatedWithNamesAndTypes", "Native"}));
    // Naming this format still gives parsed columns and cells, unlike CSV, so the result can serve
    // as the reference for the binary rows.
    std::vector<QueryPage> text = database.execute(sql + " FORMAT TabSeparatedWithNamesAndTypes", 200000);
    ASSERT_EQ(binary.size(), 1u);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(binary[0].columns, text[0].columns);
    // Three handwritten rows at the limits of the types plus 100000 generated ones, whose floats
    // include arbitrary bit patterns and whose dates stay within days 0 to 49710. The row limit of
    // 200000 leaves both results uncut.
    ASSERT_EQ(binary[0].rows.size(), 100003u);
    ASSERT_EQ(text[0].rows.size(), binary[0].rows.size());
    std::size_t differing = 0;
    for (std::size_t row = 0; row < text[0].rows.size(); ++row) {
        // The counter rises only for unequal rows. The first five are printed and the rest are
        // just counted, so that a systematic difference does not flood the log with 100000
        // messages.
        if (binary[0].rows[row] == text[0].rows[row] || ++differing > 5)
            continue;
        ADD_FAILURE() << "row " << row << ": " << ::testing::PrintToString(binary[0].rows[row].toValues())
                      << " but the text format gives " << ::testing::PrintToString(text[0].rows[row].toValues());
    }
    EXPECT_EQ(differing, 0u);

    // The first rows against the server's own client, which escapes text in its tab-separated form.
    auto escaped = [](std::string_view value) {
        // Covers the five escaped characters that occur in the three handwritten rows. The format
        // has escapes for other control characters too, so a new row containing one needs its case
        // here. Other bytes, such as the invalid UTF-8 in the third row, pass unchanged.
        std::string out;
        for (char c : value) {
            switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            default: out += c;
            }
        }
        return out;
    };
    std::vector<std::string> lines;
    for (std::size_t row = 0; row < 3; ++row) {
        std::string line;
        // An empty line means the first cell, because k is never empty; empty strings further on
        // still get their tab.
        for (CellView cell : binary[0].rows[row])
            line += (line.empty() ? "" : "\t") + (cell.isNull() ? std::string("\\N") : escaped(cell.displayText()));
        lines.push_back(line);
    }
    std::vector<std::string> client = clientLines(tcpPort_, sql + " LIMIT 3");
    EXPECT_EQ(lines, client);
    // The second handwritten row holds the largest values: column 8 is u64, past the signed range,
    // and column 13 is d128, whose smallest step must not turn into exponent notation.
    EXPECT_EQ(binary[0].rows[1][8].toValue(), SQLValue::text("18446744073709551615"));
    EXPECT_EQ(binary[0].rows[1][13].toValue(), SQLValue::text("0.0000000001"));
    EXPECT_EQ(binary[0].rows[0][1].toValue(), SQLValue::integer(-128));

    // Arrays are asked again as text; so is a date past the server's table, found in the rows.
    recorder->formats.clear();
    std::vector<QueryPage> arrays = database.execute("SELECT k, [s] AS a FROM " + table + " WHERE k < 3 ORDER BY k", 10);
    EXPECT_EQ(recorder->formats, (std::vector<std::string>{"Native", "TabSeparatedWithNamesAndTypes"}));
    ASSERT_EQ(arrays[0].rows.size(), 2u);
    // The row with k = 1 has an empty s, so its array holds one empty string and is not an empty
    // array.
    EXPECT_EQ(arrays[0].rows[0][1].toValue(), SQLValue::text("['']"));
    recorder->formats.clear();
    std::vector<QueryPage> late = database.execute("SELECT toDate(49712) AS d, toDateTime(4294967295) AS t", 10);
    EXPECT_EQ(recorder->formats, (std::vector<std::string>{"Native", "TabSeparatedWithNamesAndTypes"}));
    // The expected texts come from the client, since a DateTime without a zone is written in the
    // server's time zone. Both columns are compared, because one late date sends the whole query
    // again, not just its column.
    EXPECT_EQ(late[0].rows[0].toValues(), (SQLRow{SQLValue::text(clientLines(tcpPort_, "SELECT toDate(49712)").at(0)),
                                                  SQLValue::text(clientLines(tcpPort_, "SELECT toDateTime(4294967295)").at(0))}));

    // No rows: the columns still come, from the server's description of the query.
    recorder->formats.clear();
    // No row has k = 0. The closing comment has no newline after it, so anything the adapter
    // appends to the statement must not end up inside the comment.
    std::vector<QueryPage> empty = database.execute("SELECT k, s AS named FROM " + table + " WHERE k = 0 -- none", 10);
    EXPECT_EQ(empty[0].columns, (std::vector<std::string>{"k", "named"}));
    EXPECT_TRUE(empty[0].rows.empty());
    EXPECT_EQ(recorder->formats, (std::vector<std::string>{"Native", "TabSeparatedWithNamesAndTypes"}));
    // An error after the first blocks, in the reply's body after its status 200.
    std::string failure = failureOf([&] {
        // The failing row lies several of the server's default blocks into the result, so rows
        // have already been sent when the error occurs. The limit of 1000000 is above the 300000
        // rows asked for; a lower one could let the adapter stop reading before it meets the
        // error.
        database.execute("SELECT number, throwIf(number = 200000) FROM system.numbers LIMIT 300000", 1000000);
    });
    EXPECT_NE(failure.find("Code: 395"), std::string::npos) << failure;
}

TEST_F(ClickHouseServer, ReadsOnlyTheRowsItKeepsOfAnEndlessResult) {
    // system.numbers never ends: the adapter must stop reading once it holds the rows it keeps.
    ClickHouseDatabase database(address_, "velm", password_, database_, CurlHTTPTransport::shared());
    std::vector<QueryPage> pages = database.execute("SELECT number, toString(number) AS text FROM system.numbers", 3);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].columns, (std::vector<std::string>{"number", "text"}));
    // The server sends far more than three rows in a block, so the cut has to fall inside the
    // first one.
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{SQLValue::text("0"), SQLValue::text("0")},
                                                  {SQLValue::text("1"), SQLValue::text("1")},
                                                  {SQLValue::text("2"), SQLValue::text("2")}}));
    EXPECT_TRUE(pages[0].truncated);
}

TEST_F(ClickHouseServer, RefusesAWrongPasswordAndOpensThroughTheFactory) {
    ClickHouseDatabase wrong(address_, "velm", password_ + "x", "", CurlHTTPTransport::shared());
    // The connection object is built outside failureOf, so a wrong password must show at the first
    // statement and not in the constructor.
    std::string failure = failureOf([&] { wrong.execute("SELECT 1", 1); });
    EXPECT_NE(failure.find("Code: 193"), std::string::npos) << failure;

    // The profile holds no password; it is handed to the factory separately.
    SavedConnection profile;
    profile.driver = DatabaseDriver::clickhouse;
    profile.httpURL = address_;
    profile.user = "velm";
    profile.databaseName = database_;
    // The password argument is the secret; the API token is not read.
    auto opened = DatabaseFactory::openDatabase(profile, password_, "", "not-a-password", "", "ignored", 1);
    // The bare table name works only if the factory passed databaseName on. The count is a UInt64
    // and so comes as text.
    std::vector<QueryPage> pages = opened->execute("SELECT count() AS n FROM items", 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rows[0][0].toValue(), SQLValue::text("250"));
}

// Each case judged, then run as a query tab outside Silent mode runs it (reads with readonly set
// on the request); a second connection counts the rows.
TEST_F(ClickHouseServer, ReadsChangeNothingAndWritesWrite) {
    ClickHouseDatabase database(address_, "velm", password_, database_, CurlHTTPTransport::shared());
    // readOnly is the verdict expected for the script as a whole: true only when each of its
    // statements is a read.
    struct Case {
        std::string sql;
        bool readOnly;
    };
    const Case cases[] = {
        {"SELECT count() FROM items", true},
        {"-- count rows\nSELECT count() FROM items", true},
        {"/* c */ SELECT 1; -- just reading", true},
        {"INSERT INTO items (id, name) VALUES (1000, 'x')", false},
        {"SELECT 1; INSERT INTO items (id, name) VALUES (1001, 'y')", false},
    };
    // Counts through admin_, so the answer does not depend on any setting of the connection under
    // test.
    auto rows = [&] {
        return admin_->execute("SELECT count() FROM " + database_ + ".items", 1).at(0).rows.at(0).at(0).displayText();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // Taken anew for each case, because the writing cases leave their rows behind: the count
        // goes from 250 to 251 and then 252.
        const std::string before = rows();
        std::vector<StatementEffect> effects = database.effects(c.sql);
        // Needed before the next check, since all_of is true for an empty list and would pass a
        // script that was not split at all.
        ASSERT_FALSE(effects.empty());
        EXPECT_EQ(std::all_of(effects.begin(), effects.end(), [](const auto& e) { return e.readOnly; }), c.readOnly);
        // A comment after the last statement is no statement: nothing is sent for it.
        for (const StatementEffect& effect : effects)
            EXPECT_NO_THROW(database.executeStatement(effect, 10, true));
        // Works both ways: a read must leave the count alone, and a write must really change it,
        // so a write refused by mistake fails here too.
        EXPECT_EQ(rows() != before, !c.readOnly);
    }
    // A verdict that wrongly calls a write a read: the server's readonly setting refuses it.
    const std::string before = rows();
    // The effect is built by hand with a false verdict. The limit and the flag are the same as in
    // the loop, where an INSERT judged a write goes through, so it is the verdict that makes the
    // server refuse this one.
    EXPECT_THROW(database.executeStatement({"INSERT INTO items (id, name) VALUES (2000, 'z')", true}, 10, true),
                 std::exception);
    EXPECT_EQ(rows(), before);
}

} // namespace
} // namespace velm
