#include "Postgres/PostgresDatabase.h"

#include "Databases/ReadRefusedAsWriteError.h"
#include "PostgresTestServer.h"
#include "TempFolder.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace velm {
namespace {

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const auto newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// What a statement leaves behind, in Velm and in psql: the session's settings, its temporary table's
// rows, its session locks, a real table's rows. Each test has a schema of its own, so tests may run
// side by side on one server.
class PostgresStatementEffectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELM_REQUIRE_ENV(port, "VELM_PG_PORT", "the PostgreSQL test server is not running");
        profile_ = test::postgresProfile(test::env("VELM_PG_TRUST_USER"));
        schema_ = "effects_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::transform(schema_.begin(), schema_.end(), schema_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::string made = psql(
            {"DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_ + "; SET search_path TO " +
             schema_ + ";\n"
             "CREATE TABLE ledger (x int);\n"
             "CREATE FUNCTION tenant() RETURNS text LANGUAGE sql AS $$ SELECT set_config('app.tenant', '42', false) $$;\n"
             "CREATE FUNCTION remember() RETURNS int LANGUAGE plpgsql AS\n"
             "  $$ BEGIN INSERT INTO seen VALUES (1); RETURN 1; END $$;\n"
             "CREATE FUNCTION \"Remember Me\"() RETURNS int LANGUAGE sql AS $$ SELECT remember() $$;\n"
             // A view that writes through its function, read through a view of it.
             "CREATE VIEW remembering AS SELECT remember() AS r FROM generate_series(1, 5000);\n"
             "CREATE VIEW \"Remembering Too\" AS SELECT r FROM remembering;\n"
             "CREATE FUNCTION lock_session() RETURNS int LANGUAGE plpgsql AS\n"
             "  $$ BEGIN PERFORM pg_advisory_lock(4141, pg_backend_pid()); RETURN 1; END $$;\n"
             // A session lock of its own per run, then a write of a real table.
             "CREATE FUNCTION lock_then_write() RETURNS int LANGUAGE plpgsql AS $$ BEGIN\n"
             "  PERFORM pg_advisory_lock(pg_backend_pid()::bigint * 1000 + (SELECT count(*) FROM pg_locks\n"
             "    WHERE locktype = 'advisory' AND objsubid = 1 AND pid = pg_backend_pid()));\n"
             "  INSERT INTO ledger VALUES (1); RETURN 1; END $$;\n"
             // Ends its own session, then writes: the server refuses the write in a read-only
             // transaction, and the session ends as soon as it waits for the next command.
             "CREATE SEQUENCE tally;\n"
             "CREATE FUNCTION quit_then_count() RETURNS bigint LANGUAGE sql AS\n"
             "  $$ SELECT CASE WHEN pg_terminate_backend(pg_backend_pid()) THEN nextval('tally') END $$;\n"
             "SELECT 'made'"});
        ASSERT_EQ(lastLine(made), "made") << made;
        db_ = open(PostgresWireProfile(DatabaseDriver::postgresql));
    }

    void TearDown() override {
        if (!schema_.empty())
            psql({"DROP SCHEMA IF EXISTS " + schema_ + " CASCADE"});
    }

    std::unique_ptr<PostgresDatabase> open(PostgresWireProfile wire) {
        auto db = std::make_unique<PostgresDatabase>(profile_, "", profile_.host, profile_.port, std::move(wire));
        db->execute("SET search_path TO " + schema_, 1);
        return db;
    }

    // One psql session: each command on its own, in autocommit, as psql sends them. Its output.
    std::string psql(const std::vector<std::string>& commands) {
        std::string command = "psql -X -A -t -q -h " + profile_.host + " -p " + std::to_string(profile_.port) +
                              " -U " + profile_.user + " -d " + profile_.databaseName;
        if (!schema_.empty())
            command += " -c " + shellQuoted("SET search_path TO " + schema_);
        for (const std::string& each : commands)
            command += " -c " + shellQuoted(each);
        return test::toolOutput(command);
    }

    std::string velm(PostgresDatabase& db, const std::string& sql) {
        auto pages = db.execute(sql, 10);
        return pages.at(0).rows.at(0).at(0).displayText();
    }

    std::string backendPID(PostgresDatabase& db) { return velm(db, "SELECT pg_backend_pid()"); }

    // The rows of the real table and the session locks of a backend, as psql sees them.
    std::string ledgerAndLocks(const std::string& pid) {
        return lastLine(psql({"SELECT (SELECT count(*) FROM ledger) || ' rows, ' || (SELECT count(*) FROM pg_locks "
                              "WHERE locktype = 'advisory' AND objsubid = 1 AND pid = " +
                              pid + ") || ' locks'"}));
    }

    SavedConnection profile_;
    std::string schema_;
    std::unique_ptr<PostgresDatabase> db_;
};

