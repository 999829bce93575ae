#include "Opening/DatabaseFactory.h"

#include "DuckDB/DuckDBDatabase.h"
#include "Failure.h"
#include "Opening/OracleDriverLinker.h"
#include "SQLite/SQLiteDatabase.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace velm;

namespace {

using test::failureOf;

SavedConnection profile(DatabaseDriver driver, std::string filePath = "") {
    SavedConnection connection;
    connection.driver = driver;
    connection.filePath = std::move(filePath);
    return connection;
}

std::shared_ptr<SQLDatabase> open(const SavedConnection& connection, const std::string& passphrase = "") {
    return DatabaseFactory::openDatabase(connection, "pw", passphrase, "token", "key", "db.example", 1);
}

std::vector<std::string> ids(const std::vector<SchemaObject>& objects) {
    std::vector<std::string> out;
    for (const auto& object : objects)
        out.push_back(object.id());
    return out;
}

// An adapter that only says who made it.
class MarkerDatabase final : public SQLDatabase {
public:
    explicit MarkerDatabase(std::string mark) : mark(std::move(mark)) {}
    void close() override {}
    std::vector<SchemaObject> schemaObjects() override { return {}; }
    std::vector<TableColumn> columns(const std::string&) override { return {}; }
    std::vector<StatementEffect> effects(const std::string&) override { return {}; }
    std::vector<QueryPage> execute(const std::string&, std::int64_t) override { return {}; }
    TablePage fetchTable(const std::string&, std::int64_t, std::int64_t, const std::vector<RowPredicate>&) override {
        return {};
    }
    void insertDefaultRow(const std::string&) override {}
    void deleteRow(const std::string&, const std::string&) override {}
    void updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) override {}
    std::string mark;
};

} // namespace

TEST(DatabaseFactory, OpensSQLiteFilesBelowTheHomeFolder) {
    test::ScopedXDGHome home;
    {
        auto setup = open(profile(DatabaseDriver::sqlite, "~/shop.sqlite"));
        setup->execute("CREATE TABLE orders(id INTEGER PRIMARY KEY, item TEXT);"
                       "CREATE VIEW recent AS SELECT * FROM orders;"
                       "CREATE INDEX orders_item ON orders(item)",
                       1);
    }
    EXPECT_TRUE(std::filesystem::exists(home.path() / "home" / "shop.sqlite"));
    auto database = open(profile(DatabaseDriver::sqlite, "~/shop.sqlite"));
    ASSERT_NE(dynamic_cast<SQLiteDatabase*>(database.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SQLiteDatabase*>(database.get())->path(), (home.path() / "home" / "shop.sqlite").string());
    EXPECT_EQ(ids(database->schemaObjects()),
              (std::vector<std::string>{"main.table:orders", "main.view:recent", "main.index:orders_item"}));

    // The passphrase reaches the adapter, which refuses it on a library without encryption.
    EXPECT_EQ(failureOf([&] { open(profile(DatabaseDriver::sqlite, "~/locked.sqlite"), "secret"); }),
              "This SQLite library does not support passphrases. Leave the passphrase empty.");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "home" / "locked.sqlite"));
}

TEST(DatabaseFactory, OpensDuckDBFilesAndMemoryIgnoringSecrets) {
    test::ScopedXDGHome home;
    for (std::string path : {"~/lake.duckdb", ":memory:"}) {
        SCOPED_TRACE(path);
        auto database = open(profile(DatabaseDriver::duckdb, path), "ignored passphrase");
        ASSERT_NE(dynamic_cast<DuckDBDatabase*>(database.get()), nullptr);
        auto pages = database->execute("CREATE TABLE fish(name VARCHAR); CREATE VIEW v AS SELECT * FROM fish;"
                                       "INSERT INTO fish VALUES ('cod'), ('eel'); SELECT count(*) FROM fish",
                                       10);
        ASSERT_EQ(pages.size(), 4u);
        EXPECT_EQ(pages[3].rows.at(0).at(0), SQLValue::text("2"));
        EXPECT_EQ(ids(database->schemaObjects()), (std::vector<std::string>{"main.table:fish", "main.view:v"}));
        auto page = database->fetchTable("fish", 100, 0, {{true, "name", RowPredicate::Op::startsWith, "e"}});
        EXPECT_EQ(page.totalCount, 1);
        EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::text("eel")}}));
    }
    EXPECT_TRUE(std::filesystem::exists(home.path() / "home" / "lake.duckdb"));
}

TEST(DatabaseFactory, OracleNeedsARegisteredHandler) {
    auto oracle = profile(DatabaseDriver::oracle);
    oracle.user = "scott";
    EXPECT_FALSE(OracleDriverLinker::isRegistered());
    EXPECT_EQ(failureOf([&] { open(oracle); }),
              "Oracle support is not linked into this build of Velm. Link the VelmOracle library and call "
              "VelmOracleSupport.install() at launch.");

    OracleDriverLinker::registerHandler(
        [](const SavedConnection& connection, const std::string& password, const std::string& host, std::int64_t port) {
            // Called outside the lock: asking the slot from inside must not deadlock.
            bool registered = OracleDriverLinker::isRegistered();
            return std::make_shared<MarkerDatabase>(connection.user + " " + password + " " + host + ":" +
                                                    std::to_string(port) + (registered ? " registered" : ""));
        });
    EXPECT_TRUE(OracleDriverLinker::isRegistered());
    auto database = open(oracle);
    ASSERT_NE(dynamic_cast<MarkerDatabase*>(database.get()), nullptr);
    EXPECT_EQ(dynamic_cast<MarkerDatabase*>(database.get())->mark, "scott pw db.example:1 registered");

    OracleDriverLinker::registerHandler(
        [](const SavedConnection&, const std::string&, const std::string&,
           std::int64_t) -> std::shared_ptr<SQLDatabase> { throw std::runtime_error("ORA-12541: TNS:no listener"); });
    EXPECT_EQ(failureOf([&] { open(oracle); }), "ORA-12541: TNS:no listener");
}

