/*
 * Runs the libSQL and D1 adapters through one set of tests, since both should behave alike on top
 * of SQLite. Each parameterized test gets a fresh database file, a loopback peer that serves it
 * and an adapter that talks to the peer; D1 requests are first turned from Cloudflare's address to
 * the loopback one. Results are checked through the adapter, and in places against the sqlite3
 * shell reading the same file behind the service's back. Counting the peer's requests shows what
 * was sent and what was refused before sending. The plain tests at the end cover literals, the
 * read-only verdict, sparse replies and opening from a saved profile.
 */
#include "Opening/DatabaseFactory.h"
#include "Web/HTTP/CurlHTTPTransport.h"
#include "Web/D1/D1Client.h"
#include "Web/D1/D1Database.h"
#include "Web/LibSQL/LibSQLDatabase.h"

#include "Failure.h"
#include "LoopbackHTTPServer.h"
#include "RemoteSQLitePeer.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TextFilterCases.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velm {
namespace {

using test::failureOf;
using test::LoopbackHTTPServer;
using test::RecordedRequest;
using test::RemoteSQLitePeer;
using test::ScriptedReply;

// Sends what the D1 adapter addresses to Cloudflare to a loopback server instead.
class LoopbackCloudflare : public HTTPTransport {
public:
    // `baseURL` takes the place of the Cloudflare prefix, and `inner` does the actual sending, so
    // TLS and HTTP errors are those of the real transport.
    LoopbackCloudflare(std::string baseURL, std::shared_ptr<HTTPTransport> inner)
        : baseURL_(std::move(baseURL)), inner_(std::move(inner)) {}
    HTTPResult perform(const HTTPRequest& request) override {
        // The caller's request is const, so a copy is changed; method, headers and body go on as
        // the adapter wrote them.
        HTTPRequest moved = request;
        // Only the prefix is swapped, and the path behind it is kept, so the server still sees the
        // target the adapter built. A URL with another start goes out as it is.
        if (moved.url.starts_with(D1Client::apiBaseURL))
            moved.url = baseURL_ + moved.url.substr(D1Client::apiBaseURL.size());
        return inner_->perform(moved);
    }

private:
    std::string baseURL_;
    std::shared_ptr<HTTPTransport> inner_;
};

// The parameter of the suite: it picks the adapter and, where the services differ, the expected
// result.
enum class Flavour { libSQL, d1 };

// GoogleTest puts this into the test's name and accepts only letters, digits and underscores
// there.
std::string flavourName(const testing::TestParamInfo<Flavour>& info) {
    return info.param == Flavour::libSQL ? "libSQL" : "D1";
}

// The adapter of `flavour` talking to the service at `baseURL` through `transport`.
std::unique_ptr<SQLDatabase> adapter(Flavour flavour, const std::string& baseURL, const std::string& token,
                                     std::shared_ptr<HTTPTransport> transport = std::make_shared<CurlHTTPTransport>()) {
    // libSQL takes its address from the user, so the loopback URL can be passed straight in.
    if (flavour == Flavour::libSQL)
        return std::make_unique<LibSQLDatabase>(baseURL, token, std::move(transport));
    // D1 is given ids and no address, so the way to the loopback server has to be laid in the
    // transport.
    return std::make_unique<D1Database>("acc1", "db-1", token,
                                        std::make_shared<LoopbackCloudflare>(baseURL, std::move(transport)));
}

// SQLite's message as each service words it.
std::string serviceError(Flavour flavour, const std::string& message) {
    // For D1 "no such table: nowhere" becomes "no such table: nowhere: SQLITE_ERROR".
    return flavour == Flavour::libSQL ? message : message + ": SQLITE_ERROR";
}

// Reduces the objects to ids such as main.table:items, so that one comparison covers names, kinds
// and order.
std::vector<std::string> ids(const std::vector<SchemaObject>& objects) {
    std::vector<std::string> out;
    for (const auto& object : objects)
        out.push_back(object.id());
    return out;
}

// Holds one database file, the service in front of it and the adapter under test, all made anew
// for each test and each service. Tests may therefore change or drop anything.
class RemoteSQLiteDatabaseTest : public testing::TestWithParam<Flavour> {
protected:
    // The peer comes first because the adapter needs its address; both are given the same token,
    // without which the peer would refuse the requests.
    void SetUp() override {
        peer_ = std::make_unique<RemoteSQLitePeer>((folder_ / "remote.db").string(), "s3cret");
        db_ = adapter(GetParam(), peer_->baseURL(), "s3cret");
        // The recursive query fills ids 1 to 250 with names "item 1" to "item 250" and qty of 1.5
        // times the id. Later tests count on the 250 rows, on 251 being the next id and on the
        // default name 'new'.
        db_->execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'new', qty REAL);"
                     "INSERT INTO items (name, qty) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                     "WHERE i < 250) SELECT 'item ' || i, i * 1.5 FROM n;"
                     "CREATE VIEW cheap AS SELECT * FROM items WHERE qty < 10;"
                     "CREATE INDEX items_by_name ON items (name)",
                     10);
    }

    // The default limit is above the 250 seeded rows, so a plain query on them is not cut short.
    std::vector<QueryPage> run(const std::string& sql, std::int64_t rowLimit = 1000) {
        return db_->execute(sql, rowLimit);
    }

    // What the sqlite3 shell prints for `sql` on the file behind the service, one line per row.
    std::vector<std::string> shell(const std::string& sql) {
        // The query goes through a file, so its quotes need no escaping for the command line. The
        // stream is a temporary that closes at the end of this statement, so the text is on disk
        // before the shell starts. The semicolon is added here; callers leave it out.
        std::ofstream(folder_ / "query.sql") << sql << ";";
        return test::outputLines(test::toolOutput("sqlite3 " + (folder_ / "remote.db").string() + " < " +
                                                  (folder_ / "query.sql").string()));
    }

    // Members are destroyed in reverse order, so the folder goes last, after the adapter and the
    // peer that serves the file in it.
    test::TempFolder folder_;
    std::unique_ptr<RemoteSQLitePeer> peer_;
    std::unique_ptr<SQLDatabase> db_;
};