TEST_F(PostgresStatementEffectsTest, AReadLeavesWhatTheSameStatementLeavesInPsql) {
    struct Case {
        std::string name;
        std::string setup;     // run first in the session
        std::string statement; // judged a read
        std::string probe;     // run after it in the same session: what stayed
        std::string expected;
    };
    const Case cases[] = {
        {"a session setting", "SELECT set_config('app.tenant', 'none', false)", "SELECT tenant()",
         "SELECT current_setting('app.tenant')", "42"},
        {"a row of a temporary table", "CREATE TEMP TABLE IF NOT EXISTS seen (x int); TRUNCATE seen",
         "SELECT remember()", "SELECT count(*) FROM seen", "1"},
        {"a session lock", "SELECT pg_advisory_unlock_all()", "SELECT lock_session()",
         "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()", "1"},
        // Past the row limit of 10, a read whose function writes still runs to its end.
        {"a read past the row limit", "CREATE TEMP TABLE IF NOT EXISTS seen (x int); TRUNCATE seen",
         "SELECT remember() FROM generate_series(1, 5000)", "SELECT count(*) FROM seen", "5000"},
        {"a quoted function past the row limit", "CREATE TEMP TABLE IF NOT EXISTS seen (x int); TRUNCATE seen",
         "SELECT \"Remember Me\"() FROM generate_series(1, 5000)", "SELECT count(*) FROM seen", "5000"},
        {"views past the row limit", "CREATE TEMP TABLE IF NOT EXISTS seen (x int); TRUNCATE seen",
         "SELECT * FROM \"Remembering Too\"", "SELECT count(*) FROM seen", "5000"},
    };
    enum class Way { silentStatement, silentExecute, held, heldInUsersTransaction };
    for (Way way : {Way::silentStatement, Way::silentExecute, Way::held, Way::heldInUsersTransaction}) {
        const bool inTransaction = way == Way::heldInUsersTransaction;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " (way " + std::to_string(static_cast<int>(way)) + ")");
            std::vector<std::string> inPsql{c.setup};
            if (inTransaction)
                inPsql.push_back("BEGIN");
            inPsql.push_back(c.statement);
            if (inTransaction)
                inPsql.push_back("COMMIT");
            inPsql.push_back(c.probe);
            const std::string oracle = lastLine(psql(inPsql));
            ASSERT_EQ(oracle, c.expected) << "psql itself";

            db_->execute(c.setup, 10);
            if (inTransaction)
                db_->execute("BEGIN", 1);
            const std::vector<StatementEffect> effects = db_->effects(c.statement);
            ASSERT_EQ(effects.size(), 1u);
            EXPECT_TRUE(effects.front().readOnly);
            std::vector<QueryPage> pages;
            if (way == Way::silentExecute)
                pages = db_->execute(c.statement, 10);
            else
                pages = db_->executeStatement(effects.front(), 10, way != Way::silentStatement);
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_FALSE(pages.front().rows.empty());
            if (inTransaction) {
                // Held inside the user's transaction, the read leaves it open and writable.
                EXPECT_TRUE(db_->inTransaction());
                db_->execute("INSERT INTO ledger VALUES (2)", 1);
                db_->execute("COMMIT", 1);
            }
            EXPECT_FALSE(db_->inTransaction());
            EXPECT_EQ(velm(*db_, c.probe), oracle);
        }
    }
    // Each case of the user's transaction committed its row.
    EXPECT_EQ(lastLine(psql({"SELECT count(*) FROM ledger"})), std::to_string(std::size(cases)));
}

