#include "SQLite/SQLiteDatabase.h"

#include "Base/VelmError.h"
#include "SQLite/SQLiteError.h"
#include "AllocationLimit.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"
#include "TextFilterCases.h"
#include "ToolOutput.h"
#include "Failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

using namespace velm;

namespace {

using test::failureOf;

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and an empty database and can reuse table names such as t.
class SQLiteDatabaseTest : public testing::Test {
protected:
    void SetUp() override { db = std::make_unique<SQLiteDatabase>(path().string(), ""); }

    std::filesystem::path path() const { return folder / "test.sqlite"; }
    void run(const std::string& sql) { db->execute(sql, 1); }
    // The table name goes into the SQL unquoted, so pass plain identifiers. The at() calls throw
    // when the page, row or cell is not there, which fails the test instead of reading out of
    // range.
    std::int64_t count(const std::string& table) {
        return db->execute("SELECT count(*) FROM " + table, 1).at(0).rows.at(0).at(0).integerValue();
    }
    // A table of `rows` rows whose id runs 1..rows and whose name is "row <id>".
    void makeNumbers(int rows) {
        run("CREATE TABLE numbers(id INTEGER, name TEXT, parity TEXT)");
        // The recursive query starts with 1 and adds i + 1 while i < rows, so for 3 it gives 1, 2,
        // 3 with parity odd, even, odd. The starting row does not depend on the limit: 0 would
        // still insert one row. In a new table the rowids equal the ids, which the paging tests
        // rely on.
        run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
            ") INSERT INTO numbers SELECT i, 'row ' || i, CASE i % 2 WHEN 0 THEN 'even' ELSE 'odd' END FROM n");
    }

    // Must stay declared before db: members are destroyed in reverse order, so the connection is
    // gone before the folder object that holds its file.
    test::TempFolder folder;
    std::unique_ptr<SQLiteDatabase> db;
};

} // namespace

TEST_F(SQLiteDatabaseTest, ScriptGivesOnePagePerStatementWithTheLibrarysStatementText) {
    run("CREATE TABLE t(a)");
    // The trailing comment holds no statement and so yields no page: two pages, not three. Each
    // page's text starts right after the previous semicolon, which is why the second begins with a
    // space.
    auto pages = db->execute("INSERT INTO t VALUES (1), (2); SELECT a FROM t ORDER BY a;\n-- tail\n", 10);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].sql, "INSERT INTO t VALUES (1), (2);");
    EXPECT_FALSE(pages[0].readOnly);
    EXPECT_EQ(pages[0].changes, 2);
    EXPECT_TRUE(pages[0].columns.empty());
    EXPECT_EQ(pages[1].sql, " SELECT a FROM t ORDER BY a;");
    EXPECT_TRUE(pages[1].readOnly);
    EXPECT_EQ(pages[1].columns, std::vector<std::string>{"a"});
    EXPECT_EQ(pages[1].rows, (std::vector<SQLRow>{{SQLValue::integer(1)}, {SQLValue::integer(2)}}));

    pages = db->execute("SELECT 1; SELECT 2", 10);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].sql, "SELECT 1;");
    EXPECT_EQ(pages[1].sql, " SELECT 2");

    // A comment in front of a statement belongs to that statement's text, and so does the space
    // before its semicolon. Joined together, the three texts give back the script exactly.
    pages = db->execute("SELECT 1;\n/* c */ SELECT 2 ; SELECT 3", 10);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].sql, "SELECT 1;");
    EXPECT_EQ(pages[1].sql, "\n/* c */ SELECT 2 ;");
    EXPECT_EQ(pages[2].sql, " SELECT 3");
}

TEST_F(SQLiteDatabaseTest, RowLimitCutsAtTheFirstRowBeyondIt) {
    makeNumbers(5);
    struct Case {
        std::int64_t limit;
        std::size_t rows;
        bool truncated;
    };
    // Five rows at limit 5 are complete, so truncated has to mean that a further row was found,
    // not that the limit was reached. Limits 0 and -3 behave like 1: one row comes back and the
    // page is marked as cut.
    for (Case c : {Case{5, 5, false}, Case{4, 4, true}, Case{6, 5, false}, Case{0, 1, true}, Case{-3, 1, true}}) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        auto page = db->execute("SELECT * FROM numbers", c.limit).at(0);
        EXPECT_EQ(page.rows.size(), c.rows);
        EXPECT_EQ(page.truncated, c.truncated);
    }
}