TEST(DatabaseFactory, ASQLServerThatCannotBeReachedFailsWithASentence) {
    // Nothing listens on port 1 of the loopback address, so the connect is refused at once.
    for (auto driver : {DatabaseDriver::sqlserver, DatabaseDriver::azuresql}) {
        SCOPED_TRACE(std::string(rawValue(driver)));
        auto failure =
            failureOf([&] { DatabaseFactory::openDatabase(profile(driver), "pw", "", "", "", "127.0.0.1", 1); });
        EXPECT_EQ(failure.rfind("The SQL Server connection to 127.0.0.1:1 failed", 0), 0u) << failure;
        EXPECT_EQ(failure.find("pw"), std::string::npos) << failure;
    }
}

// The web-service branches fail before anything is sent when their secrets cannot be used, which shows
// which argument reaches which adapter without a request leaving the machine.
TEST(DatabaseFactory, WebServiceBranchesReadTheirOwnSecrets) {
    SavedConnection bigquery = profile(DatabaseDriver::bigquery);
    bigquery.gcpProjectID = "p";
    auto openBigQuery = [&](const std::string& apiToken) {
        DatabaseFactory::openDatabase(bigquery, "pw", "", apiToken, "", "127.0.0.1", 1);
    };
    EXPECT_EQ(failureOf([&] { openBigQuery(R"({"client_email":"a","project_id":"p"})"); }),
              "The service account JSON is missing required fields.");
    EXPECT_EQ(failureOf([&] { openBigQuery(R"({"client_email":"a","project_id":"","private_key":"AAAA"})"); }),
              "Unable to load the RSA private key.");
    EXPECT_EQ(failureOf([&] { openBigQuery("{\"private_key\":\"secret\\q\"}"); }),
              "The data couldn't be read because it isn't in the correct format.");

    SavedConnection snowflake = profile(DatabaseDriver::snowflake);
    snowflake.host = "xy12345";
    EXPECT_EQ(failureOf([&] { DatabaseFactory::openDatabase(snowflake, "pw", "", "", "AAA", "127.0.0.1", 1); }),
              "The PEM private key is not valid Base64.");
    EXPECT_EQ(failureOf([&] {
                  DatabaseFactory::openDatabase(snowflake, "pw", "", "", "-----BEGIN PRIVATE KEY-----\nAAAA\n",
                                                "127.0.0.1", 1);
              }),
              "Unable to derive the Snowflake public key fingerprint.");
    snowflake.host = "evil.example/x?";
    EXPECT_EQ(failureOf([&] { DatabaseFactory::openDatabase(snowflake, "pw", "", "", "", "127.0.0.1", 1); }),
              "The Snowflake account identifier is not valid.");
}

// A local database whose call still runs (as one left running after Cancel does) is not opened a
// second time: a file would get a second handle beside a writing one, an in-memory profile a new,
// empty database in place of its own. Other files and other in-memory profiles open as before, and
// once the call has stopped the database opens again.
TEST(DatabaseFactory, ALocalDatabaseWhoseCallStillRunsIsNotOpenedAgain) {
    test::ScopedXDGHome home;
    const std::string longSQLite =
        "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100000000) SELECT max(i) FROM r";
    const std::string longDuckDB = "SELECT sum(hash(i)) FROM range(20000000000) r(i)";
    struct Case {
        DatabaseDriver driver;
        std::string path;
        std::string otherPath;
    };
    const Case cases[] = {
        {DatabaseDriver::sqlite, "~/busy.sqlite", "~/idle.sqlite"},
        {DatabaseDriver::sqlite, ":memory:", ":memory:"},
        {DatabaseDriver::duckdb, "~/busy.duckdb", "~/idle.duckdb"},
        {DatabaseDriver::duckdb, ":memory:", ":memory:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.driver)) + " " + c.path);
        SavedConnection busy = profile(c.driver, c.path);
        busy.id = UUID::random();
        busy.name = "Busy";
        SavedConnection other = profile(c.driver, c.otherPath);
        other.id = UUID::random();

        std::shared_ptr<SQLDatabase> first = open(busy);
        auto runsCall = [&] {
            if (auto* sqlite = dynamic_cast<SQLiteDatabase*>(first.get()))
                return sqlite->runsCall();
            return dynamic_cast<DuckDBDatabase&>(*first).runsCall();
        };
        std::atomic<bool> ended = false;
        std::thread call([&] {
            try {
                first->execute(c.driver == DatabaseDriver::sqlite ? longSQLite : longDuckDB, 1);
            } catch (const std::exception&) {
            }
            ended = true;
        });
        while (!runsCall() && !ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        EXPECT_EQ(failureOf([&] { open(busy); }),
                  "Busy is still running a statement, so Velm does not open it a second time beside it. Try "
                  "again once that statement has stopped.");
        EXPECT_EQ(failureOf([&] { open(other); }), "(no failure)");

        while (!ended) {
            first->cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        call.join();
        EXPECT_EQ(failureOf([&] { open(busy); }), "(no failure)");
    }
}
