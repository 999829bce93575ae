/*
 * Runs MySQLDriverDatabase against a live MariaDB server: typed cells, row identities, filters,
 * edits, row limits, cancellation and transaction state. The fixture creates a database for the
 * test and opens db_ on it; the tests then go through execute(), fetchTable(), or effects()
 * followed by executeStatement(). Where the server should be the judge, the mariadb command line
 * client runs the same SQL or looks at the same tables from its own session. Tests that kill or
 * interrupt a session do it to a second adapter, so db_ stays usable. Without VELM_MARIADB_PORT
 * the fixture's tests are skipped, or fail when CI is "true".
 */
#include "MySQL/MySQLDriverDatabase.h"

#include "Databases/ReadRefusedAsWriteError.h"
#include "Failure.h"
#include "MySQL/MySQLConnection.h"
#include "MySQLTestServer.h"
#include "Opening/DatabaseFactory.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"
#include "TextFilterCases.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace velm {
namespace {

using test::env;
using test::failureOf;

// Each test works in a database of its own, so the tests can run side by side.
class MySQLDriverDatabaseTest : public ::testing::Test {
protected:
    // FAIL and GTEST_SKIP both return from SetUp(), and GoogleTest then leaves out the test body,
    // so a body can use db_ without a null check. The CI branch has to come first: otherwise a
    // missing server would pass there as a mere skip.
    void SetUp() override {
        if (env("VELM_MARIADB_PORT").empty()) {
            if (env("CI") == "true")
                FAIL() << "VELM_MARIADB_PORT is not set: the MariaDB test server is not running";
            GTEST_SKIP() << "VELM_MARIADB_PORT is not set: the MariaDB test server is not running";
        }
        // The test's name makes the database name, which keeps tests of this fixture apart; two
        // runs of one test against the same server would still share it. The server allows 64
        // characters for a database name and the prefix takes 7, so a test name can have at most
        // 57. The longest one here has 55.
        schema_ = std::string("velm_t_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        auto profile = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"));
        {
            // This adapter logs in before the test's database exists, so it uses the database the
            // profile came with. The inner scope ends it before the profile is pointed at the new
            // one. There is no TearDown: the database outlives the test, and the DROP here clears
            // what an earlier run left.
            MySQLDriverDatabase setup(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"), profile.host,
                                      profile.port);
            setup.execute("DROP DATABASE IF EXISTS `" + schema_ + "`; CREATE DATABASE `" + schema_ + "`", 1);
        }
        profile.databaseName = schema_;
        db_ = std::make_unique<MySQLDriverDatabase>(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"),
                                                    profile.host, profile.port);
    }

    // Gives the first cell of the first statement's page. The at() calls throw when the statement
    // gave no page, row or cell, so a wrong query ends the test with an exception instead of
    // reading out of range.
    SQLValue one(const std::string& sql) { return db_->execute(sql, 10).at(0).rows.at(0).at(0).toValue(); }

    // Sends `sql` whole on a connection of its own: the script splitter would cut a routine's body at
    // its semicolons.
    void runWhole(const std::string& sql) {
        // MySQLConnection takes a login rather than a profile, so the fields are filled in here.
        // The connection is a temporary that ends with the statement; the routine it created is
        // stored in the schema and is there for db_ afterwards.
        MySQLLogin login;
        login.host = "127.0.0.1";
        login.port = std::stoll(env("VELM_MARIADB_PORT"));
        login.user = env("VELM_MARIADB_NATIVE_USER");
        login.password = test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD");
        login.database = schema_;
        login.sslMode = SSLMode::disable;
        MySQLConnection(login).query(sql, 1);
    }

    // Another adapter on the test's database, with its connection id.
    std::pair<std::unique_ptr<MySQLDriverDatabase>, std::string> openAnother() {
        auto profile = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"));
        profile.databaseName = schema_;
        auto other = std::make_unique<MySQLDriverDatabase>(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"),
                                                           profile.host, profile.port);
        // The id is kept as text because callers splice it into SQL: KILL CONNECTION, or a look
        // into PROCESSLIST from another session.
        std::string id = other->execute("SELECT CONNECTION_ID()", 1).at(0).rows.at(0).at(0).displayText();
        return {std::move(other), id};
    }

    // A session counter of the server for `db`'s own connection.
    static std::int64_t sessionStatus(MySQLDriverDatabase& db, const std::string& name) {
        // Session counters belong to one connection, so the question has to go through `db`
        // itself. Each row holds a name and a value, hence cell 1. The name is a LIKE pattern and
        // the first match is taken. The counter runs on over the whole session, so callers
        // subtract two readings.
        auto rows = db.execute("SHOW SESSION STATUS LIKE '" + name + "'", 1).at(0).rows;
        return std::stoll(rows.at(0).at(1).displayText());
    }

    // The rows of `sql` as the server's own client prints them with --batch --raw: one line per row,
    // cells split by tabs, NULL for null, bytes as they are.
    std::vector<std::vector<std::string>> clientRows(const std::string& sql) {
        test::TempFolder folder;
        {
            // The password goes in a file only this user reads, never on a command line.
            std::ofstream options(folder / "client.cnf");
            // Both streams must be closed before the client starts, or it could read files still
            // partly in a buffer. The inner scope closes this one; the query's stream is a
            // temporary that closes at the end of its statement.
            options << "[client]\nhost=127.0.0.1\nport=" << env("VELM_MARIADB_PORT")
                    << "\nuser=" << env("VELM_MARIADB_NATIVE_USER")
                    << "\npassword=" << test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD") << "\ndatabase=" << schema_
                    << "\n";
            std::ofstream(folder / "query.sql") << sql;
        }
        std::filesystem::permissions(folder / "client.cnf", std::filesystem::perms::owner_read);
        // The client accepts --defaults-file only as its first option, and then reads no other
        // option file. The SQL arrives on standard input, so quotes and backquotes in it do not
        // meet the shell.
        std::string command = "mariadb --defaults-file='" + (folder / "client.cnf").string() +
                              "' --batch --raw --skip-column-names < '" + (folder / "query.sql").string() + "'";
        // pclose runs when the pointer goes out of scope, and is not called for a null one. If
        // popen fails, the loop below sees a count of 0 at once and the result has no rows.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        std::string output;
        char buffer[256];
        while (std::size_t count = pipe ? std::fread(buffer, 1, sizeof buffer, pipe.get()) : 0)
            output.append(buffer, count);
        std::vector<std::vector<std::string>> rows;
        // Splits the output by hand: "1\tab\n2\tcd\n" gives {"1", "ab"} and {"2", "cd"}. The last
        // newline opens no extra row, because start then equals the size. Raw mode escapes
        // nothing, so a cell that holds a tab or newline would be split; test data compared this
        // way has to do without them.
        for (std::size_t start = 0; start < output.size();) {
            auto end = output.find('\n', start);
            std::string line = output.substr(start, end - start);
            start = end == std::string::npos ? output.size() : end + 1;
            auto& row = rows.emplace_back();
            for (std::size_t from = 0;;) {
                auto tab = line.find('\t', from);
                // Without a further tab the count is huge and substr() takes the rest of the line.
                // After a trailing tab, from equals the length and an empty cell is added, so
                // empty last cells are kept.
                row.push_back(line.substr(from, tab - from));
                if (tab == std::string::npos)
                    break;
                from = tab + 1;
            }
        }
        return rows;
    }

