#include "MySQL/MySQLDriverDatabase.h"

#include "Failure.h"
#include "HostileServer.h"
#include "LoopbackPeer.h"
#include "Model/SavedConnectionJSON.h"
#include "MySQL/MySQLConnection.h"
#include "MySQLTestServer.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace velm {
namespace {

using test::env;
using test::failureOf;

std::unique_ptr<MySQLDriverDatabase> open(const SavedConnection& profile, const std::string& password) {
    return std::make_unique<MySQLDriverDatabase>(profile, password, profile.host, profile.port);
}

std::string sessionCipher(MySQLDriverDatabase& database) {
    auto pages = database.execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'", 10);
    return pages.at(0).rows.at(0).at(1).displayText();
}

TEST(MySQLLogin, EachLoginMethodOfTheServerSucceeds) {
    VELM_REQUIRE_ENV(port, "VELM_MARIADB_PORT", "the MariaDB test server is not running");
    auto native =
        open(test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER")), test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"));
    EXPECT_EQ(native->flavor(), MySQLServerFlavor::mariadb);
    ASSERT_TRUE(native->serverVersion());
    EXPECT_NE(native->serverVersion()->find("MariaDB"), std::string::npos);
    auto ed = open(test::mariadbProfile(env("VELM_MARIADB_ED25519_USER")),
                   test::serverSecret("VELM_MARIADB_ED25519_PASSWORD"));
    EXPECT_EQ(ed->execute("SELECT CURRENT_USER()", 1).at(0).rows.at(0).at(0).displayText(), "u_ed@127.0.0.1");

