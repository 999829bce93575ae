// Opening and closing TDSConnections against the scripted TDS peer: plain and verified TLS logins,
// retries after transient login errors, routing redirects, the login time-out, closing, the reset mark
// of the next request, and what the connection logs.
#include "TDSConnectionTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ZEZUZU/Channel/TDSCancellationError.h"
#include "ZEZUZU/Session/ConnectionErrors.h"
#include "ZEZUZU/TDSClient/TDSClient.h"

namespace zezuzu::test {
namespace {

using namespace std::chrono_literals;
using Code = TDSSQLError::Code;

// The pooled client lends these connections.
static_assert(TDSPooledConnection<TDSConnection>);

// Lets in this one user and password, so a test that sends any other password gets a refused login
// from the same script.
constexpr const char* loginScript = R"({"login": {"user": "velm", "password": "Peer-Pass-1"}})";

// Logins chosen by name: "busy" is refused as a database that is not available yet (twice, then let
// in), "gone" always so, "locked" with an error that is not transient.
constexpr const char* retryScript = R"({
  "login": {"password": "Peer-Pass-1"},
  "users": {
    "busy": {"password": "Peer-Pass-1", "loginReplies": [
      [{"error": {"number": 40613, "class": 20, "message": "Database 'velmdb' is not currently available."}},
       {"done": {"error": true}}],
      [{"error": {"number": 40613, "class": 20, "message": "Database 'velmdb' is not currently available."}},
       {"done": {"error": true}}],
      [{"loginAck": {}}, {"done": {}}]]},
    "gone": {"password": "Peer-Pass-1", "loginReply": [
      {"error": {"number": 40613, "class": 20, "message": "Database 'velmdb' is not currently available."}},
      {"done": {"error": true}}]},
    "locked": {"password": "Peer-Pass-1", "loginReply": [
      {"error": {"number": 18486, "class": 14, "message": "The account is locked."}},
      {"done": {"error": true}}]}
  }
})";

// Acknowledges the login and then names another address, so the redirect arrives inside a reply
// that is otherwise a success. The host is pasted into the JSON as it stands: a backslash has to
// come in already doubled for JSON, which takes four of them in a C++ literal.
std::string routingScript(int port, const std::string& host) {
    return R"({"loginReply": [{"loginAck": {}}, {"routing": {"host": ")" + host + R"(", "port": )" +
           std::to_string(port) + R"(}}, {"done": {}}]})";
}

// Gives each test its own event loop thread. GoogleTest destroys the fixture after the test body
// has returned, so connections held in local variables are released while the loop still exists.
class TDSConnectionLifecycleTest : public ::testing::Test {
protected:
    // Blocks the test thread until the login has succeeded, or throws. The default stop token has
    // no source behind it, so it can never cancel the attempt.
    std::shared_ptr<TDSConnection> connect(const TDSConnectionConfiguration& configuration,
                                           std::stop_token stopToken = {}) {
        // The fixed id 7 is what the login test reads back through id().
        return TDSConnection::connect(thread_.loop(), configuration, 7, std::move(stopToken));
    }

    EventLoopThread thread_;
};

