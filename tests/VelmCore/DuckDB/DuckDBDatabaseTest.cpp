/*
 * Runs the DuckDB adapter against the real library, mostly on an in-memory database that each
 * fixture test gets for itself. SQL goes in through execute, fetchTable or the catalogue calls,
 * and values come back as text or null, whatever their DuckDB type. The tests pin down that
 * conversion, the row limits, script splitting, paging and filtering, and the exact sentences
 * shown on failure. State builds up on one connection within a test, so tables, settings and a
 * close affect the statements that follow. The last tests use files, and close one handle before
 * opening the next.
 */
#include "DuckDB/DuckDBDatabase.h"

#include "Base/VelmError.h"
#include "DuckDB/DuckDBError.h"
#include "AllocationLimit.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"
#include "Failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace velm;

namespace {

using test::failureOf;

// Numbers come back from this adapter as text, so an expected 7 has to be written as the text "7".
SQLValue duckText(std::int64_t number) { return SQLValue::text(std::to_string(number)); }

class DuckDBDatabaseTest : public testing::Test {
protected:
    // For statements whose result does not matter. A failure is thrown out of here and fails the
    // test.
    void run(const std::string& sql) { db.execute(sql, 1); }
    // A table of `rows` rows whose id runs 1..rows.
    void makeNumbers(int rows) {
        // The upper end of range is exclusive, so rows + 1 is needed to reach the last id: 250
        // rows come from range(1, 251).
        run("CREATE TABLE numbers(id INTEGER, name VARCHAR, parity VARCHAR)");
        run("INSERT INTO numbers SELECT i, 'row ' || i, CASE WHEN i % 2 = 0 THEN 'even' ELSE 'odd' END FROM range(1, " +
            std::to_string(rows + 1) + ") t(i)");
    }

    // Created anew with the fixture, so nothing a test creates or sets is seen by another one.
    DuckDBDatabase db{":memory:"};
};

} // namespace

TEST_F(DuckDBDatabaseTest, ReadsEveryValueAsTextOrNull) {
    // The decimal must keep its trailing zero, 12.50, which a detour through a floating-point
    // number would lose.
    auto page = db.execute("SELECT 42 AS answer, NULL AS nothing, 'abc'::BLOB AS b, DATE '2024-02-29' AS d, "
                           "12.50::DECIMAL(5,2) AS n, [1, 2] AS l",
                           10);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].columns, (std::vector<std::string>{"answer", "nothing", "b", "d", "n", "l"}));
    EXPECT_EQ(page[0].rows, (std::vector<SQLRow>{{SQLValue::text("42"), SQLValue::null(), SQLValue::text("abc"),
                                                  SQLValue::text("2024-02-29"), SQLValue::text("12.50"),
                                                  SQLValue::text("[1, 2]")}}));
    EXPECT_TRUE(page[0].readOnly);

    // Nested values keep their order, the statement's own column names and a trailing comment.
    page = db.execute("SELECT [i] AS l, {'v': i} AS l FROM range(3) t(i) ORDER BY i DESC -- newest first", 10);
    // The trailing comment must not count as a second statement, so there is still one page.
    ASSERT_EQ(page.size(), 1u);
    // Both columns are called l. Renaming the duplicate or looking cells up by name would break
    // this result.
    EXPECT_EQ(page[0].columns, (std::vector<std::string>{"l", "l"}));
    EXPECT_EQ(page[0].rows, (std::vector<SQLRow>{{SQLValue::text("[2]"), SQLValue::text("{'v': 2}")},
                                                 {SQLValue::text("[1]"), SQLValue::text("{'v': 1}")},
                                                 {SQLValue::text("[0]"), SQLValue::text("{'v': 0}")}}));
}

