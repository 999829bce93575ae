// The SQL Server adapter against the scripted TDS peer: the catalogue, scripts, cut-off results,
// pages, edits, every value type, server errors and a closed adapter.
#include "SQLServerDatabase/SQLServerDatabase.h"

#include "Failure.h"
#include "SQLServerDatabase/SQLServerError.h"
#include "SQLServerDatabase/SQLServerWireProfile.h"
#include "SQLServerPeerScript.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velm {
namespace {

using namespace std::chrono_literals;
using test::column;
using test::failureOf;
using test::Json;
using test::resultReply;

// Builds the catalogue queries that the scripted replies are keyed by and that sent() is compared
// with, so the SQL text is taken from this class instead of being spelled out a second time here.
const SQLServerWireProfile wire;

// Pairs each catalogue query with the rows the peer answers it with. The replies differ on
// purpose: db_owner.Audit comes back just for tablesSQL(true), and the column "code" just for
// Orders in the schema shop, so a test can tell from the result which query was sent. A nullptr
// cell stands for SQL NULL.
Json catalogueBatches() {
    Json tableColumns = {column("TABLE_SCHEMA", "nvarchar", 128), column("TABLE_NAME", "nvarchar", 128),
                         column("TABLE_TYPE", "varchar", 10)};
    Json columnColumns = {column("ORDINAL_POSITION", "int"), column("COLUMN_NAME", "nvarchar", 128),
                          column("DATA_TYPE", "nvarchar", 128), column("IS_NULLABLE", "varchar", 3),
                          column("COLUMN_DEFAULT", "nvarchar", 4000)};
    return Json::array({
        {{"sql", wire.tablesSQL(false)},
         {"reply", resultReply(tableColumns, {{"dbo", "Orders", "BASE TABLE"},
                                              {"dbo", "Recent", "VIEW"},
                                              {"sales", "Order Details", "BASE TABLE"}})}},
        {{"sql", wire.tablesSQL(true)},
         {"reply", resultReply(tableColumns, {{"db_owner", "Audit", "BASE TABLE"}, {"dbo", "Orders", "BASE TABLE"}})}},
        {{"sql", wire.columnsSQL("dbo", "Orders")},
         {"reply",
          resultReply(columnColumns, {{1, "id", "int", "NO", nullptr}, {2, "item", "nvarchar", "YES", "('tea')"}})}},
        // A bare name belongs to the schema named like the profile's database.
        {{"sql", wire.columnsSQL("shop", "Orders")},
         {"reply", resultReply(columnColumns, {{1, "code", "char", "NO", nullptr}})}},
        {{"sql", wire.columnsSQL("dbo", "Log")},
         {"reply", resultReply(columnColumns, {{1, "line", "nvarchar", "YES", nullptr}})}},
        {{"sql", wire.primaryKeySQL("dbo", "Orders")},
         {"reply", resultReply({column("COLUMN_NAME", "nvarchar", 128)}, {{"id"}})}},
    });
}

// Holds one scripted peer and one adapter connected to it. Members are destroyed in reverse order
// of declaration, so database_ must stay declared after peer_: the adapter then goes away while
// its server is still there.
class SQLServerDatabaseTest : public ::testing::Test {
protected:
    // Starts the peer with the catalogue and `batches`, and opens the adapter on it.
    void open(Json batches = Json::array(), SavedConnection profile = test::peerProfile()) {
        // The catalogue comes first and the test's own batches follow. They are appended one by
        // one because pushing the whole array would nest it as a single element.
        Json all = catalogueBatches();
        for (auto& batch : batches)
            all.push_back(batch);
        // emplace destroys a peer from an earlier open() before it starts the new one, so a test
        // that opens twice closes its adapter first. "not-sup" makes the peer offer no TLS.
        peer_.emplace(test::peerScript(all), "not-sup");
        // The port is known once the peer has been constructed, so this has to come second. A
        // refused login or a failed TLS negotiation throws out of this constructor and leaves
        // database_ as it was.
        database_ = std::make_unique<SQLServerDatabase>(profile, test::peerPassword, "127.0.0.1", peer_->port());
    }
    // Runs after a failed ASSERT too. database_ is null in tests that construct the adapter
    // themselves, and it may already be closed, since close() can be called twice.
    void TearDown() override {
        if (database_)
            database_->close();
    }

    // Lists the SQL batches the peer has received, in order. Opening the adapter adds nothing to
    // it: the script test below compares the whole list with just the statements it ran.
    std::vector<std::string> sent() const { return test::batchesReceived(*peer_); }

