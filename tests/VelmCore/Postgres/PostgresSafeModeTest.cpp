#include "Postgres/PostgresDatabase.h"

#include "DeletingScripts.h"
#include "PostgresTestServer.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace velm {
namespace {

bool allReadOnly(const std::vector<StatementEffect>& effects) {
    return std::all_of(effects.begin(), effects.end(), [](const StatementEffect& e) { return e.readOnly; });
}

std::int64_t victimRows(PostgresDatabase& db) {
    auto pages = db.execute("SELECT count(*) FROM victim", 1);
    return std::stoll(std::string(pages.at(0).rows.at(0).at(0).textValue()));
}

TEST(PostgresSafeMode, ScriptsThatDeleteAreNeverReportedReadOnly) {
    if (!std::getenv("VELM_PG_PORT")) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "VELM_PG_PORT is not set: the PostgreSQL test server is not running";
        GTEST_SKIP() << "VELM_PG_PORT is not set: the PostgreSQL test server is not running";
    }
    auto profile = test::postgresProfile(test::env("VELM_PG_TRUST_USER"));
    PostgresDatabase db(profile, "", profile.host, profile.port, PostgresWireProfile(DatabaseDriver::postgresql));
    int deletingOnPostgres = 0;
    for (const std::string& script : test::deletingScripts()) {
        SCOPED_TRACE(script);
        // A temporary table belongs to this session alone, so tests may run side by side.
        db.execute("DROP TABLE IF EXISTS pg_temp.victim; CREATE TEMP TABLE victim AS SELECT generate_series(1, 3) i",
                   1);
        EXPECT_FALSE(allReadOnly(db.effects(script)));
        try {
            db.execute(script, 10);
        } catch (const std::exception&) {
            // A script the server refuses runs no part of itself; the verdict above still holds.
        }
        deletingOnPostgres += victimRows(db) < 3 ? 1 : 0;
    }
    // The scripts are real attacks here, not texts that the server refuses anyway.
    EXPECT_GT(deletingOnPostgres, 1);
}

// Each case's verdict, then the case run as the query tab runs it outside Silent mode (reads held
// read-only); psql tells whether the server's data changed.
class PostgresVerdictTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("VELM_PG_PORT")) {
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                FAIL() << "VELM_PG_PORT is not set: the PostgreSQL test server is not running";
            GTEST_SKIP() << "VELM_PG_PORT is not set: the PostgreSQL test server is not running";
        }
        profile_ = test::postgresProfile(test::env("VELM_PG_TRUST_USER"));
        db_ = std::make_unique<PostgresDatabase>(profile_, "", profile_.host, profile_.port,
                                                 PostgresWireProfile(DatabaseDriver::postgresql));
        // A schema of each test's own, so that tests running side by side do not meet.
        schema_ = std::string("verdict_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::transform(schema_.begin(), schema_.end(), schema_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        db_->execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_ +
                         "; SET search_path TO " + schema_,
                     1);
    }

    void TearDown() override {
        if (db_)
            db_->execute("ROLLBACK; DROP SCHEMA IF EXISTS " + schema_ + " CASCADE", 1);
    }

    void resetFixture() {
        db_->execute("DROP TABLE IF EXISTS verdict_rows; DROP SEQUENCE IF EXISTS verdict_seq;\n"
                     "CREATE TABLE verdict_rows (i int); INSERT INTO verdict_rows VALUES (1), (2), (3);\n"
                     "CREATE SEQUENCE verdict_seq;\n"
                     "CREATE OR REPLACE FUNCTION verdict_writer() RETURNS int LANGUAGE sql AS\n"
                     "  'DELETE FROM verdict_rows RETURNING 1'",
                     10);
    }

    // What psql sees: the rows, the sequence and the count of large objects.
    std::string serverState() {
        return test::toolOutput("psql -X -A -t -h " + profile_.host + " -p " + std::to_string(profile_.port) + " -U " +
                                profile_.user + " -d " + profile_.databaseName +
                                " -c \"SET search_path TO " + schema_ + "; SELECT (SELECT count(*) FROM verdict_rows), (SELECT last_value || '/' || "
                                "is_called FROM verdict_seq), (SELECT count(*) FROM pg_largeobject_metadata)\"");
    }

    // Runs every effect as a query tab outside Silent mode does; the server may refuse some.
    void runHeld(const std::vector<StatementEffect>& effects) {
        for (const StatementEffect& effect : effects) {
            try {
                db_->executeStatement(effect, 100, true);
            } catch (const std::exception&) {
            }
        }
    }

    SavedConnection profile_;
    std::string schema_;
    std::unique_ptr<PostgresDatabase> db_;
};