    EXPECT_NE(
        failureOf([&] { open(test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER")), "wrong"); }).find("Access denied"),
        std::string::npos);
    // The REQUIRE SSL user is refused on a plain connection and admitted over verified TLS.
    EXPECT_NE(failureOf([&] {
                  open(test::mariadbProfile(env("VELM_MARIADB_SSL_USER")),
                       test::serverSecret("VELM_MARIADB_SSL_PASSWORD"));
              }).find("Access denied"),
              std::string::npos);
    auto profile = test::mariadbProfile(env("VELM_MARIADB_SSL_USER"), SSLMode::verifyFull);
    profile.sslCAPath = env("VELM_MARIADB_CA");
    auto tls = open(profile, test::serverSecret("VELM_MARIADB_SSL_PASSWORD"));
    EXPECT_TRUE(tls->usesTLS());
}

// Every mode but disable is TLS with the chain and the name verified; disable never is TLS.
TEST(MySQLLogin, EveryModeButDisableIsVerifiedTLS) {
    VELM_REQUIRE_ENV(port, "VELM_MARIADB_PORT", "the MariaDB test server is not running");
    for (auto mode : {SSLMode::allow, SSLMode::prefer, SSLMode::require, SSLMode::verifyCA, SSLMode::verifyFull}) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        auto profile = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"), mode);
        profile.sslCAPath = env("VELM_MARIADB_CA");
        auto database = open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"));
        EXPECT_TRUE(database->usesTLS());
        EXPECT_FALSE(sessionCipher(*database).empty());

        profile.sslCAPath = env("VELM_MARIADB_OTHER_CA");
        EXPECT_THROW(open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD")), std::exception) << "a wrong CA";
        // The system's roots do not hold the test CA.
        profile.sslCAPath.clear();
        EXPECT_THROW(open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD")), std::exception)
            << "the system's roots";
    }
    auto plain =
        open(test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER")), test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"));
    EXPECT_FALSE(plain->usesTLS());
    EXPECT_EQ(sessionCipher(*plain), "");
}

// Under the default SSL mode a server whose certificate comes from a private CA is refused with the
// sentence every other kind uses for it, naming the server and the cure.
TEST(MySQLLogin, ACertificateFromAPrivateCANamesTheServerAndTheCure) {
    VELM_REQUIRE_ENV(port, "VELM_MARIADB_PORT", "the MariaDB test server is not running");
    auto profile = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"), SavedConnection().sslMode);
    EXPECT_EQ(failureOf([&] { open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD")); }),
              "The certificate of the server at " + profile.host + ":" + port +
                  " is not trusted (self-signed certificate in certificate chain). Choose its CA file in the "
                  "connection form.");
    profile.sslCAPath = env("VELM_MARIADB_CA");
    EXPECT_TRUE(open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"))->usesTLS()) << "the cure works";
}

// A server that cannot be reached, or that ends the connection while a statement runs, is named.
TEST(MySQLLogin, AConnectionFailureNamesTheServer) {
    VELM_REQUIRE_ENV(port, "VELM_MARIADB_PORT", "the MariaDB test server is not running");
    auto closed = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"));
    closed.port = test::closedPort();
    const std::string refused =
        failureOf([&] { open(closed, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD")); });
    EXPECT_EQ(refused.rfind("The MySQL connection to " + closed.host + ":" + std::to_string(closed.port) + " failed: ",
                            0),
              0u)
        << refused;

    auto profile = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"));
    auto victim = open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"));
    auto killer = open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"));
    const std::string id = victim->execute("SELECT CONNECTION_ID()", 1).at(0).rows.at(0).at(0).displayText();
    killer->execute("KILL CONNECTION " + id, 1);
    const std::string lost = failureOf([&] { victim->execute("SELECT 1", 1); });
    EXPECT_EQ(lost.rfind("The MySQL connection to " + profile.host + ":" + port + " failed: ", 0), 0u) << lost;
}

TEST(MySQLLogin, ACertificateForAnotherNameIsRefused) {
    VELM_REQUIRE_ENV(port, "VELM_MARIADB_PORT", "the MariaDB test server is not running");
    auto profile = test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER"), SSLMode::require);
    profile.sslCAPath = env("VELM_MARIADB_CA");
    // 127.1 reaches the server, but the certificate names only localhost and 127.0.0.1.
    profile.host = "127.1";
    auto failure = failureOf([&] { open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD")); });
    EXPECT_NE(failure.find("certificate"), std::string::npos) << failure;
    profile.sslMode = SSLMode::disable;
    EXPECT_FALSE(open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"))->usesTLS())
        << "the server answers at 127.1";
    profile.sslMode = SSLMode::require;
    profile.host = "localhost";
    EXPECT_TRUE(open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"))->usesTLS());

    // A server name other than the host cannot be verified by the client library, so it is refused.
    profile.host = "127.0.0.1";
    profile.tlsServerName = " elsewhere.example ";
    EXPECT_EQ(failureOf([&] { open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD")); }),
              "The MySQL client can check the server's certificate only against the host it connects to. Clear the "
              "TLS server name, or connect to that name directly.");
    profile.tlsServerName = "127.0.0.1\n";
    EXPECT_TRUE(open(profile, test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"))->usesTLS());
}

TEST(MySQLLogin, TheServerCannotReadTheUsersFiles) {
    VELM_REQUIRE_ENV(port, "VELM_MARIADB_PORT", "the MariaDB test server is not running");
    test::TempFolder folder;
    auto secret = folder.path() / "secret.txt";
    { std::ofstream(secret) << "secret\n"; }
    auto database =
        open(test::mariadbProfile(env("VELM_MARIADB_NATIVE_USER")), test::serverSecret("VELM_MARIADB_NATIVE_PASSWORD"));
    database->execute("CREATE TABLE IF NOT EXISTS login_infile (line TEXT)", 1);
    EXPECT_THROW(database->execute("LOAD DATA LOCAL INFILE '" + secret.string() + "' INTO TABLE login_infile", 1),
                 std::exception);
    EXPECT_EQ(database->execute("SELECT COUNT(*) FROM login_infile", 1).at(0).rows.at(0).at(0), SQLValue::integer(0));
    database->execute("DROP TABLE login_infile", 1);
}

// A server that asks for the password in clear text over a plain connection gets nothing.
TEST(MySQLLogin, AClearTextPasswordRequestWithoutTLSIsRefused) {
    std::string received;
    const std::string password = "do-not-send-me";
    test::LoopbackPeer peer([&](int fd) {
        auto packet = [](std::uint8_t sequence, const std::string& payload) {
            std::string out;
            out.push_back(static_cast<char>(payload.size() & 0xff));
            out.push_back(static_cast<char>((payload.size() >> 8) & 0xff));
            out.push_back(static_cast<char>((payload.size() >> 16) & 0xff));
            out.push_back(static_cast<char>(sequence));
            return out + payload;
        };
        // Protocol 10 greeting: version, thread id, scramble, capabilities (protocol 4.1, secure
        // connection, plug-in login), the plug-in named mysql_clear_password.
        std::string greeting;
        greeting += '\x0a';
        greeting += std::string("5.7.0-fake") + '\0';
        greeting += std::string("\x01\x00\x00\x00", 4);
        greeting += std::string("abcdefgh") + '\0';
        greeting += std::string("\x00\xa2", 2); // capabilities, low: PROTOCOL_41 | SECURE_CONNECTION
        greeting += '\x21';                     // utf8
        greeting += std::string("\x02\x00", 2); // status
        greeting += std::string("\x08\x00", 2); // capabilities, high: PLUGIN_AUTH
        greeting += '\x15';
        greeting += std::string(10, '\0');
        greeting += std::string("ijklmnopqrst") + '\0';
        greeting += std::string("mysql_clear_password") + '\0';
        if (!test::LoopbackPeer::writeAll(fd, packet(0, greeting)))
            return;
        std::string reply = test::LoopbackPeer::readSome(fd, 65536);
        received += reply;
        if (reply.empty())
            return;
        // Whatever the client answered, switch it to the clear-text plug-in.
        test::LoopbackPeer::writeAll(fd, packet(2, std::string("\xfe") + "mysql_clear_password" + '\0'));
        for (std::string more; !(more = test::LoopbackPeer::readSome(fd, 65536)).empty();)
            received += more;
    });
    auto profile = test::mariadbProfile("u_clear");
    profile.host = "127.0.0.1";
    profile.port = peer.port();
    EXPECT_EQ(failureOf([&] { open(profile, password); }),
              "The MySQL server at 127.0.0.1:" + std::to_string(peer.port()) +
                  " asked for a login method that sends the password in clear text, on a connection without TLS. "
                  "Use an SSL mode that requires TLS.");
    peer.join();
    EXPECT_EQ(received.find(password), std::string::npos);
}

MySQLLogin hostileLogin(const test::HostileServer& peer, const std::string& password) {
    MySQLLogin login;
    login.host = "127.0.0.1";
    login.port = peer.port();
    login.user = "victim";
    login.password = password;
    login.sslMode = SSLMode::disable;
    login.connectTimeout = std::chrono::seconds(5);
    return login;
}

// Both logins that send the whole password do so only encrypted with the key of a file the profile
// names: a key the server hands out would let whoever answers decrypt the password.
TEST(MySQLLogin, APasswordGoesToNoKeyTheServerHandsOut) {
    const std::string password = "do-not-send-me";
    for (std::string mode : {"caching-sha2", "sha256"}) {
        SCOPED_TRACE(mode);
        test::HostileServer peer("hostile_mysql.py", {"--mode", mode});
        auto login = hostileLogin(peer, password);
        EXPECT_EQ(failureOf([&] { MySQLConnection{login}; }),
                  "The MySQL server at 127.0.0.1:" + std::to_string(peer.port()) +
                      " asked for the password itself on a connection without TLS, where whoever answers could read "
                      "it. Use an SSL mode that requires TLS, or choose the server's public key file in the "
                      "connection's Server key row.");
        auto log = peer.waitForLog("disconnected");
        EXPECT_NE(log.find(mode == "sha256" ? "switched to sha256_password" : "asked for the whole password"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(password), std::string::npos) << log;

        // With the server's key named in the profile (saved and read back, as a window opens it), the
        // password goes out encrypted with that key (and only its holder, here the peer, reads it), and the
        // login goes on.
        auto profile = test::mariadbProfile("victim");
        profile.host = "127.0.0.1";
        profile.port = peer.port();
        profile.serverPublicKeyPath = (peer.folder() / "public.pem").string();
        profile = profileFromJSON(profileJSON(profile));
        EXPECT_NO_THROW(open(profile, password));
        EXPECT_NE(peer.waitForLog("recovered").find("recovered: " + password), std::string::npos);

        profile.serverPublicKeyPath = (peer.folder() / "missing.pem").string();
        EXPECT_EQ(failureOf([&] { open(profile, password); }),
                  "The server's public key file " + profile.serverPublicKeyPath +
                      " cannot be read as an RSA public key in PEM form. Choose the file the server's administrator "
                      "gave you in the connection's Server key row, or clear it and use an SSL mode that requires "
                      "TLS.");
    }
}

// The scramble of caching_sha2_password proves the password without revealing it: a server that holds
// the password's hash lets the login in, and a plain connection may use it.
TEST(MySQLLogin, TheCachedSHA2FastPathNeedsNoTLS) {
    const std::string password = "do-not-send-me";
    // SHA256(SHA256(password)): what the server keeps.
    test::HostileServer peer("hostile_mysql.py", {"--mode", "caching-sha2", "--stored-hash",
                                                "37663d5bcde57e6405751be6ae434e0b26f7ca37526bad6596b772bb2f1dbf70"});
    EXPECT_NO_THROW(MySQLConnection{hostileLogin(peer, password)});
    auto log = peer.waitForLog("disconnected");
    EXPECT_NE(log.find("fast path"), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
}

// A row that never ends stops at the packet limit with the connection closed, not when memory runs out.
TEST(MySQLLogin, AnEndlessRowStopsAtThePacketLimit) {
    test::HostileServer peer("hostile_mysql.py", {"--mode", "endless-row"});
    {
        MySQLConnection connection(hostileLogin(peer, "x"));
        EXPECT_EQ(failureOf([&] { connection.query("SELECT c FROM t", 10); }),
                  "The MySQL server at 127.0.0.1:" + std::to_string(peer.port()) +
                      " ended the connection while sending a result, or sent a row larger than 64 MiB, the most Velm "
                      "reads in one piece. Reconnect; for a row that large, select fewer or shorter columns (for "
                      "example with LEFT or SUBSTRING).");
    }
    auto log = peer.waitForLog("stopped after");
    auto at = log.find("stopped after: ");
    ASSERT_NE(at, std::string::npos) << log.substr(0, 200);
    // What the peer could send: the limit, and what the kernel's socket buffers took beyond it.
    EXPECT_LT(std::stoll(log.substr(at + 15)), 80LL * 1024 * 1024);
}

TEST(MySQLLogin, AMalformedResultIsASentence) {
    test::HostileServer peer("hostile_mysql.py", {"--mode", "column-count"});
    MySQLConnection connection(hostileLogin(peer, "x"));
    auto failure = failureOf([&] { connection.query("SELECT a, b, c FROM t", 10); });
    EXPECT_NE(failure.find("The MySQL server at 127.0.0.1:" + std::to_string(peer.port()) + " sent a reply"),
              std::string::npos)
        << failure;
}

// A peer that never greets or that greets with garbage ends the opening with an error, in time.
TEST(MySQLLogin, ASilentOrGarblingPeerFailsTheOpening) {
    MySQLLogin login;
    login.host = "127.0.0.1";
    login.user = "u_nobody";
    login.sslMode = SSLMode::disable;
    login.connectTimeout = std::chrono::seconds(1);
    {
        test::LoopbackPeer silent;
        login.port = silent.port();
        EXPECT_THROW(MySQLConnection{login}, std::exception);
    }
    for (std::string greeting : {std::string("\x01\x00\x00\x00\x0a"), std::string("\xff\xff\xff\x00garbage"),
                                 std::string("\x05\x00\x00\x00\xff\x15\x04#28000")}) {
        test::LoopbackPeer peer([&](int fd) {
            test::LoopbackPeer::writeAll(fd, greeting);
            test::LoopbackPeer::waitForClose(fd);
        });
        login.port = peer.port();
        EXPECT_THROW(MySQLConnection{login}, std::exception);
    }
    login.port = test::closedPort();
    EXPECT_THROW(MySQLConnection{login}, std::exception);
}

} // namespace
} // namespace velm