// Builds one wide table from a list of types, then reads the same rows through plain selects,
// fetchTable and RETURNING. The adapter's text is held against both the written expectation and
// DuckDB's own cast to VARCHAR.
TEST_F(DuckDBDatabaseTest, EveryTypeReadsAsItsVarcharTextInEveryStatement) {
    run("CREATE TYPE mood AS ENUM ('sad', 'happy')");
    struct Column {
        const char* type;
        std::string value; // as SQL
        std::string text;  // as read
    };
    const std::string uuid = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
    // The literal doubles as the expected text only because the session zone is set to UTC before
    // it is read.
    const std::string zoned = "2024-01-01 10:00:00+00";
    // The position in this list becomes the column name, c0 onwards, and the time zone check at
    // the end reads c24, the TIMESTAMPTZ entry. Adding an entry before it shifts that number. Many
    // values sit at the edge of their type or need exact digits: -9007199254740993 cannot be held
    // by a double.
    const Column columns[] = {
        {"BOOLEAN", "true", "true"},
        {"TINYINT", "-7", "-7"},
        {"SMALLINT", "300", "300"},
        {"INTEGER", "70000", "70000"},
        {"BIGINT", "-9007199254740993", "-9007199254740993"},
        {"HUGEINT", "170141183460469231731687303715884105727", "170141183460469231731687303715884105727"},
        {"UTINYINT", "255", "255"},
        {"USMALLINT", "65535", "65535"},
        {"UINTEGER", "4294967295", "4294967295"},
        {"UBIGINT", "18446744073709551615", "18446744073709551615"},
        {"UHUGEINT", "340282366920938463463374607431768211455", "340282366920938463463374607431768211455"},
        {"FLOAT", "0.5", "0.5"},
        {"DOUBLE", "0.1", "0.1"},
        {"DECIMAL(4,1)", "-123.4", "-123.4"},
        {"DECIMAL(9,2)", "1234567.89", "1234567.89"},
        {"DECIMAL(18,3)", "123456789012345.678", "123456789012345.678"},
        {"DECIMAL(38,10)", "1234567890123456789012345678.0123456789", "1234567890123456789012345678.0123456789"},
        {"DATE", "'2024-02-29'", "2024-02-29"},
        {"TIME", "'23:59:59.999999'", "23:59:59.999999"},
        {"TIMETZ", "'10:00:00+03'", "10:00:00+03"},
        {"TIMESTAMP", "'2024-01-01 10:00:00.5'", "2024-01-01 10:00:00.5"},
        {"TIMESTAMP_S", "'2024-01-01 10:00:00'", "2024-01-01 10:00:00"},
        {"TIMESTAMP_MS", "'2024-01-01 10:00:00.123'", "2024-01-01 10:00:00.123"},
        {"TIMESTAMP_NS", "'2024-01-01 10:00:00.123456789'", "2024-01-01 10:00:00.123456789"},
        {"TIMESTAMPTZ", "'" + zoned + "'", zoned},
        {"INTERVAL", "'1 year 2 months 3 days 04:05:06'", "1 year 2 months 3 days 04:05:06"},
        {"VARCHAR", "'héllo, ''world'''", "héllo, 'world'"},
        {"BLOB", "'\\x00\\xFFab'", "\\x00\\xFFab"},
        {"BIT", "'0101'", "0101"},
        {"UUID", "'" + uuid + "'", uuid},
        {"mood", "'happy'", "happy"},
        {"VARINT", "'123456789012345678901234567890'", "123456789012345678901234567890"},
        {"INTEGER[]", "[1, NULL, 3]", "[1, NULL, 3]"},
        {"STRUCT(a INTEGER, b VARCHAR)", "{'a': 1, 'b': 'x y'}", "{'a': 1, 'b': x y}"},
        {"MAP(VARCHAR, INTEGER)", "MAP {'k': 1}", "{k=1}"},
        {"INTEGER[3]", "[1, 2, 3]", "[1, 2, 3]"},
        {"UNION(num INTEGER, str VARCHAR)", "union_value(num := 2)", "2"},
        {"STRUCT(u UUID, m mood, t TIMESTAMPTZ)[]", "[{'u': '" + uuid + "', 'm': 'sad', 't': '" + zoned + "'}]",
         "[{'u': " + uuid + ", 'm': sad, 't': '" + zoned + "'}]"},
    };
    // The zone is set in the same script as the table. The extra column k tells the rows apart and
    // gives them a fixed order.
    std::string create = "SET TimeZone = 'UTC'; CREATE TABLE every(k INTEGER";
    std::string values = "INSERT INTO every VALUES (1";
    // Starts with the text of k, so the value of column c0 is at index 1 and that of c24 at index
    // 25.
    std::vector<SQLValue> expected{SQLValue::text("1")};
    for (std::size_t i = 0; i < std::size(columns); ++i) {
        // The table, the inserted values and the expected row grow in step, which keeps the three
        // in the same column order. Each value is cast explicitly to its column's type.
        create += ", c" + std::to_string(i) + " " + columns[i].type;
        values += ", " + columns[i].value + "::" + columns[i].type;
        expected.push_back(SQLValue::text(columns[i].text));
    }
    run(create + ")");
    run(values + ")");
    // The second row: every column NULL but its key.
    run("INSERT INTO every (k) VALUES (2)");
    // A null must read as null for every type, not as an empty text or the word NULL.
    std::vector<SQLValue> allNull(expected.size(), SQLValue::null());
    allNull[0] = SQLValue::text("2");
    const std::vector<SQLRow> both{SQLRow(expected), SQLRow(allNull)};

    // The library's own cast of every column agrees.
    EXPECT_EQ(db.execute("SELECT COLUMNS(*)::VARCHAR FROM every ORDER BY k", 10).at(0).rows, both);
    // Same expected rows as for the cast above, but here the adapter has to convert the native
    // types itself.
    EXPECT_EQ(db.execute("SELECT * FROM every ORDER BY k", 10).at(0).rows, both);
    EXPECT_EQ(db.fetchTable("every", 10, 0, std::vector<RowPredicate>{}).rows, both);

    // Adding 2 to k turns rows 1 and 2 into 3 and 4. RETURNING makes an INSERT yield rows, which
    // must be read as fully as those of a SELECT.
    auto inserted = db.execute("INSERT INTO every SELECT * REPLACE (k + 2 AS k) FROM every RETURNING *", 10).at(0);
    ASSERT_EQ(inserted.rows.size(), 2u);
    EXPECT_EQ(inserted.columns.size(), expected.size());
    // The copy differs from the first row only in its key.
    SQLRow third = expected;
    third[0] = SQLValue::text("3");
    EXPECT_EQ(inserted.rows[0], third);
    // Removes the two copies again. The select list moves k to the end, so the key is now the last
    // cell and c0, expected[1], the first.
    auto deleted = db.execute("DELETE FROM every WHERE k > 2 RETURNING * EXCLUDE (k), k", 10).at(0);
    ASSERT_EQ(deleted.rows.size(), 2u);
    EXPECT_EQ(deleted.rows[0].back(), SQLValue::text("3"));
    EXPECT_EQ(deleted.rows[0].at(0), expected[1]);

    // A value the library makes up fresh is read too.
    auto fresh = db.execute("SELECT gen_random_uuid() u, 1 x", 100).at(0);
    ASSERT_EQ(fresh.rows.size(), 1u);
    // The value is random, so only the length of a UUID's text can be checked: 32 digits and 4
    // hyphens.
    EXPECT_EQ(fresh.rows[0][0].textValue().size(), 36u);
    EXPECT_EQ(fresh.rows[0][1], SQLValue::text("1"));

    // Timestamps with time zone read in the connection's own zone.
    run("SET TimeZone = 'Asia/Kolkata'");
    // The stored instant is 10:00 UTC and this zone is 5 hours 30 minutes ahead, hence
    // 15:30:00+05:30.
    EXPECT_EQ(db.execute("SELECT c24 FROM every WHERE k = 1", 1).at(0).rows.at(0).at(0),
              SQLValue::text("2024-01-01 15:30:00+05:30"));
}

