/*
 * Connects PostgresSocket to running PostgreSQL servers whose host, ports, certificates and users
 * are named by environment variables. The fixture stops a test before its body when the main port
 * is unset, and builds endpoints from the names of those variables. After a connect that should
 * succeed, a test sends a startup message and reads the first reply on the same stream, so TLS
 * state and protocol traffic are checked together. A failed connect is judged by its error text
 * and by the socket being closed afterwards.
 */
#include "Postgres/PostgresSocket.h"

#include "Base/VelmError.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velm;

namespace {

// An unset variable and an empty one look the same to callers. The null check is needed because a
// std::string cannot be built from a null pointer.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A StartupMessage for `user` in velm_test, written by hand: the codec is not under test here.
Bytes startupMessage(const std::string& user) {
    std::string body;
    // Protocol version 3.0: major 3 in the high two bytes, minor 0 in the low two. The explicit
    // size 4 keeps the zero bytes, at which a plain C string would stop.
    body += std::string("\x00\x03\x00\x00", 4);
    for (const std::string& part : {std::string("user"), user, std::string("database"), env("VELM_PG_DATABASE")})
        body += part + '\0';
    // An empty name ends the list of name and value pairs.
    body += '\0';
    // The length counts its own four bytes, and a startup message has no type byte before it. With
    // user "bob" and database "db" the body is 4 + 5 + 4 + 9 + 3 + 1 = 26 bytes, so the length is
    // 30, sent as 00 00 00 1E.
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 4);
    Bytes message = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                     static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// The type of the server's first answer to a startup, and the authentication code when it is 'R'.
std::pair<char, int> firstAnswer(PostgresSocket& socket, const std::string& user) {
    socket.send(startupMessage(user));
    const char type = static_cast<char>(socket.receive(1)[0]);
    // The length is big-endian and counts itself but not the type byte. A successful login answers
    // 'R', 00 00 00 08, 00 00 00 00: length 8 leaves a body of 4 bytes, and the code is 0.
    const Bytes lengthBytes = socket.receive(4);
    const std::uint32_t length = (std::uint32_t(lengthBytes[0]) << 24) | (lengthBytes[1] << 16) | (lengthBytes[2] << 8) | lengthBytes[3];
    const Bytes body = socket.receive(length - 4);
    // Only an 'R' body starts with a code. The -1 for other types keeps an error reply from
    // looking like code 0, which means logged in.
    const int code = type == 'R' ? (body[0] << 24) | (body[1] << 16) | (body[2] << 8) | body[3] : -1;
    return {type, code};
}

class PostgresSocketServer : public ::testing::Test {
protected:
    // Either outcome keeps the test body from running: a missing server fails the run in CI, while
    // on a developer's machine the test is skipped.
    void SetUp() override {
        const char* ci = std::getenv("CI");
        if (env("VELM_PG_PORT").empty()) {
            if (ci && std::string(ci) == "true") FAIL() << "VELM_PG_PORT is not set: scripts/servers/postgres.start";
            GTEST_SKIP() << "VELM_PG_PORT is not set: run scripts/servers/postgres.start";
        }
    }

    // Takes names of variables, not their values. SetUp checks VELM_PG_PORT alone, and std::stoll
    // throws on an empty string, so the other ports must be set as well.
    static PostgresEndpoint endpoint(const char* portVariable, SSLMode mode, SSLNegotiation negotiation,
                                     const char* caVariable = nullptr) {
        PostgresEndpoint endpoint;
        endpoint.host = env("VELM_PG_HOST");
        endpoint.port = std::stoll(env(portVariable));
        endpoint.sslMode = mode;
        endpoint.sslNegotiation = negotiation;
        endpoint.serverName = endpoint.host;
        endpoint.caPath = caVariable ? env(caVariable) : "";
        return endpoint;
    }
};

} // namespace

