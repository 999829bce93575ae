// The login half of the TDS engine over real sockets against the scripted TDS peer: plain and TLS
// logins, the refusals of wrong encryption answers and unverifiable certificates, server login errors,
// a peer that drops the connection, and the startup SQL.
#include "TDSPeerProcess.h"
#include "TDSTestConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ZEZUZU/Session/ConnectionErrors.h"

namespace zezuzu::test {
namespace {

using Mode = TDSChannelHandlerConfiguration::TLS::Mode;
using StartupOutcome = Outcome<TDSEventsHandler::StartupResult>;

// The credentials match the ones configurationFor fills in, so a login with this script succeeds
// unless a test changes the password. Tests that need a refusal or a broken reply pass the peer
// another script instead.
constexpr const char* loginScript = R"({"login": {"user": "velm", "password": "Peer-Pass-1"}})";

// Bounds every wait, so a handler that never completes the start-up fails the test instead of hanging.
constexpr auto startupDeadline = std::chrono::seconds(20);

// Reads the CA from the environment variable named by caVariable and builds a verifying client
// context for the mode. ADD_FAILURE does not stop the test, so after a context error the caller
// goes on with a default TLS configuration and may report further failures. The first message is
// then the one to read.
TDSChannelHandlerConfiguration::TLS verifyingTLS(Mode mode, const std::string& caVariable) {
    auto context = TLSClientContext::verifying(environmentValue(caVariable.c_str()));
    if (auto* error = std::get_if<TLSError>(&context)) {
        ADD_FAILURE() << error->message;
        return {};
    }
    return {mode, std::get<std::shared_ptr<const TLSClientContext>>(context)};
}

// The tests pair a TDSPeerProcess with start(), which connects on the fixture's loop thread and
// waits on the test thread. They then compare two views of the same login: the outcome the client
// got and the records the peer kept.
class TDSChannelHandlerPeerTest : public ::testing::Test {
protected:
    TDSTestConfiguration configurationFor(const TDSPeerProcess& peer) {
        TDSTestConfiguration configuration;
        configuration.port = static_cast<std::uint16_t>(peer.port());
        configuration.user = "velm";
        configuration.password = "Peer-Pass-1";
        configuration.database = "velmdb";
        return configuration;
    }

    // Blocks the test thread until the start-up completes or the deadline passes. A timeout is
    // turned into a failed outcome as well as a test failure, so callers can inspect the result
    // without a separate check for "no answer". It may be called several times in one test;
    // infoMessages_ is not cleared in between.
    StartupOutcome start(const TDSTestConfiguration& configuration) {
        TDSChannelHandlerConfiguration handlers;
        handlers.infoMessageHandler = [this](const TDSInfoMessage& info) {
            // The handler adds to the list while the connection is served, and the test thread may
            // read it through infoMessages() at the same time, so both sides take the lock.
            std::lock_guard lock(mutex_);
            infoMessages_.push_back(info.message());
        };
        // The new connection is made before emplace destroys the one from an earlier call, so for
        // a moment both exist on the same loop. Keeping the connection in the fixture also lets it
        // outlive this method, for tests that look at the peer's records afterwards.
        connection_.emplace(connectTDSTestConnection(thread_.loop(), configuration, std::move(handlers)));
        auto outcome = connection_->startup.wait(startupDeadline);
        if (!outcome) {
            ADD_FAILURE() << "the start-up did not complete";
            return StartupOutcome::failure(TransportError{"timed out"});
        }
        return *outcome;
    }

    // The failure's TDSSQLError, or a test failure when it failed otherwise.
    static TDSSQLError sqlErrorOf(const StartupOutcome& outcome) {
        if (outcome.isSuccess()) {
            ADD_FAILURE() << "the start-up succeeded";
            // A placeholder to satisfy the return type. The tests here expect connectionError or
            // server, so this code fails their next comparison too and cannot pass for the wanted
            // error.
            return TDSSQLError(TDSSQLError::Code::clientClosedConnection);
        }
        if (const auto* error = std::get_if<TDSSQLError>(&outcome.error()))
            return *error;
        ADD_FAILURE() << "not a TDSSQLError: " << description(outcome.error());
        return TDSSQLError(TDSSQLError::Code::clientClosedConnection);
    }