// Rows must be taken from the library as they are needed. Otherwise a small limit on a huge result
// would cost the whole query.
TEST_F(DuckDBDatabaseTest, ReadsNoFurtherThanTheRowLimit) {
    // Reading the whole result would reach the failing row.
    auto page = db.execute("SELECT CASE WHEN i < 200000000 THEN i ELSE error('read too far') END AS i "
                           "FROM range(1000000000) t(i)",
                           10)
                    .at(0);
    ASSERT_EQ(page.rows.size(), 10u);
    EXPECT_EQ(page.rows[9], (SQLRow{SQLValue::text("9")}));
    // More rows exist past the tenth, and this has to be known without reading to the end.
    EXPECT_TRUE(page.truncated);
    // Rows spanning several of the library's chunks keep their order, constants included.
    page = db.execute("SELECT i, 'same' AS s FROM range(5000) t(i) ORDER BY i", 4500).at(0);
    // With 2048 rows to a chunk, 4500 rows take two full chunks and 404 rows of a third.
    ASSERT_EQ(page.rows.size(), 4500u);
    EXPECT_EQ(page.rows[4499], (SQLRow{SQLValue::text("4499"), SQLValue::text("same")}));
    // A failure in a later part of the result still fails the statement.
    std::string late = failureOf(
        [&] { db.execute("SELECT CASE WHEN i < 3000 THEN i ELSE error('late') END FROM range(3001) t(i)", 5000); });
    // Row 3000 lies in the second chunk, so the first one has been read without trouble by the
    // time the error appears. Returning the rows read so far would hide it.
    EXPECT_NE(late.find("late"), std::string::npos);
}