    std::optional<zezuzu::test::TDSPeerProcess> peer_;
    std::unique_ptr<SQLServerDatabase> database_;
};

// Keeps the order of the objects, so comparing the result with a list checks the order of the
// listing as well as its content.
std::vector<std::string> ids(const std::vector<SchemaObject>& objects) {
    std::vector<std::string> out;
    for (const auto& object : objects)
        out.push_back(object.id());
    return out;
}

// An id is made of schema, kind and name: the row dbo, Recent, VIEW becomes "dbo.view:Recent", and
// BASE TABLE becomes "table". A name with a space goes in unquoted.
TEST_F(SQLServerDatabaseTest, ListsTablesAndViewsOfTheSchemasTheProfileAsksFor) {
    VELM_REQUIRE_PYTHON();
    open();
    EXPECT_EQ(ids(database_->schemaObjects()),
              (std::vector<std::string>{"dbo.table:Orders", "dbo.view:Recent", "sales.table:Order Details"}));
    // The adapter lets go of the first peer before the second open() replaces that peer.
    database_->close();

    auto withSystem = test::peerProfile();
    withSystem.loadSystemSchemas = true;
    // Empty braces add no batches of the test's own. The changed profile makes the adapter send
    // tablesSQL(true), whose scripted reply has other rows than the first listing.
    open({}, withSystem);
    EXPECT_EQ(ids(database_->schemaObjects()), (std::vector<std::string>{"db_owner.table:Audit", "dbo.table:Orders"}));
}

// The name is split into schema and table before the lookup. "dbo.Orders" finds two columns, while
// the bare "Orders" is looked up in shop and finds the single column "code". IS_NULLABLE "NO"
// turns into notNull, a NULL default into nullopt, and a default expression keeps the server's
// parentheses, as in ('tea').
TEST_F(SQLServerDatabaseTest, ReadsTheColumnsOfAQualifiedOrBareTableName) {
    VELM_REQUIRE_PYTHON();
    open();
    auto columns = database_->columns("dbo.Orders");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].position, 1);
    EXPECT_EQ(columns[0].name, "id");
    EXPECT_EQ(columns[0].type, "int");
    EXPECT_TRUE(columns[0].notNull);
    EXPECT_EQ(columns[0].defaultValue, std::nullopt);
    EXPECT_EQ(columns[1].name, "item");
    EXPECT_FALSE(columns[1].notNull);
    EXPECT_EQ(columns[1].defaultValue, std::optional<std::string>("('tea')"));

    ASSERT_EQ(database_->columns("Orders").size(), 1u);
    EXPECT_EQ(database_->columns("Orders")[0].name, "code");
    // A table the catalogue does not know has no columns; that is no error.
    EXPECT_TRUE(database_->columns("dbo.Missing").empty());
}

// Each statement goes out as a batch of its own and comes back as one page, in script order. The
// peer answers by exact SQL text, so the scripted keys also pin how the splitter trims spaces,
// line breaks and semicolons.
TEST_F(SQLServerDatabaseTest, RunsEachStatementOfAScriptAsItsOwnPage) {
    VELM_REQUIRE_PYTHON();
    // One statement of the splitter that the server runs as two: the page shows the first result set.
    Json twoSets = resultReply({column("a", "int")}, {{1}});
    // Element 1 is the DONE token that closes the first result set. Its "more" flag tells the
    // client that the answer goes on; without it the tokens appended next would lie beyond the end
    // of the answer.
    twoSets[1]["done"]["more"] = true;
    for (const auto& token : resultReply({column("b", "nvarchar", 5)}, {{"x"}, {"y"}}))
        twoSets.push_back(token);
    open(Json::array({
        {{"sql", "SELECT 1, 2"}, {"reply", resultReply({column("", "int"), column("", "int")}, {{1, 2}})}},
        {{"sql", "UPDATE dbo.Orders SET item = N'x'"}, {"reply", Json::array({{{"done", {{"count", 3}}}}})}},
        {{"sql", "SELECT a.id, b.id FROM a JOIN b ON 1 = 1"},
         {"reply", resultReply({column("id", "int"), column("id", "int")}, {{1, 10}, {2, 20}})}},
        {{"sql", "SELECT 1 AS a SELECT N'x' AS b"}, {"reply", twoSets}},
    }));
    // The line break and indent before UPDATE and the space before its semicolon must be gone from
    // both the batch and the page's sql. The end of the text after the last semicolon makes no
    // third page.
    auto pages = database_->execute("SELECT 1, 2;\n  UPDATE dbo.Orders SET item = N'x' ;", 100);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].sql, "SELECT 1, 2");
    EXPECT_EQ(pages[0].columns, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{SQLValue::integer(1), SQLValue::integer(2)}}));
    EXPECT_FALSE(pages[0].truncated);
    EXPECT_TRUE(pages[0].readOnly);
    EXPECT_EQ(pages[1].sql, "UPDATE dbo.Orders SET item = N'x'");
    EXPECT_TRUE(pages[1].columns.empty());
    EXPECT_TRUE(pages[1].rows.empty());
    EXPECT_FALSE(pages[1].truncated);
    EXPECT_FALSE(pages[1].readOnly);

    // Both columns are called id, so values have to be matched by position. A row keyed by column
    // name would lose one of 1 and 10.
    auto joined = database_->execute("SELECT a.id, b.id FROM a JOIN b ON 1 = 1", 100);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].columns, (std::vector<std::string>{"id", "id"}));
    EXPECT_EQ(joined[0].rows, (std::vector<SQLRow>{{SQLValue::integer(1), SQLValue::integer(10)},
                                                   {SQLValue::integer(2), SQLValue::integer(20)}}));

    // No semicolon separates the two SELECTs, so this is one statement and one page. The rows "x"
    // and "y" of the second set are not shown, and leaving them out does not count as truncation.
    auto sets = database_->execute("SELECT 1 AS a SELECT N'x' AS b", 100);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].columns, std::vector<std::string>{"a"});
    EXPECT_EQ(sets[0].rows, (std::vector<SQLRow>{{SQLValue::integer(1)}}));
    EXPECT_FALSE(sets[0].truncated);

    // Text with nothing but blanks and a semicolon holds no statement: no page comes back, and the
    // full list of batches at the end of the test shows that nothing was sent for it.
    EXPECT_TRUE(database_->execute("  ;\n ", 100).empty());
    // The safe-mode gate's view of a script needs no server.
    auto before = sent().size();
    // Classification looks past the first word. "select(2)" is a read in spite of its lower case
    // and the missing space, but "SELECT 3 DELETE FROM t" has no semicolon inside, stays one
    // statement, and counts as changing data because of its second half.
    EXPECT_EQ(database_->effects("SELECT 1;\n select(2) ;SELECT 3 DELETE FROM t; UPDATE t SET a = 1"),
              (std::vector<StatementEffect>{{"SELECT 1", true},
                                            {"select(2)", true},
                                            {"SELECT 3 DELETE FROM t", false},
                                            {"UPDATE t SET a = 1", false}}));
    EXPECT_TRUE(database_->effects("").empty());
    EXPECT_EQ(sent().size(), before);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"SELECT 1, 2", "UPDATE dbo.Orders SET item = N'x'",
                                        "SELECT a.id, b.id FROM a JOIN b ON 1 = 1", "SELECT 1 AS a SELECT N'x' AS b"}));
}

