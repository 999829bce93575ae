/*
 * These tests drive the ClickHouse adapter against a live server over HTTP. The fixture creates a
 * randomly named database with a 250-row table and a view before each test and drops it
 * afterwards, so no test sees rows that another one wrote. The test body opens its own adapter on
 * the same address and checks what comes back. The catalogue and paging tests send through a
 * transport that rewrites one catalogue statement for the old server; the script, endless-result
 * and login tests use the plain shared transport.
 */
#include "Opening/DatabaseFactory.h"
#include "Web/ClickHouseDatabase.h"
#include "Web/CurlHTTPTransport.h"
#include "Web/HTTPClient.h"

#include "Failure.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <random>

namespace velm {
namespace {

using test::failureOf;

// Undoes percent-encoding, so "a%20b" becomes "a b". A plus sign stays a plus sign, and a '%' with
// fewer than two characters after it is copied as it stands. Two characters that do not begin with
// a hex digit make std::stoi throw.
std::string decoded(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size() + 0) {
            out.push_back(static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16)));
            // Skips the two hex digits; the loop's own increment then passes the '%'.
            i += 2;
        } else {
            out.push_back(encoded[i]);
        }
    }
    return out;
}

// The test server (18.16) has no system.columns.position: the catalogue statement gets the
// column's place by its row number instead, and everything else goes to the server as built.
class OldServerTransport : public HTTPTransport {
public:
    // The statement travels in the URL, so it has to be cut out, decoded, changed and encoded
    // again. The URL must carry a "query=" parameter.
    HTTPResult perform(const HTTPRequest& request) override {
        std::size_t at = request.url.find("query=");
        std::size_t end = request.url.find('&', at);
        std::string sql = decoded(request.url.substr(at + 6, end == std::string::npos ? end : end - at - 6));
        if (sql.find("FROM system.columns") == std::string::npos)
            return inner_.perform(request);
        // rowNumberInAllBlocks() counts from 0, while the columns are expected to start at place
        // 1. The alias keeps the column's name in the reply as the adapter asked for it.
        replace(sql, "SELECT position,", "SELECT toUInt64(rowNumberInAllBlocks() + 1) AS position,");
        // With position now a number given to the rows as they come, there is no stored position
        // left to sort by.
        replace(sql, "\nORDER BY position", "");
        HTTPRequest changed = request;
        // Only the query value is replaced; whatever follows from the next '&' on is carried over
        // unchanged. The request is copied because the caller's is const.
        changed.url = request.url.substr(0, at + 6) + HTTPClient::percentEncoded(sql) +
                      (end == std::string::npos ? "" : request.url.substr(end));
        return inner_.perform(changed);
    }

private:
    // Changes the first match only. ASSERT_NE needs a function that returns void and leaves only
    // this helper, so after a miss perform() still sends the statement, but the test is marked as
    // failed. A miss means the adapter's catalogue SQL has changed and the texts above must follow
    // it.
    static void replace(std::string& text, const std::string& from, const std::string& to) {
        std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), to);
    }
    CurlHTTPTransport inner_;
};