// Memory can run out inside the library or in the adapter's own row list. Both must give the same
// sentence and leave the connection usable.
TEST_F(DuckDBDatabaseTest, RunningOutOfMemoryIsASentence) {
    const char* sentence = "There is not enough memory for this result. Lower the row limit and run it again.";
    // The library's allocation fails.
    run("SET temp_directory = ''");
    run("SET memory_limit = '16MB'");
    // Ten million 8-byte integers in one list need about 80 MB, far above the 16 MB allowed.
    EXPECT_EQ(failureOf([&] { db.execute("SELECT list(i) FROM range(10000000) t(i)", 1); }), sentence);
    // Raised again so that the next failures come from the adapter's own allocations and not from
    // the library's limit.
    run("SET memory_limit = '1GB'");
    {
        // Our own list of two million rows fails, for text and for values cast to text.
        test::AllocationLimit limit(4 << 20);
        // The row limit equals the number of rows, so the adapter tries to keep all two million of
        // them.
        EXPECT_EQ(failureOf([&] { db.execute("SELECT 'x' FROM range(2000000)", 2000000); }), sentence);
        EXPECT_EQ(failureOf([&] { db.execute("SELECT 1 FROM range(2000000)", 2000000); }), sentence);
    }
    // Runs after the allocation limit has gone out of scope, and shows that the failed calls did
    // not spoil the connection.
    EXPECT_EQ(db.execute("SELECT 42", 1).at(0).rows.at(0).at(0), SQLValue::text("42"));
}

TEST_F(DuckDBDatabaseTest, RowLimitKeepsRowsAndCountsOnlyRowsPastItAsTruncated) {
    struct Case {
        std::int64_t limit;
        std::size_t rows;
        bool truncated;
    };
    // The query yields two rows. Limits 0 and -1 both keep none of them, yet report truncation
    // because rows were left out.
    for (Case c : {Case{2, 2, false}, Case{3, 2, false}, Case{1, 1, true}, Case{0, 0, true}, Case{-1, 0, true}}) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        auto page = db.execute("SELECT * FROM range(2)", c.limit).at(0);
        EXPECT_EQ(page.rows.size(), c.rows);
        EXPECT_EQ(page.truncated, c.truncated);
    }
    // An exact fit at the end of one of the library's chunks (2048 rows) reads the next to know.
    EXPECT_FALSE(db.execute("SELECT * FROM range(4096)", 4096).at(0).truncated);
    // 4096 is exactly two chunks. The single extra row is in the third, so stopping at the chunk's
    // end would miss it.
    EXPECT_TRUE(db.execute("SELECT * FROM range(4097)", 4096).at(0).truncated);
    // An empty result is complete even with a limit of 0, so truncation cannot be derived from the
    // limit alone.
    EXPECT_FALSE(db.execute("SELECT * FROM range(0)", 0).at(0).truncated);
}

