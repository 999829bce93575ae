/*
 * Runs PostgresDatabase against a live PostgreSQL server: listing, browsing, editing, scripts,
 * cancelling and lost sessions. For each test the fixture opens a session in db_ and builds two
 * schemas named after the process and the test, then drops them over a fresh connection. Tests
 * usually read with fetchTable or execute, and hand the row ids from a fetched page back to
 * updateCell and deleteRow. Expected answers come from the fixture's known rows, from psql, or
 * from the server's activity view. Where a session is cut or cancelled, a second session or thread
 * watches it or acts on it.
 */
#include "Postgres/PostgresDatabase.h"

#include "Base/VelmError.h"
#include "Failure.h"
#include "Postgres/PostgresServerError.h"
#include "PostgresTestServer.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"
#include "TextFilterCases.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

namespace velm {
namespace {

using test::env;

// Logs in with an empty password as the user named by VELM_PG_TRUST_USER. Each call makes a
// separate session, so a test can cut or cancel one and still observe it through another. The
// timeout bounds connecting and logging in.
std::unique_ptr<PostgresDatabase> openTrusted(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
    auto profile = test::postgresProfile(env("VELM_PG_TRUST_USER"));
    return std::make_unique<PostgresDatabase>(profile, "", profile.host, profile.port,
                                              PostgresWireProfile(DatabaseDriver::postgresql), timeout);
}

using test::failureOf;

// Cells read from the server are compared as text even when the column is numeric: a count of zero
// is t("0"), not an integer value.
SQLValue t(const char* text) { return SQLValue::text(text); }

// Two schemas of its own per test, so tests can run side by side on one server.
class PostgresDatabaseTest : public ::testing::Test {
protected:
    // FAIL and GTEST_SKIP both return from this function at once, so db_ stays null and the test
    // body does not run. TearDown still does, which is why it checks db_.
    void SetUp() override {
        if (!std::getenv("VELM_PG_PORT")) {
            // On CI a missing server has to be a failure, since a skipped suite would look like a
            // passing one.
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                FAIL() << "VELM_PG_PORT is not set: the PostgreSQL test server is not running";
            GTEST_SKIP() << "VELM_PG_PORT is not set: the PostgreSQL test server is not running";
        }
        // The process id keeps parallel runs apart and the test name keeps tests of one run apart.
        // PostgreSQL cuts identifiers at 63 bytes, alike in each statement, so a long test name
        // still works in SQL; ours() compares the whole string, though, so a test that uses it
        // needs a name short enough not to be cut.
        std::string suffix = std::to_string(getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The names go into SQL without quotes, where the server folds them to lower case; the
        // strings must already be lower case to equal the schema names it reports. The cast to
        // unsigned char is needed because tolower is undefined for negative values.
        for (auto& c : suffix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        sales_ = "sales_" + suffix;
        stock_ = "stock_" + suffix;
        db_ = openTrusted();
        // Later tests rely on these shapes. The key of pairs is (b, a), the reverse of its column
        // order; loose has no key at all; items has 25 rows whose price equals their id, so counts
        // are predictable and the next serial id is 26.
        db_->execute("DROP SCHEMA IF EXISTS " + sales_ + " CASCADE; DROP SCHEMA IF EXISTS " + stock_ + " CASCADE;\n"
                     "CREATE SCHEMA " + sales_ + "; CREATE SCHEMA " + stock_ + ";\n"
                     "CREATE TABLE " + sales_ + ".pairs (a int, note text, b text, PRIMARY KEY (b, a));\n"
                     "COMMENT ON TABLE " + sales_ + ".pairs IS 'pairs of things';\n"
                     "CREATE INDEX pairs_note_idx ON " + sales_ + ".pairs (note);\n"
                     "CREATE VIEW " + sales_ + ".notes AS SELECT note FROM " + sales_ + ".pairs;\n"
                     "CREATE TABLE " + sales_ + ".loose (x int, y double precision);\n"
                     "CREATE FUNCTION " + sales_ + ".add_one(i int) RETURNS int LANGUAGE sql AS 'SELECT i + 1';\n"
                     "CREATE TABLE " + stock_ + ".items (id serial PRIMARY KEY, name text NOT NULL DEFAULT 'new', "
                     "price numeric DEFAULT 0);\n"
                     "CREATE FUNCTION " + stock_ + ".restock() RETURNS void LANGUAGE sql AS '';\n"
                     "INSERT INTO " + sales_ + ".pairs VALUES (1, 'one', 'x'), (2, 'two', 'x'), (1, 'three', 'y');\n"
                     "INSERT INTO " + stock_ + ".items (name, price) SELECT 'item ' || g, g FROM "
                     "generate_series(1, 25) g;",
                     10);
    }

    void TearDown() override {
        if (db_) {
            // A failure to clean up is swallowed so that it does not replace the test's own
            // result.
            try {
                // A new session is used because the test may have changed settings in db_ or left
                // it unusable.
                auto cleaner = openTrusted();
                cleaner->execute("DROP SCHEMA IF EXISTS " + sales_ + " CASCADE; DROP SCHEMA IF EXISTS " + stock_ +
                                     " CASCADE",
                                 1);
            } catch (...) {
            }
        }
    }

    // The server may hold schemas of other tests and other processes, so only this test's two are
    // kept. The order of the input is preserved, which lets the caller check the listing order as
    // well.
    std::vector<SchemaObject> ours(const std::vector<SchemaObject>& all) const {
        std::vector<SchemaObject> out;
        for (auto& object : all) {
            if (object.schema == sales_ || object.schema == stock_)
                out.push_back(object);
        }
        return out;
    }

    std::string sales_, stock_;
    // Null until SetUp has found a server and logged in.
    std::unique_ptr<PostgresDatabase> db_;
};

TEST_F(PostgresDatabaseTest, ListsTablesViewsIndexesAndFunctionsOfEverySchema) {
    using K = SchemaObject::Kind;
    auto objects = ours(db_->schemaObjects());
    // The comparison includes the order: tables and views together by schema and name, then
    // indexes, then functions. That puts notes between loose and pairs, and all of the sales
    // schema before items, as "sales_" sorts before "stock_".
    std::vector<SchemaObject> expected{
        {K::table, "loose", std::nullopt, sales_},    {K::view, "notes", std::nullopt, sales_},
        {K::table, "pairs", std::nullopt, sales_},    {K::table, "items", std::nullopt, stock_},
        {K::index, "pairs_note_idx", std::nullopt, sales_}, {K::index, "pairs_pkey", std::nullopt, sales_},
        {K::index, "items_pkey", std::nullopt, stock_}, {K::function, "add_one", std::nullopt, sales_},
        {K::function, "restock", std::nullopt, stock_},
    };
    EXPECT_EQ(objects, expected);

    auto profile = test::postgresProfile(env("VELM_PG_TRUST_USER"));
    // Whatever the variable's name says, this is the same server opened with the redshift wire
    // profile, under which indexes and functions must not be listed.
    PostgresDatabase vertica(profile, "", profile.host, profile.port, PostgresWireProfile(DatabaseDriver::redshift));
    for (auto& object : ours(vertica.schemaObjects()))
        EXPECT_TRUE(object.kind == K::table || object.kind == K::view) << object.name;
}

TEST_F(PostgresDatabaseTest, MaterializedViewsAreListedDescribedAndBrowsed) {
    using K = SchemaObject::Kind;
    std::string totals = sales_ + ".totals";
    // The cast of count(*) to int is what makes the column type integer below; without it the
    // server would report bigint.
    db_->execute("CREATE MATERIALIZED VIEW " + totals +
                     " AS SELECT b AS category, count(*)::int AS rentals FROM " + sales_ + ".pairs GROUP BY b;"
                     "CREATE TABLE " + sales_ + ".events (at date NOT NULL, what text) PARTITION BY RANGE (at);"
                     "CREATE TABLE " + sales_ + ".events_2025 PARTITION OF " + sales_ +
                     ".events FOR VALUES FROM ('2025-01-01') TO ('2026-01-01')",
                 1);
    auto objects = ours(db_->schemaObjects());
    auto has = [&](K kind, const std::string& name) {
        return std::find(objects.begin(), objects.end(), SchemaObject{kind, name, std::nullopt, sales_}) !=
               objects.end();
    };
    EXPECT_TRUE(has(K::materializedView, "totals"));
    // A materialized view must appear under its own kind only, otherwise the listing would show it
    // twice.
    EXPECT_FALSE(has(K::table, "totals"));
    EXPECT_TRUE(has(K::table, "events"));
    EXPECT_TRUE(has(K::table, "events_2025"));

    // Column b is NOT NULL in pairs because it is part of the key, but the view's copy of it
    // carries neither the constraint nor a key position.
    EXPECT_EQ(db_->columns(totals), (std::vector<TableColumn>{{1, "category", "text", false, std::nullopt, 0},
                                                              {2, "rentals", "integer", false, std::nullopt, 0}}));
    auto page = db_->fetchTable(totals, 10, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"category", "rentals"}));
    EXPECT_EQ(page.columnTypes, (std::vector<std::string>{"text", "integer"}));
    // The three rows of pairs have the b values x, x and y, which makes two groups.
    EXPECT_EQ(page.totalCount, 2);