TEST_F(PostgresStatementEffectsTest, AReadTheServerRefusesAsAWriteKeepsNothingAndRunsOnce) {
    const std::string pid = backendPID(*db_);
    const std::string statement = "SELECT lock_then_write()";
    const std::vector<StatementEffect> effects = db_->effects(statement);
    ASSERT_EQ(effects.size(), 1u);
    ASSERT_TRUE(effects.front().readOnly); // judged by its text
    EXPECT_THROW(db_->executeStatement(effects.front(), 10, true), ReadRefusedAsWriteError);
    // Nothing written, and the function ran once: one session lock, taken before the refused write.
    EXPECT_EQ(ledgerAndLocks(pid), "0 rows, 1 locks");
    EXPECT_FALSE(db_->inTransaction());
    EXPECT_FALSE(db_->connectionLost());
    // Confirmed as a change, it runs as in psql.
    db_->executeStatement(StatementEffect{statement, false}, 10, true);
    EXPECT_EQ(ledgerAndLocks(pid), "1 rows, 2 locks");
    const std::string psqlRun = lastLine(psql({statement, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' "
                                                          "AND objsubid = 1 AND pid = pg_backend_pid()"}));
    EXPECT_EQ(psqlRun, "1");
    EXPECT_EQ(lastLine(psql({"SELECT count(*) FROM ledger"})), "2");

    // Inside the user's transaction the refused read is undone alone: the transaction stays open,
    // writable and the user's.
    db_->execute("BEGIN", 1);
    db_->execute("INSERT INTO ledger VALUES (7)", 1);
    EXPECT_THROW(db_->executeStatement(effects.front(), 10, true), ReadRefusedAsWriteError);
    EXPECT_TRUE(db_->inTransaction());
    db_->execute("INSERT INTO ledger VALUES (8)", 1);
    db_->execute("COMMIT", 1);
    EXPECT_EQ(ledgerAndLocks(pid), "4 rows, 3 locks");
    EXPECT_EQ(lastLine(psql({"SELECT string_agg(x::text, ',' ORDER BY x) FROM ledger WHERE x > 1"})), "7,8");
}

// A refused read whose undo failed closed the connection: it is no longer taken to the gate as a
// write, whose confirmation would run it on a new session, without the user's settings and temporary
// tables. It fails as the plain error it is. The read goes as one Query message (a profile without
// bounded reads), so that the refusal and its ReadyForQuery come before the session ends; with the
// extended protocol the session would end while the server reads the Sync, before the refusal came whole.
TEST_F(PostgresStatementEffectsTest, ARefusedReadWhoseUndoFailedIsNotTakenForAWrite) {
    auto db = open(PostgresWireProfile(DatabaseDriver::cockroachdb));
    const std::vector<StatementEffect> effects = db->effects("SELECT quit_then_count()");
    ASSERT_EQ(effects.size(), 1u);
    ASSERT_TRUE(effects.front().readOnly); // judged by its text
    std::optional<VelmError> failure;
    try {
        db->executeStatement(effects.front(), 10, true);
    } catch (const ReadRefusedAsWriteError& error) {
        ADD_FAILURE() << "taken for a write: " << error.text();
    } catch (const VelmError& error) {
        failure = error;
    }
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->text().find("read-only transaction"), std::string::npos) << failure->text();
    EXPECT_FALSE(failure->connectionSurvived());
    EXPECT_TRUE(db->connectionLost());
    EXPECT_EQ(lastLine(psql({"SELECT is_called FROM tally"})), "f");
}

TEST_F(PostgresStatementEffectsTest, AFailedReadInsideTheUsersTransactionFailsItAsInPsql) {
    // With the user's one row in the table, the read divides by zero.
    const std::string failing = "SELECT 1 / (SELECT count(*) - 1 FROM ledger)";
    const std::string oracle = psql({"BEGIN", "INSERT INTO ledger VALUES (5)", failing, "COMMIT",
                                     "SELECT 'rows: ' || count(*) FROM ledger"});
    ASSERT_EQ(lastLine(oracle), "rows: 0") << oracle;
    db_->execute("BEGIN", 1);
    db_->execute("INSERT INTO ledger VALUES (5)", 1);
    EXPECT_THROW(db_->executeStatement(db_->effects(failing).at(0), 10, true), VelmError);
    EXPECT_TRUE(db_->inTransaction());
    EXPECT_THROW(db_->execute("SELECT 1", 1), VelmError); // commands are ignored until the block ends
    EXPECT_EQ(db_->execute("COMMIT", 1).at(0).sql, "ROLLBACK");
    EXPECT_FALSE(db_->inTransaction());
    EXPECT_EQ(lastLine(psql({"SELECT 'rows: ' || count(*) FROM ledger"})), lastLine(oracle));
}

// Servers of the family that cannot stop an Execute at a row count read a result past the limit to
// its end: a cancel there would abort the statement and undo what its functions did.
TEST_F(PostgresStatementEffectsTest, WithoutBoundedReadsAReadPastTheLimitRunsWhole) {
    auto other = open(PostgresWireProfile(DatabaseDriver::cockroachdb));
    const std::string statement = "SELECT remember() FROM generate_series(1, 20000)";
    const std::string oracle = lastLine(psql({"CREATE TEMP TABLE seen (x int)", statement, "SELECT count(*) FROM seen"}));
    ASSERT_EQ(oracle, "20000");
    other->execute("CREATE TEMP TABLE seen (x int)", 1);
    auto pages = other->execute(statement, 10);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages.front().rows.size(), 10u);
    EXPECT_TRUE(pages.front().truncated);
    EXPECT_EQ(velm(*other, "SELECT count(*) FROM seen"), oracle);
}

} // namespace
} // namespace velm