TEST_F(DuckDBDatabaseTest, ScriptsRunStatementByStatementAsTheSplitterCutsThem) {
    auto pages = db.execute("CREATE TABLE t(a INTEGER);\nINSERT INTO t VALUES (1), (2);  SELECT a FROM t ORDER BY a;", 10);
    // Statements without rows get a page as well, so pages and statements match by index.
    ASSERT_EQ(pages.size(), 3u);
    // Each page carries its own statement without the semicolon and the surrounding white space.
    EXPECT_EQ(pages[0].sql, "CREATE TABLE t(a INTEGER)");
    EXPECT_EQ(pages[1].sql, "INSERT INTO t VALUES (1), (2)");
    EXPECT_EQ(pages[2].sql, "SELECT a FROM t ORDER BY a");
    EXPECT_FALSE(pages[1].readOnly);
    EXPECT_TRUE(pages[2].readOnly);
    // The adapter reports 0 changes even for the INSERT of two rows, so a caller cannot take this
    // number as the count of affected rows.
    for (const auto& page : pages)
        EXPECT_EQ(page.changes, 0);
    EXPECT_EQ(pages[2].rows, (std::vector<SQLRow>{{SQLValue::text("1")}, {SQLValue::text("2")}}));
    // Pieces holding nothing but white space are skipped, neither run nor given a page.
    EXPECT_TRUE(db.execute("  ;\n; ", 10).empty());

    // A failing statement fails the call; the statements before it stay applied.
    EXPECT_NE(failureOf([&] { db.execute("INSERT INTO t VALUES (3); SELECT * FROM missing", 10); })
                  .find("Catalog Error"),
              std::string::npos);
    // Two rows from before plus the one inserted ahead of the failing SELECT. The script is not
    // wrapped in a transaction that would undo it.
    EXPECT_EQ(db.execute("SELECT count(*) FROM t", 1).at(0).rows.at(0).at(0), SQLValue::text("3"));
}

TEST_F(DuckDBDatabaseTest, ScriptWithANulByteIsRefusedBeforeAnyStatementRuns) {
    // The library reads SQL only up to a NUL byte: the first script would otherwise delete every row.
    run("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1), (2)");
    // The lengths are given because a string built from a plain literal would end at the NUL. They
    // count it: 13 characters before it and 12 after make 26, and the second script has 34 before
    // it, so 35.
    for (const std::string& script : {std::string("DELETE FROM t\0 WHERE a = 2", 26),
                                      std::string("INSERT INTO t VALUES (3); SELECT 1\0", 35)}) {
        // Only the part before the NUL is shown in the trace.
        SCOPED_TRACE(script.substr(0, script.find('\0')));
        EXPECT_EQ(failureOf([&] { db.execute(script, 10); }),
                  "The SQL text contains a NUL byte. Remove it and run the text again.");
        // Still two rows: the DELETE did not run, and neither did the INSERT in front of the NUL
        // in the second script.
        EXPECT_EQ(db.execute("SELECT count(*) FROM t", 1).at(0).rows.at(0).at(0), SQLValue::text("2"));
    }
}

TEST_F(DuckDBDatabaseTest, EffectsClassifyWithoutRunning) {
    // None of these tables exist, so running or binding any of the statements would fail. The flag
    // that comes back says whether a statement only reads.
    auto effects = db.effects("INSERT INTO missing VALUES (1); SELECT * FROM missing; DROP TABLE nope");
    EXPECT_EQ(effects, (std::vector<StatementEffect>{{"INSERT INTO missing VALUES (1)", false},
                                                      {"SELECT * FROM missing", true},
                                                      {"DROP TABLE nope", false}}));
}

