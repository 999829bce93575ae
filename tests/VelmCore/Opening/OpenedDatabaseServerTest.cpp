// Opening a network profile through a real sshd (scripts/servers/sshd.start). The adapter is a
// recording stand-in that reaches the profile's server, an echo server, through the tunnel.
#include "Opening/OpenedDatabase.h"

#include "Base/VelmError.h"
#include "EchoServer.h"
#include "PostgresTestServer.h"
#include "RecordingDatabase.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace velm {
namespace {

using test::FactoryCall;
using test::RecordingDatabase;

class OpenedDatabaseServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELM_REQUIRE_ENV(port, "VELM_SSHD_PORT", "needs sshd from scripts/servers/sshd.start");
        VELM_REQUIRE_ENV(user, "VELM_SSHD_USER", "needs sshd from scripts/servers/sshd.start");
        VELM_REQUIRE_SECRET(password, "VELM_SSHD_PASSWORD", "needs sshd from scripts/servers/sshd.start");
        sshPassword = password;
        connection.id = UUID::random();
        connection.driver = DatabaseDriver::postgresql;
        connection.host = "127.0.0.1";
        connection.port = echo.port();
        connection.ssh = {true, "127.0.0.1", std::stoll(port), user, ""};
        options.tunnel.extraOptions = {"-F", "/dev/null", "-o",
                                       "UserKnownHostsFile=" + (state / "known_hosts").string()};
        if (const char* old = std::getenv("TMPDIR"))
            oldTMPDIR = old;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    void TearDown() override {
        if (oldTMPDIR)
            ::setenv("TMPDIR", oldTMPDIR->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Nothing of a tunnel is left: no child process (running or zombie) and no askpass script.
    void expectNothingLeft() {
        int status = 0;
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child process is left";
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "an askpass script is left";
    }

    test::EchoServer echo;
    SavedConnection connection;
    OpenedDatabase::Options options;
    std::string sshPassword;
    test::TempFolder tmp, state;
    std::optional<std::string> oldTMPDIR;
};

TEST_F(OpenedDatabaseServerTest, TheAdapterReachesTheProfilesServerThroughTheTunnel) {
    connection.bootstrapSQL = "SELECT 1";
    auto adapter = std::make_shared<RecordingDatabase>();
    std::vector<FactoryCall> calls;
    std::string echoed;
    options.factory = test::recordingFactory(
        adapter, calls, [&](const FactoryCall& call) { echoed = test::echoThrough(call.port, "startup message"); });
    auto opened = OpenedDatabase::open(connection, "db-pw", "", sshPassword, "", "", options);
    ASSERT_NE(opened->tunnel(), nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].host, "127.0.0.1");
    EXPECT_EQ(calls[0].port, opened->tunnel()->localPort());
    EXPECT_EQ(echoed, "startup message");
    for (const auto& text : calls[0].texts)
        EXPECT_NE(text, sshPassword) << "the SSH password must not reach the adapter";
    EXPECT_EQ(adapter->executed.size(), 1u);

    opened->close();
    EXPECT_EQ(adapter->closeCount, 1);
    expectNothingLeft();
}

TEST_F(OpenedDatabaseServerTest, AFailedOpenStopsTheTunnelBeforeTheErrorPassesOn) {
    struct Case {
        std::string name;
        bool factoryFails;
    };
    for (const auto& c : {Case{"bootstrap fails", false}, Case{"factory fails", true}}) {
        SCOPED_TRACE(c.name);
        connection.bootstrapSQL = "SET role app";
        auto adapter = std::make_shared<RecordingDatabase>();
        adapter->failWith = "role \"app\" does not exist";
        std::vector<FactoryCall> calls;
        auto recording = test::recordingFactory(adapter, calls);
        options.factory = [&](auto&&... args) -> std::shared_ptr<SQLDatabase> {
            auto made = recording(args...);
            if (c.factoryFails)
                throw VelmError::message("The server closed the connection.");
            return made;
        };
        try {
            OpenedDatabase::open(connection, "", "", sshPassword, "", "", options);
            FAIL() << "opened";
        } catch (const test::BootstrapError& error) {
            EXPECT_FALSE(c.factoryFails);
            EXPECT_STREQ(error.what(), "role \"app\" does not exist");
            EXPECT_EQ(adapter->closeCount, 1);
        } catch (const VelmError& error) {
            EXPECT_TRUE(c.factoryFails);
            EXPECT_EQ(error.text(), "The server closed the connection.");
        }
        EXPECT_EQ(calls.size(), 1u) << "the tunnel must have opened";
        expectNothingLeft();
    }
}

} // namespace
} // namespace velm

namespace velm {
namespace {

// The whole path a user takes: a saved PostgreSQL profile with SSH enabled is opened through the real
// factory, the adapter logs in with SCRAM over verified TLS through the tunnel, and the bootstrap SQL
// runs on that same session.
TEST_F(OpenedDatabaseServerTest, APostgreSQLProfileOpensThroughTheTunnelWithVerifiedTLS) {
    VELM_REQUIRE_ENV(pgPort, "VELM_PG_PORT", "needs PostgreSQL from scripts/servers/postgres.start");
    auto profile = test::postgresProfile(test::env("VELM_PG_SCRAM_USER"), SSLMode::verifyFull);
    profile.port = std::stoll(pgPort);
    profile.sslCAPath = test::env("VELM_PG_CA");
    profile.ssh = connection.ssh;
    profile.bootstrapSQL = "SET application_name = 'velm-through-ssh'";
    auto opened = OpenedDatabase::open(profile, test::serverSecret("VELM_PG_SCRAM_PASSWORD"), "", sshPassword, "", "",
                                       OpenedDatabase::Options{options.tunnel, nullptr});
    ASSERT_NE(opened->tunnel(), nullptr);
    auto pages = opened->database()->execute(
        "SELECT current_user, current_setting('application_name'), ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()",
        10);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].rows.size(), 1u);
    EXPECT_EQ(pages[0].rows[0][0].displayText(), test::env("VELM_PG_SCRAM_USER"));
    EXPECT_EQ(pages[0].rows[0][1].displayText(), "velm-through-ssh");
    EXPECT_EQ(pages[0].rows[0][2].displayText(), "t");
    opened->close();
    expectNothingLeft();
}

} // namespace
} // namespace velm
