#include "Postgres/PostgresDatabase.h"

#include "DeletingScripts.h"
#include "PostgresTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>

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

} // namespace
} // namespace velm