    auto details = db_->relationDetails({K::materializedView, "totals", std::nullopt, sales_});
    EXPECT_EQ(details.size(), 4u);
    // A partition gets one line more than other relations, naming its parent with the schema.
    auto partition = db_->relationDetails({K::table, "events_2025", std::nullopt, sales_});
    ASSERT_EQ(partition.size(), 5u);
    EXPECT_EQ(partition[4], (DetailLine{"parent", sales_ + ".events"}));
}

TEST_F(PostgresDatabaseTest, ColumnsComeInOrderWithKeyPositions) {
    auto pairs = db_->columns(sales_ + ".pairs");
    // The last field is the position in the primary key, counted from 1, with 0 for columns
    // outside it. PRIMARY KEY (b, a) therefore gives b position 1 and a position 2, though a is
    // the first column.
    EXPECT_EQ(pairs, (std::vector<TableColumn>{{1, "a", "integer", true, std::nullopt, 2},
                                               {2, "note", "text", false, std::nullopt, 0},
                                               {3, "b", "text", true, std::nullopt, 1}}));
    auto items = db_->columns(stock_ + ".items");
    ASSERT_EQ(items.size(), 3u);
    // The default is the server's own expression text, so the string constant comes back with its
    // cast.
    EXPECT_EQ(items[1], (TableColumn{2, "name", "text", true, "'new'::text", 0}));
    EXPECT_EQ(items[2].defaultValue, "0");
    // An unknown table yields an empty list, not an exception; other tests use this to check that
    // a table does not exist.
    EXPECT_TRUE(db_->columns("no_such_table").empty());

    // Only primary key constraints are indexes with schema-wide names; a foreign key may carry the
    // name of another table's primary key. Its column is no key, and editing by it would hit every
    // row that shares the value.
    std::string refs = sales_ + ".refs";
    db_->execute("CREATE TABLE " + refs + " (item int, label text, "
                 "CONSTRAINT pairs_pkey FOREIGN KEY (item) REFERENCES " + stock_ + ".items (id))",
                 1);
    EXPECT_EQ(db_->columns(refs), (std::vector<TableColumn>{{1, "item", "integer", false, std::nullopt, 0},
                                                            {2, "label", "text", false, std::nullopt, 0}}));
    // With no primary key of its own the table has no way to name a single row, so it must not be
    // offered for editing.
    EXPECT_FALSE(db_->fetchTable(refs, 10, 0, std::vector<RowPredicate>{}).editable);
}

TEST_F(PostgresDatabaseTest, PagesFollowFiltersLimitAndOffset) {
    std::string items = stock_ + ".items";
    auto first = db_->fetchTable(items, 10, 0, std::vector<RowPredicate>{});
    // The total counts every row that matches, not just the ten on this page.
    EXPECT_EQ(first.totalCount, 25);
    EXPECT_EQ(first.columns, (std::vector<std::string>{"id", "name", "price"}));
    ASSERT_EQ(first.rows.size(), 10u);
    EXPECT_TRUE(first.editable);

    struct Case {
        const char* name;
        std::vector<RowPredicate> filters;
        std::int64_t limit, offset, total;
        std::size_t rows;
    };
    // The names are "item 1" to "item 25". A 2 occurs in 2, 12 and 20 to 25, which is 8 rows;
    // adding price > 20 leaves 21 to 25, which is 5. The disabled condition filters nothing, so
    // offset 20 of 25 leaves 5 rows. A limit of 0 is raised to 1 and a negative offset to 0.
    std::vector<Case> cases{
        {"contains", {{true, "name", RowPredicate::Op::contains, "2"}}, 100, 0, 8, 8},
        {"two conditions", {{true, "name", RowPredicate::Op::contains, "2"}, {true, "price", RowPredicate::Op::greaterThan, "20"}},
         100, 0, 5, 5},
        {"disabled condition", {{false, "name", RowPredicate::Op::equals, "none"}}, 100, 20, 25, 5},
        {"limit 0 reads one row", {}, 0, 0, 25, 1},
        {"negative offset starts at the top", {}, 3, -5, 25, 3},
        {"quote in the value", {{true, "name", RowPredicate::Op::equals, "it's"}}, 10, 0, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = db_->fetchTable(items, c.limit, c.offset, c.filters);
        EXPECT_EQ(page.totalCount, c.total);
        EXPECT_EQ(page.rows.size(), c.rows);
        // Row ids run parallel to rows, one entry for each row, because callers match them by
        // index.
        EXPECT_EQ(page.rowIDs.size(), c.rows);
    }
    EXPECT_EQ(failureOf([&] {
                  db_->fetchTable(items, 10, 0, std::vector<RowPredicate>{{true, "nope", RowPredicate::Op::equals, "1"}});
              }),
              "Unknown column nope.");
}

// A number typed for a text column is compared as text (the server has no = between varchar and
// integer); psql finds the same rows with the text quoted. A char(n) column compares as itself,
// ignoring trailing blanks, which its cast to text would drop from the column alone.
TEST_F(PostgresDatabaseTest, FiltersReadTextColumnsAsText) {
    const std::string table = sales_ + ".t";
    auto profile = test::postgresProfile(env("VELM_PG_TRUST_USER"));
    // Both types are padded or compared differently by the server, so each case runs against both.
    for (const char* type : {"varchar(20)", "char(20)"}) {
        SCOPED_TRACE(type);
        db_->execute("DROP TABLE IF EXISTS " + table + ";"
                     "CREATE TABLE " + table + " (id int PRIMARY KEY, k " + type + ", n int);"
                     "INSERT INTO " + table + " VALUES " + test::textFilterRows,
                     1);
        for (const test::TextFilterCase& c : test::textFilterCases()) {
            SCOPED_TRACE(c.filter.column + " " + title(c.filter.op) + " '" + c.filter.value + "'");
            test::TempFolder folder;
            // The query goes through a file so that the quotes in the condition need no shell
            // escaping. The stream is a temporary, destroyed at the end of this statement, so the
            // text is flushed before psql reads it.
            std::ofstream(folder / "query.sql") << "SELECT id FROM " << table << " WHERE " << c.condition
                                                << " ORDER BY id";
            // The switches -X, -A and -t leave out the user's psqlrc, the column alignment and the
            // headers, so the output is one bare id per line.
            std::vector<std::string> oracle = test::outputLines(test::toolOutput(
                "psql -X -A -t -h " + profile.host + " -p " + std::to_string(profile.port) + " -U " + profile.user +
                " -d " + profile.databaseName + " -f " + (folder / "query.sql").string()));
            if (c.ids) {
                // Where a case lists its ids, psql's answer is checked against them first, so a
                // badly written condition cannot quietly become the expectation.
                EXPECT_EQ(oracle, *c.ids);
            }
            TablePage page = db_->fetchTable(table, 100, 0, std::vector<RowPredicate>{c.filter});
            EXPECT_EQ(test::firstColumn(page), oracle);
            EXPECT_EQ(page.totalCount, static_cast<std::int64_t>(oracle.size()));
        }
    }
}

// Without an order a server returns rows as its plan finds them: pages would repeat and skip rows.
TEST_F(PostgresDatabaseTest, PagesFollowTheKeyElseTheRowLocation) {
    const std::string keyed = sales_ + ".keyed", heap = sales_ + ".heap";
    db_->execute("CREATE TABLE " + keyed +
                     " (a int, b int, PRIMARY KEY (b, a));\n"
                     "INSERT INTO " +
                     keyed +
                     " VALUES (1, 2), (2, 1), (1, 1), (0, 3);\n"
                     "CREATE TABLE " +
                     heap + " (v int); CREATE INDEX ON " + heap +
                     " (v);\n"
                     "INSERT INTO " +
                     heap + " VALUES (3), (1), (2)",
                 1);
    // Reads one row per page at offsets 0 to 3 and joins the pages. An unstable order would show
    // as a repeated or missing row; a table with three rows just gives an empty last page.
    auto pageByPage = [&](const std::string& table, std::vector<RowPredicate> filters) {
        std::vector<SQLRow> rows;
        for (std::int64_t offset = 0; offset < 4; ++offset) {
            auto page = db_->fetchTable(table, 1, offset, filters);
            for (auto row : page.rows)
                rows.push_back(row.toValues());
        }
        return rows;
    };
    // Each row is (a, b) and the order is by b, then a. Sorting by a first would put (0, 3) at the
    // top.
    EXPECT_EQ(pageByPage(keyed, {}),
              (std::vector<SQLRow>{{t("1"), t("1")}, {t("2"), t("1")}, {t("1"), t("2")}, {t("0"), t("3")}}));
    // An index scan returns the keyless rows in the order of v, not where they lie.
    db_->execute("SET enable_seqscan = off; SET enable_bitmapscan = off", 1);
    // With the other scans discouraged, a condition on v lets the planner use the index. Rows in
    // index order would read 1, 2, 3, whereas their stored order is 3, 1, 2.
    const std::vector<RowPredicate> positive{{true, "v", RowPredicate::Op::greaterThan, "0"}};
    EXPECT_EQ(pageByPage(heap, positive), (std::vector<SQLRow>{{t("3")}, {t("1")}, {t("2")}}));
    // A view has no row location; its pages keep the server's order.
    EXPECT_EQ(db_->fetchTable(sales_ + ".notes", 10, 0, std::vector<RowPredicate>{}).rows.size(), 3u);
    db_->execute("RESET enable_seqscan; RESET enable_bitmapscan", 1);
}

TEST_F(PostgresDatabaseTest, CopyFromTheClientFailsAtOnceAndTheConnectionStays) {
    // A bound far below the default: waiting for rows the client never sends would end in a time-out.
    auto quick = openTrusted(std::chrono::milliseconds(2000));
    const std::string copied = sales_ + ".copied";
    quick->execute("CREATE TABLE " + copied + " (v int)", 1);
    for (const std::string& sql :
         {"COPY " + copied + " FROM STDIN", "SELECT 1; COPY " + copied + " FROM stdin (FORMAT binary)"}) {
        SCOPED_TRACE(sql);
        // The first part of the message is the server's and the rest is the reason the client gave
        // when it refused to send data. Getting this text shows that the copy was ended by a
        // refusal and not by a time-out.
        EXPECT_EQ(failureOf([&] { quick->execute(sql, 10); }),
                  "COPY from stdin failed: COPY FROM STDIN is not supported by this client.");
        // A count over the same session shows both that it still answers and that no row was
        // stored.
        EXPECT_EQ(quick->execute("SELECT count(*) FROM " + copied, 1).at(0).rows, (std::vector<SQLRow>{{t("0")}}));
    }
}

TEST_F(PostgresDatabaseTest, EditsFindRowsByCompositeKey) {
    std::string pairs = sales_ + ".pairs";
    auto page = db_->fetchTable(pairs, 100, 0, std::vector<RowPredicate>{{true, "note", RowPredicate::Op::equals, "two"}});
    ASSERT_EQ(page.rowIDs.size(), 1u);
    // Key order, not column order: b is the first key column.
    EXPECT_EQ(page.rowIDs[0], "\"b\" = 'x' AND \"a\" = '2'");

    // The value holds both kinds of quote. The note column is not part of the key, so the row id
    // stays valid after this update and is used again for the delete.
    db_->updateCell(pairs, "note", *page.rowIDs[0], t("it's \"2\""));
    auto updated = db_->execute("SELECT note FROM " + pairs + " WHERE a = 2", 10);
    EXPECT_EQ(updated.at(0).rows, (std::vector<SQLRow>{{t("it's \"2\"")}}));

    // The row id comes first here and the table second, the reverse of their order in updateCell;
    // both are strings, so the compiler does not catch a swap.
    db_->deleteRow(*page.rowIDs[0], pairs);
    EXPECT_EQ(db_->fetchTable(pairs, 100, 0, std::vector<RowPredicate>{}).totalCount, 2);

    db_->insertDefaultRow(stock_ + ".items");
    // The fixture used serial values 1 to 25, so the inserted row has id 26, and its other columns
    // hold their declared defaults.
    auto added = db_->execute("SELECT name, price FROM " + stock_ + ".items WHERE id = 26", 10);
    EXPECT_EQ(added.at(0).rows, (std::vector<SQLRow>{{t("new"), t("0")}}));

    auto loose = db_->fetchTable(sales_ + ".loose", 10, 0, std::vector<RowPredicate>{});
    EXPECT_FALSE(loose.editable);
    db_->execute("INSERT INTO " + sales_ + ".loose VALUES (1, 1.5)", 1);
    loose = db_->fetchTable(sales_ + ".loose", 10, 0, std::vector<RowPredicate>{});
    // A row without a key still has an entry, but an empty one, so the list keeps the length of
    // rows.
    EXPECT_EQ(loose.rowIDs, (std::vector<std::optional<std::string>>{std::nullopt}));

    // A real that is not a number is written as a literal the server reads, not as display text.
    db_->updateCell(sales_ + ".loose", "y", "x = 1", SQLValue::real(std::nan("")));
    EXPECT_EQ(db_->execute("SELECT y FROM " + sales_ + ".loose", 1).at(0).rows.at(0).at(0), t("NaN"));
    db_->updateCell(sales_ + ".loose", "y", "x = 1", SQLValue::real(-INFINITY));
    EXPECT_EQ(db_->execute("SELECT y FROM " + sales_ + ".loose", 1).at(0).rows.at(0).at(0), t("-Infinity"));
    EXPECT_EQ(failureOf([&] { db_->updateCell(sales_ + ".loose", "nope", "x = 1", SQLValue::integer(1)); }),
              "column \"nope\" of relation \"loose\" does not exist");
}

TEST_F(PostgresDatabaseTest, LiteralsStayLiteralWhenBackslashesAreEscapes) {
    std::string pairs = sales_ + ".pairs";
    // With this setting off, the server reads a backslash in an ordinary '...' literal as an
    // escape, so doubling quotes alone no longer keeps a value inside its literal.
    db_->execute("SET standard_conforming_strings = off", 1);
    auto page = db_->fetchTable(pairs, 100, 0, std::vector<RowPredicate>{{true, "note", RowPredicate::Op::equals, "one"}});
    ASSERT_EQ(page.rowIDs.size(), 1u);
    // The backslash before the quote is the hard part. If only the quote were doubled, the server
    // would read backslash and quote as one escaped quote, take the next quote as the end, and run
    // the rest as SQL.
    const char* tricky = "C:\\dir\\' ; DROP TABLE x; --";
    db_->updateCell(pairs, "note", *page.rowIDs[0], t(tricky));
    EXPECT_EQ(db_->execute("SELECT note FROM " + pairs + " WHERE a = 1 AND b = 'x'", 1).at(0).rows.at(0).at(0),
              t(tricky));
    // Filters write their literals, the patterns' ESCAPE clause included, in the form the server reads:
    // a backslash matches itself and a value never ends its literal early.
    auto count = [&](const std::string& table, std::vector<RowPredicate> filters) {
        return db_->fetchTable(table, 10, 0, filters).totalCount;
    };
    // After the update only one note contains a backslash, so the count is exactly 1 if the
    // pattern means the character itself.
    EXPECT_EQ(count(pairs, {{true, "note", RowPredicate::Op::contains, "\\"}}), 1);
    EXPECT_EQ(count(pairs, {{true, "note", RowPredicate::Op::endsWith, "--"}}), 1);
    EXPECT_EQ(count(pairs, {{true, "", RowPredicate::Op::contains, "dir\\'"}}), 1);
    const std::string loose = sales_ + ".loose";
    db_->execute("INSERT INTO " + loose + " VALUES (10, 2)", 1);
    const std::string drop = "\\'; DROP TABLE " + loose + "; --";
    // The row is (10, 2): the pattern on x matches it and the comparison of y with the long text
    // does not, so the count is 0. The pattern and its ESCAPE clause share a statement with that
    // text, so misreading a backslash in one would move the point where the other begins.
    for (auto op : {RowPredicate::Op::contains, RowPredicate::Op::startsWith, RowPredicate::Op::endsWith}) {
        SCOPED_TRACE(static_cast<int>(op));
        EXPECT_EQ(count(loose, {{true, "x", op, "1"}, {true, "y", RowPredicate::Op::equals, drop}}), 0);
    }
    EXPECT_EQ(count(loose, {{true, "", RowPredicate::Op::contains, drop}}), 0);
    // This match shows that the zeros above come from the second condition and not from patterns
    // that match nothing in this mode.
    EXPECT_EQ(count(loose, {{true, "x", RowPredicate::Op::startsWith, "1"}}), 1);
    // Both columns are still there, so none of the filter values ran as a DROP TABLE.
    EXPECT_EQ(db_->columns(loose).size(), 2u);
    db_->execute("SET standard_conforming_strings = on", 1);
    // The same filter must find the same single row once the server reads backslashes plainly
    // again.
    EXPECT_EQ(db_->fetchTable(pairs, 10, 0, std::vector<RowPredicate>{{true, "note", RowPredicate::Op::contains, "\\"}})
                  .totalCount,
              1);
}

// A row id may be used after the session changed how it reads backslashes in '...'. A key with a
// backslash must still name its own row, and its literal must never end early.
TEST_F(PostgresDatabaseTest, RowIDsNameTheirRowUnderEitherBackslashSetting) {
    const std::string keyed = sales_ + ".keyed";
    const std::string hostile = "\\'; DROP TABLE " + keyed + "; --";
    // The page is read in key order too, so rowIDs[i] belongs to keys[i]; a change to this list
    // must keep it sorted.
    const std::vector<std::string> keys{"C:\\dir", hostile, "plain"}; // in key order
    db_->execute("CREATE TABLE " + keyed + " (k text PRIMARY KEY, v int)", 1);
    for (const auto& key : keys)
        db_->execute("INSERT INTO " + keyed + " VALUES (" + PostgresDatabase::postgresLiteral(t(key.c_str())) + ", 0)",
                     1);
    auto setting = [&](const char* value) {
        db_->execute(std::string("SET standard_conforming_strings = ") + value, 1);
    };
    // Each combination writes its own numbers, 10 to 12 in the first and 20 to 22 in the second,
    // so values left by an earlier combination cannot pass for new ones.
    int stamp = 0;
    for (const char* readUnder : {"on", "off"}) {
        for (const char* usedUnder : {"on", "off"}) {
            SCOPED_TRACE(std::string("read under ") + readUnder + ", used under " + usedUnder);
            setting(readUnder);
            auto page = db_->fetchTable(keyed, 10, 0, std::vector<RowPredicate>{});
            ASSERT_EQ(page.rowIDs.size(), keys.size());
            // The ids were built under the first setting and are sent under the second. They have
            // to be literals that mean the same in both, since nothing rewrites them in between.
            setting(usedUnder);
            ++stamp;
            for (std::size_t row = 0; row < keys.size(); ++row)
                db_->updateCell(keyed, "v", *page.rowIDs[row], SQLValue::integer(stamp * 10 + int(row)));
            setting("on");
            std::vector<SQLRow> expected;
            for (std::size_t row = 0; row < keys.size(); ++row)
                expected.push_back({t(keys[row].c_str()), t(std::to_string(stamp * 10 + int(row)).c_str())});
            // Comparing all rows catches an update that hit the wrong row as well as one that hit
            // none.
            EXPECT_EQ(db_->execute("SELECT k, v FROM " + keyed + " ORDER BY k", 10).at(0).rows, expected);
        }
    }
    setting("on");
    auto page = db_->fetchTable(keyed, 10, 0, std::vector<RowPredicate>{});
    setting("off");
    // Deletes the middle key, the one with the embedded quote, through an id read under the
    // opposite setting. The other two rows must remain.
    db_->deleteRow(*page.rowIDs[1], keyed);
    setting("on");
    EXPECT_EQ(db_->execute("SELECT k FROM " + keyed + " ORDER BY k", 10).at(0).rows,
              (std::vector<SQLRow>{{t(keys[0].c_str())}, {t("plain")}}));
}

TEST_F(PostgresDatabaseTest, RelationDetails) {
    auto details = db_->relationDetails({SchemaObject::Kind::table, "pairs", std::nullopt, sales_});
    ASSERT_EQ(details.size(), 4u);
    EXPECT_EQ(details[0].label, "total_size");
    EXPECT_EQ(details[1].label, "data_size");
    EXPECT_EQ(details[2].label, "index_size");
    // The size is readable text and depends on the server's storage, so only its unit is checked.
    EXPECT_TRUE(details[0].value.ends_with("kB") || details[0].value.ends_with("bytes")) << details[0].value;
    EXPECT_EQ(details[3], (DetailLine{"comment", "pairs of things"}));
    auto loose = db_->relationDetails({SchemaObject::Kind::table, "loose", std::nullopt, sales_});
    ASSERT_EQ(loose.size(), 4u);
    // A table without a comment still gets the line, with the word NULL as its value.
    EXPECT_EQ(loose[3].value, "NULL");
    // An index, or a table that does not exist, gives an empty list instead of an exception.
    EXPECT_TRUE(db_->relationDetails({SchemaObject::Kind::index, "pairs_pkey", std::nullopt, sales_}).empty());
    EXPECT_TRUE(db_->relationDetails({SchemaObject::Kind::table, "missing", std::nullopt, sales_}).empty());
}

TEST_F(PostgresDatabaseTest, ScriptsGiveOnePagePerStatementWithTheServersTags) {
    std::string t1 = sales_ + ".t1";
    // The row limit of 2 is below the five rows selected, so one script shows both cut and whole
    // pages. The notice raised by the DO block must not produce a page of its own.
    auto pages = db_->execute("CREATE TABLE " + t1 + " (v int); INSERT INTO " + t1 +
                                  " SELECT generate_series(1, 5); SELECT v FROM " + t1 + " ORDER BY v; UPDATE " + t1 +
                                  " SET v = v + 1 WHERE v > 3; DELETE FROM " + t1 + " WHERE v = 1; "
                                  "DO $$ BEGIN RAISE NOTICE 'hello'; END $$;",
                              2);
    struct Expected {
        std::string tag;
        std::int64_t changes;
        bool readOnly, truncated;
        std::size_t rows;
    };
    // The SELECT tag and its count report all 5 rows although only 2 are kept. The UPDATE touches
    // the values 4 and 5, hence 2 changes, and the DELETE finds the single 1.
    std::vector<Expected> expected{{"CREATE TABLE", 0, false, false, 0}, {"INSERT 0 5", 5, false, false, 0},
                                   {"SELECT 5", 5, true, true, 2},      {"UPDATE 2", 2, false, false, 0},
                                   {"DELETE 1", 1, false, false, 0},    {"DO", 0, false, false, 0}};
    ASSERT_EQ(pages.size(), expected.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(expected[i].tag);
        EXPECT_EQ(pages[i].sql, expected[i].tag);
        EXPECT_EQ(pages[i].changes, expected[i].changes);
        EXPECT_EQ(pages[i].readOnly, expected[i].readOnly);
        EXPECT_EQ(pages[i].truncated, expected[i].truncated);
        EXPECT_EQ(pages[i].rows.size(), expected[i].rows);
    }
    EXPECT_EQ(pages[2].rows, (std::vector<SQLRow>{{t("1")}, {t("2")}}));

    // An empty script still gives one page, with an empty tag, so callers can read the first page.
    auto empty = db_->execute("", 10);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].sql, "");
    auto copied = db_->execute("COPY " + t1 + " TO STDOUT", 10);
    ASSERT_EQ(copied.size(), 1u);
    // Five rows were inserted and one deleted, so the server copies 4. The copied data itself is
    // not turned into result rows.
    EXPECT_EQ(copied[0].sql, "COPY 4");
    EXPECT_TRUE(copied[0].rows.empty());
    auto nulls = db_->execute("SELECT NULL::text, ''::text, 42::int, 'é'::text", 1);
    // NULL and the empty string must stay distinct, and non-ASCII text must come back unchanged.
    EXPECT_EQ(nulls.at(0).rows, (std::vector<SQLRow>{{SQLValue::null(), t(""), t("42"), t("é")}}));