TEST_F(SQLiteDatabaseTest, ScriptsWithoutStatementsGiveNothing) {
    // Lone semicolons are empty statements to SQLite; they give no page and no effect, just like
    // blank text and comments.
    for (const char* script : {"", "   \n\t", "-- only a comment", "/* block */ ; ;", ";"}) {
        SCOPED_TRACE(script);
        EXPECT_TRUE(db->execute(script, 10).empty());
        EXPECT_TRUE(db->effects(script).empty());
    }
}

TEST_F(SQLiteDatabaseTest, FailingStatementKeepsEarlierOnesAndPassesTheLibraryMessage) {
    run("CREATE TABLE t(a)");
    try {
        db->execute("INSERT INTO t VALUES (1); INSERT INTO missing VALUES (2); INSERT INTO t VALUES (3)", 10);
        FAIL() << "expected a failure";
    } catch (const SQLiteError& error) {
        EXPECT_STREQ(error.what(), "no such table: missing");
    }
    // One row means the first insert stayed although the script failed, and the third statement
    // never ran. A script is thus not wrapped in one transaction.
    EXPECT_EQ(count("t"), 1);
}

TEST_F(SQLiteDatabaseTest, ScriptWithANulByteIsRefusedBeforeAnyStatementRuns) {
    // The library reads SQL only up to a NUL byte: the first script would otherwise delete every row.
    run("CREATE TABLE t(a)");
    run("INSERT INTO t VALUES (1), (2)");
    // The explicit lengths are needed because a std::string built from a plain literal ends at the
    // first NUL. DELETE FROM t is 13 bytes, the NUL is one and the rest 12, which makes 26. The
    // second script has its NUL as the very last byte, byte 35, so a trailing NUL is refused too.
    for (const std::string& script : {std::string("DELETE FROM t\0 WHERE a = 2", 26),
                                      std::string("INSERT INTO t VALUES (3); SELECT 1\0", 35)}) {
        SCOPED_TRACE(script.substr(0, script.find('\0')));
        const char* refused = "The SQL text contains a NUL byte. Remove it and run the text again.";
        EXPECT_EQ(failureOf([&] { db->execute(script, 10); }), refused);
        EXPECT_EQ(failureOf([&] { db->effects(script); }), refused);
        // Still two rows: neither the delete nor the insert in front of the NUL has run, through
        // execute or through effects.
        EXPECT_EQ(count("t"), 2);
    }
}

TEST_F(SQLiteDatabaseTest, PreviewRunsTheScriptAndLeavesTheFileAsItWas) {
    run("CREATE TABLE t(a)");
    run("INSERT INTO t VALUES (1)");
    auto effects = db->effects("INSERT INTO t VALUES (2); SELECT count(*) FROM t WHERE a = 2");
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0], (StatementEffect{"INSERT INTO t VALUES (2);", false}));
    EXPECT_EQ(effects[1], (StatementEffect{" SELECT count(*) FROM t WHERE a = 2", true}));
    EXPECT_EQ(count("t"), 1);

    // The SELECT sees the row inserted before it: a constraint that only the preview's own insert
    // can violate shows that the statements run in order against each other's effects.
    run("CREATE TABLE u(a UNIQUE)");
    EXPECT_EQ(failureOf([&] { db->effects("INSERT INTO u VALUES (1); INSERT INTO u VALUES (1)"); }),
              "UNIQUE constraint failed: u.a");
    // The first insert had succeeded inside the preview, so zero rows shows that a failure undoes
    // the statements before it as well.
    EXPECT_EQ(count("u"), 0);
    // A failed preview releases its savepoint: ordinary work goes on in autocommit.
    run("INSERT INTO u VALUES (5)");
    test::TempFolder other;
    // A second connection cannot see uncommitted rows. Reading 1 here shows that the insert of 5
    // was committed and is not stuck in a transaction left over from the failed preview.
    SQLiteDatabase second(path().string(), "");
    EXPECT_EQ(second.execute("SELECT count(*) FROM u", 1).at(0).rows.at(0).at(0), SQLValue::integer(1));
}