// Views and tables are sorted together by name. They are created here in a different order, so
// creation order would not pass.
TEST_F(DuckDBDatabaseTest, ListsTablesAndViewsOfMainByName) {
    run("CREATE TABLE zebra(a INTEGER)");
    run("CREATE VIEW apes AS SELECT a FROM zebra");
    run("CREATE TABLE mice(a INTEGER)");
    run("CREATE SCHEMA other");
    // A table in another schema must not appear in the list.
    run("CREATE TABLE other.hidden(a INTEGER)");
    auto objects = db.schemaObjects();
    std::vector<std::string> ids;
    for (const auto& object : objects)
        ids.push_back(object.id());
    // An id holds the schema, the kind and the name, so equal names of different kinds stay
    // distinct.
    EXPECT_EQ(ids, (std::vector<std::string>{"main.view:apes", "main.table:mice", "main.table:zebra"}));
    ASSERT_TRUE(objects[0].sql.has_value());
    EXPECT_NE(objects[0].sql->find("CREATE VIEW apes"), std::string::npos);
    ASSERT_TRUE(objects[1].sql.has_value());
    EXPECT_NE(objects[1].sql->find("CREATE TABLE mice"), std::string::npos);
}

TEST_F(DuckDBDatabaseTest, ColumnsFollowTheCatalogue) {
    run("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR NOT NULL DEFAULT 'x', note VARCHAR)");
    auto columns = db.columns("t");
    ASSERT_EQ(columns.size(), 3u);
    // The first number is the position, counted from 1, and the last is the place within the
    // primary key, with 0 for none. id reads as NOT NULL without being declared so, because a
    // primary key implies it.
    EXPECT_EQ(columns[0], (TableColumn{1, "id", "INTEGER", true, std::nullopt, 1}));
    // The default is kept as SQL text, quotes included.
    EXPECT_EQ(columns[1], (TableColumn{2, "name", "VARCHAR", true, "'x'", 0}));
    EXPECT_EQ(columns[2], (TableColumn{3, "note", "VARCHAR", false, std::nullopt, 0}));
    // An unknown table gives an empty list and no error.
    EXPECT_TRUE(db.columns("missing").empty());
    // The name is compared as a value. Pasted into the query unquoted, it would match every table
    // and return columns.
    EXPECT_TRUE(db.columns("t' OR '1' = '1").empty());
}

TEST_F(DuckDBDatabaseTest, PagesATableWithoutRowIDs) {
    makeNumbers(250);
    // Offset 200 of 250 leaves 50 rows for a limit of 100, while the total still counts the whole
    // table.
    auto page = db.fetchTable("numbers", 100, 200, std::vector<RowPredicate>{});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "name", "parity"}));
    EXPECT_EQ(page.columnTypes, (std::vector<std::string>{"INTEGER", "VARCHAR", "VARCHAR"}));
    EXPECT_EQ(page.totalCount, 250);
    EXPECT_FALSE(page.editable);
    ASSERT_EQ(page.rows.size(), 50u);
    // No row has an id, but there is one empty entry per row, so the two lists keep the same
    // length.
    EXPECT_EQ(page.rowIDs, std::vector<std::optional<std::string>>(50));
    EXPECT_EQ(page.rows.front().at(0), SQLValue::text("201"));

    // A limit of 0 is raised to 1 and an offset of -5 to 0, so the first row comes back.
    page = db.fetchTable("numbers", 0, -5, std::vector<RowPredicate>{});
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0][0], SQLValue::text("1"));
}