// Every TEST_P of the fixture runs once for each service.
INSTANTIATE_TEST_SUITE_P(Services, RemoteSQLiteDatabaseTest, testing::Values(Flavour::libSQL, Flavour::d1),
                         flavourName);

// The stored SQL of the view has no trailing semicolon, and the default of `name` keeps its
// quotes, as it is SQL text and not a value. `id` is part of the key but not declared NOT NULL, so
// its flag stays false.
TEST_P(RemoteSQLiteDatabaseTest, ListsTablesViewsIndexesAndColumns) {
    EXPECT_EQ(ids(db_->schemaObjects()),
              (std::vector<std::string>{"main.table:items", "main.view:cheap", "main.index:items_by_name"}));
    std::vector<SchemaObject> objects = db_->schemaObjects();
    ASSERT_TRUE(objects[1].sql);
    EXPECT_EQ(*objects[1].sql, "CREATE VIEW cheap AS SELECT * FROM items WHERE qty < 10");

    std::vector<TableColumn> columns = db_->columns("items");
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0], (TableColumn{0, "id", "INTEGER", false, std::nullopt, 1}));
    EXPECT_EQ(columns[1], (TableColumn{1, "name", "TEXT", true, "'new'", 0}));
    EXPECT_EQ(columns[2], (TableColumn{2, "qty", "REAL", false, std::nullopt, 0}));
    // An unknown table has no columns; asking for them is not an error.
    EXPECT_TRUE(db_->columns("missing").empty());
}

// Each statement travels as its own request and gives its own page, with the row limit applied to
// each page separately.
TEST_P(RemoteSQLiteDatabaseTest, RunsScriptsStatementByStatementAndStopsAtTheFirstFailure) {
    std::vector<QueryPage> pages = run("SELECT id, name FROM items ORDER BY id LIMIT 3; UPDATE items SET qty = 0 "
                                       "WHERE id = 1; SELECT x'00ff' AS b, NULL AS n, 2.5 AS r",
                                       2);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].sql, "SELECT id, name FROM items ORDER BY id LIMIT 3");
    EXPECT_EQ(pages[0].columns, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{SQLValue::integer(1), SQLValue::text("item 1")},
                                                  {SQLValue::integer(2), SQLValue::text("item 2")}}));
    // The statement yields three rows and the limit is 2, so two are kept and the page is marked
    // as cut.
    EXPECT_TRUE(pages[0].truncated);
    EXPECT_TRUE(pages[0].readOnly);
    EXPECT_FALSE(pages[1].readOnly);
    EXPECT_TRUE(pages[1].columns.empty());
    EXPECT_FALSE(pages[1].truncated);
    ASSERT_EQ(pages[2].rows.size(), 1u);
    EXPECT_EQ(pages[2].rows[0][1], SQLValue::null());
    EXPECT_EQ(pages[2].rows[0][2], SQLValue::real(2.5));
    // Hrana marks a blob with a type of its own, so the bytes come back as a blob; for D1 this
    // cell is not compared.
    if (GetParam() == Flavour::libSQL) {
        EXPECT_EQ(pages[2].rows[0][0], SQLValue::blob({0x00, 0xFF}));
    }

    // A row limit of 0 keeps no rows and says so.
    pages = run("SELECT 1", 0);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].rows.empty());
    EXPECT_TRUE(pages[0].truncated);
    // Blank statements between semicolons are dropped and give no page.
    EXPECT_TRUE(run("  ;  ").empty());

    // Taken before the failing script, so that the requests it causes can be counted.
    std::size_t sent = peer_->requests().size();
    EXPECT_EQ(failureOf([&] {
                  run("INSERT INTO items (name) VALUES ('first'); INSERT INTO nowhere VALUES (1); "
                      "INSERT INTO items (name) VALUES ('third')");
              }),
              serviceError(GetParam(), "no such table: nowhere"));
    // Two requests went out: the insert that worked and the one that failed. The third statement
    // was not sent.
    EXPECT_EQ(peer_->requests().size(), sent + 2);
    // The first insert stays, as nothing rolls it back when the second fails.
    EXPECT_EQ(run("SELECT name FROM items WHERE id > 250")[0].rows,
              (std::vector<SQLRow>{{SQLValue::text("first")}}));
}

