#include "Opening/DatabaseFactory.h"
#include "Opening/OpenedDatabase.h"

#include "SQLServerDatabase/SQLServerDatabase.h"
#include "SQLServerPeerScript.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

using test::column;
using test::Json;

// Both drivers open the one adapter, which dials the host and port it is given (as for an SSH
// tunnel's local end), not the profile's own.
TEST(SQLServerFactory, BothDriversOpenTheAdapterAtTheAddressGiven) {
    VELM_REQUIRE_PYTHON();
    zezuzu::test::TDSPeerProcess peer(
        test::peerScript(Json::array(
            {{{"sql", "SELECT DB_NAME()"}, {"reply", test::resultReply({column("", "nvarchar", 128)}, {{"shop"}})}}})),
        "not-sup");
    for (auto driver : {DatabaseDriver::sqlserver, DatabaseDriver::azuresql}) {
        SCOPED_TRACE(std::string(rawValue(driver)));
        auto profile = test::peerProfile(driver);
        profile.host = "unreachable.invalid";
        profile.port = 1;
        auto opened = DatabaseFactory::openDatabase(profile, test::peerPassword, "", "", "", "127.0.0.1", peer.port());
        auto* database = dynamic_cast<SQLServerDatabase*>(opened.get());
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database->profile(), SQLServerWireProfile(driver));
        EXPECT_EQ(database->execute("SELECT DB_NAME()", 1).at(0).rows, (std::vector<SQLRow>{{SQLValue::text("shop")}}));
        opened->close();
    }
}

// Opening a profile runs its bootstrap statement once on the new connection.
TEST(SQLServerFactory, AnOpenedProfileRunsItsBootstrapStatement) {
    VELM_REQUIRE_PYTHON();
    zezuzu::test::TDSPeerProcess peer(test::peerScript(Json::array()), "not-sup");
    auto profile = test::peerProfile();
    profile.port = peer.port();
    profile.bootstrapSQL = "SET LOCK_TIMEOUT 1000";
    auto opened = OpenedDatabase::open(profile, test::peerPassword, "", "", "", "");
    ASSERT_NE(dynamic_cast<SQLServerDatabase*>(opened->database().get()), nullptr);
    EXPECT_EQ(test::batchesReceived(peer), std::vector<std::string>{"SET LOCK_TIMEOUT 1000"});
    opened->close();
}

} // namespace
} // namespace velm