TEST_F(DuckDBDatabaseTest, PagesFollowTheKeyElseTheOrderOfInsertion) {
    run("CREATE TABLE ranked(tenant INTEGER, id INTEGER, name VARCHAR, PRIMARY KEY (id, tenant))");
    run("INSERT INTO ranked VALUES (1, 3, 'c'), (2, 1, 'b'), (1, 1, 'a'), (1, 2, 'x')");
    // tenant is the table's first column but the second part of the key (id, tenant), and this
    // number drives the page order.
    EXPECT_EQ(db.columns("ranked").at(0).primaryKey, 2);
    auto first = db.fetchTable("ranked", 3, 0, std::vector<RowPredicate>{});
    // Sorted by id, then tenant: both rows with id 1 come first, tenant 1 before 2, then id 2.
    // Insertion order or column order would give a different page.
    EXPECT_EQ(first.rows, (std::vector<SQLRow>{{duckText(1), duckText(1), SQLValue::text("a")},
                                               {duckText(2), duckText(1), SQLValue::text("b")},
                                               {duckText(1), duckText(2), SQLValue::text("x")}}));
    // Continues where the first page ended. A fixed order across calls is what keeps rows from
    // being repeated or skipped.
    auto second = db.fetchTable("ranked", 3, 3, std::vector<RowPredicate>{});
    EXPECT_EQ(second.rows, (std::vector<SQLRow>{{duckText(1), duckText(3), SQLValue::text("c")}}));
    EXPECT_EQ(second.totalCount, 4);

    run("CREATE TABLE log(line VARCHAR)");
    run("INSERT INTO log VALUES ('z'), ('a'), ('m')");
    // Without a key the rows keep the order z, a, m, so skipping one gives a and m.
    auto log = db.fetchTable("log", 2, 1, std::vector<RowPredicate>{});
    EXPECT_EQ(log.rows, (std::vector<SQLRow>{{SQLValue::text("a")}, {SQLValue::text("m")}}));
}