    std::string schema_;
    std::unique_ptr<MySQLDriverDatabase> db_;
};

TEST_F(MySQLDriverDatabaseTest, ListsTablesViewsAndRoutinesButNotTheSystemSchemas) {
    db_->execute("CREATE TABLE orders (id INT PRIMARY KEY);"
                 "CREATE VIEW recent AS SELECT id FROM orders;"
                 "CREATE PROCEDURE refresh() SELECT 1",
                 1);
    auto objects = db_->schemaObjects();
    // Compares the whole object, schema included, so a table called orders in the database of a
    // test running alongside cannot satisfy the check.
    auto has = [&](SchemaObject::Kind kind, const std::string& name, const std::string& schema) {
        return std::find(objects.begin(), objects.end(), SchemaObject{kind, name, std::nullopt, schema}) !=
               objects.end();
    };
    EXPECT_TRUE(has(SchemaObject::Kind::table, "orders", schema_));
    EXPECT_TRUE(has(SchemaObject::Kind::view, "recent", schema_));
    // A procedure is listed under the function kind, like a stored function.
    EXPECT_TRUE(has(SchemaObject::Kind::function, "refresh", schema_));
    for (auto& object : objects) {
        EXPECT_NE(object.schema, "information_schema");
        EXPECT_NE(object.schema, "mysql");
    }

    auto columns = db_->columns("orders");
    ASSERT_EQ(columns.size(), 1u);
    // The type is the bare name, without a display width such as the one in int(11).
    EXPECT_EQ(columns[0], (TableColumn{1, "id", "int", true, std::nullopt, 1}));
}

TEST_F(MySQLDriverDatabaseTest, RunsScriptsAndReadsCellsByTheirColumnsTypes) {
    // Four statements give four pages in script order, and those without a result set get a page
    // too. The doubled backslashes pass through C++ and then SQL, so '\\\\' here is stored as a
    // single backslash.
    auto pages = db_->execute("CREATE TABLE cells (id INT PRIMARY KEY, t VARCHAR(20), b VARBINARY(8),"
                              " big BIGINT UNSIGNED);"
                              "INSERT INTO cells VALUES (1, '3.5', X'FF00', 18446744073709551615),"
                              " (2, '00123', NULL, NULL), (3, 'O''Brien \\\\ x', X'3432', 1);"
                              "SELECT t, b, big FROM cells ORDER BY id;"
                              "SELECT a.id, b.id FROM cells a JOIN cells b ON b.id = a.id + 1 ORDER BY a.id",
                              100);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_TRUE(pages[0].columns.empty());
    EXPECT_TRUE(pages[0].rows.empty());
    EXPECT_FALSE(pages[0].truncated);
    EXPECT_EQ(pages[1].changes, 3);
    EXPECT_FALSE(pages[1].readOnly);
    EXPECT_TRUE(pages[2].readOnly);
    EXPECT_EQ(pages[2].columns, (std::vector<std::string>{"t", "b", "big"}));
    // In one BIGINT UNSIGNED column the value past the signed range comes back as text and the 1
    // as an integer, so the choice is made for each value. X'3432' stays bytes although it spells
    // 42, and '00123' keeps its zeros because its column is text.
    EXPECT_EQ(pages[2].rows,
              (std::vector<SQLRow>{
                  {SQLValue::text("3.5"), SQLValue::blob({0xFF, 0x00}), SQLValue::text("18446744073709551615")},
                  {SQLValue::text("00123"), SQLValue::null(), SQLValue::null()},
                  {SQLValue::text("O'Brien \\ x"), SQLValue::blob({0x34, 0x32}), SQLValue::integer(1)},
              }));
    // Two columns of one name keep their own values.
    EXPECT_EQ(pages[3].columns, (std::vector<std::string>{"id", "id"}));
    EXPECT_EQ(pages[3].rows.at(0), (SQLRow{SQLValue::integer(1), SQLValue::integer(2)}));

    // A result of exactly the row limit is whole; one row more is cut.
    auto exact = db_->execute("SELECT id FROM cells", 3).at(0);
    EXPECT_FALSE(exact.truncated);
    EXPECT_EQ(exact.rows.size(), 3u);
    EXPECT_TRUE(db_->execute("SELECT id FROM cells", 2).at(0).truncated);
    auto cut = db_->execute("SELECT id FROM cells ORDER BY id", 2).at(0);
    EXPECT_EQ(cut.rows, (std::vector<SQLRow>{{SQLValue::integer(1)}, {SQLValue::integer(2)}}));
    // The connection read the rest of the cut result: the next statement is answered in step.
    EXPECT_EQ(one("SELECT 'next'"), SQLValue::text("next"));

    // A failing statement ends the script with the server's own message.
    auto failure = failureOf([&] { db_->execute("SELECT 1; SELECT * FROM missing; SELECT 2", 10); });
    EXPECT_EQ(failure, "Table '" + schema_ + ".missing' doesn't exist");
    EXPECT_TRUE(db_->execute("", 10).empty());
}

// A cell as the client prints it: numbers and texts as their text, bytes unchanged.
std::string printed(CellView cell) {
    switch (cell.valueCase()) {
    case SQLValue::Case::blob:
        // Built from pointer and length: a blob such as X'00FF41' starts with a zero byte, which
        // would end a C string at once.
        return std::string(reinterpret_cast<const char*>(cell.blobValue().data()), cell.blobValue().size());
    case SQLValue::Case::text:
        return std::string(cell.textValue());
    case SQLValue::Case::integer:
        return std::to_string(cell.integerValue());
    // Null ends up here, and has to read NULL to match what the client prints for it.
    default:
        return cell.displayText();
    }
}

