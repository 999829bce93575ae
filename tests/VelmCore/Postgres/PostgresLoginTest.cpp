/*
 * Opens PostgresDatabase against real test servers and scripted peers to check which logins
 * succeed, which sentence a refused one carries, and that no password leaves over a connection
 * without TLS. The constructor does the whole opening, so a failure arrives as an exception, whose
 * text failureOf hands back for comparison. The tests at the end speak just enough of the wire
 * protocol from a loopback peer to stall the client at a chosen point and show that its time limit
 * holds there.
 */
#include "Postgres/PostgresDatabase.h"

#include "Base/VelmError.h"
#include "Failure.h"
#include "HostileServer.h"
#include "LoopbackPeer.h"
#include "Postgres/PostgresServerError.h"
#include "PostgresTestServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

using test::env;
using test::postgresProfile;
using test::serverSecret;

// Asks the server itself who is logged in. The at() calls throw on an empty reply, so a missing
// page, row or cell surfaces as an exception instead of undefined behaviour.
std::string currentUser(PostgresDatabase& database) {
    return database.execute("SELECT current_user", 10).at(0).rows.at(0).at(0).displayText();
}

using test::failureOf;

// The refusals of a password request on a connection without TLS, naming the method the server asked for.
const std::string clearTextRefusal = "The server asked for the password in clear text over an unencrypted "
                                     "connection. Use an SSL mode that requires TLS, or SCRAM on the server.";
const std::string md5Refusal = "The server asked for an MD5 password hash over an unencrypted connection, where "
                               "whoever answers could log in with it. Use an SSL mode that requires TLS, or SCRAM on "
                               "the server.";

