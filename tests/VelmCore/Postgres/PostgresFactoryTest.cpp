#include "Opening/DatabaseFactory.h"

#include "Postgres/PostgresDatabase.h"
#include "PostgresTestServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

// Every driver of the family opens the one adapter with its own flavour, and reaches the host and
// port it is given (as for an SSH tunnel's local end), not the profile's own.
TEST(PostgresFactory, EachFamilyDriverOpensTheAdapterWithItsFlavour) {
    VELM_REQUIRE_ENV(port, "VELM_PG_PORT", "the PostgreSQL test server is not running");
    for (auto driver : {DatabaseDriver::postgresql, DatabaseDriver::cockroachdb, DatabaseDriver::redshift,
                        DatabaseDriver::greenplum, DatabaseDriver::vertica}) {
        SCOPED_TRACE(std::string(rawValue(driver)));
        auto profile = test::postgresProfile(test::env("VELM_PG_TRUST_USER"));
        profile.driver = driver;
        profile.host = "unreachable.invalid";
        profile.port = 1;
        auto opened = DatabaseFactory::openDatabase(profile, "", "", "", "", test::env("VELM_PG_HOST"),
                                                           std::stoll(port));
        auto* database = dynamic_cast<PostgresDatabase*>(opened.get());
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database->profile(), PostgresWireProfile(driver));
        EXPECT_EQ(database->execute("SELECT current_user", 1).at(0).rows.at(0).at(0),
                  SQLValue::text(test::env("VELM_PG_TRUST_USER")));
    }
}

} // namespace
} // namespace velm