TEST_F(TDSConnectionLifecycleTest, LogsInPlainAndOverVerifiedTLS) {
    struct Case {
        const char* name;
        const char* answer; // the peer's PRELOGIN ENCRYPTION
        const char* host;
        bool usesTLS;
        // Selects require or prefer for the client side, and has no effect in the plain case,
        // where tls is left as peerConfiguration set it.
        bool isRequired;
    };
    const Case cases[] = {
        {"plain", "not-sup", "127.0.0.1", false, false},
        {"required TLS by name", "req", "localhost", true, true},
        {"offered TLS by address", "on", "127.0.0.1", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the TLS rows need the test CA, so without it the plain login is still checked.
        if (c.usesTLS && environmentValue("VELM_TEST_CA").empty())
            continue;
        TDSPeerProcess peer(loginScript, c.answer);
        auto configuration = peerConfiguration(peer.port());
        configuration.host = c.host;
        // Exactly one known statement runs at startup, which makes the batch count below
        // predictable.
        configuration.options.initialSessionSettings = TDSConnectionOptions::InitialSessionSettings::textSizeOnly();
        if (c.usesTLS) {
            auto context = verifyingContext("VELM_TEST_CA");
            configuration.tls = c.isRequired ? TDSConnectionConfiguration::TLS::require(context)
                                             : TDSConnectionConfiguration::TLS::prefer(context);
        }

        auto connection = connect(configuration);

        EXPECT_EQ(connection->id(), 7);
        EXPECT_EQ(connection->protocolVersion(), TDSProtocolVersion::v7_4);
        EXPECT_FALSE(connection->isClosed());
        EXPECT_EQ(&connection->eventLoop(), &thread_.loop());
        connection->ping();
        // A connection that silently fell back to plain text would also answer the ping, so the
        // use of TLS is checked on the peer's side.
        EXPECT_EQ(recordsOf(peer, "tls").size(), c.usesTLS ? 1u : 0u) << recordsText(peer);
        ASSERT_EQ(recordsOf(peer, "login").size(), 1u);
        EXPECT_EQ(recordsOf(peer, "login")[0]["database"], "velmdb");
        // The session settings run before connect returns, ahead of the first request.
        const auto batches = recordsOf(peer, "batch");
        // One batch comes from the session settings and one from ping(), whose SQL is "SELECT 1".
        ASSERT_EQ(batches.size(), 2u) << recordsText(peer);
        EXPECT_EQ(batches[0]["sql"], "set textsize 2147483647");
        EXPECT_EQ(batches[1]["sql"], "SELECT 1");
        connection->syncClose();
        EXPECT_TRUE(connection->isClosed());
    }
}

// Each row breaks a single condition: first the right name with an unrelated CA, then the right CA
// with a name the certificate lacks. A failure therefore points to the check that was skipped.
TEST_F(TDSConnectionLifecycleTest, RefusesACertificateItCannotVerify) {
    REQUIRE_TEST_CA();
    struct Case {
        const char* name;
        const char* caVariable;
        std::optional<std::string> tlsServerName;
    };
    // The server's certificate names localhost and 127.0.0.1 only.
    for (const Case& c : {Case{"unrelated CA", "VELM_TEST_OTHER_CA", std::nullopt},
                          Case{"name not in the certificate", "VELM_TEST_CA", "velm.invalid"}}) {
        SCOPED_TRACE(c.name);
        TDSPeerProcess peer(loginScript, "req");
        auto configuration = peerConfiguration(peer.port());
        // Overrides the name to verify without changing the host that is dialled, so the second
        // row still reaches the peer.
        configuration.options.tlsServerName = c.tlsServerName;
        configuration.tls = TDSConnectionConfiguration::TLS::require(verifyingContext(c.caVariable));

        auto error = sqlErrorOf([&] { connect(configuration); });

        EXPECT_EQ(error.code(), Code::connectionError) << error.what();
        // The login message carries the credentials, so it must not be sent before the certificate
        // has been accepted.
        EXPECT_TRUE(recordsOf(peer, "login").empty()) << recordsText(peer);
    }
}

TEST_F(TDSConnectionLifecycleTest, RetriesOnlyTransientLoginErrors) {
    struct Case {
        const char* user;
        std::int64_t retryCount;
        bool connects;
        // Counts attempts, not retries: the first login plus each repeat, so two retries give at
        // most three logins.
        std::size_t logins;
        std::int32_t errorNumber;
    };
    // For "busy" the peer moves through its list of replies: logins 1 and 2 get error 40613, login
    // 3 is acknowledged, which makes three logins with two retries. "gone" gets 40613 each time,
    // so the third refusal is the one reported. Errors 18486 and 18456 end the attempt after one
    // login, although two retries are allowed.
    const Case cases[] = {
        {"busy", 2, true, 3, 0},                                        // two refusals, then in
        {"gone", 2, false, 3, 40613},                                   // every retry used up
        {"gone", 0, false, 1, 40613},                                   // no retries by default
        {"locked", 2, false, 1, 18486}, {"nobody", 2, false, 1, 18456}, // a wrong login is never retried
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " with " + std::to_string(c.retryCount) + " retries");
        TDSPeerProcess peer(retryScript, "not-sup");
        // "nobody" is not among the scripted users, so the script's general password decides, and
        // "wrong" does not match it.
        auto configuration =
            peerConfiguration(peer.port(), c.user, c.user == std::string("nobody") ? "wrong" : testPassword);
        configuration.retryCount = c.retryCount;

        if (c.connects) {
            auto connection = connect(configuration);
            EXPECT_FALSE(connection->isClosed());
            connection->syncClose();
        } else {
            auto error = sqlErrorOf([&] { connect(configuration); });
            // The caller sees the server's own error with its number, even after the retries have
            // been used up, and not a general connection error.
            EXPECT_EQ(error.code(), Code::server);
            ASSERT_TRUE(error.serverInfo());
            EXPECT_EQ(error.serverInfo()->number(), c.errorNumber);
        }
        EXPECT_EQ(recordsOf(peer, "login").size(), c.logins) << recordsText(peer);
    }
}