// Arguments after the table are the limit, then the offset. In key order the first 20 matches are
// 7 to 107, so this page holds ids 117 to 173.
TEST_P(RemoteSQLiteDatabaseTest, PagesAFilteredTableAndEditsRowsByRowID) {
    std::vector<RowPredicate> filters{{true, "name", RowPredicate::Op::contains, "7"}};
    TablePage page = db_->fetchTable("items", 10, 20, filters);
    // 7, 17, 27 ... 97, 70-79, 107 ... 247: 43 names hold a 7.
    EXPECT_EQ(page.totalCount, 43);
    // The rowid the page needs for editing is not among its columns.
    EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "name", "qty"}));
    EXPECT_EQ(page.columnTypes, (std::vector<std::string>{"INTEGER", "TEXT", "REAL"}));
    ASSERT_EQ(page.rows.size(), 10u);
    ASSERT_EQ(page.rowIDs.size(), 10u);
    EXPECT_TRUE(page.editable);
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(page.rows[i][1].textValue().find('7'), std::string_view::npos);
        // `id` is an INTEGER PRIMARY KEY and thus another name for the rowid, so both must agree.
        EXPECT_EQ(page.rowIDs[i], page.rows[i][0].displayText());
    }
    // A limit of 0 still brings one row, and a negative offset starts at the beginning.
    EXPECT_EQ(db_->fetchTable("items", 0, -5, filters).rows.size(), 1u);
    // Only ten of the 250 rows lie past offset 240, so a limit of 100 gives a short page.
    EXPECT_EQ(db_->fetchTable("items", 100, 240, {}).rows.size(), 10u);
    EXPECT_EQ(failureOf([&] { db_->fetchTable("items", 10, 0, {{true, "nope", RowPredicate::Op::equals, "1"}}); }),
              "Unknown column nope.");

    // The edits below reach the row by this id alone, whatever filter found it.
    const std::string id = *page.rowIDs[0];
    // The quote in the text must be doubled in the SQL, and 0.1 must come back as the very same
    // double.
    db_->updateCell("items", "name", id, SQLValue::text("it's"));
    db_->updateCell("items", "qty", id, SQLValue::real(0.1));
    EXPECT_EQ(run("SELECT name, qty FROM items WHERE id = " + id)[0].rows,
              (std::vector<SQLRow>{{SQLValue::text("it's"), SQLValue::real(0.1)}}));
    db_->updateCell("items", "qty", id, SQLValue::null());
    EXPECT_EQ(run("SELECT qty FROM items WHERE id = " + id)[0].rows, (std::vector<SQLRow>{{SQLValue::null()}}));

    // The new row gets id 251, one above the largest. Of the two ids asked for only one may be
    // left, and its name must be the column's default, hence a count of 1 and a maximum of 1.
    db_->deleteRow(id, "items");
    db_->insertDefaultRow("items");
    EXPECT_EQ(run("SELECT COUNT(*), MAX(name = 'new') FROM items WHERE id = " + id + " OR id = 251")[0].rows,
              (std::vector<SQLRow>{{SQLValue::integer(1), SQLValue::integer(1)}}));

    // The loop must not reach the service: a row id that is not a whole number is refused before
    // any SQL is sent, and the unchanged count proves it.
    std::size_t sent = peer_->requests().size();
    for (std::string bad : {"", "  ", "abc", "1.5", "rowid = x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failureOf([&] { db_->deleteRow(bad, "items"); }), "Missing row id");
        EXPECT_EQ(failureOf([&] { db_->updateCell("items", "name", bad, SQLValue::text("x")); }), "Missing row id");
    }
    EXPECT_EQ(peer_->requests().size(), sent);
}

// A number typed for a TEXT column is compared as text: written as a number, SQLite would turn it into
// text ('7') and miss '007'. The sqlite3 shell finds the same rows.
TEST_P(RemoteSQLiteDatabaseTest, FiltersReadTextColumnsAsText) {
    // VARCHAR(20) is no column of type TEXT by name, yet SQLite gives it text affinity; `n` is the
    // numeric counterpart.
    run("CREATE TABLE t (id INTEGER PRIMARY KEY, k VARCHAR(20), n INTEGER);"
        "INSERT INTO t VALUES " + std::string(test::textFilterRows));
    for (const test::TextFilterCase& c : test::textFilterCases()) {
        SCOPED_TRACE(c.filter.column + " " + title(c.filter.op) + " '" + c.filter.value + "'");
        // The same condition, written by hand as SQL, is run by the shell to tell which rows are
        // right.
        std::vector<std::string> oracle = shell("SELECT id FROM t WHERE " + c.condition + " ORDER BY id");
        // Where a case lists its ids, the shell's answer is checked too, so the condition itself
        // cannot be wrong unnoticed.
        if (c.ids) {
            EXPECT_EQ(oracle, *c.ids);
        }
        TablePage page = db_->fetchTable("t", 100, 0, {c.filter});
        EXPECT_EQ(test::firstColumn(page), oracle);
        // The total comes from a count with the same filter, so it has to match the rows found.
        EXPECT_EQ(page.totalCount, static_cast<std::int64_t>(oracle.size()));
    }
}