TEST_F(SQLiteDatabaseTest, PreviewNeverRunsStatementsThatEndOrOpenTransactions) {
    run("CREATE TABLE t(a)");
    run("INSERT INTO t VALUES (1), (2), (3)");
    test::TempFolder attachFolder;
    std::string attachPath = (attachFolder / "other.sqlite").string();
    // Had the preview run COMMIT or END, the DELETE before it would become permanent. The ROLLBACK
    // and RELEASE forms would remove the savepoint the preview depends on, or undo work behind its
    // back, and BEGIN or SAVEPOINT would open a level of their own.
    for (const std::string& closing : std::vector<std::string>{"COMMIT", "END", "ROLLBACK", "RELEASE velm_preview", "ROLLBACK TO velm_preview",
                                "BEGIN", "SAVEPOINT mine", "RELEASE mine", "COMMIT; DELETE FROM t",
                                "ATTACH '" + attachPath + "' AS other", "DETACH other"}) {
        SCOPED_TRACE(closing);
        auto effects = db->effects("DELETE FROM t; " + closing);
        // At least two, because the entry "COMMIT; DELETE FROM t" adds two statements after the
        // first DELETE.
        ASSERT_GE(effects.size(), 2u);
        // SQLite's own sqlite3_stmt_readonly reports plain COMMIT, BEGIN or ATTACH as read-only,
        // so its answer alone is not enough: effects has to report these statements as not
        // read-only.
        EXPECT_FALSE(effects[1].readOnly);
        EXPECT_EQ(count("t"), 3);
        // No transaction is left open either: a second connection sees the rows and can write.
        SQLiteDatabase second(path().string(), "");
        EXPECT_EQ(second.execute("SELECT count(*) FROM t", 1).at(0).rows.at(0).at(0), SQLValue::integer(3));
        // Creating a table needs the write lock, which an open write transaction on db would hold.
        // Dropping it again lets the next round create the same name.
        EXPECT_NO_THROW(second.execute("CREATE TABLE probe(x); DROP TABLE probe", 1));
    }
    // ATTACH creates a missing file, so its absence shows that the statement was listed but not
    // run.
    EXPECT_FALSE(std::filesystem::exists(attachPath));
}

TEST_F(SQLiteDatabaseTest, ListsTablesViewsAndIndexesInOrder) {
    run("CREATE TABLE b(x)");
    run("CREATE TABLE a(x INTEGER PRIMARY KEY, y UNIQUE)"); // y's autoindex is internal and hidden
    run("CREATE VIEW v AS SELECT x FROM a");
    run("CREATE INDEX b_x ON b(x)");
    auto objects = db->schemaObjects();
    std::vector<std::string> ids;
    for (const auto& object : objects)
        ids.push_back(object.id());
    // Tables come first, then views, then indexes. Table a was created after b but is listed
    // before it, so tables are sorted by name and not by creation.
    EXPECT_EQ(ids, (std::vector<std::string>{"main.table:a", "main.table:b", "main.view:v", "main.index:b_x"}));
    EXPECT_EQ(objects[2].sql, "CREATE VIEW v AS SELECT x FROM a");
}

TEST_F(SQLiteDatabaseTest, ColumnsComeFromTheTableInfo) {
    run("CREATE TABLE t(id INTEGER NOT NULL, name TEXT DEFAULT 0, note, PRIMARY KEY (name, id))");
    auto columns = db->columns("t");
    ASSERT_EQ(columns.size(), 3u);
    // The last field is the column's place in the primary key, counted from 1, with 0 for columns
    // outside it. PRIMARY KEY (name, id) makes name 1 and id 2, although id is declared first.
    EXPECT_EQ(columns[0], (TableColumn{0, "id", "INTEGER", true, std::nullopt, 2}));
    // The default is the SQL text of the expression, so DEFAULT 0 arrives as the string "0"; a
    // column without a default has nullopt.
    EXPECT_EQ(columns[1], (TableColumn{1, "name", "TEXT", false, "0", 1}));
    EXPECT_EQ(columns[2], (TableColumn{2, "note", "", false, std::nullopt, 0}));
    // An unknown table gives an empty list, not a failure.
    EXPECT_TRUE(db->columns("missing").empty());
}

TEST_F(SQLiteDatabaseTest, PagesATableWithRowIDsAndTotals) {
    makeNumbers(250);
    // Limit 100 at offset 200 leaves rows 201 to 250, so the page holds 50 rows while totalCount
    // still counts all 250.
    auto page = db->fetchTable("numbers", 100, 200, std::vector<RowPredicate>{});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "name", "parity"}));
    EXPECT_EQ(page.columnTypes, (std::vector<std::string>{"INTEGER", "TEXT", "TEXT"}));
    EXPECT_EQ(page.totalCount, 250);
    EXPECT_TRUE(page.editable);
    ASSERT_EQ(page.rows.size(), 50u);
    ASSERT_EQ(page.rowIDs.size(), 50u);
    EXPECT_EQ(page.rows.front().at(0), SQLValue::integer(201));
    EXPECT_EQ(page.rowIDs.front(), "201");
    EXPECT_EQ(page.rowIDs.back(), "250");

    // A limit of 0 is raised to 1 and a negative offset to 0, so the first row comes back.
    page = db->fetchTable("numbers", 0, -5, std::vector<RowPredicate>{});
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rowIDs.at(0), "1");
}