    // A plain substring search over the peer's records, so a fragment has to match their JSON
    // spacing exactly, with the blank after the colon. A fragment that is misspelt makes an
    // EXPECT_FALSE pass for the wrong reason.
    static bool recorded(const TDSPeerProcess& peer, const std::string& fragment) {
        for (const auto& record : peer.records()) {
            if (record.find(fragment) != std::string::npos)
                return true;
        }
        return false;
    }

    std::vector<std::string> infoMessages() {
        std::lock_guard lock(mutex_);
        return infoMessages_;
    }

    // The loop thread stops before what its callbacks touch goes away.
    std::mutex mutex_;
    std::vector<std::string> infoMessages_;
    EventLoopThread thread_;
    // Declared last and so destroyed first, while the loop it was opened on still exists. It is
    // empty until start() is called.
    std::optional<TDSTestConnection> connection_;
};

TEST_F(TDSChannelHandlerPeerTest, LogsInWithoutTLSAndReportsTheServersMessages) {
    TDSPeerProcess peer(loginScript, "not-sup");
    auto outcome = start(configurationFor(peer));

    ASSERT_TRUE(outcome.isSuccess()) << description(outcome.error());
    EXPECT_EQ(outcome.value().version, TDSProtocolVersion::v7_4);
    EXPECT_FALSE(outcome.value().routing);
    EXPECT_TRUE(recorded(peer, "\"database\": \"velmdb\""));
    // configurationFor does not set an application name, so this value comes from the defaults of
    // the test connection.
    EXPECT_TRUE(recorded(peer, "\"appName\": \"velm-tests\""));
    EXPECT_FALSE(recorded(peer, "\"event\": \"tls\""));
    // Comparing the whole vector also shows that the message was delivered once and that no other
    // came with it.
    EXPECT_EQ(infoMessages(), std::vector<std::string>{"Changed database context to 'velmdb'."});
}

TEST_F(TDSChannelHandlerPeerTest, LogsInOverVerifiedTLSByNameAndByAddress) {
    REQUIRE_TEST_CA();
    struct Case {
        Mode mode;
        const char* answer;
        const char* host;
    };
    // The certificate has to be accepted both for a DNS name and for an IP address. Mode::require
    // is run against both "req" and "on", since either answer leads to an encrypted connection.
    for (const Case& c : {Case{Mode::prefer, "on", "localhost"}, Case{Mode::require, "req", "127.0.0.1"},
                          Case{Mode::require, "on", "localhost"}}) {
        SCOPED_TRACE(std::string(c.answer) + " " + c.host);
        // A new peer for each case keeps the records of one login from satisfying the checks of
        // the next.
        TDSPeerProcess peer(loginScript, c.answer);
        auto configuration = configurationFor(peer);
        configuration.host = c.host;
        configuration.tls = verifyingTLS(c.mode, "VELM_TEST_CA");
        auto outcome = start(configuration);

        ASSERT_TRUE(outcome.isSuccess()) << description(outcome.error());
        EXPECT_TRUE(recorded(peer, "\"event\": \"tls\""));
        EXPECT_TRUE(recorded(peer, "\"user\": \"velm\""));
    }
}

TEST_F(TDSChannelHandlerPeerTest, RefusesCertificatesItCannotVerify) {
    REQUIRE_TEST_CA();
    struct Case {
        const char* caVariable;
        const char* host;
    };
    // An unrelated CA; a name the certificate does not carry; an address it does not carry.
    for (const Case& c : {Case{"VELM_TEST_OTHER_CA", "localhost"}, Case{"VELM_TEST_CA", "wrong.example"},
                          Case{"VELM_TEST_CA", "127.0.0.2"}}) {
        SCOPED_TRACE(std::string(c.caVariable) + " " + c.host);
        TDSPeerProcess peer(loginScript, "on");
        auto configuration = configurationFor(peer);
        configuration.host = c.host;
        configuration.tls = verifyingTLS(Mode::require, c.caVariable);
        // The peer agrees to TLS and would accept the credentials, so the certificate check is the
        // one thing left that can end these start-ups.
        auto error = sqlErrorOf(start(configuration));

        EXPECT_EQ(error.code(), TDSSQLError::Code::connectionError);
        // The TLS failure arrives wrapped in a connectionError. The assertion guards the
        // dereferences below, and the wrapped error's text is what tells a certificate refusal
        // from other connection errors.
        ASSERT_TRUE(error.underlying());
        EXPECT_NE(std::string(error.underlying()->what()).find("certificate"), std::string::npos)
            << error.underlying()->what();
        // Nothing of the login left the client.
        EXPECT_FALSE(recorded(peer, "\"event\": \"login\""));
    }
}

TEST_F(TDSChannelHandlerPeerTest, RefusesEncryptionAnswersThatLeaveQueriesInTheClear) {
    REQUIRE_TEST_CA();
    struct Case {
        Mode mode;
        const char* answer;
        const char* expected;
    };
    // "off" to a client that asked for TLS would encrypt the login only; "not-sup" none of it; "on" to a
    // client with TLS off would need a TLS the client does not have.
    for (const Case& c : {Case{Mode::prefer, "off",
                               "client=encryptOn, server=Optional(ZEZUZU.TDSFrontendMessageEncoder."
                               "PreloginEncryption.encryptOff)"},
                          Case{Mode::require, "not-sup",
                               "client=encryptReq, server=Optional(ZEZUZU."
                               "TDSFrontendMessageEncoder.PreloginEncryption.encryptNotSup)"},
                          Case{Mode::disable, "on",
                               "client=encryptNotSup, server=Optional(ZEZUZU."
                               "TDSFrontendMessageEncoder.PreloginEncryption.encryptOn)"}}) {
        SCOPED_TRACE(c.answer);
        TDSPeerProcess peer(loginScript, c.answer);
        auto configuration = configurationFor(peer);
        // With TLS disabled the configuration keeps its default TLS settings and needs no context.
        // The expected text "client=encryptNotSup" confirms that the client then announces no
        // encryption.
        if (c.mode != Mode::disable)
            configuration.tls = verifyingTLS(c.mode, "VELM_TEST_CA");
        auto error = sqlErrorOf(start(configuration));

        EXPECT_EQ(error.code(), TDSSQLError::Code::connectionError);
        // dynamic_cast gives null for a null pointer as well as for another type, so this one
        // assertion covers both a missing underlying error and a wrong one.
        ASSERT_TRUE(dynamic_cast<const PreloginEncryptionNegotiationError*>(error.underlying().get()));
        EXPECT_NE(std::string(error.underlying()->what()).find(c.expected), std::string::npos)
            << error.underlying()->what();
        // The refusal has to come between the PRELOGIN answer and the login. A login record here
        // would mean that the credentials went out although the encryption had been turned down.
        EXPECT_FALSE(recorded(peer, "\"event\": \"login\""));
    }
}

TEST_F(TDSChannelHandlerPeerTest, FailsTheStartupWithTheServersLoginError) {
    struct Case {
        const char* name;
        std::string script;
        std::string password;
        std::string message;
    };
    // The peer sends this reply to a login whose password is right, so the case tests how the
    // error token is carried to the caller, apart from the peer's own password check.
    const std::string scriptedError = R"({"loginReply": [
        {"error": {"number": 18456, "state": 1, "class": 14, "message": "Login failed for user 'velm'. Reason: scripted."}},
        {"done": {"error": true}}]})";
    for (const Case& c :
         {Case{"wrong password", loginScript, "not-the-password", "Login failed for user 'velm'."},
          Case{"scripted reply", scriptedError, "Peer-Pass-1", "Login failed for user 'velm'. Reason: scripted."}}) {
        SCOPED_TRACE(c.name);
        TDSPeerProcess peer(c.script, "not-sup");
        auto configuration = configurationFor(peer);
        configuration.password = c.password;
        auto error = sqlErrorOf(start(configuration));

        EXPECT_EQ(error.code(), TDSSQLError::Code::server);
        ASSERT_TRUE(error.serverInfo());
        EXPECT_EQ(error.serverInfo()->number(), 18456);
        EXPECT_EQ(error.serverInfo()->message(), c.message);
        // Error 18456 is a refused login. Were it classed as retryable, code that relies on this
        // function would repeat a login that the server has already turned down.
        EXPECT_FALSE(TDSSQLError::isRetryableServerErrorNumber(error.serverInfo()->number()));
    }
}