// Covers a stop during the wait between two attempts and a stop requested before connect is
// called.
TEST_F(TDSConnectionLifecycleTest, AStopRequestEndsTheRetryPause) {
    TDSPeerProcess peer(retryScript, "not-sup");
    auto configuration = peerConfiguration(peer.port(), "gone");
    // Retries are still left when the stop arrives, so connect would otherwise go on to another
    // login.
    configuration.retryCount = 5;
    configuration.retryDelay = 600;
    std::stop_source stop;
    // connect() blocks the test thread, so the stop has to come from a second one. It waits until
    // the peer has recorded a login, which ensures that the first attempt was really made before
    // the stop.
    std::thread stopper([&] {
        if (peer.waitForRecord("\"event\": \"login\"", 10s))
            stop.request_stop();
    });

    // The cancellation replaces the 40613 error that started the pause. EXPECT_THROW also catches
    // an exception of the wrong type, so the join below is reached either way; destroying a thread
    // that is still joinable would end the process.
    EXPECT_THROW(connect(configuration, stop.get_token()), TDSCancellationError);
    stopper.join();
    EXPECT_EQ(recordsOf(peer, "login").size(), 1u);

    // Stopped before it starts, nothing is sent.
    TDSPeerProcess untouched(loginScript, "not-sup");
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(connect(peerConfiguration(untouched.port()), stopped.get_token()), TDSCancellationError);
    EXPECT_TRUE(recordsOf(untouched, "prelogin").empty());
}

TEST_F(TDSConnectionLifecycleTest, FollowsOneRoutingRedirect) {
    // The target has to start first, because the router's script contains its port.
    TDSPeerProcess target(loginScript, "not-sup");
    // The instance name after the backslash is not part of the address.
    TDSPeerProcess router(routingScript(target.port(), "127.0.0.1\\\\VELM"), "not-sup");

    auto connection = connect(peerConfiguration(router.port()));
    connection->execute(TDSQuery::unsafeSQL("SELECT 'routed'"));

    // The connection reports the address it ended up at, not the one the caller passed in.
    EXPECT_EQ(connection->configuration().host, "127.0.0.1");
    EXPECT_EQ(connection->configuration().port, target.port());
    EXPECT_EQ(recordsOf(router, "login").size(), 1u);
    EXPECT_EQ(recordsOf(target, "login").size(), 1u);
    // The count of one also shows that peerConfiguration sends no startup SQL by itself; tests
    // that count batches depend on this.
    ASSERT_EQ(recordsOf(target, "batch").size(), 1u) << recordsText(target);
    EXPECT_TRUE(recordsOf(router, "batch").empty());
    connection->syncClose();
}

// Three peers form a chain, started from the end because each script needs the next port. With a
// limit of 1 the client follows first to second and refuses the step to last; with 0 it refuses
// the very first redirect, so second sees no login.
TEST_F(TDSConnectionLifecycleTest, RefusesRedirectsBeyondTheLimit) {
    TDSPeerProcess last(loginScript, "not-sup");
    TDSPeerProcess second(routingScript(last.port(), "127.0.0.1"), "not-sup");
    TDSPeerProcess first(routingScript(second.port(), "127.0.0.1"), "not-sup");
    struct Case {
        const char* name;
        std::int64_t limit;
        std::size_t secondLogins;
    };
    for (const Case& c : {Case{"default limit, routed twice", 1, 1}, Case{"no redirects allowed", 0, 0}}) {
        SCOPED_TRACE(c.name);
        // Both cases use the same peers, whose records accumulate, so only the growth during this
        // case is compared.
        const auto firstBefore = recordsOf(first, "login").size();
        const auto secondBefore = recordsOf(second, "login").size();
        auto configuration = peerConfiguration(first.port());
        configuration.options.routingRedirectLimit = c.limit;

        auto error = sqlErrorOf([&] { connect(configuration); });

        EXPECT_EQ(error.code(), Code::connectionError);
        // The connectionError code is shared with socket, TLS and time-out failures; the
        // underlying type shows that the redirect was the reason.
        EXPECT_TRUE(dynamic_cast<const TDSConnection::RoutingRedirectionError*>(error.underlying().get()))
            << error.what();
        EXPECT_EQ(recordsOf(first, "login").size() - firstBefore, 1u);
        EXPECT_EQ(recordsOf(second, "login").size() - secondBefore, c.secondLogins);
    }
    // No login reaches the end of the chain in either case.
    EXPECT_TRUE(recordsOf(last, "login").empty());
}