// A column named rowid (or _rowid_, or oid) hides the real rowid under that name: rows are edited by
// the first name no column takes, as in a local file, and a table that takes all three is read only.
// The sqlite3 shell tells which rows each edit reached.
TEST_P(RemoteSQLiteDatabaseTest, EditsReachOneRowWhateverColumnsShadowTheRowID) {
    struct Case {
        const char* name;
        std::string create;
        std::string order; // the name that reaches the real rowid in the shell
        // The ids the page should give its rows, which are the real rowids and not the values of a
        // column named rowid.
        std::vector<std::optional<std::string>> rowIDs;
        std::vector<std::string> after; // the shell's rows after editing the first row and deleting the second
    };
    // In the first case the column holds 5, 5 and 6 while the real rowids are 1, 2 and 3. An edit
    // by the column would change two rows; by _rowid_ it reaches row 1 alone. Row 2 is then
    // deleted, which leaves "1|5|edited" and "3|6|c". In the last case _ROWID_ is taken in
    // capitals, since SQLite ignores case in names, so oid is what remains.
    const Case cases[] = {
        {"a column named rowid holding the same value twice",
         "CREATE TABLE t (rowid INTEGER, v TEXT); INSERT INTO t VALUES (5, 'a'), (5, 'b'), (6, 'c')", "_rowid_",
         {"1", "2", "3"}, {"1|5|edited", "3|6|c"}},
        // SQLite lets a key that is no INTEGER PRIMARY KEY hold NULL; the row is still found by its rowid.
        {"a text key named rowid with a NULL cell",
         "CREATE TABLE t (rowid TEXT PRIMARY KEY, v TEXT); INSERT INTO t VALUES (NULL, 'a'), ('7', 'b'), ('k', 'c')",
         "_rowid_", {"1", "2", "3"}, {"1||edited", "3|k|c"}},
        {"rowid and _rowid_ taken", "CREATE TABLE t (rowid INTEGER, _ROWID_ INTEGER, v TEXT);"
                                    "INSERT INTO t VALUES (1, 1, 'a'), (1, 1, 'b'), (2, 2, 'c')",
         "oid", {"1", "2", "3"}, {"1|1|1|edited", "3|2|2|c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one table name, so what the case before left behind goes first.
        run("DROP TABLE IF EXISTS t; " + c.create);
        TablePage page = db_->fetchTable("t", 10, 0, {});
        EXPECT_TRUE(page.editable);
        // The ids are dereferenced below, so the test must stop here if one is missing.
        ASSERT_EQ(page.rowIDs, c.rowIDs);
        // `v` is the last column in each of the tables, whatever stands before it.
        std::size_t v = page.columns.size() - 1;
        db_->updateCell("t", page.columns[v], *page.rowIDs[0], SQLValue::text("edited"));
        db_->deleteRow(*page.rowIDs[1], "t");
        // The real rowid is printed in front of the columns, which shows the row an edit reached
        // and not just its values.
        EXPECT_EQ(shell("SELECT " + c.order + ", * FROM t ORDER BY " + c.order), c.after);
    }

    run("DROP TABLE t; CREATE TABLE t (rowid INTEGER, _rowid_ INTEGER, oid INTEGER, v TEXT);"
        "INSERT INTO t VALUES (1, 1, 1, 'a'), (1, 1, 1, 'b')");
    TablePage hidden = db_->fetchTable("t", 10, 0, {});
    EXPECT_FALSE(hidden.editable);
    // The rows can still be read, but without ids there is nothing to address them by.
    EXPECT_EQ(hidden.rowIDs, (std::vector<std::optional<std::string>>(2, std::nullopt)));
    EXPECT_EQ(hidden.rows.size(), 2u);
    const std::string sentence =
        "The columns rowid, _rowid_ and oid hide this table's row ids, so its rows cannot be edited here.";
    // The id "1" is well formed, so the refusal comes from the table. Used as a column value it
    // would match both rows.
    EXPECT_EQ(failureOf([&] { db_->updateCell("t", "v", "1", SQLValue::text("x")); }), sentence);
    EXPECT_EQ(failureOf([&] { db_->deleteRow("1", "t"); }), sentence);
    EXPECT_EQ(shell("SELECT v FROM t ORDER BY v"), (std::vector<std::string>{"a", "b"}));
}

// SQLite runs a pragma whose name is quoted as it runs the bare name; the safe-mode verdict must see it
// act. The sqlite3 shell tells that the quoted incremental_vacuum gave the free pages back.
TEST_P(RemoteSQLiteDatabaseTest, AQuotedPragmaNameActsAndIsJudgedAChange) {
    // On a database that already has tables, the auto_vacuum setting takes effect only with the
    // VACUUM after it. Dropping the table, filled with 250 blobs of 4000 bytes, then leaves its
    // pages on the free list.
    run("PRAGMA auto_vacuum = INCREMENTAL; VACUUM; CREATE TABLE junk (b BLOB);"
        "INSERT INTO junk SELECT randomblob(4000) FROM items; DROP TABLE junk");
    // Without free pages at the start, the zero at the end would prove nothing.
    ASSERT_NE(shell("PRAGMA freelist_count"), (std::vector<std::string>{"0"}));
    for (const std::string sql : {"PRAGMA \"incremental_vacuum\"", "PRAGMA main.'optimize'", "PRAGMA [wal_checkpoint]"}) {
        SCOPED_TRACE(sql);
        // Double quotes, single quotes after a schema name, and brackets must all lead to the same
        // verdict as the bare name.
        std::vector<StatementEffect> effects = db_->effects(sql);
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_FALSE(effects[0].readOnly);
    }
    run("PRAGMA \"incremental_vacuum\"");
    EXPECT_EQ(shell("PRAGMA freelist_count"), (std::vector<std::string>{"0"}));
}

// The key is (code, region), in another order than the columns, and the rows go in unsorted. The
// page must sort by code and then region, which gives d, a, b, c.
TEST_P(RemoteSQLiteDatabaseTest, PagesFollowTheKeyAndTablesWithoutRowIDsAreReadOnly) {
    run("CREATE TABLE codes (note TEXT, region TEXT, code INTEGER, PRIMARY KEY (code, region)) WITHOUT ROWID;"
        "INSERT INTO codes VALUES ('c', 'us', 2), ('a', 'us', 1), ('b', 'eu', 2), ('d', 'eu', 1)");
    // Tables are listed by name, so codes comes before items although it was made later.
    EXPECT_EQ(ids(db_->schemaObjects()).front(), "main.table:codes");
    TablePage first = db_->fetchTable("codes", 3, 0, {});
    EXPECT_EQ(first.columns, (std::vector<std::string>{"note", "region", "code"}));
    EXPECT_EQ(first.columnTypes, (std::vector<std::string>{"TEXT", "TEXT", "INTEGER"}));
    EXPECT_EQ(first.rows, (std::vector<SQLRow>{
                              {SQLValue::text("d"), SQLValue::text("eu"), SQLValue::integer(1)},
                              {SQLValue::text("a"), SQLValue::text("us"), SQLValue::integer(1)},
                              {SQLValue::text("b"), SQLValue::text("eu"), SQLValue::integer(2)},
                          }));
    // WITHOUT ROWID tables have no rowid to give, so each id is empty and the page is read only.
    EXPECT_EQ(first.rowIDs, (std::vector<std::optional<std::string>>(3, std::nullopt)));
    EXPECT_FALSE(first.editable);
    EXPECT_EQ(first.totalCount, 4);
    // Two rows match the filter, so offset 3 lies past the end: no rows, but the total still
    // counts both.
    TablePage rest = db_->fetchTable("codes", 3, 3, {{true, "region", RowPredicate::Op::equals, "us"}});
    EXPECT_EQ(rest.totalCount, 2);
    EXPECT_TRUE(rest.rows.empty());
    // The matches are a with code 1 and c with code 2; skipping one leaves c.
    EXPECT_EQ(db_->fetchTable("codes", 1, 1, {{true, "region", RowPredicate::Op::equals, "us"}}).rows,
              (std::vector<SQLRow>{{SQLValue::text("c"), SQLValue::text("us"), SQLValue::integer(2)}}));
    // Tables with rowids keep their editable pages, in their key's order too: each row keeps its rowid.
    EXPECT_TRUE(db_->fetchTable("items", 1, 0, {}).editable);
    // The rowids follow the inserts: b is 1, c is 2, a is 3. Sorted by key the page shows a and b,
    // so its ids read 3 and 1.
    run("CREATE TABLE tags (tag TEXT PRIMARY KEY, n INTEGER);"
        "INSERT INTO tags VALUES ('b', 1), ('c', 2), ('a', 3)");
    TablePage tags = db_->fetchTable("tags", 2, 0, {});
    EXPECT_EQ(tags.rows, (std::vector<SQLRow>{{SQLValue::text("a"), SQLValue::integer(3)},
                                              {SQLValue::text("b"), SQLValue::integer(1)}}));
    EXPECT_EQ(tags.rowIDs, (std::vector<std::optional<std::string>>{"3", "1"}));
    // Deleting by position instead of rowid would take b here and not a.
    db_->deleteRow(*tags.rowIDs[0], "tags");
    EXPECT_EQ(run("SELECT tag FROM tags ORDER BY tag")[0].rows,
              (std::vector<SQLRow>{{SQLValue::text("b")}, {SQLValue::text("c")}}));
}

TEST_P(RemoteSQLiteDatabaseTest, QuotesOddNamesWholeAndShowsAColumnNamedLikeTheRowIDAlias) {
    // The name holds a quote, a dot and a space. The dot must not be read as the mark between
    // schema and table.
    const std::string table = "we\"ird.t able";
    run("CREATE TABLE \"we\"\"ird.t able\" (velm_rowid TEXT, \"da\"\"ta\" BLOB)");
    // Neither column has a default, so the new row is all NULL.
    db_->insertDefaultRow(table);
    TablePage page = db_->fetchTable(table, 10, 0, {});
    // Only the page's own rowid column leaves the page; the table's column of that name is data.
    EXPECT_EQ(page.columns, (std::vector<std::string>{"velm_rowid", "da\"ta"}));
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::null(), SQLValue::null()}}));
    ASSERT_EQ(page.rowIDs.size(), 1u);
    ASSERT_TRUE(page.rowIDs[0]);
    db_->updateCell(table, "da\"ta", *page.rowIDs[0], SQLValue::blob({0x00, 0xFF}));
    // The text would end its literal and drop a table if its quote were not doubled; it has to be
    // stored as plain data.
    db_->updateCell(table, "velm_rowid", *page.rowIDs[0], SQLValue::text("x'); DROP TABLE items; --"));
    // hex() turns the blob into text, so one expected value fits both services.
    EXPECT_EQ(run("SELECT hex(\"da\"\"ta\"), velm_rowid FROM \"we\"\"ird.t able\"")[0].rows,
              (std::vector<SQLRow>{{SQLValue::text("00FF"), SQLValue::text("x'); DROP TABLE items; --")}}));
    EXPECT_EQ(db_->columns(table).size(), 2u);
    // All 250 rows are still there, so no part of the stored text ran as SQL.
    EXPECT_EQ(db_->fetchTable("items", 1, 0, {}).totalCount, 250);
}