// The column names must come from the result's metadata, since there is no row to take them from.
// The second statement checks as well that an empty first set is not passed over in favour of a
// later set that has rows.
TEST_F(SQLServerDatabaseTest, AResultWithoutRowsStillNamesItsColumns) {
    VELM_REQUIRE_PYTHON();
    // An empty first result set, then one with a row: the page is the first set's.
    Json emptyThenFull = resultReply({column("a", "int")}, {});
    // Marks the first, empty set as followed by more, so that the set with column b belongs to the
    // same answer.
    emptyThenFull[1]["done"]["more"] = true;
    for (const auto& token : resultReply({column("b", "nvarchar", 5)}, {{"x"}}))
        emptyThenFull.push_back(token);
    open(Json::array({
        {{"sql", "SELECT id, item FROM dbo.Orders WHERE 1 = 0"},
         {"reply", resultReply({column("id", "int"), column("item", "nvarchar", 20)}, {})}},
        {{"sql", "SELECT 1 AS a WHERE 1 = 0 SELECT N'x' AS b"}, {"reply", emptyThenFull}},
    }));
    struct Case {
        const char* sql;
        std::vector<std::string> columns;
    };
    // With a limit of 1, the single row of the second set would already fill the page if it were
    // counted. Both limits must give no rows and truncated false.
    for (std::int64_t rowLimit : {1, 100}) {
        for (const Case& c : {Case{"SELECT id, item FROM dbo.Orders WHERE 1 = 0", {"id", "item"}},
                              Case{"SELECT 1 AS a WHERE 1 = 0 SELECT N'x' AS b", {"a"}}}) {
            SCOPED_TRACE(std::string(c.sql) + " limit " + std::to_string(rowLimit));
            auto pages = database_->execute(c.sql, rowLimit);
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pages[0].columns, c.columns);
            EXPECT_TRUE(pages[0].rows.empty());
            EXPECT_FALSE(pages[0].truncated);
        }
    }
}

// Stopping at the limit cancels the rest of the answer with a TDS attention. What remains of the
// cancelled answer must not be taken for the reply to the next batch.
TEST_F(SQLServerDatabaseTest, ACutOffResultLeavesTheConnectionReadyForTheNextQuery) {
    VELM_REQUIRE_PYTHON();
    Json numbers = {column("i", "int"), column("t", "nvarchar", 30)};
    // "generate" has the peer make up the rows itself, with i counting from 1 and t reading "row
    // 1", "row 2" and so on. The count is far above the limit of 3, so there is a long remainder
    // to cancel.
    open(Json::array({
        {{"sql", "SELECT many"},
         {"reply",
          Json::array({{{"result", {{"columns", numbers}, {"generate", 200000}}}}, {{"done", {{"count", 200000}}}}})}},
        {{"sql", "SELECT two"}, {"reply", resultReply(numbers, {{1, "one"}, {2, "two"}})}},
    }));
    // The second round cuts a result on a connection that has already been through one
    // cancellation, so state left over from the first would show here.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto cut = database_->execute("SELECT many", 3);
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_TRUE(cut[0].truncated);
        EXPECT_EQ(cut[0].rows, (std::vector<SQLRow>{{SQLValue::integer(1), SQLValue::text("row 1")},
                                                    {SQLValue::integer(2), SQLValue::text("row 2")},
                                                    {SQLValue::integer(3), SQLValue::text("row 3")}}));
        // Sent at once after the cut: the connection holds it until the server has acknowledged the
        // cancellation, and then runs it.
        auto next = database_->execute("SELECT two", 100);
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].rows.size(), 2u);
        EXPECT_FALSE(next[0].truncated);
    }
    // The peer runs as a separate process, so its record may arrive a little after the calls have
    // returned. The wait gives it up to five seconds.
    EXPECT_TRUE(peer_->waitForRecord(R"("event": "attention")", 5s));

    struct Case {
        std::int64_t limit;
        std::size_t rows;
        bool truncated;
    };
    // Exactly as many rows as the limit is not a cut; a limit below 1 still shows one row.
    for (const auto& c :
         {Case{2, 2, false}, Case{3, 2, false}, Case{1, 1, true}, Case{0, 1, true}, Case{-4, 1, true}}) {
        SCOPED_TRACE(c.limit);
        auto pages = database_->execute("SELECT two", c.limit);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].rows.size(), c.rows);
        // "SELECT two" has two rows. At limit 2 no third row turns up, so the page is complete; at
        // limit 1 the existence of the second row makes it truncated. Limits 0 and -4 behave like
        // 1.
        EXPECT_EQ(pages[0].truncated, c.truncated);
    }
}

