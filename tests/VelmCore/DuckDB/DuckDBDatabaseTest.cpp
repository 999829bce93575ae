#include "DuckDB/DuckDBDatabase.h"

#include "Base/VelmError.h"
#include "DuckDB/DuckDBError.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"
#include "Failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace velm;

namespace {

using test::failureOf;

SQLValue duckText(std::int64_t number) { return SQLValue::text(std::to_string(number)); }

class DuckDBDatabaseTest : public testing::Test {
protected:
    void run(const std::string& sql) { db.execute(sql, 1); }
    // A table of `rows` rows whose id runs 1..rows.
    void makeNumbers(int rows) {
        run("CREATE TABLE numbers(id INTEGER, name VARCHAR, parity VARCHAR)");
        run("INSERT INTO numbers SELECT i, 'row ' || i, CASE WHEN i % 2 = 0 THEN 'even' ELSE 'odd' END FROM range(1, " +
            std::to_string(rows + 1) + ") t(i)");
    }

    DuckDBDatabase db{":memory:"};
};

} // namespace

TEST_F(DuckDBDatabaseTest, ReadsEveryValueAsTextOrNull) {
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
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].columns, (std::vector<std::string>{"l", "l"}));
    EXPECT_EQ(page[0].rows, (std::vector<SQLRow>{{SQLValue::text("[2]"), SQLValue::text("{'v': 2}")},
                                                 {SQLValue::text("[1]"), SQLValue::text("{'v': 1}")},
                                                 {SQLValue::text("[0]"), SQLValue::text("{'v': 0}")}}));
}

TEST_F(DuckDBDatabaseTest, RowLimitKeepsRowsAndCountsAnExactFitAsTruncated) {
    struct Case {
        std::int64_t limit;
        std::size_t rows;
        bool truncated;
    };
    for (Case c : {Case{2, 2, true}, Case{3, 2, false}, Case{1, 1, true}, Case{0, 0, true}, Case{-1, 0, true}}) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        auto page = db.execute("SELECT * FROM range(2)", c.limit).at(0);
        EXPECT_EQ(page.rows.size(), c.rows);
        EXPECT_EQ(page.truncated, c.truncated);
    }
}

TEST_F(DuckDBDatabaseTest, ScriptsRunStatementByStatementAsTheSplitterCutsThem) {
    auto pages = db.execute("CREATE TABLE t(a INTEGER);\nINSERT INTO t VALUES (1), (2);  SELECT a FROM t ORDER BY a;", 10);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].sql, "CREATE TABLE t(a INTEGER)");
    EXPECT_EQ(pages[1].sql, "INSERT INTO t VALUES (1), (2)");
    EXPECT_EQ(pages[2].sql, "SELECT a FROM t ORDER BY a");
    EXPECT_FALSE(pages[1].readOnly);
    EXPECT_TRUE(pages[2].readOnly);
    for (const auto& page : pages)
        EXPECT_EQ(page.changes, 0);
    EXPECT_EQ(pages[2].rows, (std::vector<SQLRow>{{SQLValue::text("1")}, {SQLValue::text("2")}}));
    EXPECT_TRUE(db.execute("  ;\n; ", 10).empty());

    // A failing statement fails the call; the statements before it stay applied.
    EXPECT_NE(failureOf([&] { db.execute("INSERT INTO t VALUES (3); SELECT * FROM missing", 10); })
                  .find("Catalog Error"),
              std::string::npos);
    EXPECT_EQ(db.execute("SELECT count(*) FROM t", 1).at(0).rows.at(0).at(0), SQLValue::text("3"));
}

TEST_F(DuckDBDatabaseTest, ScriptWithANulByteIsRefusedBeforeAnyStatementRuns) {
    // The library reads SQL only up to a NUL byte: the first script would otherwise delete every row.
    run("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1), (2)");
    for (const std::string& script : {std::string("DELETE FROM t\0 WHERE a = 2", 26),
                                      std::string("INSERT INTO t VALUES (3); SELECT 1\0", 35)}) {
        SCOPED_TRACE(script.substr(0, script.find('\0')));
        EXPECT_EQ(failureOf([&] { db.execute(script, 10); }),
                  "The SQL text contains a NUL byte. Remove it and run the text again.");
        EXPECT_EQ(db.execute("SELECT count(*) FROM t", 1).at(0).rows.at(0).at(0), SQLValue::text("2"));
    }
}