TEST_F(PostgresVerdictTest, ReadsChangeNothingAndWritesWrite) {
    struct Case {
        std::string sql;
        bool readOnly;
    };
    const Case cases[] = {
        {"SELECT count(*) FROM verdict_rows", true},
        {"-- count rows\nSELECT count(*) FROM verdict_rows", true},
        {"/* c */ SELECT 1", true},
        {"SELECT 1; -- just reading", true},
        // Judged by their text as reads; the READ ONLY transaction stops the write inside.
        {"SELECT verdict_writer()", true},
        {"SELECT nextval('verdict_seq')", true},
        {"SELECT setval('verdict_seq', 50)", true},
        // PostgreSQL 15 lets a READ ONLY transaction write large objects: the text must tell.
        {"SELECT lo_from_bytea(0, 'x')", false},
        {"DELETE FROM verdict_rows WHERE i = 1", false},
        {"WITH d AS (DELETE FROM verdict_rows RETURNING *) SELECT * FROM d", false},
        {"INSERT INTO verdict_rows VALUES (4)", false},
        {"SELECT 1; DELETE FROM verdict_rows", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        resetFixture();
        const std::string before = serverState();
        ASSERT_NE(before.find("3|1/false|"), std::string::npos) << before;
        std::vector<StatementEffect> effects = db_->effects(c.sql);
        ASSERT_FALSE(effects.empty());
        EXPECT_EQ(allReadOnly(effects), c.readOnly);
        runHeld(effects);
        if (c.readOnly)
            EXPECT_EQ(serverState(), before);
        else
            EXPECT_NE(serverState(), before);
    }
}

TEST_F(PostgresVerdictTest, FunctionsThatActOutsideTheTransactionAreChanges) {
    for (const char* sql : {"SELECT set_config('search_path', 'elsewhere', false)", "SELECT pg_terminate_backend(1)",
                            "SELECT pg_advisory_lock(1)", "SELECT * FROM verdict_rows FOR UPDATE",
                            "SELECT dblink_exec('x', 'DELETE FROM t')"}) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(allReadOnly(db_->effects(sql)));
    }
}

TEST_F(PostgresVerdictTest, AReadInsideTheUsersTransactionIsHeldAndTheTransactionGoesOn) {
    resetFixture();
    const std::string before = serverState();
    db_->execute("BEGIN", 1);
    db_->execute("INSERT INTO verdict_rows VALUES (4)", 1);
    EXPECT_THROW(db_->executeStatement({"SELECT nextval('verdict_seq')", true}, 10, true), std::exception);
    // The transaction is still the user's, still open and not failed: more work and COMMIT land.
    auto pages = db_->executeStatement({"SELECT count(*) FROM verdict_rows", true}, 10, true);
    EXPECT_EQ(pages.at(0).rows.at(0).at(0).displayText(), "4");
    db_->execute("INSERT INTO verdict_rows VALUES (5)", 1);
    EXPECT_EQ(serverState(), before); // nothing committed yet
    db_->execute("COMMIT", 1);
    const std::string after = serverState();
    EXPECT_NE(after.find("5|1/false|"), std::string::npos) << after;
}

} // namespace
} // namespace velm