// COUNT(*) is an int on SQL Server and fails past 2^31 - 1 rows; a number typed for a character column
// is compared as text (compared with a number, the server would convert every row's text to a number),
// with the column itself, so that its index serves.
TEST_F(SQLServerDatabaseTest, PagesInKeyOrderWithTheFilterBarsConditions) {
    VELM_REQUIRE_PYTHON();
    Json orders = {column("id", "int"), column("item", "nvarchar", 20)};
    // Each enabled filter becomes one condition, joined by AND. The int column gets a bare 1, the
    // character column gets N'...' literals, and the quote in O'B is doubled. The C++ '\\' is a
    // single backslash in the SQL, the escape character of the LIKE pattern.
    const std::string where = " WHERE [id] > 1 AND CAST([item] AS NVARCHAR(MAX)) LIKE N'O''B%' ESCAPE '\\' AND "
                              "[item] <> N'007'";
    open(Json::array({
        {{"sql", "SELECT COUNT_BIG(*) FROM [dbo].[Orders]" + where},
         {"reply", resultReply({column("", "bigint")}, {{3000000000LL}})}},
        {{"sql", "SELECT * FROM [dbo].[Orders]" + where + " ORDER BY [id] OFFSET 2 ROWS FETCH NEXT 2 ROWS ONLY"},
         {"reply", resultReply(orders, {{3, "O'Brien"}, {4, "O'Brady"}})}},
        {{"sql", "SELECT COUNT_BIG(*) FROM [dbo].[Log]"}, {"reply", resultReply({column("", "bigint")}, {{1}})}},
        {{"sql", "SELECT * FROM [dbo].[Log] ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 1 ROWS ONLY"},
         {"reply", resultReply({column("line", "nvarchar", 20)}, {{"started"}})}},
    }));
    // The first member switches a filter on. The third one is off, so it adds no condition, and
    // its column, which the table does not have, raises no error.
    std::vector<RowPredicate> filters{{true, "id", RowPredicate::Op::greaterThan, "1"},
                                      {true, "item", RowPredicate::Op::startsWith, "O'B"},
                                      {false, "nope", RowPredicate::Op::equals, "off"},
                                      {true, "item", RowPredicate::Op::notEquals, "007"}};
    auto page = database_->fetchTable("dbo.Orders", 2, 2, filters);
    EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "item"}));
    EXPECT_EQ(page.columnTypes, (std::vector<std::string>{"int", "nvarchar"}));
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::integer(3), SQLValue::text("O'Brien")},
                                              {SQLValue::integer(4), SQLValue::text("O'Brady")}}));
    EXPECT_EQ(page.totalCount, 3000000000LL);
    // There is one entry per row, each without a value, and the page is not editable, although
    // dbo.Orders has a primary key and is sorted by it.
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>(2)));
    EXPECT_FALSE(page.editable);

    // A table without a key keeps the server's order; limit and offset are brought into range.
    auto log = database_->fetchTable("dbo.Log", 0, -5, {});
    EXPECT_EQ(log.rows, (std::vector<SQLRow>{{SQLValue::text("started")}}));
    EXPECT_EQ(log.totalCount, 1);

    // A condition on a column the table does not have fails before anything is counted.
    auto before = sent().size();
    EXPECT_EQ(failureOf([&] {
                  database_->fetchTable("dbo.Orders", 10, 0, {{true, "nope", RowPredicate::Op::equals, "1"}});
              }),
              "Unknown column nope.");
    auto after = sent();
    // Exactly two more batches, the column lookup and the key lookup: the unknown name is caught
    // on the client, before any COUNT_BIG or page query goes out.
    ASSERT_EQ(after.size(), before + 2);
    EXPECT_EQ(after[before], wire.columnsSQL("dbo", "Orders"));
    EXPECT_EQ(after.back(), wire.primaryKeySQL("dbo", "Orders"));
}

// The statements are checked as the peer received them, with the last batch compared. The
// condition is passed on as given, while table, column and value are turned into SQL here.
TEST_F(SQLServerDatabaseTest, EditsReachTheServerWithTheirLiterals) {
    VELM_REQUIRE_PYTHON();
    open();
    struct Case {
        SQLValue value;
        std::string literal;
    };
    // Text becomes an N'...' literal with its quotes doubled, and a blob becomes 0x with two
    // upper-case digits per byte, so 0x0A keeps its leading zero.
    for (const auto& c :
         {Case{SQLValue::text("O'Brien"), "N'O''Brien'"}, Case{SQLValue::blob({0x0A, 0xFF}), "0x0AFF"},
          Case{SQLValue::null(), "NULL"}, Case{SQLValue::integer(-7), "-7"}, Case{SQLValue::real(2.5), "2.5"}}) {
        SCOPED_TRACE(c.literal);
        database_->updateCell("dbo.Orders", "it]em", "[id] = 1", c.value);
        // A closing bracket inside a name is doubled within the brackets: it]em becomes [it]]em].
        // Undoubled, the name would end after "it".
        EXPECT_EQ(sent().back(), "UPDATE [dbo].[Orders] SET [it]]em] = " + c.literal + " WHERE [id] = 1");
    }
    // deleteRow takes the condition first and the table second, the other way round from
    // updateCell. Both are strings, so swapped arguments would still compile.
    database_->deleteRow("[id] = 1", "sales.Order Details");
    EXPECT_EQ(sent().back(), "DELETE FROM [sales].[Order Details] WHERE [id] = 1");

    auto before = sent().size();
    EXPECT_EQ(failureOf([&] { database_->insertDefaultRow("dbo.Orders"); }),
              "Row insert is not enabled for SQL Server in this build.");
    EXPECT_EQ(sent().size(), before);
}