// One request goes out and is not repeated. The service's own words must be in the message, though
// what surrounds them may differ.
TEST_P(RemoteSQLiteDatabaseTest, PassesOnTheServicesRefusalOfAWrongToken) {
    std::size_t sent = peer_->requests().size();
    auto wrong = adapter(GetParam(), peer_->baseURL(), "guess");
    std::string failure = failureOf([&] { wrong->schemaObjects(); });
    EXPECT_NE(failure.find("Authentication error"), std::string::npos) << failure;
    EXPECT_EQ(peer_->requests().size(), sent + 1);
}

// An error status with no readable body gives a message naming the server, while readable text
// such as "token expired" is passed on. With status 200 the body must be JSON of the right shape:
// cut text, HTML, a number no double holds, 100000 open brackets and a bare string all end in the
// same error.
TEST_P(RemoteSQLiteDatabaseTest, FailsCleanlyOnHostileReplies) {
    const std::vector<std::pair<ScriptedReply, std::string>> cases{
        {{500, "", {}}, "The server at 127.0.0.1:"},
        {{503, "\xff\xfe not text", {}}, "The server at 127.0.0.1:"},
        {{401, "token expired", {}}, "token expired"},
        {{200, "{\"results\": [", {}}, "The data couldn't be read"},
        {{200, "<html>gateway</html>", {}}, "The data couldn't be read"},
        {{200, "[1e999999]", {}}, "The data couldn't be read"},
        {{200, std::string(100000, '['), {}}, "The data couldn't be read"},
        {{200, "\"just text\"", {}}, "The data couldn't be read"},
    };
    for (const auto& [reply, message] : cases) {
        // One of the bodies is 100000 characters long, so the trace shows only its start.
        SCOPED_TRACE(reply.body.substr(0, 40));
        LoopbackHTTPServer hostile([&](const RecordedRequest&) { return reply; });
        std::string failure = failureOf([&] { adapter(GetParam(), hostile.baseURL(), "t")->schemaObjects(); });
        // Only the start is compared, because a port or the reader's detail may follow.
        EXPECT_TRUE(failure.starts_with(message)) << failure;
    }
    // Numbers out of every range read as the service's fallbacks instead of failing.
    std::string huge = GetParam() == Flavour::libSQL
                           ? R"({"results":[{"response":{"result":{"cols":[{"name":"a"},{"name":"b"}],
                                 "rows":[[{"type":"integer","value":"99999999999999999999999"},
                                          {"type":"float","value":123456789012345678901234567890}]]}}}]})"
                           : R"({"result":[{"results":{"columns":["a","b"],
                                 "rows":[[99999999999999999999999, 123456789012345678901234567890.5]]}}]})";
    LoopbackHTTPServer server([&](const RecordedRequest&) { return ScriptedReply{200, huge, {}}; });
    std::vector<QueryPage> pages = adapter(GetParam(), server.baseURL(), "t")->execute("SELECT 1", 10);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].rows.size(), 1u);
    // libSQL sends the integer as a string, which fits no 64-bit integer and falls back to 0. D1
    // sends a JSON number, which is read as a double when it is too large, and its 23 nines round
    // to 1e23.
    if (GetParam() == Flavour::libSQL)
        EXPECT_EQ(pages[0].rows[0][0], SQLValue::integer(0));
    else
        EXPECT_EQ(pages[0].rows[0][0], SQLValue::real(1e23));
    // The two replies write this number with and without .5; at this size both round to the same
    // double.
    EXPECT_EQ(pages[0].rows[0][1].realValue(), 123456789012345678901234567890.5);
}