TEST_F(TDSChannelHandlerPeerTest, FailsTheStartupWhenTheLoginResponseBreaksOff) {
    struct Case {
        const char* name;
        std::string script;
        const char* expected;
    };
    // The three cases fail at different layers: the connection goes away, a well-formed answer
    // ends without the token that confirms the login, and a token cannot be decoded. All must
    // surface as connectionError, with the description telling them apart.
    for (const Case& c : {
             Case{"dropped before any reply", R"({"loginReply": [{"close": true}]})", "I/O on closed channel"},
             Case{"answer ends without LOGINACK", R"({"loginReply": [
                 {"info": {"number": 5701, "state": 2, "class": 0, "message": "half-way"}}]})",
                  "Login completed without LOGINACK."},
             // An INFO token that claims 32 bytes and ends the message after 2.
             Case{"token cut by the end of the answer", R"({"loginReply": [{"hex": "ab2000abab"}]})", "Could not read"},
         }) {
        SCOPED_TRACE(c.name);
        TDSPeerProcess peer(c.script, "not-sup");
        auto error = sqlErrorOf(start(configurationFor(peer)));

        EXPECT_EQ(error.code(), TDSSQLError::Code::connectionError);
        EXPECT_NE(error.description().find(c.expected), std::string::npos) << error.description();
    }
}