class ClickHouseServer : public ::testing::Test {
protected:
    void SetUp() override {
        VELM_REQUIRE_ENV(port, "VELM_CLICKHOUSE_HTTP_PORT", "scripts/test starts clickhouse-server");
        VELM_REQUIRE_SECRET(password, "VELM_CLICKHOUSE_PASSWORD", "scripts/test starts clickhouse-server");
        address_ = "http://127.0.0.1:" + port;
        password_ = password;
        // The random number keeps a run apart from databases that another run made on the same
        // server.
        database_ = "velm_" + std::to_string(std::random_device{}());
        admin_ = std::make_unique<ClickHouseDatabase>(address_, "velm", password_, "",
                                                      std::make_shared<OldServerTransport>());
        // The ids run from 0 to 249, and note is NULL for the 25 ids divisible by 10. The tests
        // below count on these numbers. Sorting by id makes it the table's key column.
        admin_->execute("CREATE DATABASE " + database_ + ";"
                        "CREATE TABLE " + database_ + ".items (id UInt64, name String, note Nullable(String)) "
                        "ENGINE = MergeTree ORDER BY id;"
                        "INSERT INTO " + database_ + ".items SELECT number, concat('item ', toString(number)), "
                        "if(number % 10 = 0, NULL, 'n') FROM system.numbers LIMIT 250;"
                        "CREATE VIEW " + database_ + ".evens AS SELECT id FROM " + database_ + ".items WHERE id % 2 = 0",
                        10);
    }
    // GoogleTest calls this even when SetUp() stopped early, so admin_ may still be null.
    void TearDown() override {
        if (admin_)
            admin_->execute("DROP DATABASE IF EXISTS " + database_, 1);
    }

    std::string address_;
    std::string password_;
    std::string database_;
    std::unique_ptr<ClickHouseDatabase> admin_;
};

TEST_F(ClickHouseServer, ListsTablesViewsAndColumns) {
    ClickHouseDatabase database(address_, "velm", password_, database_, std::make_shared<OldServerTransport>());
    std::vector<SchemaObject> mine;
    // The adapter also lists objects outside the test's database, so only its own are kept. The
    // comparison below fixes their order too: evens before items.
    for (const SchemaObject& object : database.schemaObjects())
        if (object.schema == database_)
            mine.push_back(object);
    EXPECT_EQ(mine, (std::vector<SchemaObject>{{SchemaObject::Kind::view, "evens", std::nullopt, database_},
                                               {SchemaObject::Kind::table, "items", std::nullopt, database_}}));
    std::vector<TableColumn> columns = database.columns("items");
    ASSERT_EQ(columns.size(), 3u);
    // The id column is not nullable and is the sort key, which gives true and 1; the nullable note
    // gives false and 0.
    EXPECT_EQ(columns[0], (TableColumn{1, "id", "UInt64", true, "", 1}));
    EXPECT_EQ(columns[2], (TableColumn{3, "note", "Nullable(String)", false, "", 0}));
    // The bare name above resolves in the database the adapter was opened with; the qualified name
    // must lead to the same table.
    EXPECT_EQ(database.columns(database_ + ".items"), columns);
}

TEST_F(ClickHouseServer, PagesAndFiltersATable) {
    // No default database is given here, so the table has to be named with its database.
    ClickHouseDatabase database(address_, "velm", password_, "", std::make_shared<OldServerTransport>());
    TablePage first = database.fetchTable(database_ + ".items", 100, 0, std::vector<RowPredicate>{});
    // The total counts the whole table, not the 100 rows of the page.
    EXPECT_EQ(first.totalCount, 250);
    EXPECT_EQ(first.columns, (std::vector<std::string>{"id", "name", "note"}));
    EXPECT_EQ(first.rows.size(), 100u);
    EXPECT_EQ(first.rowIDs.size(), 100u);
    EXPECT_FALSE(first.editable);

    // Both filters must hold. Names ending in 5 belong to ids ending in 5, whose note is never
    // NULL, so the second filter removes nothing and 25 rows remain.
    std::vector<RowPredicate> filters{{true, "name", RowPredicate::Op::endsWith, "5"},
                                      {true, "note", RowPredicate::Op::isNotNull, ""}};
    // Skipping 20 of the 25 matches leaves 5 although 10 are asked for, and the first has id 5 +
    // 20 * 10 = 205.
    TablePage filtered = database.fetchTable(database_ + ".items", 10, 20, filters);
    EXPECT_EQ(filtered.totalCount, 25); // 5, 15, ... 245
    ASSERT_EQ(filtered.rows.size(), 5u);
    EXPECT_EQ(filtered.rows[0][1].toValue(), SQLValue::text("item 205"));
    EXPECT_EQ(failureOf([&] { database.fetchTable(database_ + ".items", 10, 0, {{true, "nope", RowPredicate::Op::equals, "1"}}); }),
              "Unknown column nope.");
}