// Values without an exact integer or floating-point form in SQLValue, such as decimals, money,
// dates, GUIDs and binary, arrive as text, which keeps every digit the server sent.
TEST_F(SQLServerDatabaseTest, EveryValueTypeReachesTheGridAsItsText) {
    VELM_REQUIRE_PYTHON();
    open(Json::array({
        {{"sql", "SELECT types"}, {"reply", Json::array({{{"result", "types"}}, {{"done", {{"count", 3}}}}})}},
        {{"sql", "SELECT documents"},
         {"reply", resultReply({column("x", "xml"), column("j", "json"), column("sm", "smallmoney"),
                                column("r", "real"), column("dt", "datetime"), column("ti", "tinyint")},
                               {{"<a k=\"v\">é</a>", R"({"k":[1,2]})", "-1.5", 0.1, "2024-02-29T13:45:10.5", 255},
                                {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}})}},
    }));
    auto pages = database_->execute("SELECT types", 100);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].columns,
              (std::vector<std::string>{"i", "bi", "nv", "v", "d", "dt2", "dto", "da", "t", "b", "f", "m", "g", "vb"}));
    auto text = [](const char* value) { return SQLValue::text(value); };
    // The first row has ordinary values, the second has limits and empty values, the third is NULL
    // in all 14 columns. 9007199254740993 is 2^53 + 1, which a double cannot hold, so bigint must
    // not pass through one. The empty string, "0x" and NULL have to stay distinct.
    std::vector<SQLRow> expected{
        {SQLValue::integer(42), SQLValue::integer(9007199254740993), text("Grüße ✓ 𝄞"), text("plain ascii"),
         text("12345.678901"), text("2024-02-29 13:45:10.1234567"), text("2024-02-29 13:45:10.1234567 -03:30"),
         text("2024-02-29"), text("23:59:59.9999999"), text("1"), SQLValue::real(3.5), text("922337203685477.5807"),
         text("6F9619FF-8B86-D011-B42D-00C04FC964FF"), text("0xDEADBEEF")},
        {SQLValue::integer(-2147483648), SQLValue::integer(INT64_MIN), text(""), text(""), text("-0.000001"),
         text("0001-01-01 00:00:00.0000000"), text("9999-12-31 23:59:59.9999999 +14:00"), text("9999-12-31"),
         text("00:00:00.0000000"), text("0"), SQLValue::real(-1.25e-300), text("-922337203685477.5808"),
         text("00000000-0000-0000-0000-000000000000"), text("0x")},
        SQLRow(14, SQLValue::null()),
    };
    EXPECT_EQ(pages[0].rows, expected);

    auto documents = database_->execute("SELECT documents", 100);
    ASSERT_EQ(documents.size(), 1u);
    // The number of decimals follows the type: smallmoney -1.5 shows four, datetime 10.5 seconds
    // shows three. real is a 4-byte float, and its 0.1 widened to double is about 0.100000001490;
    // the expected value is the double 0.1. tinyint is unsigned, so 255 stays 255.
    EXPECT_EQ(documents[0].rows,
              (std::vector<SQLRow>{{text("<a k=\"v\">é</a>"), text(R"({"k":[1,2]})"), text("-1.5000"),
                                    SQLValue::real(0.1), text("2024-02-29 13:45:10.500"), SQLValue::integer(255)},
                                   SQLRow(6, SQLValue::null())}));
}

// The catch is on the base class, as a caller that knows nothing of SQL Server would write it. The
// cast then shows that the thrown object still carries the server's details.
TEST_F(SQLServerDatabaseTest, AServerErrorIsAVelmErrorWithItsNumberAndState) {
    VELM_REQUIRE_PYTHON();
    open(Json::array({
        {{"sql", "SELECT * FROM nope"},
         {"reply",
          Json::array(
              {{{"error", {{"number", 208}, {"state", 1}, {"class", 16}, {"message", "Invalid object name 'nope'."}}}},
               {{"done", {{"error", true}}}}})}},
        {{"sql", "SELECT 1"}, {"reply", resultReply({column("", "int")}, {{1}})}},
    }));
    try {
        // The first SELECT 1 succeeds, but its page is lost with the exception: a script returns
        // either all its pages or none.
        database_->execute("SELECT 1; SELECT * FROM nope; SELECT 1", 100);
        FAIL() << "the script ran";
    } catch (const VelmError& error) {
        EXPECT_EQ(error.text(), "Invalid object name 'nope'.");
        auto* server = dynamic_cast<const SQLServerError*>(&error);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->number(), 208);
        EXPECT_EQ(server->state(), 1);
        EXPECT_EQ(server->severity(), 16);
        EXPECT_TRUE(server->connectionSurvived());
    }
    // The statements after the failing one were not sent; the connection goes on.
    EXPECT_EQ(sent(), (std::vector<std::string>{"SELECT 1", "SELECT * FROM nope"}));
    // The batch that was answered before the failure is answered again on the same connection,
    // which bears out connectionSurvived().
    EXPECT_EQ(database_->execute("SELECT 1", 100).at(0).rows.size(), 1u);
}