TEST_F(SQLiteDatabaseTest, FiltersNarrowThePageAndTheTotal) {
    makeNumbers(250);
    using Op = RowPredicate::Op;
    struct Case {
        const char* name;
        std::vector<RowPredicate> filters;
        std::int64_t total;
        std::size_t rows; // at limit 100
        SQLValue firstID;
    };
    // Names containing "row 1" are row 1, rows 10 to 19 and rows 100 to 199: 1 + 10 + 100 = 111.
    // Even ids above 200 run from 202 to 250, which is 25; compared as text, '30' would also pass
    // as greater than '200'. The digits 24 occur in 24, 124, 224 and 240 to 249, which is 13. An
    // underscore treated as a LIKE wildcard would match every row instead of none.
    const Case cases[] = {
        {"contains on one column", {{true, "name", Op::contains, "row 1"}}, 111, 100, SQLValue::integer(1)},
        {"number compares uncast", {{true, "id", Op::greaterThan, " 200 "}, {true, "parity", Op::equals, "even"}},
         25, 25, SQLValue::integer(202)},
        {"any column", {{true, "", Op::contains, "24"}}, 13, 13, SQLValue::integer(24)},
        {"pattern characters are literal", {{true, "", Op::contains, "_"}, {true, "name", Op::startsWith, "%"}}, 0, 0,
         SQLValue::null()},
        {"quotes stay inside the value", {{true, "name", Op::equals, "x' OR '1' = '1"}}, 0, 0, SQLValue::null()},
        {"disabled and empty rows are ignored",
         {{false, "id", Op::equals, "3"}, {true, "id", Op::equals, "  "}, {false, "nope", Op::equals, "1"}}, 250, 100,
         SQLValue::integer(1)},
        {"null tests need no value", {{true, "parity", Op::isNotNull, ""}, {true, "id", Op::lessOrEqual, "2"}}, 2, 2,
         SQLValue::integer(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = db->fetchTable("numbers", 100, 0, c.filters);
        EXPECT_EQ(page.totalCount, c.total);
        ASSERT_EQ(page.rows.size(), c.rows);
        EXPECT_EQ(page.rowIDs.size(), c.rows);
        // An empty page has no first row to index, so the null firstID in those cases is a filler
        // and is not compared.
        if (c.rows > 0) {
            EXPECT_EQ(page.rows[0][0], c.firstID);
        }
    }
    // An enabled filter on an unknown column is an error, while the same column name in a disabled
    // filter above is ignored.
    EXPECT_EQ(failureOf([&] { db->fetchTable("numbers", 100, 0, {{true, "nope", Op::equals, "1"}}); }),
              "Unknown column nope.");
}

// A number bound for a TEXT column is turned into text by SQLite ('007' typed as 7 finds '7'); a
// number typed for a text column is bound as text. The sqlite3 shell finds the same rows.
TEST_F(SQLiteDatabaseTest, FiltersReadTextColumnsAsText) {
    // VARCHAR(20) is not the word TEXT but has text affinity in SQLite, so k checks that the
    // column's affinity counts and not the exact type name.
    run("CREATE TABLE t(id INTEGER PRIMARY KEY, k VARCHAR(20), n INTEGER)");
    run(std::string("INSERT INTO t VALUES ") + test::textFilterRows);
    for (const test::TextFilterCase& c : test::textFilterCases()) {
        SCOPED_TRACE(c.filter.column + " " + title(c.filter.op) + " '" + c.filter.value + "'");
        // The stream is a temporary that closes at the end of this statement, so the query is
        // completely on disk before the shell reads it.
        std::ofstream(folder / "query.sql") << "SELECT id FROM t WHERE " << c.condition << " ORDER BY id;";
        std::vector<std::string> oracle = test::outputLines(
            test::toolOutput("sqlite3 " + path().string() + " < " + (folder / "query.sql").string()));
        // Where a case lists ids, they pin the shell's own answer first, so a wrong condition in
        // the case table cannot agree with a wrong filter unnoticed.
        if (c.ids) {
            EXPECT_EQ(oracle, *c.ids);
        }
        auto page = db->fetchTable("t", 100, 0, std::vector<RowPredicate>{c.filter});
        EXPECT_EQ(test::firstColumn(page), oracle);
        EXPECT_EQ(page.totalCount, static_cast<std::int64_t>(oracle.size()));
    }
}

TEST_F(SQLiteDatabaseTest, PagesFollowTheKeyElseTheRowID) {
    // Inserted out of key order: pages follow the key, and each row keeps its own rowid for edits.
    run("CREATE TABLE codes(code TEXT PRIMARY KEY, n INTEGER)");
    run("INSERT INTO codes VALUES ('b', 1), ('c', 2), ('a', 3)");
    auto page = db->fetchTable("codes", 2, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::text("a"), SQLValue::integer(3)},
                                              {SQLValue::text("b"), SQLValue::integer(1)}}));
    // Insertion gave b rowid 1, c rowid 2 and a rowid 3, so the page in key order a, b carries the
    // ids 3 and 1.
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{"3", "1"}));
    // Uses id "3", taken from the first row of the page. Had the id followed the position on the
    // page, the edit would hit b instead of a.
    db->updateCell("codes", "n", *page.rowIDs[0], SQLValue::integer(30));
    auto next = db->fetchTable("codes", 2, 2, std::vector<RowPredicate>{});
    EXPECT_EQ(next.rows, (std::vector<SQLRow>{{SQLValue::text("c"), SQLValue::integer(2)}}));
    EXPECT_EQ(db->execute("SELECT n FROM codes WHERE code = 'a'", 10).at(0).rows, (std::vector<SQLRow>{{SQLValue::integer(30)}}));

    // Without a key the rowid orders, also where an index would read the rows otherwise.
    run("CREATE TABLE notes(t TEXT)");
    run("CREATE INDEX notes_t ON notes(t)");
    run("INSERT INTO notes VALUES ('z'), ('a'), ('m')");
    // The range condition could be answered from notes_t, which would give a, m, z. The expected
    // z, a, m is rowid order.
    auto notes = db->fetchTable("notes", 10, 0, {{true, "t", RowPredicate::Op::greaterThan, "0"}});
    EXPECT_EQ(notes.rows, (std::vector<SQLRow>{{SQLValue::text("z")}, {SQLValue::text("a")}, {SQLValue::text("m")}}));
    EXPECT_EQ(notes.rowIDs, (std::vector<std::optional<std::string>>{"1", "2", "3"}));
}