TEST_F(ClickHouseServer, RunsScriptsStatementByStatement) {
    ClickHouseDatabase database(address_, "velm", password_, database_, CurlHTTPTransport::shared());
    // The script is split at the semicolon, and each statement gives a page. The INSERT has no
    // result, so its page has no columns and is not read-only. The SELECT yields 5000 rows, of
    // which 1000 are kept and the page is marked truncated.
    std::vector<QueryPage> pages = database.execute(
        "INSERT INTO items VALUES (1000, 'it''s', NULL); SELECT number, toFloat64(number) / 2 AS half, "
        "toString(number) AS text FROM system.numbers LIMIT 5000",
        1000);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].columns.empty());
    EXPECT_FALSE(pages[0].readOnly);
    EXPECT_EQ(pages[1].rows.size(), 1000u);
    EXPECT_TRUE(pages[1].truncated);
    EXPECT_TRUE(pages[1].readOnly);
    // UInt64 arrives as a JSON string, so as text; a Float64 as a number.
    EXPECT_EQ(pages[1].rows[3].toValues(),
              (SQLRow{SQLValue::text("3"), SQLValue::real(1.5), SQLValue::text("3")}));
    // Row 2 holds 2 / 2, a whole number, which comes back as an integer even though the column is
    // Float64; 3 / 2 in the row after it stays a real.
    EXPECT_EQ(pages[1].rows[2][1].toValue(), SQLValue::integer(1));

    std::vector<QueryPage> inserted = database.execute("SELECT name FROM items WHERE id = 1000", 10);
    EXPECT_EQ(inserted[0].rows[0][0].toValue(), SQLValue::text("it's"));

    // A failure in the second statement fails the whole call, even though the first one succeeds.
    // The server's error code must survive in the message.
    std::string failure = failureOf([&] { database.execute("SELECT 1; SELECT * FROM missing_table", 10); });
    EXPECT_NE(failure.find("Code: 60"), std::string::npos) << failure;
}

TEST_F(ClickHouseServer, ReadsOnlyTheRowsItKeepsOfAnEndlessResult) {
    // system.numbers never ends: the adapter must stop reading once it holds the rows it keeps.
    ClickHouseDatabase database(address_, "velm", password_, database_, CurlHTTPTransport::shared());
    std::vector<QueryPage> pages = database.execute("SELECT number, toString(number) AS text FROM system.numbers", 3);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].columns, (std::vector<std::string>{"number", "text"}));
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{SQLValue::text("0"), SQLValue::text("0")},
                                                  {SQLValue::text("1"), SQLValue::text("1")},
                                                  {SQLValue::text("2"), SQLValue::text("2")}}));
    EXPECT_TRUE(pages[0].truncated);
}

TEST_F(ClickHouseServer, RefusesAWrongPasswordAndOpensThroughTheFactory) {
    ClickHouseDatabase wrong(address_, "velm", password_ + "x", "", CurlHTTPTransport::shared());
    std::string failure = failureOf([&] { wrong.execute("SELECT 1", 1); });
    EXPECT_NE(failure.find("Code: 193"), std::string::npos) << failure;

    SavedConnection profile;
    profile.driver = DatabaseDriver::clickhouse;
    profile.httpURL = address_;
    profile.user = "velm";
    profile.databaseName = database_;
    // The password argument is the secret; the API token is not read.
    auto opened = DatabaseFactory::openDatabase(profile, password_, "", "not-a-password", "", "ignored", 1);
    // The bare table name works only if the factory passes databaseName on. count() is a UInt64
    // and so arrives as text.
    std::vector<QueryPage> pages = opened->execute("SELECT count() AS n FROM items", 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rows[0][0].toValue(), SQLValue::text("250"));
}

} // namespace
} // namespace velm