TEST(PostgresLogin, EveryMethodOverEveryPathReachesTheServer) {
    VELM_REQUIRE_ENV(port, "VELM_PG_PORT", "the PostgreSQL test server is not running");
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        SSLMode mode;
        // The fields from here down have defaults, so a plain case on the ordinary port lists just
        // four values. Initialisation is positional: a case that sets tls must spell out port and
        // negotiation first.
        std::string port = env("VELM_PG_PORT");
        SSLNegotiation negotiation = SSLNegotiation::postgres;
        bool tls = false;
        std::string caPath = {};
    };
    std::vector<Case> cases{
        {"trust", env("VELM_PG_TRUST_USER"), "", SSLMode::disable},
        {"cleartext password over TLS", env("VELM_PG_PASSWORD_USER"), serverSecret("VELM_PG_PASSWORD_PASSWORD"),
         SSLMode::require, env("VELM_PG_PORT"), SSLNegotiation::postgres, true},
        {"scram", env("VELM_PG_SCRAM_USER"), serverSecret("VELM_PG_SCRAM_PASSWORD"), SSLMode::disable},
        // Over TLS the server offers SCRAM-SHA-256-PLUS, so the "y,," header must not be sent.
        {"scram over TLS", env("VELM_PG_SCRAM_USER"), serverSecret("VELM_PG_SCRAM_PASSWORD"), SSLMode::require,
         env("VELM_PG_PORT"), SSLNegotiation::postgres, true},
        {"scram, verified server", env("VELM_PG_SCRAM_USER"), serverSecret("VELM_PG_SCRAM_PASSWORD"),
         SSLMode::verifyFull, env("VELM_PG_PORT"), SSLNegotiation::postgres, true, env("VELM_PG_CA")},
        {"md5 over TLS", env("VELM_PG_MD5_USER"), serverSecret("VELM_PG_MD5_PASSWORD"), SSLMode::verifyCA,
         env("VELM_PG_PORT"), SSLNegotiation::postgres, true, env("VELM_PG_CA")},
        {"prefer against a server without SSL", env("VELM_PG_SCRAM_USER"), serverSecret("VELM_PG_SCRAM_PASSWORD"),
         SSLMode::prefer, env("VELM_PG_PLAIN_PORT")},
        {"direct TLS", env("VELM_PG_SCRAM_USER"), serverSecret("VELM_PG_SCRAM_PASSWORD"), SSLMode::verifyFull,
         env("VELM_PG_DIRECT_TLS_PORT"), SSLNegotiation::direct, true, env("VELM_PG_CA")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto profile = postgresProfile(c.user, c.mode);
        profile.sslNegotiation = c.negotiation;
        profile.sslCAPath = c.caPath;
        // Opening throws on failure. Catching it here records the failure under the case's name
        // and lets the remaining cases run.
        try {
            PostgresDatabase database(profile, c.password, profile.host, std::stoll(c.port),
                                      PostgresWireProfile(DatabaseDriver::postgresql));
            EXPECT_EQ(database.usesTLS(), c.tls);
            EXPECT_EQ(currentUser(database), c.user);
            ASSERT_TRUE(database.serverVersion());
            // Ties the test to a server of major version 15; moving the test server to another one
            // means changing this prefix.
            EXPECT_TRUE(database.serverVersion()->starts_with("PostgreSQL 15"));
            // Compares the client's own claim of TLS with the server's view of this very session.
            // The direct TLS case rests on usesTLS() alone.
            if (c.tls && c.negotiation == SSLNegotiation::postgres) {
                auto ssl = database.execute("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", 1);
                EXPECT_EQ(ssl.at(0).rows.at(0).at(0).displayText(), "t");
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(PostgresLogin, RefusalsCarryTheirOwnSentence) {
    VELM_REQUIRE_ENV(port, "VELM_PG_PORT", "the PostgreSQL test server is not running");
    auto open = [](SavedConnection profile, const std::string& password, std::int64_t port,
                   DatabaseDriver driver = DatabaseDriver::postgresql) {
        // The temporary database is destroyed at once, since just the outcome of opening it
        // matters.
        return failureOf([&] { PostgresDatabase(profile, password, profile.host, port, PostgresWireProfile(driver)); });
    };
    auto tlsPort = std::stoll(port);
    auto plainPort = std::stoll(env("VELM_PG_PLAIN_PORT"));
    // TLS is required here because the client would otherwise refuse the MD5 request itself, and
    // the server would never get to reject the wrong password.
    auto md5 = postgresProfile(env("VELM_PG_MD5_USER"), SSLMode::require);
    auto scram = postgresProfile(env("VELM_PG_SCRAM_USER"));

    // The expected sentences spell out u_md5 and u_scram, so the environment must name exactly
    // these users.
    EXPECT_EQ(open(md5, "wrong", tlsPort), "password authentication failed for user \"u_md5\"");
    EXPECT_EQ(open(scram, "wrong", tlsPort), "password authentication failed for user \"u_scram\"");
    // The password is right this time: the refusal comes from the Redshift flavour, which doesn't
    // accept SCRAM.
    EXPECT_EQ(open(scram, serverSecret("VELM_PG_SCRAM_PASSWORD"), tlsPort, DatabaseDriver::redshift),
              "PostgreSQL requested SCRAM but this connection profile expects MD5 or cleartext password.");
    // Without TLS the client answers neither a clear-text nor an MD5 request, and says which it was.
    for (const auto& [user, sentence] : std::vector<std::pair<std::string, std::string>>{
             {env("VELM_PG_PASSWORD_USER"), clearTextRefusal}, {env("VELM_PG_MD5_USER"), md5Refusal}}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(open(postgresProfile(user, SSLMode::disable), "whatever", tlsPort), sentence);
    }
    auto missing = postgresProfile(env("VELM_PG_TRUST_USER"));
    missing.databaseName = "no_such_database";
    EXPECT_EQ(open(missing, "", tlsPort), "database \"no_such_database\" does not exist");
    // The explicit length of 9 keeps the NUL and the x after it. Without it the string would end
    // after the seven characters of u_trust, and the check for NUL would have nothing to find.
    auto nul = postgresProfile(std::string("u_trust\0x", 9));
    EXPECT_EQ(open(nul, "", tlsPort), "The PostgreSQL user name must not contain a NUL character.");

    // These modes must fail where prefer, in the test above, carries on without TLS against the
    // same port.
    for (auto mode : {SSLMode::require, SSLMode::verifyCA, SSLMode::verifyFull}) {
        SCOPED_TRACE(rawValue(mode));
        auto refused = postgresProfile(env("VELM_PG_SCRAM_USER"), mode);
        refused.sslCAPath = env("VELM_PG_CA");
        EXPECT_EQ(open(refused, serverSecret("VELM_PG_SCRAM_PASSWORD"), plainPort),
                  "The PostgreSQL server refused SSL.");
    }

    // Each profile has a single flaw: the first trusts the right CA but expects another host name,
    // the second trusts a different CA and doesn't ask for the host name to match.
    auto wrongName = postgresProfile(env("VELM_PG_SCRAM_USER"), SSLMode::verifyFull);
    wrongName.sslCAPath = env("VELM_PG_CA");
    wrongName.tlsServerName = "wrong.example";
    auto wrongCA = postgresProfile(env("VELM_PG_SCRAM_USER"), SSLMode::verifyCA);
    wrongCA.sslCAPath = env("VELM_PG_OTHER_CA");
    for (auto* profile : {&wrongName, &wrongCA}) {
        SCOPED_TRACE(profile->tlsServerName.empty() ? "wrong CA" : "wrong host name");
        // The password is correct, so the failure has to come from the certificate check. A
        // message that mentions a password would mean the login had gone further than it should.
        auto failure = open(*profile, serverSecret("VELM_PG_SCRAM_PASSWORD"), tlsPort);
        EXPECT_NE(failure, "(no failure)");
        EXPECT_EQ(failure.find("password"), std::string::npos) << failure;
    }
}

// A server, or anyone on the path, that declines TLS and then asks for the password in clear text or
// as MD5 gets neither: the password would be read, the MD5 answer replayed to that server.
TEST(PostgresLogin, NoPasswordGoesOutWhereTLSWasDeclined) {
    // A distinctive string, so that finding it in the peer's log can only mean that the client
    // sent it.
    const std::string password = "do-not-send-me";
    for (std::string mode : {"clear", "md5"}) {
        test::HostileServer peer("hostile_postgres.py", {"--mode", mode});
        for (auto sslMode : {SSLMode::disable, SSLMode::allow, SSLMode::prefer}) {
            SCOPED_TRACE(mode + ", " + std::string(rawValue(sslMode)));
            auto profile = postgresProfile("victim", sslMode);
            EXPECT_EQ(failureOf([&] {
                          PostgresDatabase(profile, password, "127.0.0.1", peer.port(),
                                           PostgresWireProfile(DatabaseDriver::postgresql));
                      }),
                      mode == "md5" ? md5Refusal : clearTextRefusal);
        }
        // Waits for the peer to note a disconnect before the log is searched; reading it too early
        // could miss a password message and let the checks below pass for nothing.
        auto log = peer.waitForLog("disconnected", 3);
        // Shows that the peer really got as far as asking; without this, the two absences below
        // would prove little.
        EXPECT_NE(log.find("asked for the password"), std::string::npos) << log;
        EXPECT_EQ(log.find(password), std::string::npos) << log;
        // Client password messages start with the type byte p. This also catches an MD5 answer,
        // which the search for the clear text would miss.
        EXPECT_EQ(log.find("received: p"), std::string::npos) << "a password message: " << log;
    }
}

TEST(PostgresLogin, SilentListenerTimesOut) {
    test::LoopbackPeer silent; // accepts at the kernel level and never answers
    auto profile = postgresProfile("anyone");
    profile.port = silent.port();
    // With disable the client is left waiting for the reply to its startup message, with prefer
    // for the answer to its SSL request, so both waits must obey the 200 ms limit.
    for (auto mode : {SSLMode::disable, SSLMode::prefer}) {
        SCOPED_TRACE(rawValue(mode));
        profile.sslMode = mode;
        EXPECT_EQ(failureOf([&] {
                      PostgresDatabase(profile, "", "127.0.0.1", silent.port(),
                                       PostgresWireProfile(DatabaseDriver::postgresql), std::chrono::milliseconds(200));
                  }),
                  "The PostgreSQL connection to 127.0.0.1:" + std::to_string(silent.port()) + " timed out.");
    }
}

} // namespace
} // namespace velm

namespace velm {
namespace {

// Reads the client's startup message (a length that counts itself, then the rest).
bool readStartup(int fd) {
    std::uint8_t length[4];
    if (!test::LoopbackPeer::readExactly(fd, length, 4))
        return false;
    // The length is big-endian and includes its own four bytes: 00 00 00 08 leaves 8 - 4 = 4 bytes
    // to read.
    std::string rest(((length[0] << 24) | (length[1] << 16) | (length[2] << 8) | length[3]) - 4, '\0');
    return test::LoopbackPeer::readExactly(fd, rest.data(), rest.size());
}

// Two messages: authentication accepted (9 bytes) and ready for a query, idle (6 bytes). The
// length of 15 is explicit because the text contains NULs, which would otherwise cut it short
// after the R.
const std::string loginAccepted("R\0\0\0\x08\0\0\0\0Z\0\0\0\x05I", 15);

// What opening a plain connection to a scripted peer fails with, under a short bound.
std::string openFailure(std::uint16_t port) {
    auto profile = postgresProfile("anyone");
    // Without TLS the startup message is the first thing sent, which readStartup relies on. An SSL
    // request in front of it would be taken for the startup.
    profile.sslMode = SSLMode::disable;
    return failureOf([&] {
        PostgresDatabase(profile, "", "127.0.0.1", port, PostgresWireProfile(DatabaseDriver::postgresql),
                         std::chrono::milliseconds(300));
    });
}

TEST(PostgresLogin, ServerThatStallsAfterLoginFailsTheOpen) {
    // Logs in without a password, then never answers the first statement.
    test::LoopbackPeer stalling([](int fd) {
        if (!readStartup(fd))
            return;
        test::LoopbackPeer::writeAll(fd, loginAccepted);
        // Keeps the socket open until the client gives up. Returning here could close it, and the
        // client would then see a lost connection instead of a timeout.
        test::LoopbackPeer::waitForClose(fd);
    });
    EXPECT_EQ(openFailure(stalling.port()),
              "The PostgreSQL connection to 127.0.0.1:" + std::to_string(stalling.port()) + " timed out.");
}

TEST(PostgresLogin, TheOpeningIsBoundedAsAWholeNotEachRead) {
    // Notices keep every read short, for longer than the client's bound; then the peer goes on, so a
    // client that waited would open. The version query's refusal is one an open ignores.
    const std::string notice("N\0\0\0\x19SNOTICE\0Mstill here\0\0", 26);
    // An error message of 15 bytes, whose length field of 14 leaves out the type byte, then the 6
    // bytes of ready for a query.
    const std::string refused("E\0\0\0\x0EMrefused\0\0Z\0\0\0\x05I", 21);
    // Sends bursts of 100 notices, 2600 bytes each, for up to five seconds against the client's
    // 300 ms limit. Returns false as soon as a write fails, which is how it notices that the
    // client has left, so a passing run doesn't last the full five seconds.
    auto talkForAWhile = [&](int fd) {
        std::string burst;
        for (int i = 0; i < 100; ++i)
            burst += notice;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (!test::LoopbackPeer::writeAll(fd, burst))
                return false;
        }
        return true;
    };
    // One peer script covers both phases: the notices come either before the login is accepted or
    // after it, while the client waits for its first statement's answer.
    for (bool duringLogin : {true, false}) {
        SCOPED_TRACE(duringLogin ? "notices during the login" : "notices before the version");
        test::LoopbackPeer chatty([&](int fd) {
            if (!readStartup(fd))
                return;
            if (duringLogin && !talkForAWhile(fd))
                return;
            test::LoopbackPeer::writeAll(fd, loginAccepted);
            // Waits for the client's first statement to arrive, so that the notices or the refusal
            // that follow fall within its reply.
            test::LoopbackPeer::readSome(fd, 64);
            if (!duringLogin && !talkForAWhile(fd))
                return;
            test::LoopbackPeer::writeAll(fd, refused);
            test::LoopbackPeer::waitForClose(fd);
        });
        EXPECT_EQ(openFailure(chatty.port()),
                  "The PostgreSQL connection to 127.0.0.1:" + std::to_string(chatty.port()) + " timed out.");
    }
}

} // namespace
} // namespace velm