TEST_F(SQLiteDatabaseTest, ViewsAndTablesWithoutRowIDAreNotEditable) {
    run("CREATE TABLE plain(a)");
    run("INSERT INTO plain VALUES (1)");
    run("CREATE VIEW plain_view AS SELECT a FROM plain");
    run("CREATE TABLE keyed(k TEXT PRIMARY KEY, a) WITHOUT ROWID");
    run("INSERT INTO keyed VALUES ('x', 1)");
    // A WITHOUT ROWID table with a column of that name must not be taken for one that has row ids.
    run("CREATE TABLE named(rowid TEXT PRIMARY KEY, a) WITHOUT ROWID");
    run("INSERT INTO named VALUES ('1', 1)");
    for (const char* table : {"plain_view", "keyed", "named"}) {
        SCOPED_TRACE(table);
        auto page = db->fetchTable(table, 10, 0, std::vector<RowPredicate>{});
        EXPECT_FALSE(page.editable);
        ASSERT_EQ(page.rows.size(), 1u);
        // rowIDs keeps one entry per row even when there is nothing to address, so it can be
        // indexed alongside rows.
        EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{std::nullopt}));
        // The comparison counts as 1 for the view, which has one column; the two tables have two.
        // The missing row id must not show up as an extra column.
        EXPECT_EQ(page.columns.size(), 2u - (std::string(table) == "plain_view"));
    }
}

TEST_F(SQLiteDatabaseTest, EditsAddressRowsByRowID) {
    // Column a has no declared type, so SQLite applies no conversion and the 2.5 written below
    // stays a real.
    run("CREATE TABLE t(a DEFAULT 'new', b BLOB)");
    db->insertDefaultRow("t");
    db->insertDefaultRow("t");
    auto page = db->fetchTable("t", 10, 0, std::vector<RowPredicate>{});
    ASSERT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{"1", "2"}));
    EXPECT_EQ(page.rows[0], (SQLRow{SQLValue::text("new"), SQLValue::null()}));

    db->updateCell("t", "a", "2", SQLValue::real(2.5));
    db->updateCell("t", "b", "+2", SQLValue::blob({1, 2, 3}));
    // deleteRow takes the row id first and the table second, while updateCell starts with the
    // table. All are strings, so swapping them would still compile.
    db->deleteRow("+1", "t");
    page = db->fetchTable("t", 10, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{"2"}));
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::real(2.5), SQLValue::blob({1, 2, 3})}}));

    // The whole text must be an integer that fits in 64 bits. A lenient parser would read " 2" as
    // 2 and delete the one row left; "12a" would pass as 12, and twenty nines overflow.
    for (const char* bad : {"", "12a", " 2", "99999999999999999999", "+", "1.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failureOf([&] { db->deleteRow(bad, "t"); }), "Missing row id");
        EXPECT_EQ(failureOf([&] { db->updateCell("t", "a", bad, SQLValue::null()); }), "Missing row id");
    }
    EXPECT_EQ(count("t"), 1);
}