// The peer stops answering at one of two stages, which shows that the time-out covers the whole
// login and not just the opening of the socket.
TEST_F(TDSConnectionLifecycleTest, BoundsALoginThatIsNeverAnswered) {
    struct Case {
        const char* stage;
    };
    for (const Case& c : {Case{"prelogin"}, Case{"login"}}) {
        SCOPED_TRACE(c.stage);
        // Builds, for example, {"silent": "prelogin"}.
        TDSPeerProcess peer(std::string(R"({"silent": ")") + c.stage + R"("})", "not-sup");
        auto configuration = peerConfiguration(peer.port());
        configuration.options.connectTimeout = 300ms;

        auto error = sqlErrorOf([&] { connect(configuration); });

        EXPECT_EQ(error.code(), Code::connectionError);
        // The text separates the time-out from other failures that carry the same code.
        EXPECT_NE(std::string(error.what()).find("did not complete the login"), std::string::npos) << error.what();
        // Confirms that the peer got as far as the stage under test, so the time-out was not spent
        // somewhere earlier.
        EXPECT_TRUE(peer.waitForRecord("\"event\": \"silent\"", 1s));
    }
}

TEST_F(TDSConnectionLifecycleTest, ReportsSocketFailuresAsConnectionErrors) {
    struct Case {
        // Wider than a real port number, so that -1 and 65536 reach the range check unchanged
        // instead of wrapping to a valid port.
        std::int64_t port;
        const char* text;
    };
    // Ports outside the range never reach a socket; nothing listens on port 1.
    for (const Case& c : {Case{-1, "outside 0 to 65535"}, Case{65536, "outside 0 to 65535"},
                          Case{1, "Could not connect to 127.0.0.1:1"}}) {
        SCOPED_TRACE(c.port);
        // No peer is started here; the port 0 is replaced on the next line.
        auto configuration = peerConfiguration(0);
        configuration.port = c.port;
        auto error = sqlErrorOf([&] { connect(configuration); });
        EXPECT_EQ(error.code(), Code::connectionError);
        EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
    }
}

TEST_F(TDSConnectionLifecycleTest, ClosingIsFinalAndHarmlessTwice) {
    // One script serves both halves of the test: ordinary logins, and a batch that the peer
    // answers by closing the connection.
    TDSPeerProcess peer(R"({"login": {"user": "velm", "password": "Peer-Pass-1"},
        "batches": [{"sql": "SELECT drop", "reply": [{"close": true}]}]})",
                        "not-sup");
    auto connection = connect(peerConfiguration(peer.port()));
    bool notified = false;
    std::mutex mutex;
    // Becomes true only when the callback gets a null exception, which is how a requested close is
    // told from a failure. The lock keeps the flag correct whichever thread runs the callback.
    connection->onClose([&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        notified = !error;
    });

    auto closing = connection->close();
    ASSERT_TRUE(closing.wait(10s));
    EXPECT_TRUE(connection->isClosed());
    EXPECT_TRUE(connection->closeFuture().isCompleted());
    EXPECT_NO_THROW(connection->syncClose());
    // A repeated close completes successfully too, so callers need not check isClosed() first.
    auto again = connection->close().wait(10s);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isSuccess());
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(notified);
    }
    // Nothing is written to a closed connection.
    auto error = sqlErrorOf([&] { connection->execute(TDSQuery::unsafeSQL("SELECT 1")); });
    EXPECT_EQ(error.code(), Code::connectionError);
    // The underlying type shows that the request was refused because the channel was closed, and
    // not because the server failed it.
    EXPECT_TRUE(dynamic_cast<const ChannelClosedError*>(error.underlying().get())) << error.what();
    EXPECT_TRUE(recordsOf(peer, "batch").empty());

    // A server that drops the connection leaves it closed the same way.
    auto dropped = connect(peerConfiguration(peer.port()));
    // The request is already under way when the peer closes, so it has to fail instead of waiting
    // for a reply that cannot come.
    EXPECT_THROW(dropped->execute(TDSQuery::unsafeSQL("SELECT drop")), TDSSQLError);
    // Nothing on this side called close(); the future completes because of the peer's close alone.
    // Waiting for it first makes the isClosed() check below independent of timing.
    ASSERT_TRUE(dropped->closeFuture().wait(10s));
    EXPECT_TRUE(dropped->isClosed());
    EXPECT_EQ(sqlErrorOf([&] { dropped->ping(); }).code(), Code::connectionError);
}