// The second close() must have no effect. Each operation afterwards has to throw a SQLServerError
// that reports the connection as gone; another exception type would not be caught here and would
// fail the test.
TEST_F(SQLServerDatabaseTest, OperationsAfterCloseFailWithASentence) {
    VELM_REQUIRE_PYTHON();
    open();
    database_->close();
    database_->close();
    for (const auto& [name, operation] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"execute", [&] { database_->execute("SELECT 1", 10); }},
             {"schemaObjects", [&] { database_->schemaObjects(); }},
             {"fetchTable", [&] { database_->fetchTable("dbo.Orders", 10, 0, {}); }},
             {"updateCell", [&] { database_->updateCell("dbo.Orders", "item", "[id] = 1", SQLValue::null()); }},
         }) {
        SCOPED_TRACE(name);
        try {
            operation();
            // ADD_FAILURE notes the failure and lets the loop go on to the other operations, where
            // FAIL would return from the test.
            ADD_FAILURE() << "it ran";
        } catch (const SQLServerError& error) {
            EXPECT_FALSE(error.connectionSurvived());
            EXPECT_NE(error.text().find("connection"), std::string::npos) << error.text();
        }
    }
    // effects() needs no server.
    EXPECT_EQ(database_->effects("SELECT 1; DELETE FROM t").size(), 2u);
}

// Constructs the adapter directly because the exception from its constructor is what is being
// tested, so database_ stays null.
TEST_F(SQLServerDatabaseTest, ALoginTheServerRefusesFailsTheOpening) {
    VELM_REQUIRE_PYTHON();
    peer_.emplace(test::peerScript(Json::array()), "not-sup");
    try {
        SQLServerDatabase(test::peerProfile(), "Wrong-Pass", "127.0.0.1", peer_->port());
        FAIL() << "the login passed";
    } catch (const SQLServerError& error) {
        // 18456 is SQL Server's number for a failed login. It is kept on the error although no
        // batch was ever run.
        EXPECT_EQ(error.number(), 18456);
        EXPECT_EQ(error.text().find("Wrong-Pass"), std::string::npos) << "a password never reaches an error text";
    }
}

// A statement that changes data is read to the end of its answer: the server's DONE counts give the
// rows it affected, and an error raised after a result set fails the run with the server's text.
TEST_F(SQLServerDatabaseTest, WritesReportTheirCountsAndErrorsAfterRowsFailTheRun) {
    VELM_REQUIRE_PYTHON();
    Json raisesAfterRows = resultReply({column("id", "int")}, {{1}, {2}});
    // The tokens come in the order rows, DONE with "more", error, DONE with the error flag. The
    // flag here keeps the answer open, so that the client reads on and meets the error.
    raisesAfterRows[1]["done"]["more"] = true;
    raisesAfterRows.push_back(
        {{"error", {{"number", 50000}, {"state", 1}, {"class", 16}, {"message", "stock ran out"}}}});
    raisesAfterRows.push_back({{"done", {{"error", true}}}});
    open(Json::array({
        {{"sql", "UPDATE dbo.Orders SET item = N'tea'"}, {"reply", Json::array({{{"done", {{"count", 3}}}}})}},
        {{"sql", "EXEC dbo.Restock"}, {"reply", raisesAfterRows}},
    }));
    auto pages = database_->execute("UPDATE dbo.Orders SET item = N'tea'", 100);
    ASSERT_EQ(pages.size(), 1u);
    // The count of 3 comes from the DONE token alone; the reply has no result set, hence no
    // columns either.
    EXPECT_EQ(pages[0].changes, 3);
    EXPECT_TRUE(pages[0].columns.empty());

    try {
        database_->execute("EXEC dbo.Restock", 100);
        FAIL() << "the run succeeded";
    } catch (const SQLServerError& error) {
        EXPECT_EQ(error.text(), "stock ran out");
        EXPECT_EQ(error.number(), 50000);
        EXPECT_TRUE(error.connectionSurvived());
    }
    // The connection goes on.
    EXPECT_EQ(database_->execute("UPDATE dbo.Orders SET item = N'tea'", 100).at(0).changes, 3);
}

// A reading statement streams its rows, and an error the server raises after them (here after the rows'
// result set has ended, as a function or view that fails late does) still fails the run.
TEST_F(SQLServerDatabaseTest, AReadingStatementFailsWithAnErrorRaisedAfterItsRows) {
    VELM_REQUIRE_PYTHON();
    Json raisesAfterRows = resultReply({column("id", "int")}, {{1}, {2}});
    raisesAfterRows[1]["done"]["more"] = true;
    raisesAfterRows.push_back(
        {{"error", {{"number", 8134}, {"state", 1}, {"class", 16}, {"message", "Divide by zero error encountered."}}}});
    raisesAfterRows.push_back({{"done", {{"error", true}}}});
    open(Json::array({
        {{"sql", "SELECT id FROM dbo.Stock"}, {"reply", raisesAfterRows}},
        {{"sql", "SELECT id FROM dbo.Shelf"}, {"reply", resultReply({column("id", "int")}, {{1}})}},
    }));
    try {
        // Two rows are fewer than the limit of 100, so the read is not cut short and goes on past
        // the first DONE to the error.
        database_->execute("SELECT id FROM dbo.Stock", 100);
        FAIL() << "the run succeeded";
    } catch (const SQLServerError& error) {
        EXPECT_EQ(error.text(), "Divide by zero error encountered.");
        EXPECT_EQ(error.number(), 8134);
        EXPECT_TRUE(error.connectionSurvived());
    }
    EXPECT_EQ(database_->execute("SELECT id FROM dbo.Shelf", 100).at(0).rows.size(), 1u) << "the connection goes on";
}