TEST_F(DuckDBDatabaseTest, EffectsClassifyWithoutRunning) {
    auto effects = db.effects("INSERT INTO missing VALUES (1); SELECT * FROM missing; DROP TABLE nope");
    EXPECT_EQ(effects, (std::vector<StatementEffect>{{"INSERT INTO missing VALUES (1)", false},
                                                      {"SELECT * FROM missing", true},
                                                      {"DROP TABLE nope", false}}));
}

TEST_F(DuckDBDatabaseTest, ListsTablesAndViewsOfMainByName) {
    run("CREATE TABLE zebra(a INTEGER)");
    run("CREATE VIEW apes AS SELECT a FROM zebra");
    run("CREATE TABLE mice(a INTEGER)");
    run("CREATE SCHEMA other");
    run("CREATE TABLE other.hidden(a INTEGER)");
    auto objects = db.schemaObjects();
    std::vector<std::string> ids;
    for (const auto& object : objects)
        ids.push_back(object.id());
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
    EXPECT_EQ(columns[0], (TableColumn{1, "id", "INTEGER", true, std::nullopt, 0}));
    EXPECT_EQ(columns[1], (TableColumn{2, "name", "VARCHAR", true, "'x'", 0}));
    EXPECT_EQ(columns[2], (TableColumn{3, "note", "VARCHAR", false, std::nullopt, 0}));
    EXPECT_TRUE(db.columns("missing").empty());
    EXPECT_TRUE(db.columns("t' OR '1' = '1").empty());
}

TEST_F(DuckDBDatabaseTest, PagesATableWithoutRowIDs) {
    makeNumbers(250);
    auto page = db.fetchTable("numbers", 100, 200, std::vector<RowPredicate>{});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "name", "parity"}));
    EXPECT_EQ(page.totalCount, 250);
    EXPECT_FALSE(page.editable);
    ASSERT_EQ(page.rows.size(), 50u);
    EXPECT_EQ(page.rowIDs, std::vector<std::optional<std::string>>(50));
    EXPECT_EQ(page.rows.front().at(0), SQLValue::text("201"));

    page = db.fetchTable("numbers", 0, -5, std::vector<RowPredicate>{});
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0][0], SQLValue::text("1"));
}

TEST_F(DuckDBDatabaseTest, FiltersNarrowThePageAndTheTotal) {
    makeNumbers(250);
    using Op = RowPredicate::Op;
    struct Case {
        const char* name;
        std::vector<RowPredicate> filters;
        std::int64_t total;
        std::size_t rows; // at limit 100
        SQLValue firstID;
    };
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
    EXPECT_EQ(failureOf([&] { db.fetchTable("numbers", 100, 0, {{true, "nope", Op::equals, "1"}}); }),
              "Unknown column nope.");
}

TEST_F(DuckDBDatabaseTest, InsertsDefaultRowsButRefusesOtherEdits) {
    run("CREATE TABLE t(a INTEGER DEFAULT 7, b VARCHAR)");
    db.insertDefaultRow("t");
    EXPECT_EQ(db.execute("SELECT * FROM t", 10).at(0).rows, (std::vector<SQLRow>{{SQLValue::text("7"), SQLValue::null()}}));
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
    db.close();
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
    EXPECT_EQ(db.effects("SELECT 1").size(), 1u);
}

TEST(DuckDBDatabaseOpening, FilesKeepTheirContentsAndMissingFoldersFail) {
    test::TempFolder folder;
    auto file = (folder / "data.duckdb").string();
    {
        DuckDBDatabase db(file);
        db.execute("CREATE TABLE kept(a INTEGER); INSERT INTO kept VALUES (5)", 1);
    }
    DuckDBDatabase reopened(file);
    EXPECT_EQ(reopened.execute("SELECT a FROM kept", 1).at(0).rows.at(0).at(0), SQLValue::text("5"));

    EXPECT_THROW(DuckDBDatabase((folder / "missing" / "x.duckdb").string()), DuckDBError);
    // Only ":memory:" is the in-memory database; an empty path is no file at all.
    EXPECT_THROW(DuckDBDatabase(""), DuckDBError);
}
