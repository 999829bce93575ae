/*
 * Checks what OpenedDatabase::open does around an adapter: running the bootstrap SQL, passing on
 * credentials and address, choosing a private key and letting failures through. The SQLite and
 * DuckDB cases open real files in a temporary folder, while the server profiles use a factory that
 * returns a RecordingDatabase, so nothing is dialled. The factory notes its arguments in a vector
 * owned by the test, and the adapter notes executed SQL and closes; the assertions read both after
 * open returns or throws. The private key case also replaces the KeychainStore backend, which is
 * shared state, and resets it at its end.
 */
#include "Opening/OpenedDatabase.h"

#include "Base/VelmError.h"
#include "DuckDB/DuckDBError.h"
#include "MemorySecretBackend.h"
#include "RecordingDatabase.h"
#include "SQLite/SQLiteError.h"
#include "Store/KeychainStore.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

using test::FactoryCall;
using test::RecordingDatabase;

// Port 6543 differs from PostgreSQL's usual 5432, so a factory call that shows it must have taken
// it from the profile and not from a default.
SavedConnection postgresProfile() {
    SavedConnection connection;
    connection.id = UUID::random();
    connection.driver = DatabaseDriver::postgresql;
    connection.host = "db.internal";
    connection.port = 6543;
    return connection;
}

TEST(OpenedDatabase, ASQLiteBootstrapRunsOnceForEachOpenAndSSHSettingsAreIgnored) {
    test::TempFolder folder;
    SavedConnection connection;
    connection.id = UUID::random();
    connection.driver = DatabaseDriver::sqlite;
    connection.filePath = (folder / "app.sqlite").string();
    // IF NOT EXISTS matters because the second open runs this script against a file that already
    // has the table.
    connection.bootstrapSQL = "CREATE TABLE IF NOT EXISTS opened(n INTEGER);\nINSERT INTO opened VALUES (1);\n";
    // A tunnel attempt would refuse this host; SQLite never tunnels.
    connection.ssh = {true, "-bad host", 22, "nobody", ""};

    // The file outlives each close, so the row count tells how often the bootstrap ran: one row
    // after the first open, two after the second. Skipping it on reopening would leave 1, and
    // running it twice in one open would give 2 already in round 1.
    for (int round = 1; round <= 2; ++round) {
        auto opened = OpenedDatabase::open(connection, "", "", "", "", "");
        EXPECT_EQ(opened->tunnel(), nullptr);
        const auto pages = opened->database()->execute("SELECT count(*) FROM opened", 10);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].rows.at(0).at(0), SQLValue::integer(round));
        opened->close();
    }
}

TEST(OpenedDatabase, OnlyANonBlankBootstrapRunsAndItRunsAsStored) {
    struct Case {
        std::string bootstrap;
        std::vector<std::pair<std::string, std::int64_t>> executed;
    };
    // A bootstrap of blanks alone must reach the adapter as no call at all. The third script keeps
    // its outer blanks and newlines, and the 1 beside it is the row limit that open passes to
    // execute.
    const Case cases[] = {
        {"", {}},
        {" \n\t\r\n ", {}},
        {"\n  SET search_path TO app;  \n", {{"\n  SET search_path TO app;  \n", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bootstrap);
        auto connection = postgresProfile();
        connection.bootstrapSQL = c.bootstrap;
        auto adapter = std::make_shared<RecordingDatabase>();
        std::vector<FactoryCall> calls;
        auto opened = OpenedDatabase::open(connection, "pw", "", "ssh-secret", "", "",
                                           {{}, test::recordingFactory(adapter, calls)});
        EXPECT_EQ(adapter->executed, c.executed);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].host, "db.internal");
        EXPECT_EQ(calls[0].port, 6543);
        EXPECT_EQ(opened->database(), adapter);
        opened->close();
        // The test's own shared_ptr keeps the adapter alive after opened is closed, so the count
        // can still be read; a second close would show as 2.
        EXPECT_EQ(adapter->closeCount, 1);
    }
}