// A value announced larger than the cap is refused before its bytes are gathered, and the connection
// closes, since the rest of the answer cannot be read past it.
TEST_F(SQLServerDatabaseTest, AValueLargerThanTheCapFailsWithASentence) {
    VELM_REQUIRE_PYTHON();
    // One nvarchar(max) column, then a row whose value announces 300 MiB.
    const std::string metadata = "810100"
                                 "00000000"
                                 "0100"
                                 "E7"
                                 "FFFF"
                                 "0904D00034"
                                 "01"
                                 "7600";
    // The script does not hold 300 MiB: the row stops after these bytes and a DONE follows. The
    // refusal therefore has to rest on the announced size and not on data received.
    const std::string row = "D1"
                            "0000C01200000000"
                            "02000000"
                            "4100"
                            "00000000";
    open(Json::array({{{"sql", "SELECT v FROM dbo.Big"},
                       {"reply", Json::array({{{"hex", metadata + row}}, {{"done", Json::object()}}})}}}));
    try {
        database_->execute("SELECT v FROM dbo.Big", 10);
        FAIL() << "the value was read";
    } catch (const SQLServerError& error) {
        // Looks for the sentence inside the text instead of comparing the whole, so words around
        // it do not matter.
        EXPECT_NE(error.text().find("The server sent a value larger than 256 MiB, the most one cell may hold. Select a "
                                    "shorter part of it (for example with SUBSTRING)."),
                  std::string::npos)
            << error.text();
        EXPECT_FALSE(error.connectionSurvived());
    }
}

// varchar bytes are read in the code page of the column's collation, as the server stores them.
TEST_F(SQLServerDatabaseTest, VarcharTextIsReadInItsCollationsCodePage) {
    VELM_REQUIRE_PYTHON();
    Json latin = column("latin", "varchar", 20); // SQL_Latin1_General_CP1_CI_AS, Windows-1252
    Json cyrillic = column("cyrillic", "varchar", 20);
    // Collation and encoding are set as a pair that names one code page. Changing just one of them
    // would leave the text's bytes at odds with the collation announced for the column.
    cyrillic["collation"] = "1904d00000"; // Cyrillic_General_CI_AS
    cyrillic["encoding"] = "cp1251";
    Json utf8 = column("utf8", "varchar", 20);
    utf8["collation"] = "0904d00400"; // Latin1_General_100_CI_AS_SC_UTF8
    utf8["encoding"] = "utf-8";
    open(Json::array({{{"sql", "SELECT latin, cyrillic, utf8 FROM dbo.Names"},
                       {"reply", resultReply({latin, cyrillic, utf8}, {{"café", "Привет", "naïve €"}})}}}));
    auto pages = database_->execute("SELECT latin, cyrillic, utf8 FROM dbo.Names", 10);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].rows.size(), 1u);
    EXPECT_EQ(pages[0].rows.at(0).at(0).displayText(), "café");
    // In Windows-1251 each of these letters is one byte. Read as Windows-1252, the code page of
    // the first column, the same bytes would give "Ïðèâåò", so a single code page for the whole
    // row fails here.
    EXPECT_EQ(pages[0].rows.at(0).at(1).displayText(), "Привет");
    EXPECT_EQ(pages[0].rows.at(0).at(2).displayText(), "naïve €");
}

// A TLS negotiation the two sides cannot agree on is told in the terms of the profile's SSL mode.
TEST_F(SQLServerDatabaseTest, ATLSNegotiationThatCannotAgreeNamesTheSSLMode) {
    VELM_REQUIRE_PYTHON();
    struct Case {
        const char* peerEncryption;
        SSLMode mode;
        // The part of the message after the server's address, hence the leading space. The address
        // cannot be written out here because the port is known only once the peer runs.
        std::string sentence;
    };
    for (const auto& c : std::vector<Case>{
             {"not-sup", SSLMode::require,
              " does not offer TLS, but the profile's SSL mode requires it. Turn on encryption on the server, or "
              "choose the SSL mode disable if the network to it is trusted."},
             {"req", SSLMode::disable,
              " requires TLS, but the profile's SSL mode is disable. Choose an SSL mode that uses TLS."},
         }) {
        SCOPED_TRACE(c.peerEncryption);
        // Each case needs a new peer, since the encryption setting is given to it when it is
        // constructed.
        peer_.emplace(test::peerScript(Json::array()), c.peerEncryption);
        auto profile = test::peerProfile();
        profile.sslMode = c.mode;
        EXPECT_EQ(failureOf([&] { SQLServerDatabase(profile, test::peerPassword, "127.0.0.1", peer_->port()); }),
                  "The SQL Server at 127.0.0.1:" + std::to_string(peer_->port()) + c.sentence);
    }
}

TEST_F(SQLServerDatabaseTest, AServerThatDropsTheConnectionIsNamedInTheSentence) {
    VELM_REQUIRE_PYTHON();
    // The ready-made script is parsed back into JSON so that its login reply alone can be
    // replaced, then written out again for the peer.
    Json script = Json::parse(test::peerScript(Json::array()));
    // The peer answers the login by closing the connection, so the constructor fails before any
    // batch can be sent and without an error number from the server to report.
    script["loginReply"] = Json::array({{{"close", true}}});
    peer_.emplace(script.dump(), "not-sup");
    EXPECT_EQ(failureOf([&] { SQLServerDatabase(test::peerProfile(), test::peerPassword, "127.0.0.1", peer_->port()); }),
              "The SQL Server at 127.0.0.1:" + std::to_string(peer_->port()) +
                  " closed the connection. Check the server's log, then connect again.");
}