TEST_F(MySQLDriverDatabaseTest, ShowsEveryCellAsTheServerStoresIt) {
    db_->execute("CREATE TABLE stored (id INT PRIMARY KEY, postal VARCHAR(10), code CHAR(3), exact DECIMAL(30,0),"
                 " price DECIMAL(5,2), big BIGINT UNSIGNED, name VARCHAR(10), y YEAR, bin VARBINARY(4), bits BIT(12),"
                 " padded INT(5) ZEROFILL, d DOUBLE, f FLOAT, at DATETIME(3), t TIME, `2024` INT);"
                 "INSERT INTO stored VALUES"
                 " (1, '0171', '007', 123456789012345678901234567890, 2.50, 18446744073709551615, 'NaN', 0,"
                 "  X'00FF41', b'101000001', 42, 1e300, 0.1, '2025-06-01 00:00:00.250', '-838:59:59', 2024),"
                 " (2, '00530', '7', -1, -0.5, 0, 'Inf', 2155, X'00FE41', b'0', 1, -3, 1.5, NULL, '00:00:01', 7)",
                 1);
    const std::string select = "SELECT * FROM stored ORDER BY id";
    auto page = db_->execute(select, 10).at(0);
    EXPECT_EQ(page.columns.back(), "2024");
    // Some values take the form the column gives them. b'101000001' is 0x141, and BIT(12) sends it
    // as the two bytes 01 41. INT(5) ZEROFILL shows 42 as 00042, DECIMAL(5,2) shows -0.5 as -0.50,
    // and YEAR shows 0 as 0000. The BIGINT UNSIGNED 0 of the second row fits an integer, while the
    // first row's value in that column stays text.
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{
                             {SQLValue::integer(1), SQLValue::text("0171"), SQLValue::text("007"),
                              SQLValue::text("123456789012345678901234567890"), SQLValue::text("2.50"),
                              SQLValue::text("18446744073709551615"), SQLValue::text("NaN"), SQLValue::text("0000"),
                              SQLValue::blob({0x00, 0xFF, 0x41}), SQLValue::blob({0x01, 0x41}), SQLValue::text("00042"),
                              SQLValue::text("1e300"), SQLValue::text("0.1"), SQLValue::text("2025-06-01 00:00:00.250"),
                              SQLValue::text("-838:59:59"), SQLValue::integer(2024)},
                             {SQLValue::integer(2), SQLValue::text("00530"), SQLValue::text("7"), SQLValue::text("-1"),
                              SQLValue::text("-0.50"), SQLValue::integer(0), SQLValue::text("Inf"),
                              SQLValue::text("2155"), SQLValue::blob({0x00, 0xFE, 0x41}), SQLValue::blob({0x00, 0x00}),
                              SQLValue::text("00001"), SQLValue::text("-3"), SQLValue::text("1.5"), SQLValue::null(),
                              SQLValue::text("00:00:01"), SQLValue::integer(7)},
                         }));

    // Cell by cell the same as the server's own client prints.
    auto client = clientRows(select);
    // The sizes are asserted before the loops because both results are indexed with the client's
    // row and cell numbers; a client that printed nothing stops the test here. The comparison does
    // not rest on the literals above, so a wrong idea of what the server sends shows up too.
    ASSERT_EQ(client.size(), page.rows.size());
    for (std::size_t r = 0; r < client.size(); ++r) {
        ASSERT_EQ(client[r].size(), page.columns.size());
        for (std::size_t c = 0; c < client[r].size(); ++c) {
            SCOPED_TRACE(page.columns[c]);
            EXPECT_EQ(printed(page.rows[r][c]), client[r][c]);
        }
    }
    // The table's own page reads the same way.
    auto table = db_->fetchTable("stored", 10, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(table.rows, page.rows);
}

TEST_F(MySQLDriverDatabaseTest, NamesMadeOfDigitsAreNames) {
    // The key follows a column named by digits: were that column lost, each row would be found by the
    // other row's key.
    db_->execute("CREATE TABLE `2024` (`7` INT, code INT PRIMARY KEY, `1e3` VARCHAR(5));"
                 "INSERT INTO `2024` VALUES (2, 1, 'one'), (1, 2, 'two')",
                 1);
    auto objects = db_->schemaObjects();
    EXPECT_NE(std::find(objects.begin(), objects.end(),
                        SchemaObject{SchemaObject::Kind::table, "2024", std::nullopt, schema_}),
              objects.end());
    auto columns = db_->columns("2024");
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].name, "7");
    EXPECT_EQ(columns[2].name, "1e3");
    auto page = db_->fetchTable(schema_ + ".2024", 10, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"7", "code", "1e3"}));
    ASSERT_EQ(page.rowIDs.size(), 2u);
    // The page follows the key, so the first identity belongs to code 1 and the row with code 2
    // must remain. In the first row the digit-named column holds 2, the other row's key, so an
    // identity taken from the wrong cell would delete the wrong row.
    db_->deleteRow(*page.rowIDs[0], "2024");
    EXPECT_EQ(db_->execute("SELECT code FROM `2024`", 10).at(0).rows, (std::vector<SQLRow>{{SQLValue::integer(2)}}));
}

TEST_F(MySQLDriverDatabaseTest, BinaryKeysFindTheirOwnRow) {
    db_->execute("CREATE TABLE tokens (token VARBINARY(4) PRIMARY KEY, note VARCHAR(5));"
                 "INSERT INTO tokens VALUES (X'00FF41', 'ff'), (X'00FE41', 'fe'), (X'5C27', 'odd')",
                 1);
    auto page = db_->fetchTable("tokens", 10, 0, std::vector<RowPredicate>{});
    ASSERT_EQ(page.rows.size(), 3u);
    // The page is in byte order of the key, not in insertion order. As text, 0xFF and 0xFE are
    // both invalid UTF-8 and would turn into the same replacement character, leaving two keys that
    // look alike. X'5C27' is a backslash and a quote, which would need escaping in a string
    // literal; written in hex it does not.
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{"`token` = X'00FE41'", "`token` = X'00FF41'",
                                                                    "`token` = X'5C27'"}));
    db_->updateCell("tokens", "note", *page.rowIDs[2], SQLValue::text("quote"));
    db_->deleteRow(*page.rowIDs[1], "tokens");
    EXPECT_EQ(db_->execute("SELECT HEX(token), note FROM tokens ORDER BY token", 10).at(0).rows,
              (std::vector<SQLRow>{{SQLValue::text("00FE41"), SQLValue::text("fe")},
                                   {SQLValue::text("5C27"), SQLValue::text("quote")}}));
}

TEST_F(MySQLDriverDatabaseTest, ReportsRowsAffectedAndFiltersDatesAsDates) {
    // The filters below run on the table as these updates leave it: row 1 keeps note 'a', while
    // rows 2 and 3 both hold 'seen'. Row 3 has no day.
    auto pages = db_->execute("CREATE TABLE visits (id INT PRIMARY KEY, at DATETIME, day DATE, note VARCHAR(20));"
                              "INSERT INTO visits VALUES (1, '2025-06-01 00:00:00', '2025-06-01', 'a'),"
                              " (2, '2025-06-01 09:30:00', '2025-06-02', 'b'), (3, '2025-05-31 23:59:59', NULL, 'c');"
                              "UPDATE visits SET note = 'seen' WHERE id >= 2;"
                              "UPDATE visits SET note = 'seen' WHERE id = 3;"
                              "DELETE FROM visits WHERE id = 99",
                              10);
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[1].changes, 3);
    EXPECT_EQ(pages[2].changes, 2);
    EXPECT_EQ(pages[3].changes, 0); // matched but unchanged, as the server counts
    EXPECT_EQ(pages[4].changes, 0);

    struct Case {
        RowPredicate filter;
        std::int64_t count;
    };
    using Op = RowPredicate::Op;
    // A bare date stands for its midnight: row 1 equals it, row 2 at 09:30 is greater, and row 3,
    // one second earlier, is neither. Spaces around the typed date do not matter. For day, the
    // null of row 3 does not count as less, so only row 1 is found. Contains works on the text of
    // the DATETIME, and 'seen' sorts after 'b' twice.
    for (const auto& c : {
             Case{{true, "at", Op::greaterThan, "2025-06-01"}, 1},
             Case{{true, "at", Op::greaterOrEqual, " 2025-06-01 "}, 2},
             Case{{true, "at", Op::equals, "2025-06-01"}, 1},
             Case{{true, "day", Op::lessThan, "2025-06-02"}, 1},
             Case{{true, "at", Op::contains, "09:30"}, 1},
             Case{{true, "note", Op::greaterThan, "b"}, 2},
         }) {
        SCOPED_TRACE(c.filter.column + " " + title(c.filter.op) + " " + c.filter.value);
        EXPECT_EQ(db_->fetchTable("visits", 10, 0, std::vector<RowPredicate>{c.filter}).totalCount, c.count);
    }
}