TEST_F(SQLiteDatabaseTest, ColumnNamedRowIDDoesNotRedirectEdits) {
    // The user's column hides the real rowid under its name; edits must still hit exactly one row.
    run("CREATE TABLE t(rowid INTEGER, a)");
    // Both rows have 7 in the user's column, so an edit matching that column would hit both. The
    // page must carry the real ids 1 and 2, which SQLite still offers under the aliases _rowid_
    // and oid.
    run("INSERT INTO t VALUES (7, 'x'), (7, 'y')");
    auto page = db->fetchTable("t", 10, 0, std::vector<RowPredicate>{});
    EXPECT_TRUE(page.editable);
    EXPECT_EQ(page.columns, (std::vector<std::string>{"rowid", "a"}));
    ASSERT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{"1", "2"}));
    db->updateCell("t", "a", *page.rowIDs[1], SQLValue::text("z"));
    db->deleteRow(*page.rowIDs[0], "t");
    page = db->fetchTable("t", 10, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::integer(7), SQLValue::text("z")}}));
}

TEST_F(SQLiteDatabaseTest, NamesFromTheUserAreQuotedNotInterpreted) {
    // Pasted into SQL without doubling the quote, this name would end the identifier and drop
    // keep. The same name goes through insert, fetch, update, columns and delete.
    const std::string table = "we\"ird; DROP TABLE keep; --";
    const std::string column = "co\"l";
    run("CREATE TABLE keep(x)");
    run("CREATE TABLE \"we\"\"ird; DROP TABLE keep; --\"(\"co\"\"l\" DEFAULT 1)");
    db->insertDefaultRow(table);
    auto page = db->fetchTable(table, 10, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(page.columns, std::vector<std::string>{column});
    db->updateCell(table, column, *page.rowIDs.at(0), SQLValue::text("x'); DROP TABLE keep; --"));
    EXPECT_EQ(db->columns(table).at(0).name, column);
    EXPECT_EQ(db->fetchTable(table, 10, 0, std::vector<RowPredicate>{}).rows.at(0).at(0),
              SQLValue::text("x'); DROP TABLE keep; --"));
    db->deleteRow(*page.rowIDs.at(0), table);
    EXPECT_EQ(count("keep"), 0);
    // Both keep and the oddly named table still exist, so nothing in the names or the cell value
    // was executed.
    EXPECT_EQ(db->schemaObjects().size(), 2u);
}

TEST_F(SQLiteDatabaseTest, ValuesKeepTheirStorageClass) {
    // A column without a declared type converts nothing, so a changed storage class would be the
    // adapter's doing and not SQLite's.
    run("CREATE TABLE t(v)");
    run("INSERT INTO t VALUES (1)");
    struct Case {
        const char* name;
        SQLValue bound;
        SQLValue read;
    };
    // -9007199254740993 is -(2^53 + 1), which a double cannot hold, so a detour through floating
    // point would change it. The NUL cases need a byte count on both the bind and the read. The
    // empty blob matters because SQLite binds a null data pointer as NULL.
    const Case cases[] = {
        {"integer", SQLValue::integer(-9007199254740993), SQLValue::integer(-9007199254740993)},
        {"real", SQLValue::real(0.1), SQLValue::real(0.1)},
        {"text", SQLValue::text("héllo"), SQLValue::text("héllo")},
        {"text with a NUL byte inside", SQLValue::text(std::string("ab\0cd", 5)), SQLValue::text(std::string("ab\0cd", 5))},
        {"text ending in a NUL byte", SQLValue::text(std::string("ab\0", 3)), SQLValue::text(std::string("ab\0", 3))},
        {"blob", SQLValue::blob({0, 255, 0}), SQLValue::blob({0, 255, 0})},
        {"empty blob stays a blob", SQLValue::blob({}), SQLValue::blob({})},
        {"null", SQLValue::null(), SQLValue::null()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db->updateCell("t", "v", "1", c.bound);
        EXPECT_EQ(db->execute("SELECT v FROM t", 1).at(0).rows.at(0).at(0), c.read);
    }
    // A text stored with a NUL inside reads back whole, and the library counts every byte of it.
    EXPECT_EQ(db->execute("SELECT CAST(x'61620063' AS TEXT)", 1).at(0).rows.at(0).at(0),
              SQLValue::text(std::string("ab\0c", 4)));
    db->updateCell("t", "v", "1", SQLValue::text(std::string("ab\0cd", 5)));
    // The cast to BLOB is needed because length() of a text stops at the first NUL and would give
    // 2.
    EXPECT_EQ(db->execute("SELECT length(CAST(v AS BLOB)) FROM t", 1).at(0).rows.at(0).at(0), SQLValue::integer(5));
    // For an empty blob SQLite returns a null pointer, so the reader must go by the column's type
    // to tell it from NULL.
    EXPECT_EQ(db->execute("SELECT zeroblob(0)", 1).at(0).rows.at(0).at(0), SQLValue::blob({}));
}

TEST_F(SQLiteDatabaseTest, ForeignKeysAreEnforced) {
    run("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
    run("CREATE TABLE child(p REFERENCES parent(id))");
    // SQLite leaves foreign keys unenforced by default and the setting belongs to the connection,
    // so this failure shows that opening the database turns them on.
    EXPECT_EQ(failureOf([&] { run("INSERT INTO child VALUES (1)"); }), "FOREIGN KEY constraint failed");
}

TEST_F(SQLiteDatabaseTest, EveryOperationFailsOnceClosed) {
    run("CREATE TABLE t(a)");
    db->close();
    // Closing twice must be harmless.
    db->close();
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"schemaObjects", [&] { db->schemaObjects(); }},
        {"columns", [&] { db->columns("t"); }},
        {"effects", [&] { db->effects("SELECT 1"); }},
        {"execute", [&] { db->execute("SELECT 1", 1); }},
        {"fetchTable", [&] { db->fetchTable("t", 10, 0, std::vector<RowPredicate>{}); }},
        {"insertDefaultRow", [&] { db->insertDefaultRow("t"); }},
        {"deleteRow", [&] { db->deleteRow("1", "t"); }},
        {"updateCell", [&] { db->updateCell("t", "a", "1", SQLValue::null()); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf(call), "Database is closed");
    }
    // The row id is checked before the connection: "x" gives this message even when closed, while
    // the valid "1" above reaches the closed check.
    EXPECT_EQ(failureOf([&] { db->deleteRow("x", "t"); }), "Missing row id");
    EXPECT_TRUE(db->relationDetails(SchemaObject{}).empty());
}

namespace {

// Makes the library's default file layer call `onSleep` (once) when it sleeps, as it does while
// waiting for another connection's lock, so a test can act at that moment.
class SleepHook {
public:
    // Copies the default file layer, so file access works as before, and replaces the name and the
    // sleep function. Registering it as the default affects connections opened from now on; those
    // already open keep their layer. Such connections point at hooked_, so close them before the
    // hook is destroyed.
    explicit SleepHook(std::function<void()> onSleep) {
        real_ = sqlite3_vfs_find(nullptr);
        hooked_ = *real_;
        hooked_.zName = "velm-test-sleep";
        hooked_.xSleep = &SleepHook::sleep;
        onSleep_ = std::move(onSleep);
        sqlite3_vfs_register(&hooked_, 1);
    }
    ~SleepHook() {
        sqlite3_vfs_unregister(&hooked_);
        sqlite3_vfs_register(real_, 1);
        // Drops the callback, which may refer to local variables of the test, in case no sleep
        // ever used it up.
        onSleep_ = nullptr;
    }

private:
    static int sleep(sqlite3_vfs*, int microseconds) {
        // The callback is taken out before it runs, so a sleep caused by the callback itself does
        // not call it again.
        if (auto call = std::exchange(onSleep_, nullptr))
            call();
        return real_->xSleep(real_, microseconds);
    }

    // Static because xSleep is a plain function pointer that cannot carry the object. Since the
    // state is shared, keep at most one SleepHook alive at a time.
    static inline sqlite3_vfs* real_ = nullptr;
    static inline std::function<void()> onSleep_;
    sqlite3_vfs hooked_{};
};

} // namespace

TEST_F(SQLiteDatabaseTest, WritesWaitForAnotherConnectionsLock) {
    run("CREATE TABLE t(a)");
    EXPECT_EQ(db->execute("PRAGMA busy_timeout", 1).at(0).rows.at(0).at(0), SQLValue::integer(5000));

    sqlite3* raw = nullptr;
    // Naming the "unix" layer ties this test to Unix-like systems.
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &raw, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> holder(raw, sqlite3_close_v2);
    // BEGIN IMMEDIATE takes the write lock at once, and the transaction stays open, so any other
    // writer has to wait.
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE; INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    bool waited = false;
    {
        // The holder commits while the adapter waits; without a wait the write fails at once.
        SleepHook hook([&] { waited = sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; });
        // Opened after the hook so that it uses the hooked layer, and declared after it so that it
        // closes first. Its first wait runs the COMMIT, which frees the lock, and the retry
        // succeeds. db was opened earlier and would not trigger the hook.
        SQLiteDatabase writer(path().string(), "");
        EXPECT_EQ(failureOf([&] { writer.execute("INSERT INTO t VALUES (2)", 1); }), "(no failure)");
    }
    EXPECT_TRUE(waited);
    EXPECT_EQ(count("t"), 2);
}

TEST_F(SQLiteDatabaseTest, RunningOutOfMemoryIsASentence) {
    const char* sentence = "There is not enough memory for this result. Lower the row limit and run it again.";
    {
        // Our own storage for a value of 16 MB fails.
        test::AllocationLimit limit(8 << 20);
        EXPECT_EQ(failureOf([&] { db->execute("SELECT zeroblob(16000000)", 4000000); }), sentence);
        // Here the failure comes in the second statement, after one page and one value have
        // already been collected; the message must be the same.
        EXPECT_EQ(failureOf([&] { db->execute("SELECT 1; SELECT 2, zeroblob(16000000)", 4000000); }), sentence);
    }
    {
        // The library's allocation fails.
        sqlite3_int64 previous = sqlite3_hard_heap_limit64(8 << 20);
        EXPECT_EQ(failureOf([&] { db->execute("SELECT randomblob(40000000)", 1); }), sentence);
        sqlite3_hard_heap_limit64(previous);
    }
    // The same connection still answers after all three failures.
    EXPECT_EQ(db->execute("SELECT 42", 1).at(0).rows.at(0).at(0), SQLValue::integer(42));
}

TEST(SQLiteDatabaseOpening, CreatesNewFilesAndReportsMissingFolders) {
    test::TempFolder folder;
    auto created = folder / "new.sqlite";
    SQLiteDatabase database(created.string(), "");
    EXPECT_TRUE(std::filesystem::exists(created));
    EXPECT_TRUE(database.schemaObjects().empty());
    EXPECT_NO_THROW(SQLiteDatabase::test(created.string(), ""));

    // SQLite creates a missing file but not a missing folder.
    EXPECT_EQ(failureOf([&] { SQLiteDatabase((folder / "missing" / "x.sqlite").string(), ""); }),
              "unable to open database file");
}

TEST(SQLiteDatabaseOpening, RelativeNamesThatLookLikeURIsAreFiles) {
    test::TempFolder folder;
    // Declared after folder, so it is destroyed before the folder it points to.
    test::ScopedCurrentFolder inFolder(folder.path());
    // Read as a URI these would open a memory database, or a file without locking.
    for (const char* name : {"file:data.sqlite?mode=memory", "file:other.sqlite?nolock=1"}) {
        SCOPED_TRACE(name);
        {
            // The block closes the first connection, so the table found on reopening must come
            // from the file; a memory database would come back empty.
            SQLiteDatabase database(name, "");
            database.execute("CREATE TABLE kept(a)", 1);
        }
        EXPECT_TRUE(std::filesystem::exists(folder.path() / name));
        SQLiteDatabase reopened(name, "");
        EXPECT_EQ(reopened.path(), name);
        EXPECT_EQ(reopened.schemaObjects().size(), 1u);
    }
    // An empty name would open a temporary database whose changes vanish on close.
    EXPECT_EQ(failureOf([] { SQLiteDatabase("", ""); }), "unable to open database file");
}

TEST(SQLiteDatabaseOpening, PassphraseWithoutEncryptionIsRefusedBeforeTheFileExists) {
    test::TempFolder folder;
    auto file = folder / "secret.sqlite";
    EXPECT_EQ(failureOf([&] { SQLiteDatabase(file.string(), "hunter2"); }),
              "This SQLite library does not support passphrases. Leave the passphrase empty.");
    // The refusal has to come before SQLite opens the path, since opening alone creates the file.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_THROW(SQLiteDatabase::test(file.string(), "hunter2"), VelmError);
}