// A connection that drops while a statement runs names the server, whether the statement reads or
// changes (which run on different paths).
TEST_F(SQLServerDatabaseTest, AConnectionThatDropsWhileAStatementRunsNamesTheServer) {
    VELM_REQUIRE_PYTHON();
    // Both paths must end in the same sentence. The first round uses up its connection, so each
    // statement gets a peer and an adapter of its own.
    for (const std::string sql : {"SELECT id FROM dbo.Orders", "UPDATE dbo.Orders SET item = N'tea'"}) {
        SCOPED_TRACE(sql);
        open(Json::array({{{"sql", sql}, {"reply", Json::array({{{"close", true}}})}}}));
        try {
            database_->execute(sql, 10);
            ADD_FAILURE() << "the statement ran";
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), "The SQL Server at 127.0.0.1:" + std::to_string(peer_->port()) +
                                        " closed the connection. Check the server's log, then connect again.");
            EXPECT_FALSE(error.connectionSurvived());
        }
        // Closes the adapter before the next round's open() replaces the peer under it.
        database_->close();
    }
}

// ENVCHANGE 8 (begin), 9 (commit) or 10 (rollback) with an 8-byte transaction descriptor: begin
// carries it as the new value, commit and rollback as the old one.
Json transactionChange(int type) {
    const std::string descriptor = "0100000000000000";
    // Both forms are ten bytes long: the length 08, the descriptor, and a 00 for the empty value,
    // placed after it or before it. That is why one fixed header serves all three types. A
    // descriptor of another size would need the length byte and the header changed along with it.
    const std::string values = type == 8 ? "08" + descriptor + "00" : "0008" + descriptor;
    // Any type other than 8 and 9 is written as a rollback.
    const char* typeHex = type == 8 ? "08" : type == 9 ? "09" : "0A";
    return {{"hex", std::string("E30B00") + typeHex + values}};
}

// The server's ENVCHANGE tokens tell whether a transaction is open, and the value stays after the
// connection is lost. Inside a transaction a read past the row limit is read to its end instead of
// stopped by an attention, which under XACT_ABORT ON would roll the transaction back.
TEST_F(SQLServerDatabaseTest, FollowsTheServersTransactionAndKeepsItWithinTheRowLimit) {
    VELM_REQUIRE_PYTHON();
    Json numbers = {column("i", "int"), column("t", "nvarchar", 30)};
    Json many = Json::array({{{"result", {{"columns", numbers}, {"generate", 200000}}}}, {{"done", {{"count", 200000}}}}});
    open(Json::array({
        {{"sql", "BEGIN TRANSACTION"}, {"reply", Json::array({transactionChange(8), {{"done", Json::object()}}})}},
        {{"sql", "UPDATE dbo.Orders SET item = N'x'"}, {"reply", Json::array({{{"done", {{"count", 3}}}}})}},
        {{"sql", "SELECT many"}, {"reply", many}},
        {{"sql", "COMMIT"}, {"reply", Json::array({transactionChange(9), {{"done", Json::object()}}})}},
        {{"sql", "ROLLBACK"}, {"reply", Json::array({transactionChange(10), {{"done", Json::object()}}})}},
        {{"sql", "SELECT lost"}, {"reply", Json::array({{{"close", true}}})}},
    }));
    EXPECT_FALSE(database_->inTransaction());
    // The UPDATE's reply has no ENVCHANGE, so it must leave the state from BEGIN TRANSACTION as it
    // is.
    database_->execute("BEGIN TRANSACTION; UPDATE dbo.Orders SET item = N'x'", 10);
    EXPECT_TRUE(database_->inTransaction());
    // The page looks just like a cut outside a transaction, with three rows and truncated set. The
    // difference is that all 200000 rows are read and the surplus is dropped.
    auto inside = database_->execute("SELECT many", 3);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].rows.size(), 3u);
    EXPECT_TRUE(inside[0].truncated);
    database_->execute("ROLLBACK", 10);
    EXPECT_FALSE(database_->inTransaction());
    // The peer records each request as it comes, an attention before the batch after it.
    ASSERT_TRUE(peer_->waitForRecord(R"("sql": "ROLLBACK")", 5s));
    // ROLLBACK went out after the long read, so once it is on record an attention for that read
    // would be too. Looking earlier could pass merely because the record had not come in yet.
    for (const auto& record : peer_->records())
        EXPECT_EQ(record.find(R"("event": "attention")"), std::string::npos) << "an attention inside the transaction";

    // Outside a transaction the read stops at the limit.
    auto outside = database_->execute("SELECT many", 3);
    EXPECT_TRUE(outside.at(0).truncated);
    // The loop above found no attention up to the ROLLBACK, so the one awaited here belongs to the
    // read just made outside the transaction.
    EXPECT_TRUE(peer_->waitForRecord(R"("event": "attention")", 5s));

    database_->execute("BEGIN TRANSACTION", 10);
    EXPECT_TRUE(database_->inTransaction());
    database_->execute("COMMIT", 10);
    EXPECT_FALSE(database_->inTransaction());

    database_->execute("BEGIN TRANSACTION", 10);
    EXPECT_THROW(database_->execute("SELECT lost", 10), std::exception);
    // The channel closes on its event loop, a moment after the call failed.
    for (int i = 0; i < 500 && !database_->connectionLost(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(database_->connectionLost());
    EXPECT_TRUE(database_->inTransaction());
}

} // namespace
} // namespace velm