// Checks that a connection needs both a certificate from a CA the transport trusts and a matching
// name, and that no request gets through otherwise.
TEST_P(RemoteSQLiteDatabaseTest, VerifiesTheServiceCertificate) {
    VELM_REQUIRE_ENV(caFile, "VELM_TEST_CA", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(otherCAFile, "VELM_TEST_OTHER_CA", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(certificateFile, "VELM_TEST_SERVER_CERT", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(keyFile, "VELM_TEST_SERVER_KEY", "the shared test CA is made by scripts/test");
    // A second peer over the same file, this time with TLS, so the adapter finds the three objects
    // made in SetUp.
    RemoteSQLitePeer secure((folder_ / "remote.db").string(), "s3cret",
                            LoopbackHTTPServer::Identity{test::readFile(certificateFile), test::readFile(keyFile)});
    auto trusting = std::make_shared<CurlHTTPTransport>(test::readFile(caFile));
    EXPECT_EQ(adapter(GetParam(), secure.baseURL(), "s3cret", trusting)->schemaObjects().size(), 3u);
    // The certificate has to cover the address and the name localhost alike.
    EXPECT_EQ(adapter(GetParam(), secure.baseURL("localhost"), "s3cret", trusting)->schemaObjects().size(), 3u);

    auto otherCA = std::make_shared<CurlHTTPTransport>(test::readFile(otherCAFile));
    EXPECT_THROW(adapter(GetParam(), secure.baseURL(), "s3cret", otherCA)->schemaObjects(), HTTPTransportError);
    // The shared transport has not been given the test CA, so it must refuse the peer as well.
    EXPECT_THROW(adapter(GetParam(), secure.baseURL(), "s3cret", CurlHTTPTransport::shared())->schemaObjects(),
                 HTTPTransportError);

    // This CA is trusted by the transport below, so only the wrong name is left as the cause of
    // the failure.
    test::TestIdentity fixtureCA = test::makeCertificateAuthority("Fixture CA");
    test::TestIdentity wrongName = test::makeServerCertificate("wrong.example", fixtureCA, "DNS:wrong.example");
    RemoteSQLitePeer misnamed((folder_ / "remote.db").string(), "s3cret",
                              LoopbackHTTPServer::Identity{wrongName.certificatePEM, wrongName.keyPEM});
    auto fixtureTrust = std::make_shared<CurlHTTPTransport>(fixtureCA.certificatePEM);
    EXPECT_THROW(adapter(GetParam(), misnamed.baseURL(), "s3cret", fixtureTrust)->schemaObjects(), HTTPTransportError);
    // Only the two trusted calls arrived. The others failed during the handshake, before the token
    // could be sent.
    EXPECT_EQ(secure.requests().size(), 2u);
    EXPECT_TRUE(misnamed.requests().empty());
}

// A literal must be read back as the same value and type. 3 is written 3.0 to stay a real,
// infinity as 9e999, which overflows to infinity in SQLite, and NaN as NULL, as SQLite stores no
// NaN. A quote in text is doubled, and an empty blob stays a blob and does not become NULL.
TEST(RemoteSQLiteDatabase, WritesValuesAsSQLiteLiterals) {
    const std::vector<std::pair<SQLValue, std::string>> cases{
        {SQLValue::integer(-42), "-42"},
        {SQLValue::real(0.1), "0.1"},
        {SQLValue::real(3), "3.0"},
        {SQLValue::real(1e300), "1e+300"},
        {SQLValue::real(std::numeric_limits<double>::infinity()), "9e999"},
        {SQLValue::real(-std::numeric_limits<double>::infinity()), "-9e999"},
        {SQLValue::real(std::numeric_limits<double>::quiet_NaN()), "NULL"},
        {SQLValue::text("it's"), "'it''s'"},
        {SQLValue::blob({0x00, 0xFF}), "X'00ff'"},
        {SQLValue::blob(std::span<const std::uint8_t>()), "X''"},
        {SQLValue::null(), "NULL"},
    };
    for (const auto& [value, literal] : cases) {
        SCOPED_TRACE(literal);
        EXPECT_EQ(RemoteSQLiteDatabase::literal(value), literal);
    }
}

TEST(RemoteSQLiteDatabase, PragmasThatSetOrActAreChanges) {
    // No read-only mode holds a statement sent over HTTP, so the verdict is all there is.
    const std::vector<std::pair<std::string, bool>> cases{
        {"PRAGMA user_version", true},
        {"-- which version\nPRAGMA user_version", true},
        {"PRAGMA table_list", true},
        {"PRAGMA user_version=99", false},
        {"PRAGMA user_version = 99", false},
        {"PRAGMA journal_mode=OFF", false},
        {"PRAGMA writable_schema=ON", false},
        {"PRAGMA main.user_version(7)", false},
        {"PRAGMA table_info(t)", false}, // an argument may set as well as ask
        {"PRAGMA optimize", false},
        {"PRAGMA main.wal_checkpoint", false},
        // SQLite takes a pragma's name quoted in any of its ways.
        {"PRAGMA \"optimize\"", false},
        {"PRAGMA 'incremental_vacuum'", false},
        {"PRAGMA [main].\"wal_checkpoint\"", false},
        {"PRAGMA `shrink_memory`", false},
        {"PRAGMA/* which */\"optimize\"", false},
        {"PRAGMA \"user_version\"", true},
        {"SELECT 1", true},
    };
    for (const auto& [sql, readOnly] : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(RemoteSQLiteDatabase::isReadOnly(sql), readOnly);
    }
}

// A reply may lack the result of a statement. The page is then built from what is known locally,
// so the caller still gets one page per statement.
TEST(RemoteSQLiteDatabase, KeepsStatementsFromAServiceThatOmitsAResult) {
    LoopbackHTTPServer server([](const RecordedRequest& request) {
        // One server plays both services: a target ending in /raw comes from the D1 adapter, any
        // other from libSQL.
        if (request.target.ends_with("/raw"))
            return ScriptedReply{200, R"({"success":true})", {}};
        return ScriptedReply{200, R"({"results":[{"type":"ok"}]})", {}};
    });
    for (Flavour flavour : {Flavour::libSQL, Flavour::d1}) {
        SCOPED_TRACE(static_cast<int>(flavour));
        auto db = adapter(flavour, server.baseURL(), "t");
        std::vector<QueryPage> pages = db->execute("DELETE FROM t; SELECT 1", 5);
        ASSERT_EQ(pages.size(), 2u);
        // The text and the read-only verdict come from the statement itself; columns and rows stay
        // empty, and nothing is marked as cut.
        EXPECT_EQ(pages[1], (QueryPage{"SELECT 1", {}, {}, false, true, 0}));
        TablePage page = db->fetchTable("t", 5, 0, {});
        // A missing count is read as 0 rather than as a failure.
        EXPECT_EQ(page.totalCount, 0);
        EXPECT_TRUE(page.rows.empty());
        EXPECT_TRUE(db->schemaObjects().empty());
    }
}

// The driver of the profile decides which class is made, which the casts confirm. The other
// arguments, "pw", "tunnel" and 1, leave no trace in either address.
TEST(RemoteSQLiteDatabase, OpensFromAProfileThroughTheFactory) {
    SavedConnection libsql;
    libsql.driver = DatabaseDriver::libsql;
    // The spaces around the host are trimmed before the scheme and path are added.
    libsql.httpURL = " my-db.turso.io ";
    auto opened = DatabaseFactory::openDatabase(libsql, "pw", "", "token", "", "tunnel", 1);
    auto* libsqlDatabase = dynamic_cast<LibSQLDatabase*>(opened.get());
    ASSERT_TRUE(libsqlDatabase);
    EXPECT_EQ(libsqlDatabase->pipelineURL(), "https://my-db.turso.io/v3/pipeline");
    // An empty URL fails on opening, before there is a database to use.
    libsql.httpURL = "";
    EXPECT_EQ(failureOf([&] { DatabaseFactory::openDatabase(libsql, "", "", "token", "", "", 0); }),
              "Enter the libSQL URL.");

    SavedConnection d1;
    d1.driver = DatabaseDriver::d1;
    d1.cloudflareAccountID = "acc";
    d1.cloudflareDatabaseID = "db";
    // No token opens; every statement then fails before anything is sent.
    opened = DatabaseFactory::openDatabase(d1, "pw", "", "", "", "tunnel", 1);
    auto* d1Database = dynamic_cast<D1Database*>(opened.get());
    ASSERT_TRUE(d1Database);
    // The address is made from the two ids in the profile.
    EXPECT_EQ(d1Database->queryURL(), "https://api.cloudflare.com/client/v4/accounts/acc/d1/database/db/raw");
    EXPECT_EQ(failureOf([&] { opened->schemaObjects(); }), "Enter the Cloudflare API token.");
    // A blank id counts as missing and, unlike a missing token, already stops the opening.
    d1.cloudflareDatabaseID = " ";
    EXPECT_EQ(failureOf([&] { DatabaseFactory::openDatabase(d1, "", "", "t", "", "", 0); }),
              "Enter the D1 database ID.");
}

} // namespace
} // namespace velm