TEST_F(PostgresSocketServer, EachSSLModeAgainstServersWithAndWithoutTLS) {
    constexpr auto postgres = SSLNegotiation::postgres;
    constexpr auto direct = SSLNegotiation::direct;
    struct Case {
        const char* name;
        PostgresEndpoint endpoint;
        const char* expectedFailure; // nullptr: connects; otherwise a part of the message
        // The default lets rows that expect a failure leave it out; it is read only after a
        // connect that should succeed.
        bool expectsTLS = false;
    };
    // Changes the name the certificate is checked against but still dials the same host, so a
    // failure comes from the check and not from the network.
    auto named = [](PostgresEndpoint endpoint, std::string serverName) {
        endpoint.serverName = std::move(serverName);
        return endpoint;
    };
    // Moves the dialled host and the checked name together, as a user typing another host would.
    auto onHost = [](PostgresEndpoint endpoint, std::string host) {
        endpoint.host = endpoint.serverName = std::move(host);
        return endpoint;
    };
    // Note how the rows differ without a CA: prefer and verifyFull still refuse the test
    // certificate, while require accepts it. Once a CA is given, require checks the signer too.
    const std::vector<Case> cases = {
        {"disable on the TLS server", endpoint("VELM_PG_PORT", SSLMode::disable, postgres), nullptr, false},
        {"allow on the TLS server", endpoint("VELM_PG_PORT", SSLMode::allow, postgres), nullptr, false},
        {"prefer with the CA", endpoint("VELM_PG_PORT", SSLMode::prefer, postgres, "VELM_PG_CA"), nullptr, true},
        {"prefer without a CA: the test CA is no system root", endpoint("VELM_PG_PORT", SSLMode::prefer, postgres),
         "is not trusted"},
        {"prefer on the plain server", endpoint("VELM_PG_PLAIN_PORT", SSLMode::prefer, postgres), nullptr, false},
        {"require without a CA takes any certificate", endpoint("VELM_PG_PORT", SSLMode::require, postgres), nullptr, true},
        {"require with a CA that did not sign it",
         endpoint("VELM_PG_PORT", SSLMode::require, postgres, "VELM_PG_OTHER_CA"), "is not trusted"},
        {"require on the plain server", endpoint("VELM_PG_PLAIN_PORT", SSLMode::require, postgres),
         "The PostgreSQL server refused SSL."},
        {"verifyCA ignores the name",
         named(endpoint("VELM_PG_PORT", SSLMode::verifyCA, postgres, "VELM_PG_CA"), "wrong.example"), nullptr, true},
        {"verifyCA with the wrong CA", endpoint("VELM_PG_PORT", SSLMode::verifyCA, postgres, "VELM_PG_OTHER_CA"),
         "is not trusted"},
        {"verifyCA on the plain server", endpoint("VELM_PG_PLAIN_PORT", SSLMode::verifyCA, postgres, "VELM_PG_CA"),
         "The PostgreSQL server refused SSL."},
        {"verifyFull by IP address", endpoint("VELM_PG_PORT", SSLMode::verifyFull, postgres, "VELM_PG_CA"), nullptr, true},
        {"verifyFull by host name",
         onHost(endpoint("VELM_PG_PORT", SSLMode::verifyFull, postgres, "VELM_PG_CA"), "localhost"), nullptr, true},
        {"verifyFull with a wrong server name",
         named(endpoint("VELM_PG_PORT", SSLMode::verifyFull, postgres, "VELM_PG_CA"), "wrong.example"),
         "hostname mismatch"},
        {"verifyFull with an IP the certificate does not name",
         named(endpoint("VELM_PG_PORT", SSLMode::verifyFull, postgres, "VELM_PG_CA"), "127.0.0.2"),
         "IP address mismatch"},
        {"verifyFull without a CA", endpoint("VELM_PG_PORT", SSLMode::verifyFull, postgres), "is not trusted"},
        {"verifyFull on the plain server", endpoint("VELM_PG_PLAIN_PORT", SSLMode::verifyFull, postgres, "VELM_PG_CA"),
         "The PostgreSQL server refused SSL."},
        {"direct require", endpoint("VELM_PG_DIRECT_TLS_PORT", SSLMode::require, direct), nullptr, true},
        {"direct verifyFull", endpoint("VELM_PG_DIRECT_TLS_PORT", SSLMode::verifyFull, direct, "VELM_PG_CA"), nullptr, true},
        {"direct prefer does not fall back to plain text",
         endpoint("VELM_PG_DIRECT_TLS_PORT", SSLMode::prefer, direct, "VELM_PG_OTHER_CA"), "is not trusted"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PostgresSocket socket;
        if (testCase.expectedFailure) {
            try {
                socket.connect(testCase.endpoint);
                // Does not leave the test, unlike FAIL, so the remaining cases still run.
                ADD_FAILURE() << "connected";
            } catch (const VelmError& error) {
                EXPECT_NE(error.text().find(testCase.expectedFailure), std::string::npos) << error.text();
            }
            EXPECT_TRUE(socket.isClosed());
            continue;
        }
        // The return value and usesTLS must agree on whether the stream is encrypted.
        EXPECT_EQ(socket.connect(testCase.endpoint), testCase.expectsTLS);
        EXPECT_EQ(socket.usesTLS(), testCase.expectsTLS);
        // The stream really carries the protocol: trust logs in at once.
        EXPECT_EQ(firstAnswer(socket, env("VELM_PG_TRUST_USER")), std::make_pair('R', 0));
    }
}

// Direct negotiation opens with the TLS client hello and never asks whether the server speaks TLS.
TEST_F(PostgresSocketServer, DirectTLSAgainstAServerThatExpectsPlainBytesFails) {
    PostgresSocket socket;
    try {
        socket.connect(endpoint("VELM_PG_PLAIN_PORT", SSLMode::require, SSLNegotiation::direct));
        FAIL() << "connected";
    } catch (const VelmError& error) {
        // The failure must come from the server's reaction, not from waiting out the time limit.
        // The exact wording is left open.
        EXPECT_EQ(error.text().find("timed out"), std::string::npos) << error.text();
        EXPECT_FALSE(error.text().empty());
    }
    EXPECT_TRUE(socket.isClosed());
}

TEST_F(PostgresSocketServer, ClientCertificateLogsIn) {
    auto withCertificate = endpoint("VELM_PG_PORT", SSLMode::verifyFull, SSLNegotiation::postgres, "VELM_PG_CA");
    withCertificate.certPath = env("VELM_PG_CLIENT_CERT");
    withCertificate.keyPath = env("VELM_PG_CLIENT_KEY");
    PostgresSocket socket;
    // Fatal on failure, because the login below needs an open stream.
    ASSERT_TRUE(socket.connect(withCertificate));
    EXPECT_EQ(firstAnswer(socket, env("VELM_PG_CERT_USER")), std::make_pair('R', 0));

    // Without it the server's cert rule refuses the login.
    PostgresSocket anonymous;
    // TLS itself still succeeds without a client certificate. The refusal arrives later, as an
    // ErrorResponse ('E') to the startup message.
    anonymous.connect(endpoint("VELM_PG_PORT", SSLMode::verifyFull, SSLNegotiation::postgres, "VELM_PG_CA"));
    EXPECT_EQ(firstAnswer(anonymous, env("VELM_PG_CERT_USER")).first, 'E');
}

TEST_F(PostgresSocketServer, SecondConnectionUsesTheSameSettings) {
    for (auto negotiation : {SSLNegotiation::postgres, SSLNegotiation::direct}) {
        SCOPED_TRACE(rawValue(negotiation));
        PostgresSocket socket;
        socket.connect(endpoint(negotiation == SSLNegotiation::direct ? "VELM_PG_DIRECT_TLS_PORT" : "VELM_PG_PORT",
                                SSLMode::verifyFull, negotiation, "VELM_PG_CA"));
        // The second socket gets no endpoint from the test, so mode, CA and negotiation must all
        // come from the first one.
        const auto other = socket.connectAnother(socket.timeout());
        EXPECT_TRUE(other->usesTLS());
        // Checked separately because usesTLS is true for both kinds of negotiation.
        EXPECT_EQ(other->endpoint().sslNegotiation, negotiation);
        // The newer connection logs in first, then the older one, which shows that opening the
        // second left the first usable.
        EXPECT_EQ(firstAnswer(*other, env("VELM_PG_TRUST_USER")), std::make_pair('R', 0));
        EXPECT_EQ(firstAnswer(socket, env("VELM_PG_TRUST_USER")), std::make_pair('R', 0));
    }
}