    // This only splits and classifies the script; the statements name a table x that the test
    // never creates. The WITH statement begins like a read, but the DELETE inside it makes it a
    // write.
    auto effects = db_->effects("SELECT 1; WITH d AS (DELETE FROM x RETURNING *) SELECT * FROM d; INSERT INTO x VALUES (1)");
    EXPECT_EQ(effects, (std::vector<StatementEffect>{{"SELECT 1", true},
                                                     {"WITH d AS (DELETE FROM x RETURNING *) SELECT * FROM d", false},
                                                     {"INSERT INTO x VALUES (1)", false}}));
}

TEST_F(PostgresDatabaseTest, ServerErrorsPassThroughAndTheConnectionStaysUsable) {
    EXPECT_EQ(failureOf([&] { db_->execute("SELEC 1", 10); }), "syntax error at or near \"SELEC\"");
    try {
        db_->execute("SELECT 1/0", 10);
        ADD_FAILURE() << "no failure";
    } catch (const VelmError& failure) {
        // A handler of VelmError sees the server's error, with its fields kept.
        const auto* error = dynamic_cast<const PostgresServerError*>(&failure);
        ASSERT_NE(error, nullptr) << failure.text();
        EXPECT_EQ(error->text(), "division by zero");
        EXPECT_EQ(error->sqlState(), "22012");
        EXPECT_EQ(error->severity(), "ERROR");
    }
    std::string t2 = sales_ + ".t2";
    EXPECT_EQ(failureOf([&] {
                  db_->execute("CREATE TABLE " + t2 + " (v int); SELECT * FROM missing_table; SELECT 3", 10);
              }),
              "relation \"missing_table\" does not exist");
    auto next = db_->execute("SELECT 7", 10);
    // The answer is a single page holding 7: nothing from the failed script, such as a page for
    // its SELECT 3, is left over on the connection.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].rows, (std::vector<SQLRow>{{t("7")}}));
    // One Query is one implicit transaction: the CREATE before the failure was rolled back.
    EXPECT_EQ(next.size(), 1u);
    // An empty column list is how a table that does not exist is reported.
    EXPECT_EQ(db_->columns(t2).size(), 0u);
}

TEST_F(PostgresDatabaseTest, AStatementRunsLongerThanTheConnectBound) {
    // The bound of the connect and login (15 s by default) does not limit a statement.
    auto pages = db_->execute("SELECT pg_sleep(20), 'slept'", 1);
    EXPECT_EQ(pages.at(0).rows.at(0).at(1), t("slept"));
    // The same check with a bound far shorter than the statement: 300 ms against one second.
    auto quick = openTrusted(std::chrono::milliseconds(300));
    EXPECT_EQ(quick->execute("SELECT pg_sleep(1), 2", 1).at(0).rows.at(0).at(1), t("2"));
}

TEST_F(PostgresDatabaseTest, ARunningStatementIsStoppedFromAnotherThread) {
    // cancel() asks the server and the connection stays; interrupt() cuts the connection, which is then lost.
    for (bool polite : {true, false}) {
        SCOPED_TRACE(polite ? "cancel" : "interrupt");
        // The session under test is separate from db_, which has to stay free to watch it and must
        // survive the interrupt.
        auto db = openTrusted();
        std::string failure;
        // The thread writes failure and the test reads it only after join, so the string needs no
        // lock.
        std::thread running([&] { failure = failureOf([&] { db->execute("SELECT pg_sleep(60)", 1); }); });
        // The statement reaches the server before it is stopped.
        for (int i = 0; i < 200; ++i) {
            // The exact comparison cannot count the watching query itself, whose text is longer.
            // The loop polls every 20 ms and gives up after 200 tries, about four seconds.
            auto active = db_->execute("SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(60)' "
                                       "AND state = 'active'", 1);
            if (active.at(0).rows.at(0).at(0) != t("0"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (polite)
            db->cancel();
        else
            db->interrupt();
        running.join();
        if (polite) {
            // The text is the server's own, which shows that it ended the statement and kept the
            // session; the next statement then has to work.
            EXPECT_EQ(failure, "canceling statement due to user request");
            EXPECT_FALSE(db->connectionLost());
            EXPECT_EQ(db->execute("SELECT 1", 1).at(0).rows.at(0).at(0), t("1"));
        } else {
            const auto profile = test::postgresProfile(env("VELM_PG_TRUST_USER"));
            // After an interrupt there is no server answer to quote, so the client names the host
            // and port of the connection it lost.
            EXPECT_EQ(failure, "The PostgreSQL connection to " + profile.host + ":" + std::to_string(profile.port) +
                                   " closed.");
            EXPECT_TRUE(db->connectionLost());
        }
    }
}

TEST_F(PostgresDatabaseTest, AReadPastTheRowLimitStopsThereAndLeavesTheSessionAsItWas) {
    // A result without end in practice: the server must stop making rows for the read to return.
    const std::string endless = "SELECT generate_series(1, 1000000000000) AS g";
    // Repeating the read on one session shows that stopping it leaves nothing behind that would
    // disturb the next round.
    for (int round = 0; round < 3; ++round) {
        auto pages = db_->execute(endless, 10);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].rows.size(), 10u);
        EXPECT_TRUE(pages[0].truncated);
        EXPECT_EQ(pages[0].rows.at(9).at(0), t("10"));
        // The short sleep keeps this statement running long enough for a stop request that arrives
        // late to hit it. Receiving 'next' shows that none did.
        EXPECT_EQ(db_->execute("SELECT pg_sleep(0.05), 'next'", 1).at(0).rows.at(0).at(1), t("next"));
    }
    // A result that fits the limit exactly is whole.
    auto exact = db_->execute("SELECT generate_series(1, 10) AS g", 10);
    EXPECT_EQ(exact.at(0).rows.size(), 10u);
    EXPECT_FALSE(exact.at(0).truncated);
    // Held read-only (safe mode), the read stops too.
    auto held = db_->executeStatement(StatementEffect{endless, true}, 10, true);
    EXPECT_TRUE(held.at(0).truncated);
    EXPECT_EQ(held.at(0).rows.size(), 10u);
    // Inside a transaction block the user opened, the read stops there too and the block goes on.
    db_->execute("BEGIN", 1);
    // The table is created inside the open block, so it disappears if stopping the read aborts or
    // ends the transaction.
    db_->execute("CREATE TEMP TABLE kept AS SELECT 1 AS v", 1);
    EXPECT_TRUE(db_->execute("SELECT generate_series(1, 1000)", 10).at(0).truncated);
    EXPECT_EQ(db_->execute("SELECT count(*) FROM kept", 1).at(0).rows.at(0).at(0), t("1"));
    db_->execute("COMMIT", 1);
    // Finding the table after COMMIT shows that the block was really committed; a COMMIT of an
    // aborted transaction would have rolled it back.
    EXPECT_EQ(db_->execute("SELECT count(*) FROM kept", 1).at(0).rows.at(0).at(0), t("1"));
    // A statement that writes runs whole whatever rows it returns, and so does a read whose function
    // writes (a sequence step), as in psql.
    db_->execute("CREATE TABLE " + sales_ + ".many AS SELECT 1 AS v WHERE false", 1);
    // RETURNING makes the INSERT give rows, so the limit applies to the page. Stopping the server
    // at 10 rows would have lost inserted data; the count of 20000 shows that it did not.
    auto inserted = db_->execute("INSERT INTO " + sales_ + ".many SELECT g FROM generate_series(1, 20000) g RETURNING v", 10);
    EXPECT_TRUE(inserted.at(0).truncated);
    EXPECT_EQ(db_->execute("SELECT count(*) FROM " + sales_ + ".many", 1).at(0).rows.at(0).at(0), t("20000"));
    db_->execute("CREATE SEQUENCE " + sales_ + ".steps", 1);
    EXPECT_TRUE(db_->execute("SELECT nextval('" + sales_ + ".steps') FROM generate_series(1, 500)", 10).at(0).truncated);
    // Each row takes one step of the sequence, so 500 means that the function ran for all rows
    // although the page kept only 10.
    EXPECT_EQ(db_->execute("SELECT last_value FROM " + sales_ + ".steps", 1).at(0).rows.at(0).at(0), t("500"));
    // A view of an endless series stops as the series itself does.
    db_->execute("CREATE VIEW " + sales_ + ".endless AS " + endless, 1);
    EXPECT_TRUE(db_->execute("SELECT * FROM " + sales_ + ".endless", 10).at(0).truncated);
}

TEST_F(PostgresDatabaseTest, CancelsAtAnyMomentOfAHeldReadReachOnlyThatRead) {
    // Reads held read-only, short enough that the cancels land before them, in them, and in the
    // read-only transaction's end after them; and one that runs until a cancel stops it.
    auto db = openTrusted();
    const StatementEffect reads[] = {{"SELECT count(*) FROM generate_series(1, 20000)", true},
                                     {"SELECT count(*) FROM generate_series(1, 500)", true},
                                     {"SELECT count(*) FROM generate_series(1, 2000)", true},
                                     {"SELECT pg_sleep(60)", true}};
    // Counts the rounds in which a cancel took effect, so that the test cannot pass with cancels
    // that never land.
    int cancelled = 0;
    for (int round = 0; round < 160; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string failure;
        // Atomic because the test polls it while the thread runs. The failure text is not, so it
        // is read only after join.
        std::atomic<bool> ended = false;
        std::thread running([&] {
            failure = failureOf([&] { db->executeStatement(reads[round % 4], 10, true); });
            ended = true;
        });
        // The delay grows from 0 to 5850 microseconds over 40 rounds and then starts again. As 4
        // divides 40, each kind of read meets ten different delays; the first one gets 0, 600,
        // 1200 and so on up to 5400.
        std::this_thread::sleep_for(std::chrono::microseconds(150 * (round % 40)));
        db->cancel();
        // A cancel asked before the read began does nothing: the read that runs until stopped is
        // asked again.
        while (round % 4 == 3 && !ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            db->cancel();
        }
        running.join();
        if (failure == "canceling statement due to user request")
            ++cancelled;
        else
            EXPECT_EQ(failure, "(no failure)");
        ASSERT_FALSE(db->connectionLost());
        // The read-only transaction belongs to the adapter, so it must be closed whether the read
        // finished or was cancelled, even if the cancel landed while it was ending.
        ASSERT_FALSE(db->inTransaction());
        // A cancel that arrived after its read would show up here, as a failure of the next
        // statement.
        ASSERT_EQ(db->execute("SELECT 'next'", 1).at(0).rows.at(0).at(0), t("next"));
    }
    // Every fourth read sleeps for a minute unless it is stopped, so 40 of the 160 rounds should
    // count.
    EXPECT_GT(cancelled, 0);
}

TEST_F(PostgresDatabaseTest, ALostSessionStillTellsWhetherItHeldTheUsersTransaction) {
    const auto pidOf = [](PostgresDatabase& db) {
        return db.execute("SELECT pg_backend_pid()", 1).at(0).rows.at(0).at(0).displayText();
    };
    // Polls for up to about five seconds, since the server ends sessions and starts statements in
    // its own time. The condition is evaluated once more at the end and that result is returned.
    const auto waitUntil = [](const std::function<bool()>& reached) {
        for (int i = 0; i < 500 && !reached(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return reached();
    };
    const auto profile = test::postgresProfile(env("VELM_PG_TRUST_USER"));
    // What psql answers, its notices (of names it shortens) left out.
    const auto psql = [&](const std::string& sql) {
        const std::string output =
            test::toolOutput("psql -X -A -t -h " + profile.host + " -p " + std::to_string(profile.port) + " -U " +
                             profile.user + " -d " + profile.databaseName + " -c '" + sql + "'");
        // Keeps only the last line. The search starts before the final newline, so a notice line
        // followed by "t" and a newline gives "t" and its newline; a single line is returned
        // whole.
        const auto start = output.rfind('\n', output.size() - 2);
        return start == std::string::npos ? output : output.substr(start + 1);
    };

    // The user's transaction, its backend ended from psql: the update is gone, and the session says
    // it held a transaction.
    auto db = openTrusted();
    const std::string pid = pidOf(*db);
    db->execute("BEGIN", 1);
    db->execute("UPDATE " + stock_ + ".items SET price = price + 1000", 1);
    EXPECT_EQ(psql("SELECT pg_terminate_backend(" + pid + ")"), "t\n");
    EXPECT_TRUE(waitUntil([&] { return db->connectionLost(); }));
    // The transaction state is read after the loss, so the session must remember it and not reset
    // it when the connection goes.
    EXPECT_TRUE(db->inTransaction());
    // The highest price is still the fixture's 25, not 1025: the server rolled the update back
    // when the session ended.
    EXPECT_EQ(psql("SELECT max(price) FROM " + stock_ + ".items"), "25\n");

    // A session cut inside a read held read-only holds the user's transaction if there was one, and
    // none (the read-only one is the adapter's) otherwise.
    for (bool usersTransaction : {false, true}) {
        SCOPED_TRACE(usersTransaction ? "in the user's transaction" : "outside any transaction");
        auto cut = openTrusted();
        const std::string cutPID = pidOf(*cut);
        if (usersTransaction)
            cut->execute("BEGIN", 1);
        // The failure text is not needed here, only the state afterwards, but failureOf keeps the
        // exception from leaving the thread, which would end the process.
        std::thread running([&] { failureOf([&] { cut->executeStatement({"SELECT pg_sleep(60)", true}, 1, true); }); });
        // Interrupting before the read is active would test an idle session instead. The pid
        // condition also excludes the watching query, whose own text contains pg_sleep(60).
        EXPECT_TRUE(waitUntil([&] {
            return db_->execute("SELECT count(*) FROM pg_stat_activity WHERE pid = " + cutPID +
                                    " AND state = 'active' AND query LIKE '%pg_sleep(60)%'",
                                1)
                       .at(0).rows.at(0).at(0) != t("0");
        }));
        cut->interrupt();
        running.join();
        EXPECT_TRUE(cut->connectionLost());
        EXPECT_EQ(cut->inTransaction(), usersTransaction);
    }
}

TEST_F(PostgresDatabaseTest, AConnectionTheServerEndedIsSeenAsLostWithoutSendingAnything) {
    // This session stays idle after giving its pid, so the loss has to be noticed without a
    // statement failing on it.
    auto other = openTrusted();
    const std::string pid = other->execute("SELECT pg_backend_pid()", 1).at(0).rows.at(0).at(0).displayText();
    EXPECT_FALSE(other->connectionLost());
    db_->execute("SELECT pg_terminate_backend(" + pid + ")", 1);
    bool lost = false;
    // The server ends the backend some time after it accepts the request, so the state is polled
    // every 10 ms for up to about two seconds.
    for (int i = 0; i < 200 && !lost; ++i) {
        lost = other->connectionLost();
        if (!lost)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(lost);
}

} // namespace
} // namespace velm