TEST(OpenedDatabase, APrivateKeyPassedInWinsAndTheStoredOneIsReadOnlyWhenNoneIs) {
    auto backend = std::make_shared<MemorySecretBackend>();
    KeychainStore::setBackend(backend);
    auto snowflake = postgresProfile();
    snowflake.driver = DatabaseDriver::snowflake;
    // The account name is derived from the connection's id, so open finds this key only by
    // deriving the same name from the same profile.
    KeychainStore::save(KeychainStore::privateKeyAccount(snowflake.id), "STORED KEY");

    struct Case {
        std::string passedIn;
        std::string expected;
    };
    for (const auto& c : {Case{"PASSED KEY", "PASSED KEY"}, Case{"", "STORED KEY"}}) {
        SCOPED_TRACE(c.passedIn);
        std::vector<FactoryCall> calls;
        OpenedDatabase::open(snowflake, "pw", "phrase", "", "token", c.passedIn,
                             {{}, test::recordingFactory(std::make_shared<RecordingDatabase>(), calls)});
        ASSERT_EQ(calls.size(), 1u);
        // The order is password, passphrase, API token, private key. Only the last differs between
        // the cases: a non-empty argument hides the stored key.
        EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"pw", "phrase", "token", c.expected}));
    }
    // The backend is shared, so leaving it set would let later tests read this one's key.
    KeychainStore::setBackend(nullptr);
}

TEST(OpenedDatabase, FailuresPassThroughUnchangedAndAFailedBootstrapClosesTheAdapter) {
    auto connection = postgresProfile();
    connection.bootstrapSQL = "SET role app";
    auto adapter = std::make_shared<RecordingDatabase>();
    // With this text set, execute records the SQL and then throws, so the failure comes after the
    // factory has already handed out an adapter.
    adapter->failWith = "role \"app\" does not exist";
    std::vector<FactoryCall> calls;
    try {
        OpenedDatabase::open(connection, "", "", "", "", "", {{}, test::recordingFactory(adapter, calls)});
        FAIL() << "opened";
    } catch (const test::BootstrapError& error) {
        EXPECT_STREQ(error.what(), "role \"app\" does not exist");
    }
    // The caller never received an object to close, so open itself has to close the adapter before
    // the exception leaves it.
    EXPECT_EQ(adapter->closeCount, 1);

    // The return type is spelled out because a body that only throws would deduce void, which does
    // not convert to the factory's shared_ptr result.
    auto failing = [](auto&&...) -> std::shared_ptr<SQLDatabase> {
        throw VelmError::message("password authentication failed");
    };
    try {
        OpenedDatabase::open(connection, "", "", "", "", "", {{}, failing});
        FAIL() << "opened";
    } catch (const VelmError& error) {
        EXPECT_EQ(error, VelmError::message("password authentication failed"));
    }
}

TEST(OpenedDatabase, EveryAdapterFailureIsAVelmErrorCarryingTheLibrarysText) {
    // A caller that handles VelmError alone must see the failures of the libraries too.
    test::TempFolder folder;
    for (DatabaseDriver driver : {DatabaseDriver::sqlite, DatabaseDriver::duckdb}) {
        SCOPED_TRACE(rawValue(driver));
        SavedConnection connection;
        connection.id = UUID::random();
        connection.driver = driver;
        connection.filePath = (folder / (std::string(rawValue(driver)) + ".db")).string();
        auto opened = OpenedDatabase::open(connection, "", "", "", "", "");
        try {
            opened->database()->execute("SELECT * FROM missing_table", 10);
            ADD_FAILURE() << "no failure";
        } catch (const VelmError& error) {
            EXPECT_FALSE(error.isCancelled());
            EXPECT_NE(error.text().find("missing_table"), std::string::npos) << error.text();
            if (driver == DatabaseDriver::sqlite) {
                // The pointer cast is asserted first because the reference cast below would throw
                // std::bad_cast on another type.
                ASSERT_NE(dynamic_cast<const SQLiteError*>(&error), nullptr);
                EXPECT_EQ(dynamic_cast<const SQLiteError&>(error).code(), 1); // SQLITE_ERROR
            } else {
                EXPECT_NE(dynamic_cast<const DuckDBError*>(&error), nullptr);
            }
        }
        opened->close();
    }
}

} // namespace
} // namespace velm