// MariaDB compares a string with a number as numbers ('007' = 7); a number typed for a string column
// is compared as text, as the client finds it with the text quoted. The column's collation decides,
// not the connection's: a binary one tells 'abc' from 'ABC'.
TEST_F(MySQLDriverDatabaseTest, FiltersReadTextColumnsAsText) {
    for (const char* type : {"VARCHAR(20)", "VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin"}) {
        SCOPED_TRACE(type);
        // The table is dropped and built again for each type, so the same rows meet first the
        // default collation and then the binary one.
        db_->execute("DROP TABLE IF EXISTS t;"
                     "CREATE TABLE t (id INT PRIMARY KEY, k " + std::string(type) + ", n INT);"
                     "INSERT INTO t VALUES " + test::textFilterRows,
                     1);
        for (const test::TextFilterCase& c : test::textFilterCases()) {
            SCOPED_TRACE(c.filter.column + " " + title(c.filter.op) + " '" + c.filter.value + "'");
            TablePage page = db_->fetchTable("t", 100, 0, std::vector<RowPredicate>{c.filter});
            // The client runs the condition written out by hand, and its ids are the expected
            // result. The limit of 100 has to stay above the number of test rows, since the page
            // and the full count are both compared with that one list. ORDER BY id gives the
            // client's rows the order of the key, which the page follows.
            std::vector<std::string> oracle;
            for (const auto& row : clientRows("SELECT id FROM t WHERE " + c.condition + " ORDER BY id"))
                oracle.push_back(row.at(0));
            // Where a case lists its ids, the client's answer is checked against them first, so a
            // mistake in the hand-written condition is not taken for the truth.
            if (c.ids) {
                EXPECT_EQ(oracle, *c.ids);
            }
            EXPECT_EQ(test::firstColumn(page), oracle);
            EXPECT_EQ(page.totalCount, static_cast<std::int64_t>(oracle.size()));
        }
    }
}

TEST_F(MySQLDriverDatabaseTest, ACallWithSeveralResultsLeavesTheConnectionUsable) {
    // Sent whole: the script splitter would cut the body at its semicolons.
    MySQLLogin login;
    login.host = "127.0.0.1";
    login.port = std::stoll(env("VELM_MARIADB_PORT"));
    login.user = env("VELM_MARIADB_NATIVE_USER");
    login.password = test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD");
    login.database = schema_;
    login.sslMode = SSLMode::disable;
    MySQLConnection(login).query("CREATE PROCEDURE two() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END", 1);
    auto pages = db_->execute("CALL two(); SELECT 'after'", 10);
    // Two pages for two statements, although the CALL sends two result sets: its page keeps the
    // first, and the second is read and dropped. Results left unread would make the client library
    // refuse the next statement as out of sync.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].columns, (std::vector<std::string>{"a"}));
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{SQLValue::integer(1)}}));
    EXPECT_EQ(pages[1].rows, (std::vector<SQLRow>{{SQLValue::text("after")}}));
    // Cut after the first row of the first result, the rest of both results is still read.
    db_->execute("CALL two()", 0);
    EXPECT_EQ(one("SELECT 'still in step'"), SQLValue::text("still in step"));
}

TEST_F(MySQLDriverDatabaseTest, RowIdentitiesPairEachKeyColumnWithItsOwnCell) {
    db_->execute("CREATE TABLE third (a VARCHAR(10), b INT, id INT PRIMARY KEY);"
                 "INSERT INTO third VALUES ('x', 10, 1), ('y', 20, 2);"
                 "CREATE TABLE pair (x INT, region VARCHAR(10), code INT, note VARCHAR(30),"
                 " PRIMARY KEY (code, region));"
                 "INSERT INTO pair VALUES (1, 'eu', 7, 'first'), (2, 'us', 7, 'second'), (3, 'eu', 8, 'third')",
                 1);
    auto page = db_->fetchTable("third", 10, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"a", "b", "id"}));
    // The key is the last column here. An identity that paired the first key column with the first
    // cell would read 'x' instead of 1.
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{"`id` = 1", "`id` = 2"}));
    EXPECT_TRUE(page.editable);
    EXPECT_EQ(page.totalCount, 2);

    auto pairs = db_->fetchTable("pair", 10, 0, std::vector<RowPredicate>{});
    ASSERT_EQ(pairs.rowIDs.size(), 3u);
    // The identity names the columns in the order of the key, code before region, though the table
    // has them the other way round and a different column in front. The page is sorted by the same
    // key: (7, eu), (7, us), (8, eu). So identity 2 is the row with x = 3, which the delete below
    // removes.
    EXPECT_EQ(pairs.rowIDs[0], "`code` = 7 AND `region` = 'eu'");
    db_->updateCell("pair", "note", *pairs.rowIDs[0], SQLValue::text("changed"));
    db_->deleteRow(*pairs.rowIDs[2], "pair");
    EXPECT_EQ(db_->execute("SELECT x, note FROM pair ORDER BY x", 10).at(0).rows,
              (std::vector<SQLRow>{{SQLValue::integer(1), SQLValue::text("changed")},
                                   {SQLValue::integer(2), SQLValue::text("second")}}));

    // Paging: limit 0 asks for one row, a negative offset starts at the first; pages follow the key.
    auto first = db_->fetchTable(schema_ + ".third", 0, -5, std::vector<RowPredicate>{});
    EXPECT_EQ(first.rows, (std::vector<SQLRow>{{SQLValue::text("x"), SQLValue::integer(10), SQLValue::integer(1)}}));
    auto second = db_->fetchTable("third", 1, 1, std::vector<RowPredicate>{});
    EXPECT_EQ(second.rowIDs, (std::vector<std::optional<std::string>>{"`id` = 2"}));
}

TEST_F(MySQLDriverDatabaseTest, ACharacterKeyIsMatchedByItsText) {
    db_->execute("CREATE TABLE agents (code VARCHAR(10) PRIMARY KEY, name VARCHAR(20));"
                 "INSERT INTO agents VALUES ('007', 'Bond'), ('7', 'Seven'), ('it''s \\\\ 8', 'Odd')",
                 1);
    auto page = db_->fetchTable("agents", 10, 0, std::vector<RowPredicate>{});
    ASSERT_EQ(page.rows.size(), 3u);
    EXPECT_EQ(page.rows.at(0).at(0), SQLValue::text("007"));
    // The quotes matter: compared with a bare 007, the column would be read as numbers and the row
    // with key '7' would match as well.
    EXPECT_EQ(page.rowIDs[0], "`code` = '007'");
    db_->updateCell("agents", "name", *page.rowIDs[0], SQLValue::text("James"));
    // The key with a quote and a backslash: its identity holds under either backslash mode.
    db_->execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'", 1);
    // This identity was made before the mode changed and is used after it, so it must not depend
    // on a backslash being an escape character. The new value holds a backslash and quotes, so it
    // has to be written correctly for the current mode too.
    db_->updateCell("agents", "name", *page.rowIDs[2], SQLValue::text("back\\slash 'quoted'"));
    db_->deleteRow(*page.rowIDs[1], "agents");
    EXPECT_EQ(db_->execute("SELECT code, name FROM agents ORDER BY code", 10).at(0).rows,
              (std::vector<SQLRow>{{SQLValue::text("007"), SQLValue::text("James")},
                                   {SQLValue::text("it's \\ 8"), SQLValue::text("back\\slash 'quoted'")}}));
}