TEST_F(TDSConnectionLifecycleTest, RefusesToBlockOnAnEventLoopThread) {
    TDSPeerProcess peer(loginScript, "not-sup");
    auto connection = connect(peerConfiguration(peer.port()));
    // A blocking call on the loop's thread would wait for work that only this thread can do, and
    // would hang. All three calls must throw instead, so no outcome may read "ran;".
    auto text = outcomesOnEventLoop(thread_.loop(), {[&] { connection->syncClose(); }, [&] { connection->ping(); },
                                                     [&] { connect(peerConfiguration(peer.port())); }});
    ASSERT_TRUE(text && text->isSuccess());
    EXPECT_EQ(text->value().find("ran;"), std::string::npos) << text->value();
    EXPECT_NE(text->value().find("syncClose"), std::string::npos) << text->value();
    // The refused syncClose must not have started a close before it threw.
    EXPECT_FALSE(connection->isClosed());
    connection->syncClose();
}

TEST_F(TDSConnectionLifecycleTest, ResetsTheSessionOnTheNextRequestOnly) {
    TDSPeerProcess peer(loginScript, "not-sup");
    auto connection = connect(peerConfiguration(peer.port()));

    // The mark is used up by one request: "SELECT first" carries it and "SELECT second" does not.
    // Set again, it goes to the RPC, and the ping after that is sent without it.
    connection->setResetConnectionOnNextRequest(true);
    // A cancellation carries no reset and leaves the mark for the request after it.
    connection->cancelCurrentRequest();
    connection->execute(TDSQuery::unsafeSQL("SELECT first"));
    connection->execute(TDSQuery::unsafeSQL("SELECT second"));
    connection->setResetConnectionOnNextRequest(true);
    connection->executeRPC(TDSRPC{"velm_proc", {}});
    connection->ping();

    std::vector<std::pair<std::string, bool>> seen;
    // Records are collected by kind, batches before RPCs, so the ping's "SELECT 1" is listed ahead
    // of "velm_proc" although it was sent later.
    for (const auto& event : {"batch", "rpc"})
        for (const auto& record : recordsOf(peer, event))
            seen.emplace_back(record["sql"].get<std::string>(), record["resetConnection"].get<bool>());
    const std::vector<std::pair<std::string, bool>> expected{
        {"SELECT first", true}, {"SELECT second", false}, {"SELECT 1", false}, {"velm_proc", true}};
    EXPECT_EQ(seen, expected) << recordsText(peer);
    connection->syncClose();
}

TEST_F(TDSConnectionLifecycleTest, LogLinesCarryTheConnectionButNeverThePassword) {
    TDSPeerProcess peer(loginScript, "not-sup");
    struct Lines {
        std::mutex mutex;
        std::vector<LogEvent> events;
    };
    // Shared with the log handler, so the list lives as long as any copy of the logger that still
    // holds the handler.
    auto lines = std::make_shared<Lines>();
    Logger logger("velm.test", [lines](const LogEvent& event) {
        std::lock_guard lock(lines->mutex);
        lines->events.push_back(event);
    });
    // The lowest level lets the most detailed lines through, where a leaked password would be most
    // likely.
    logger.setLevel(LogLevel::trace);

    auto connection = TDSConnection::connect(thread_.loop(), peerConfiguration(peer.port()), 42, logger);
    connection->execute(TDSQuery::unsafeSQL("SELECT 1"));
    connection->cancelCurrentRequest();
    connection->syncClose();
    // A refused login is logged as well, under its own id 43, so the failure path is searched for
    // its password too.
    EXPECT_THROW(
        TDSConnection::connect(thread_.loop(), peerConfiguration(peer.port(), "velm", "Wrong-Pass-9"), 43, logger),
        TDSSQLError);

    std::lock_guard lock(lines->mutex);
    ASSERT_FALSE(lines->events.empty());
    bool sawCancellation = false;
    for (const auto& event : lines->events) {
        // Message and metadata are joined, so one search finds a password in either.
        std::string text = event.message;
        for (const auto& [key, value] : event.metadata)
            text += " " + key + "=" + value;
        EXPECT_EQ(text.find(testPassword), std::string::npos) << text;
        EXPECT_EQ(text.find("Wrong-Pass-9"), std::string::npos) << text;
        const auto id = event.metadata.find("tdssql_connection_id");
        // Has to be an ASSERT, because the next line dereferences the iterator.
        ASSERT_NE(id, event.metadata.end()) << text;
        EXPECT_TRUE(id->second == "42" || id->second == "43") << text;
        // A result of 0 from find means that the message begins with this text.
        sawCancellation = sawCancellation || event.message.find("Explicit request cancellation") == 0;
    }
    EXPECT_TRUE(sawCancellation);
}

} // namespace
} // namespace zezuzu::test