TEST_F(DuckDBDatabaseTest, FiltersNarrowThePageAndTheTotal) {
    makeNumbers(250);
    using Op = RowPredicate::Op;
    struct Case {
        const char* name;
        std::vector<RowPredicate> filters;
        // Counts the rows that pass the filters, before the page limit cuts them.
        std::int64_t total;
        std::size_t rows; // at limit 100
        // Compared only when rows are expected, so cases without a match leave it null.
        SQLValue firstID;
    };
    // For "row 1" the matches are 1, 10 to 19 and 100 to 199, which makes 111, of which a page
    // holds 100. Above 200 there are 25 even ids, 202 to 250; compared as text, "30" would also be
    // greater than "200". An empty column name searches every column: 24 is found in 24, 124, 224
    // and 240 to 249, so 13 rows. The unknown column nope does no harm while its filter is off.
    const Case cases[] = {
        {"contains on one column", {{true, "name", Op::contains, "row 1"}}, 111, 100, duckText(1)},
        {"number compares uncast", {{true, "id", Op::greaterThan, " 200 "}, {true, "parity", Op::equals, "even"}},
         25, 25, duckText(202)},
        {"any column", {{true, "", Op::contains, "24"}}, 13, 13, duckText(24)},
        {"pattern characters are literal", {{true, "", Op::contains, "_"}, {true, "name", Op::startsWith, "%"}}, 0, 0,
         SQLValue::null()},
        {"quotes stay inside the value", {{true, "name", Op::equals, "x' OR '1' = '1"}}, 0, 0, SQLValue::null()},
        {"disabled and empty rows are ignored",
         {{false, "id", Op::equals, "3"}, {true, "id", Op::equals, "  "}, {false, "nope", Op::equals, "1"}}, 250, 100,
         duckText(1)},
        {"null tests need no value", {{true, "parity", Op::isNotNull, ""}, {true, "id", Op::lessOrEqual, "2"}}, 2, 2,
         duckText(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = db.fetchTable("numbers", 100, 0, c.filters);
        EXPECT_EQ(page.totalCount, c.total);
        ASSERT_EQ(page.rows.size(), c.rows);
        EXPECT_EQ(page.rowIDs.size(), c.rows);
        if (c.rows > 0) {
            EXPECT_EQ(page.rows[0][0], c.firstID);
        }
    }
    // Once enabled, a filter on an unknown column fails the call, since dropping it would show
    // rows the user meant to exclude.
    EXPECT_EQ(failureOf([&] { db.fetchTable("numbers", 100, 0, {{true, "nope", Op::equals, "1"}}); }),
              "Unknown column nope.");
}

TEST_F(DuckDBDatabaseTest, InsertsDefaultRowsButRefusesOtherEdits) {
    run("CREATE TABLE t(a INTEGER DEFAULT 7, b VARCHAR)");
    db.insertDefaultRow("t");
    // Column a takes its declared default of 7, and b, which has none, becomes null.
    EXPECT_EQ(db.execute("SELECT * FROM t", 10).at(0).rows, (std::vector<SQLRow>{{SQLValue::text("7"), SQLValue::null()}}));
    // Open comes first because the database is not reopened. The refusals must read the same in
    // both states, so they take precedence over the message about a closed database.
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        if (closed)
            db.close();
        EXPECT_EQ(failureOf([&] { db.deleteRow("1", "t"); }), "DuckDB row deletes require a primary key in this build.");
        EXPECT_EQ(failureOf([&] { db.updateCell("t", "a", "1", SQLValue::integer(1)); }),
                  "DuckDB cell edits require a primary key in this build.");
    }
}

TEST_F(DuckDBDatabaseTest, EveryQueryFailsOnceClosed) {
    run("CREATE TABLE t(a INTEGER)");
    db.close();
    // A second close must do nothing and must not throw.
    db.close();
    // The calls are stored and run later, against the fixture's database that is closed by then.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"schemaObjects", [&] { db.schemaObjects(); }},
        {"columns", [&] { db.columns("t"); }},
        {"execute", [&] { db.execute("SELECT 1", 1); }},
        {"fetchTable", [&] { db.fetchTable("t", 10, 0, std::vector<RowPredicate>{}); }},
        {"insertDefaultRow", [&] { db.insertDefaultRow("t"); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf(call), "Database is closed");
    }
    // Classifying works on the SQL text alone, so it still answers after the close.
    EXPECT_EQ(db.effects("SELECT 1").size(), 1u);
}

TEST(DuckDBDatabaseOpening, FilesKeepTheirContentsAndMissingFoldersFail) {
    test::TempFolder folder;
    auto file = (folder / "data.duckdb").string();
    {
        DuckDBDatabase db(file);
        // The handle ends with this block, so the file is released before it is opened again
        // below.
        db.execute("CREATE TABLE kept(a INTEGER); INSERT INTO kept VALUES (5)", 1);
    }
    DuckDBDatabase reopened(file);
    EXPECT_EQ(reopened.execute("SELECT a FROM kept", 1).at(0).rows.at(0).at(0), SQLValue::text("5"));

    // DuckDB creates a missing file but not a missing folder, so opening must fail here.
    EXPECT_THROW(DuckDBDatabase((folder / "missing" / "x.duckdb").string()), DuckDBError);
    // Only ":memory:" is the in-memory database; an empty path is no file at all.
    EXPECT_THROW(DuckDBDatabase(""), DuckDBError);
}

TEST(DuckDBDatabaseOpening, NamesTheLibraryReadsSpeciallyAreFiles) {
    test::TempFolder folder;
    // The names below are relative, so the files must land in the temporary folder and be removed
    // with it.
    test::ScopedCurrentFolder inFolder(folder.path());
    // Read specially these would open a private in-memory database or reach a remote service.
    for (const char* name : {":memory:kept", "md:kept", "s3://bucket/kept.duckdb"}) {
        SCOPED_TRACE(name);
        // Only the s3 name has a parent folder, which has to exist before the file can be created.
        // For the other two the parent is empty and the folder itself is used.
        std::filesystem::create_directories(std::filesystem::path(name).parent_path().empty()
                                                ? folder.path()
                                                : folder.path() / std::filesystem::path(name).parent_path());
        {
            DuckDBDatabase database(name);
            database.execute("CREATE TABLE kept(a INTEGER)", 1);
        }
        // A file on disk shows that the name was not taken as a private database or a remote
        // address.
        EXPECT_TRUE(std::filesystem::exists(folder.path() / name));
        DuckDBDatabase reopened(name);
        // However the name is passed to the library, path() must return it as the caller gave it.
        EXPECT_EQ(reopened.path(), name);
        // Finding the table again shows that both handles used the same file. A private in-memory
        // database would be empty here.
        EXPECT_EQ(reopened.schemaObjects().size(), 1u);
    }
}