TEST_F(MySQLDriverDatabaseTest, AnExactNumberKeyFindsItsOwnRowAmongKeysThatRoundAlike) {
    // Keys past 2^53 that a double cannot tell apart: compared with a quoted text, each would match all.
    db_->execute("CREATE TABLE ledger (id BIGINT UNSIGNED PRIMARY KEY, note VARCHAR(10));"
                 "INSERT INTO ledger VALUES (18446744073709551614, 'a'), (18446744073709551615, 'b');"
                 "CREATE TABLE amounts (id DECIMAL(30,0) PRIMARY KEY, note VARCHAR(10));"
                 "INSERT INTO amounts VALUES (123456789012345678901234567890, 'a'),"
                 " (123456789012345678901234567891, 'b')",
                 1);
    for (const char* table : {"ledger", "amounts"}) {
        SCOPED_TRACE(table);
        auto page = db_->fetchTable(table, 10, 0, std::vector<RowPredicate>{});
        ASSERT_EQ(page.rowIDs.size(), 2u);
        // Near 2^64 neighbouring doubles lie 2048 apart, so ...614 and ...615 round to the same
        // one. If an identity matched both rows, the update would change both and the delete would
        // empty the table. One remaining row with 'changed' shows that each call touched its own
        // row.
        db_->updateCell(table, "note", *page.rowIDs[0], SQLValue::text("changed"));
        db_->deleteRow(*page.rowIDs[1], table);
        EXPECT_EQ(db_->execute(std::string("SELECT note FROM ") + table, 10).at(0).rows,
                  (std::vector<SQLRow>{{SQLValue::text("changed")}}));
    }
}

TEST_F(MySQLDriverDatabaseTest, FiltersAndValuesHoldUnderEitherBackslashMode) {
    // Row 4 gets a null body, which no contains filter matches, and serves as the row to edit. In
    // C++ 'a\\\\b' is 'a\\b' in SQL and a\b in the table.
    db_->execute("CREATE TABLE notes (id INT AUTO_INCREMENT PRIMARY KEY, body VARCHAR(40) DEFAULT 'new', data BLOB);"
                 "INSERT INTO notes (body) VALUES ('50% off'), ('a\\\\b'), ('plain'), (NULL)",
                 1);
    for (const char* mode : {"''", "'NO_BACKSLASH_ESCAPES'"}) {
        SCOPED_TRACE(mode);
        db_->execute(std::string("SET SESSION sql_mode = ") + mode, 1);
        auto contains = [&](const std::string& text) {
            return db_->fetchTable("notes", 10, 0, "body", text).totalCount;
        };
        // The typed text is matched literally. As a LIKE wildcard, % would find the three rows
        // whose body is not null, and not just '50% off'. A single backslash finds only a\b.
        EXPECT_EQ(contains("%"), 1);
        EXPECT_EQ(contains("\\"), 1);
        EXPECT_EQ(contains("a\\b"), 1);
        EXPECT_EQ(contains("'"), 0);
        auto page = db_->fetchTable("notes", 10, 0, std::vector<RowPredicate>{});
        // A backslash right before a quote is what the two modes read differently: in one it
        // escapes the quote, in the other the quote ends the string. The blob below carries the
        // same two bytes after a zero byte.
        db_->updateCell("notes", "body", *page.rowIDs[3], SQLValue::text("c:\\temp\\'x'"));
        db_->updateCell("notes", "data", *page.rowIDs[3], SQLValue::blob({0, 0x5c, 0x27}));
        EXPECT_EQ(one("SELECT body FROM notes WHERE id = 4"), SQLValue::text("c:\\temp\\'x'"));
        EXPECT_EQ(one("SELECT HEX(data) FROM notes WHERE id = 4"), SQLValue::text("005C27"));
        // Sets row 4 back to null for the second mode. If its text stayed, the backslash would
        // then be found twice and the quote once, and the counts above would fail.
        db_->updateCell("notes", "body", *page.rowIDs[3], SQLValue::null());
    }
    EXPECT_EQ(failureOf([&] { db_->fetchTable("notes", 10, 0, "missing", "x"); }), "Unknown column missing.");
}

TEST_F(MySQLDriverDatabaseTest, AKeylessTableOrAViewIsNotEditable) {
    db_->execute("CREATE TABLE loose (v INT DEFAULT 5, w VARCHAR(3));"
                 "CREATE VIEW loose_view AS SELECT v FROM loose",
                 1);
    // Both forms of the name must reach the same table, so it ends up with two equal rows made
    // from the defaults: 5 for v and null for w.
    db_->insertDefaultRow("loose");
    db_->insertDefaultRow(schema_ + ".loose");
    auto page = db_->fetchTable("loose", 10, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::integer(5), SQLValue::null()},
                                              {SQLValue::integer(5), SQLValue::null()}}));
    // The two rows are equal in every cell and the table has no key, so no condition could pick
    // one of them. Each row therefore has an empty identity, and the page is not editable.
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    EXPECT_FALSE(page.editable);
    auto view = db_->fetchTable("loose_view", 10, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(view.columns, (std::vector<std::string>{"v"}));
    EXPECT_FALSE(view.editable);
}

TEST_F(MySQLDriverDatabaseTest, ARunningStatementIsStoppedFromAnotherThread) {
    // cancel() kills the query from a second connection and this one stays; interrupt() cuts it.
    for (bool polite : {true, false}) {
        SCOPED_TRACE(polite ? "cancel" : "interrupt");
        auto profile = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"));
        // The statement runs on an adapter of its own, since db_ has to stay free to watch for it
        // while this one is blocked.
        MySQLDriverDatabase db(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"), profile.host, profile.port);
        const std::string id = db.execute("SELECT CONNECTION_ID()", 1).at(0).rows.at(0).at(0).displayText();
        std::string failure;
        // The thread writes `failure` and the test reads it only after join(), so the string needs
        // no lock.
        std::thread running([&] { failure = failureOf([&] { db.execute("SELECT SLEEP(60)", 1); }); });
        // Waits, for about 200 rounds of 20 ms, until the server lists the statement as running. A
        // cancel that came before it would reach nothing, and the test would sit through the whole
        // sleep. The id in the condition keeps db_'s own query, which quotes the same text, out of
        // the count.
        for (int i = 0; i < 200; ++i) {
            if (db_->execute("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
                                 " AND INFO = 'SELECT SLEEP(60)'", 1)
                    .at(0).rows.at(0).at(0).displayText() != "0")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (polite)
            db.cancel();
        else
            db.interrupt();
        running.join();
        EXPECT_FALSE(failure.empty());
        // This is the difference between the two calls: after cancel() the session is still there
        // and answers the SELECT 5 below, after interrupt() it is gone.
        EXPECT_EQ(db.connectionLost(), !polite);
        if (polite) {
            EXPECT_EQ(db.execute("SELECT 5", 1).at(0).rows.at(0).at(0).displayText(), "5");
        }
    }
}

TEST_F(MySQLDriverDatabaseTest, AReadPastTheRowLimitStopsThereAndTheConnectionGoesOn) {
    for (int round = 0; round < 3; ++round) {
        // seq_1_to_3000000 is a virtual table of MariaDB's sequence engine, so three million rows
        // are on offer without creating any.
        auto pages = db_->execute("SELECT seq FROM seq_1_to_3000000", 10);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].rows.size(), 10u);
        EXPECT_TRUE(pages[0].truncated);
        EXPECT_EQ(pages[0].columns, std::vector<std::string>{"seq"});
        EXPECT_EQ(pages[0].rows.at(9).at(0).displayText(), "10");
        // The short sleep keeps the next statement running for a moment, so a stop meant for the
        // cut read would hit it if it arrived late. Three rounds give such a stop several chances.
        EXPECT_EQ(db_->execute("SELECT SLEEP(0.05), 'next'", 1).at(0).rows.at(0).at(1).displayText(), "next");
    }
    EXPECT_FALSE(db_->connectionLost());
}