// The SQL in each configuration matches one of the scripted batches. The first batch ends with a
// clean DONE and lets the start-up succeed; the second returns an error, which must fail the
// start-up even though the login before it went through.
TEST_F(TDSChannelHandlerPeerTest, RunsTheStartupSQLBeforeTheConnectionCountsAsStarted) {
    TDSPeerProcess peer(R"({"batches": [
        {"sql": "SET TEXTSIZE 2147483647", "reply": [{"done": {}}]},
        {"sql": "SET LOCK_TIMEOUT 5", "reply": [
            {"error": {"number": 1205, "state": 1, "class": 16, "message": "Scripted startup failure."}},
            {"done": {"error": true}}]}]})",
                        "not-sup");
    auto configuration = configurationFor(peer);
    configuration.startupSQL = "SET TEXTSIZE 2147483647";
    auto outcome = start(configuration);
    ASSERT_TRUE(outcome.isSuccess()) << description(outcome.error());
    EXPECT_TRUE(recorded(peer, "\"sql\": \"SET TEXTSIZE 2147483647\""));

    configuration.startupSQL = "SET LOCK_TIMEOUT 5";
    // This is a second connection to the same peer. The error comes back with code server and its
    // server info intact, just as a refused login does, so the caller handles both in one way.
    auto error = sqlErrorOf(start(configuration));
    EXPECT_EQ(error.code(), TDSSQLError::Code::server);
    ASSERT_TRUE(error.serverInfo());
    EXPECT_EQ(error.serverInfo()->message(), "Scripted startup failure.");
}

} // namespace
} // namespace zezuzu::test