TEST_F(MySQLDriverDatabaseTest, AConnectionTheServerEndedIsSeenAsLost) {
    auto profile = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"));
    MySQLDriverDatabase other(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"), profile.host, profile.port);
    const std::string id = other.execute("SELECT CONNECTION_ID()", 1).at(0).rows.at(0).at(0).displayText();
    EXPECT_FALSE(other.connectionLost());
    db_->execute("KILL CONNECTION " + id, 1);
    bool lost = false;
    // The server ends the session some time after KILL has returned, hence up to 200 tries 10 ms
    // apart. Nothing is executed on `other` meanwhile: connectionLost() has to notice the closed
    // connection by itself.
    for (int i = 0; i < 200 && !lost; ++i) {
        lost = other.connectionLost();
        if (!lost)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(lost);
}

TEST(MySQLFactory, EachFamilyDriverOpensTheAdapterAtTheGivenEndpoint) {
    // A plain TEST does not run the fixture's SetUp(), so the server's port has to be asked for
    // here.
    VELM_REQUIRE_ENV(port, "VELM_MARIADB_PORT", "the MariaDB test server is not running");
    for (auto driver : {DatabaseDriver::mysql, DatabaseDriver::mariadb, DatabaseDriver::singlestore}) {
        SCOPED_TRACE(std::string(rawValue(driver)));
        auto profile = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"));
        profile.driver = driver;
        // The profile's own address leads nowhere on purpose. Opening can only succeed if the host
        // and port given as the last two arguments are used instead.
        profile.host = "unreachable.invalid";
        profile.port = 1;
        auto opened = DatabaseFactory::openDatabase(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"), "", "",
                                                    "", "127.0.0.1", std::stoll(port));
        auto* database = dynamic_cast<MySQLDriverDatabase*>(opened.get());
        ASSERT_NE(database, nullptr);
        // The wire profile follows the driver that was chosen, while the flavor follows the server
        // that answered. So the flavor is mariadb for all three drivers, singlestore included.
        EXPECT_EQ(database->profile(), MySQLWireProfile(driver));
        EXPECT_EQ(database->flavor(), MySQLServerFlavor::mariadb);
        database->close();
    }
}

// What the mariadb client sees in the test's database. The login goes through a defaults file
// readable by this user alone, never the command line.
std::string clientOutput(const std::string& schema, const std::string& sql) {
    // The SQL is put between double quotes on a shell command line, so it must hold no double
    // quote, backquote or dollar sign. clientRows() sends its query through a file and takes such
    // text. The result is the client's raw output, where each row ends in a newline: a count of
    // one is "1\n".
    test::TempFolder folder;
    const std::filesystem::path options = folder.path() / "client.cnf";
    {
        std::ofstream out(options);
        out << "[client]\nhost=127.0.0.1\nport=" << env("VELM_MARIADB_PORT") << "\nuser=" << env("VELM_MARIADB_NATIVE_USER")
            << "\npassword=" << test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD") << "\n";
    }
    std::filesystem::permissions(options, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    // Unlike --defaults-file, this option adds the file to the usual option files instead of
    // replacing them. It too has to be the first option.
    return test::toolOutput("mariadb --defaults-extra-file=" + options.string() + " --batch --raw --skip-column-names " +
                            schema + " -e \"" + sql + "\"");
}

// Waits (5 s at most) until the mariadb client sees `statement` running on connection `id`.
void untilClientSeesRunning(const std::string& schema, const std::string& id, const std::string& statement) {
    // INFO must equal the statement exactly as the server received it, and the statement stands
    // between single quotes, so it can hold none. When the tries run out the function simply
    // returns, and the caller's next checks have to show the failure.
    for (int i = 0; i < 500; ++i) {
        if (clientOutput(schema, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id +
                                     " AND INFO = '" + statement + "'") == "1\n")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Each case judged, then run as a query tab outside Silent mode runs it (reads inside START
// TRANSACTION READ ONLY); the mariadb client tells whether the data changed.
TEST_F(MySQLDriverDatabaseTest, ReadsChangeNothingAndWritesWrite) {
    struct Case {
        std::string sql;
        bool readOnly;
    };
    const Case cases[] = {
        {"SELECT count(*) FROM victim", true},
        {"-- count rows\nSELECT count(*) FROM victim", true},
        {"/* c */ SELECT 1; -- just reading", true},
        // Judged a read by its text; the read-only transaction refuses the sequence step.
        {"SELECT NEXTVAL(victim_seq)", true},
        {"SELECT victim_writer()", true},
        {"DELETE FROM victim WHERE i = 1", false},
        {"SELECT 1; DELETE FROM victim", false},
        {"SELECT SETVAL(victim_seq, 50); UPDATE victim SET i = i + 10", false},
    };
    // The state covers the table and the sequence. Reading next_not_cached_value does not step the
    // sequence, but a NEXTVAL that goes through moves it, so that change shows even when the table
    // is untouched.
    const std::string state = "SELECT count(*), sum(i) FROM victim; SELECT next_not_cached_value FROM victim_seq";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // Everything is built anew for each case, because the writing cases leave the table or the
        // sequence changed.
        db_->execute("DROP TABLE IF EXISTS victim; DROP SEQUENCE IF EXISTS victim_seq;"
                     "DROP FUNCTION IF EXISTS victim_writer;"
                     "CREATE TABLE victim (i INT); INSERT INTO victim VALUES (1), (2), (3);"
                     "CREATE SEQUENCE victim_seq",
                     1);
        // Sent whole: the body holds semicolons.
        MySQLLogin login;
        login.host = "127.0.0.1";
        login.port = std::stoll(env("VELM_MARIADB_PORT"));
        login.user = env("VELM_MARIADB_NATIVE_USER");
        login.password = test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD");
        login.database = schema_;
        login.sslMode = SSLMode::disable;
        MySQLConnection(login).query("CREATE FUNCTION victim_writer() RETURNS INT MODIFIES SQL DATA "
                                     "BEGIN DELETE FROM victim; RETURN 1; END",
                                     1);
        const std::string before = clientOutput(schema_, state);
        // Three rows with the sum 1 + 2 + 3 = 6. The check also catches a client that printed
        // nothing: two empty outputs would be equal, and every read would seem to change nothing.
        ASSERT_EQ(before.substr(0, 4), "3\t6\n") << before;
        std::vector<StatementEffect> effects = db_->effects(c.sql);
        ASSERT_FALSE(effects.empty());
        // A script counts as a read only when each of its statements does, so "SELECT 1; DELETE
        // FROM victim" is a write although it starts with a read.
        EXPECT_EQ(std::all_of(effects.begin(), effects.end(), [](const auto& e) { return e.readOnly; }), c.readOnly);
        for (const StatementEffect& effect : effects) {
            try {
                // The last argument asks for reads to be held in a read-only transaction;
                // statements judged writes still have to take effect. The exception is dropped
                // because a refused read, such as the one calling victim_writer(), is a good
                // outcome here. What counts is the state compared below.
                db_->executeStatement(effect, 10, true);
            } catch (const std::exception&) {
            }
        }
        if (c.readOnly)
            EXPECT_EQ(clientOutput(schema_, state), before);
        else
            EXPECT_NE(clientOutput(schema_, state), before);
    }
}

TEST_F(MySQLDriverDatabaseTest, ReadsInsideTheUsersTransactionAsk) {
    db_->execute("CREATE TABLE victim (i INT) ENGINE=InnoDB; INSERT INTO victim VALUES (1)", 1);
    // All of these begin like reads but do more: two write a file on the server, one locks rows,
    // one takes a named lock. The test only has them judged and does not run them.
    for (const char* sql : {"VALUES (1) INTO OUTFILE '/tmp/velm-never'", "TABLE victim INTO OUTFILE '/tmp/velm-never'",
                            "SELECT * FROM victim FOR UPDATE", "SELECT GET_LOCK('x', 0)"}) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(db_->effects(sql).at(0).readOnly);
    }
    EXPECT_TRUE(db_->effects("SELECT 1").at(0).readOnly);
    db_->execute("START TRANSACTION; INSERT INTO victim VALUES (2)", 1);
    // START TRANSACTION READ ONLY would commit the user's transaction, so nothing is held here.
    EXPECT_FALSE(db_->effects("SELECT 1").at(0).readOnly);
    // The effect is made by hand with readOnly set, which passes over the verdict of effects().
    // executeStatement() must itself refuse to hold a read while the user's transaction is open.
    EXPECT_THROW(db_->executeStatement({"SELECT 1", true}, 10, true), std::exception);
    // The client's session sees only committed rows. A count of 2 would mean that the open
    // transaction had been committed on the way.
    EXPECT_EQ(clientOutput(schema_, "SELECT count(*) FROM victim"), "1\n");
    db_->execute("ROLLBACK", 1);
    // Still 1 after ROLLBACK, so the insert was pending until now and the user could take it back.
    EXPECT_EQ(clientOutput(schema_, "SELECT count(*) FROM victim"), "1\n");
}

// Polls for up to 5 s without running a statement, and tells whether the loss was noticed in that
// time. A KILL returns before the session is really gone, so a single look would come too early.
bool becomesLost(const MySQLDriverDatabase& db) {
    for (int i = 0; i < 500; ++i) {
        if (db.connectionLost())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A session the server ended keeps telling whether it held a transaction, so the user learns the
// server rolled it back; the mariadb client shows the change gone.
TEST_F(MySQLDriverDatabaseTest, ALostSessionStillTellsWhetherItHeldATransaction) {
    db_->execute("CREATE TABLE counter (v INT) ENGINE=InnoDB; INSERT INTO counter VALUES (1)", 1);
    struct Case {
        std::string setUp;
        bool inTransaction;
    };
    // The second case opens its transaction without START TRANSACTION: with autocommit off, the
    // UPDATE begins one. The third commits +1 and then takes it back with an update of its own, so
    // v ends as it began. Each case gets a new adapter, so the autocommit setting does not carry
    // over.
    for (const Case& c : {Case{"START TRANSACTION; UPDATE counter SET v = v + 1", true},
                          Case{"SET autocommit = 0; UPDATE counter SET v = v + 1", true},
                          Case{"START TRANSACTION; UPDATE counter SET v = v + 1; COMMIT; UPDATE counter SET v = v - 1",
                               false},
                          Case{"SELECT 1", false}}) {
        SCOPED_TRACE(c.setUp);
        auto [other, id] = openAnother();
        EXPECT_FALSE(other->inTransaction());
        const std::string before = clientOutput(schema_, "SELECT v FROM counter");
        other->execute(c.setUp, 10);
        EXPECT_EQ(other->inTransaction(), c.inTransaction);
        clientOutput(schema_, "KILL CONNECTION " + id);
        ASSERT_TRUE(becomesLost(*other));
        // The server can no longer be asked, so the answer has to come from what the adapter knew
        // before the connection went away.
        EXPECT_EQ(other->inTransaction(), c.inTransaction);
        // The next call fails on the lost connection; the value stays.
        EXPECT_THROW(other->execute("COMMIT", 1), std::exception);
        EXPECT_TRUE(other->connectionLost());
        EXPECT_EQ(other->inTransaction(), c.inTransaction);
        // Only a transaction that was open is rolled back with its session; then v must read as it
        // did before the update.
        if (c.inTransaction) {
            EXPECT_EQ(clientOutput(schema_, "SELECT v FROM counter"), before);
        }
    }

    // Cut by interrupt() while a statement of the transaction runs.
    auto [other, id] = openAnother();
    other->execute("START TRANSACTION; UPDATE counter SET v = v + 1", 1);
    // The init-capture gives the structured binding a name of its own inside the lambda, since a
    // plain capture of a structured binding is not allowed before C++20.
    std::thread running([&other = other] { failureOf([&] { other->execute("SELECT SLEEP(60)", 1); }); });
    untilClientSeesRunning(schema_, id, "SELECT SLEEP(60)");
    other->interrupt();
    running.join();
    EXPECT_TRUE(other->connectionLost());
    EXPECT_TRUE(other->inTransaction());
}

// A read that calls a stored function which writes is read to its end at the row limit, so the
// function does what it does in the mariadb client: on InnoDB a stop would roll back all of it, on
// MyISAM keep part. Held read-only, the server refuses it, nothing is kept, and it is not run again.
TEST_F(MySQLDriverDatabaseTest, AReadThatCallsAWritingFunctionWritesWhatTheClientWrites) {
    // 20000 source rows against a limit of 10 make the two outcomes easy to tell apart: a read cut
    // at its limit would leave a log far short of the full count.
    db_->execute("CREATE TABLE source (id INT) ENGINE=InnoDB;"
                 "INSERT INTO source SELECT seq FROM seq_1_to_20000;"
                 "CREATE TABLE log_innodb (id INT) ENGINE=InnoDB;"
                 "CREATE TABLE log_myisam (id INT) ENGINE=MyISAM",
                 1);
    // Creates note_innodb and note_myisam, each of which adds its argument to the log of that
    // engine and returns it.
    for (const char* engine : {"innodb", "myisam"})
        runWhole(std::string("CREATE FUNCTION note_") + engine + "(v INT) RETURNS INT MODIFIES SQL DATA BEGIN " +
                 "INSERT INTO log_" + engine + " VALUES (v); RETURN v; END");
    db_->execute("CREATE VIEW noted AS SELECT note_innodb(id) AS id FROM source", 1);
    struct Case {
        std::string select;
        std::string log;
    };
    // The third case writes the call with backquotes, in capitals and with a comment before the
    // parenthesis, and it must still be recognised. In the last one the text has no call at all:
    // it is inside the view `noted`.
    for (const Case& c : {Case{"SELECT note_innodb(id) FROM source", "log_innodb"},
                          Case{"SELECT note_myisam(id) FROM source", "log_myisam"},
                          Case{"SELECT `NOTE_MYISAM` /* spaced */ (id) FROM source", "log_myisam"},
                          Case{"SELECT id FROM noted", "log_innodb"}}) {
        SCOPED_TRACE(c.select);
        const std::string count = "SELECT COUNT(*) FROM " + c.log;
        db_->execute("TRUNCATE TABLE " + c.log, 1);
        clientRows(c.select);
        const std::string written = clientOutput(schema_, count);
        // Confirms that the client's run called the function once per source row, so the count the
        // adapter is compared with is the full one.
        ASSERT_EQ(written, "20000\n");

        db_->execute("TRUNCATE TABLE " + c.log, 1);
        auto effects = db_->effects(c.select);
        ASSERT_EQ(effects.size(), 1u);
        auto pages = db_->executeStatement(effects[0], 10, false);
        ASSERT_EQ(pages.size(), 1u);
        // The page stops at the limit while the log compared below is complete: the rows after the
        // tenth are read for their effect and not kept.
        EXPECT_EQ(pages[0].rows.size(), 10u);
        EXPECT_TRUE(pages[0].truncated);
        EXPECT_EQ(clientOutput(schema_, count), written);

        // Held read-only: refused, nothing kept, no transaction left open, the connection in step.
        db_->execute("TRUNCATE TABLE " + c.log, 1);
        EXPECT_THROW(db_->executeStatement(effects[0], 10, true), ReadRefusedAsWriteError);
        // On MyISAM a rollback would not take rows back, so a count of 0 means that the function
        // was refused before it wrote anything.
        EXPECT_EQ(clientOutput(schema_, count), "0\n");
        EXPECT_FALSE(db_->inTransaction());
        // Asks the server itself, next to the adapter's own inTransaction(), so that the two views
        // of the session are shown to agree.
        EXPECT_EQ(one("SELECT @@in_transaction"), SQLValue::integer(0));
    }
}

// The rows a pure read makes past the limit are never made: the server's own count of rows read
// stays far below the result's size, while a read that calls a function or sets a variable on each
// row is read whole, ending as in the client.
TEST_F(MySQLDriverDatabaseTest, APureReadStillStopsAtTheRowLimit) {
    // This function writes nothing and is declared deterministic, yet a read that calls it is
    // expected to run to its end: the call is enough.
    runWhole("CREATE FUNCTION plain(v INT) RETURNS INT DETERMINISTIC RETURN v");
    struct Case {
        std::string select;
        bool stops;
    };
    for (const Case& c : {Case{"SELECT seq FROM seq_1_to_3000000", true},
                          Case{"SELECT `seq` FROM seq_1_to_3000000 WHERE seq > 0", true},
                          Case{"SELECT plain(seq) FROM seq_1_to_300000", false},
                          Case{"SELECT @n := seq FROM seq_1_to_300000", false}}) {
        SCOPED_TRACE(c.select);
        for (bool held : {false, true}) {
            SCOPED_TRACE(held ? "held read-only" : "not held");
            // The sequence engine counts each row it makes here.
            const std::int64_t before = sessionStatus(*db_, "Handler_read_next");
            auto pages = db_->executeStatement(db_->effects(c.select).at(0), 10, held);
            const std::int64_t made = sessionStatus(*db_, "Handler_read_next") - before;
            EXPECT_EQ(pages.at(0).rows.size(), 10u);
            EXPECT_TRUE(pages.at(0).truncated);
            if (c.stops)
                EXPECT_LT(made, 1000000);
            else
                EXPECT_GE(made, 299999);
        }
    }
    // The variable keeps the value of the last row assigned. 300000 shows that the read went to
    // its end, although its page held only ten rows.
    EXPECT_EQ(one("SELECT @n"), SQLValue::integer(300000));
}

// effects() and the page a statement runs as give one verdict, read from one place.
TEST_F(MySQLDriverDatabaseTest, TheGateAndTheRunJudgeAStatementAlike) {
    db_->execute("CREATE TABLE judged (v INT) ENGINE=InnoDB; INSERT INTO judged VALUES (1)", 1);
    // The order matters for the named lock: the session takes it with GET_LOCK and gives it back
    // with the next statement. The test does not say which verdict is right, only that both ways
    // of asking agree.
    for (const char* sql : {"SELECT v FROM judged FOR UPDATE", "SELECT v FROM judged LOCK IN SHARE MODE",
                            "SELECT GET_LOCK('velm_judged', 0)", "SELECT RELEASE_LOCK('velm_judged')",
                            "SELECT v FROM judged", "SHOW TABLES", "UPDATE judged SET v = 2"}) {
        SCOPED_TRACE(sql);
        auto effects = db_->effects(sql);
        ASSERT_EQ(effects.size(), 1u);
        auto pages = db_->execute(sql, 10);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].readOnly, effects[0].readOnly);
    }
}

// A cancel between statements reaches nothing: not the next statement, nor a held read's COMMIT.
TEST_F(MySQLDriverDatabaseTest, ACancelBetweenStatementsStopsNothing) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        db_->cancel();
        // As the statement runs for 0.2 s, a cancel still under way from the idle moment would
        // have time to hit it.
        EXPECT_EQ(db_->execute("SELECT SLEEP(0.2), 'next'", 1).at(0).rows.at(0).at(1).displayText(), "next");
        db_->cancel();
        auto held = db_->executeStatement(db_->effects("SELECT SLEEP(0.2), 'held'").at(0), 1, true);
        EXPECT_EQ(held.at(0).rows.at(0).at(1).displayText(), "held");
        // A held read runs inside a transaction of its own. Had the earlier cancel hit the COMMIT
        // that ends it, the session would still be in that transaction here.
        EXPECT_EQ(one("SELECT @@in_transaction"), SQLValue::integer(0));
    }

    // A cancel of a held read stops it; the read-only transaction is ended and the session goes on.
    auto [other, id] = openAnother();
    std::string failure;
    std::thread running([&other = other, &failure] {
        failure = failureOf([&] { other->executeStatement({"SELECT SLEEP(60)", true}, 1, true); });
    });
    // The cancel has to wait until the statement is running; as shown above, one that comes
    // earlier stops nothing and the thread would sleep for the full minute.
    untilClientSeesRunning(schema_, id, "SELECT SLEEP(60)");
    other->cancel();
    running.join();
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(other->connectionLost());
    EXPECT_FALSE(other->inTransaction());
    // The session must answer again after the cancel, which also shows that nothing of the stopped
    // read is left waiting on the connection.
    EXPECT_EQ(other->execute("SELECT @@in_transaction, 'after'", 1).at(0).rows.at(0).at(1).displayText(), "after");
}

} // namespace
} // namespace velm
