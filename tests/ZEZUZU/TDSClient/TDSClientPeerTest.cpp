// The pooled client over real connections to the scripted TDS peer: the maximum seen at the peer, the
// session reset of the request after a lease, keep-alive pings, the idle time-out, shutdown, failed
// connects and connections that close while leased.
#include "ZEZUZU/TDSClient/TDSClient.h"

#include "../TDSConnection/TDSConnectionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zezuzu::test {
namespace {

using namespace std::chrono_literals;

// The peer answers "SELECT bye" by closing the connection. The other tests send statements that
// are not listed here and rely on them completing.
constexpr const char* loginScript = R"({"login": {"user": "velm", "password": "Peer-Pass-1"},
  "batches": [{"sql": "SELECT bye", "reply": [{"close": true}]}]})";

// Collects the lines of a library logger that lets everything through.
struct LogRecorder {
    // The callback holds a pointer to this recorder, so the recorder must outlive each logger made
    // from it and every copy of that logger. The tests therefore declare it before the client.
    Logger logger() {
        Logger result("velm.pool-test", [this](const LogEvent& event) {
            // Lines can arrive from the client's threads while the test reads them, so both sides
            // take the mutex.
            std::lock_guard lock(mutex);
            events.push_back(event);
        });
        // The keep-alive line is logged at debug, which a higher threshold would drop.
        result.setLevel(LogLevel::trace);
        return result;
    }
    // Returns copies made under the lock, so the result stays valid while more lines are added.
    // The message must match exactly, not in part.
    std::vector<LogEvent> linesWith(const std::string& message) {
        std::lock_guard lock(mutex);
        std::vector<LogEvent> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [&](const LogEvent& event) { return event.message == message; });
        return found;
    }
    std::mutex mutex;
    std::vector<LogEvent> events;
};

// Without a keep-alive interval no pings are sent, so the peer sees only the statements of the
// test. The 60-second idle time-out keeps connections from closing in the middle of a test that is
// not about idling.
TDSClientOptions options(int maximum, std::optional<std::chrono::nanoseconds> keepAlive = std::nullopt,
                         std::chrono::nanoseconds idleTimeout = 60s) {
    TDSClientOptions result;
    result.maximumConnections = maximum;
    result.connectionIdleTimeout = idleTimeout;
    // Clears whatever the options start with, so that nullopt really means no pings.
    result.keepAliveBehavior.reset();
    if (keepAlive)
        result.keepAliveBehavior.emplace(*keepAlive);
    return result;
}

// Looks again until `condition` holds or `timeout` has passed.
template <class Condition> bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
    // The condition is checked before the clock, so it is tried at least once even with a zero
    // timeout. The steady clock keeps the deadline unaffected by changes to the system time. The
    // wait can overrun by one sleep and one call of the condition.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The statements the peer ran, in order, with whether each one reset the session.
std::vector<std::pair<std::string, bool>> batchesSeen(const TDSPeerProcess& peer) {
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& record : recordsOf(peer, "batch"))
        seen.emplace_back(record["sql"].get<std::string>(), record["resetConnection"].get<bool>());
    return seen;
}

std::size_t countOf(const TDSPeerProcess& peer, const std::string& event) {
    return recordsOf(peer, event).size();
}

// An empty result means that the line carries no connection number, which differs from a line
// about connection 0.
std::optional<std::string> connectionIDOf(const LogEvent& event) {
    auto found = event.metadata.find("tdssql_connection_id");
    if (found == event.metadata.end())
        return std::nullopt;
    return found->second;
}

TEST(TDSClientPeer, FiveConcurrentLeasesNeverOpenMoreThanTheMaximumAtThePeer) {
    // The peer is declared before the client, so it is still there when the client is destroyed at
    // the end of the test.
    TDSPeerProcess peer(loginScript, "not-sup");
    TDSClient client(peerConfiguration(peer.port()), options(2), TDSClient::defaultEventLoopGroup());
    std::thread runner([&] { client.run(); });

    std::mutex mutex;
    std::condition_variable changed;
    int inUse = 0, peak = 0;
    bool isGateOpen = false;
    std::vector<std::int64_t> ids;
    std::vector<std::thread> leasers;
    for (int index = 0; index < 5; ++index) {
        leasers.emplace_back([&, index] {
            client.withConnection([&](TDSConnection& connection) {
                // Each closure runs its statement before it takes the mutex, so the two
                // connections can work at the same time and the test thread is not blocked by
                // network traffic.
                connection.execute(TDSQuery::unsafeSQL("SELECT " + std::to_string(index)));
                std::unique_lock lock(mutex);
                // The count rises when a closure reaches the gate and falls when it leaves, so the
                // peak is the largest number of leases held at once. Five threads on two
                // connections must give 2.
                peak = std::max(peak, ++inUse);
                ids.push_back(connection.id());
                changed.notify_all();
                // Waiting releases the mutex, which lets the second closure enter and the test
                // thread look at the count. Because the gate stays open once opened, the three
                // later closures pass straight through.
                changed.wait(lock, [&] { return isGateOpen; });
                --inUse;
            });
        });
    }
    // Two closures hold the two connections while the other three leases wait in line.
    bool isFull = eventually([&] {
        // Both numbers are read in one check: two closures at the gate and three leases still
        // queued account for all five threads.
        std::lock_guard lock(mutex);
        return inUse == 2 && client.waitingLeaseCount() == 3;
    });
    {
        // The gate opens whether or not the wait above succeeded, since the leasers could
        // otherwise never be joined. The result is asserted only after that.
        std::lock_guard lock(mutex);
        isGateOpen = true;
    }
    changed.notify_all();
    for (auto& leaser : leasers)
        leaser.join();
    ASSERT_TRUE(isFull);

    // This thread has no stop token, so the shutdown is what makes run return and lets the join
    // finish.
    client.shutdown();
    runner.join();
    // The peer notes a closed connection in its own time, so its records are polled until every
    // connection has its matching end.
    ASSERT_TRUE(eventually([&] { return countOf(peer, "disconnected") == countOf(peer, "connected"); }))
        << recordsText(peer);

    EXPECT_EQ(peak, 2);
    ASSERT_EQ(ids.size(), 5u);
    std::sort(ids.begin(), ids.end());
    // With the numbers sorted, a first of 0 and a last of 1 mean that all five leases used just
    // these two connections.
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 1) << "the two connections are numbered 0 and 1 and reused";
    auto connected = recordsOf(peer, "connected");
    EXPECT_EQ(connected.size(), 2u) << recordsText(peer);
    // Each record tells how many connections were open when it was made. The largest value shows
    // whether a third was ever open, even briefly.
    int mostOpen = 0;
    for (const auto& record : connected)
        mostOpen = std::max(mostOpen, record["open"].get<int>());
    EXPECT_EQ(mostOpen, 2);
    EXPECT_EQ(countOf(peer, "login"), 2u);
    EXPECT_EQ(countOf(peer, "batch"), 5u);
}

TEST(TDSClientPeer, TheRequestAfterALeaseResetsTheSessionWhetherTheClosureReturnedOrThrew) {
    TDSPeerProcess peer(loginScript, "not-sup");
    TDSClient client(peerConfiguration(peer.port()), options(1), TDSClient::defaultEventLoopGroup());
    // The runner is declared after the client and so is destroyed first: its destructor requests
    // the stop and joins, and run has returned before the client goes away.
    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });
    auto run = [](const char* sql) {
        return [sql](TDSConnection& connection) { connection.execute(TDSQuery::unsafeSQL(sql)); };
    };

    client.withConnection([](TDSConnection& connection) {
        connection.execute(TDSQuery::unsafeSQL("SELECT a1"));
        connection.execute(TDSQuery::unsafeSQL("SELECT a2"));
    });
    // The statement has already run when the closure throws. The exception must reach the caller
    // unchanged, and the connection must still go back to the pool for the next lease.
    EXPECT_THROW(client.withConnection([](TDSConnection& connection) {
        connection.execute(TDSQuery::unsafeSQL("SELECT b1"));
        throw std::runtime_error("the caller gave up");
    }),
                 std::runtime_error);
    client.withConnection(run("SELECT c1"));
    // A lease that sends nothing leaves the mark to the request after it.
    client.withConnection([](TDSConnection&) {});
    client.withConnection([](TDSConnection& connection) {
        connection.execute(TDSQuery::unsafeSQL("SELECT d1"));
        connection.execute(TDSQuery::unsafeSQL("SELECT d2"));
    });

    // The first statement on the new connection needs no reset. After that, only the first
    // statement of each lease carries one: b1, then c1 although the closure before it threw, then
    // d1 although the lease between sent nothing. The second statements a2 and d2 continue their
    // lease's session and must not reset it.
    const std::vector<std::pair<std::string, bool>> expected{{"SELECT a1", false}, {"SELECT a2", false},
                                                             {"SELECT b1", true},  {"SELECT c1", true},
                                                             {"SELECT d1", true},  {"SELECT d2", false}};
    EXPECT_EQ(batchesSeen(peer), expected) << recordsText(peer);
    EXPECT_EQ(countOf(peer, "connected"), 1u) << "every lease had the one connection";
}

TEST(TDSClientPeer, PingsAnIdleConnectionAndThePingCarriesTheReset) {
    TDSPeerProcess peer(loginScript, "not-sup");
    LogRecorder log;
    TDSClient client(peerConfiguration(peer.port()), options(1, 50ms), TDSClient::defaultEventLoopGroup(),
                     log.logger());
    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });

    client.withConnection([](TDSConnection& connection) { connection.execute(TDSQuery::unsafeSQL("SELECT work")); });
    // Four batches are the work statement and at least three pings. That is one ping with the
    // reset and two without, as checked below.
    ASSERT_TRUE(eventually([&] { return countOf(peer, "batch") >= 4; })) << recordsText(peer);
    // Pings leave the connection fit for the next lease.
    client.withConnection([](TDSConnection& connection) { connection.execute(TDSQuery::unsafeSQL("SELECT more")); });

    auto seen = batchesSeen(peer);
    // The second lease adds its own statement to the four already seen. How many pings there are
    // depends on timing, so only the first four entries are compared.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0], (std::pair<std::string, bool>{"SELECT work", false}));
    // The session was marked for a reset when the lease ended. The first ping uses that mark up,
    // so the later pings are sent without it.
    EXPECT_EQ(seen[1], (std::pair<std::string, bool>{"SELECT 1", true})) << "the ping is the next request";
    EXPECT_EQ(seen[2], (std::pair<std::string, bool>{"SELECT 1", false}));
    EXPECT_EQ(seen[3], (std::pair<std::string, bool>{"SELECT 1", false}));
    EXPECT_EQ(countOf(peer, "connected"), 1u);
    auto pings = log.linesWith("Run keep-alive ping");
    ASSERT_GE(pings.size(), 3u);
    EXPECT_EQ(pings[0].level, LogLevel::debug);
    EXPECT_EQ(connectionIDOf(pings[0]), "0");
}

TEST(TDSClientPeer, TheIdleTimeoutClosesAConnectionAndTheNextLeaseOpensAnother) {
    TDSPeerProcess peer(loginScript, "not-sup");
    LogRecorder log;
    TDSClient client(peerConfiguration(peer.port()), options(2, std::nullopt, 100ms),
                     TDSClient::defaultEventLoopGroup(), log.logger());
    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });

    auto first = client.withConnection([](TDSConnection& connection) {
        connection.execute(TDSQuery::unsafeSQL("SELECT first"));
        return connection.id();
    });
    // The peer and the client notice the close separately. Waiting for both the peer's record and
    // the client's log line makes sure that the old connection is gone on each side before the
    // next lease.
    ASSERT_TRUE(eventually([&] { return countOf(peer, "disconnected") == 1; })) << recordsText(peer);
    ASSERT_TRUE(eventually([&] { return !log.linesWith("Connection closed").empty(); }));
    auto second = client.withConnection([](TDSConnection& connection) {
        connection.execute(TDSQuery::unsafeSQL("SELECT second"));
        return connection.id();
    });

    EXPECT_EQ(first, 0);
    // Numbers are not reused: the replacement for connection 0 is connection 1, so log lines about
    // the two can be told apart.
    EXPECT_EQ(second, 1);
    EXPECT_EQ(countOf(peer, "login"), 2u);
    for (const auto& message : {"Close connection", "Connection closed"}) {
        auto lines = log.linesWith(message);
        ASSERT_EQ(lines.size(), 1u) << message;
        EXPECT_EQ(connectionIDOf(lines[0]), "0") << message;
    }
    for (const auto& [sql, isReset] : batchesSeen(peer))
        EXPECT_NE(sql, "SELECT 1") << "no keep-alive was asked for";
}

TEST(TDSClientPeer, ShutdownFailsWaitingLeasesAndClosesEveryConnection) {
    TDSPeerProcess peer(loginScript, "not-sup");
    TDSClient client(peerConfiguration(peer.port()), options(1), TDSClient::defaultEventLoopGroup());
    // A plain thread without a stop token shows that shutdown alone ends run.
    std::thread runner([&] { client.run(); });

    std::mutex mutex;
    std::condition_variable changed;
    bool isLeased = false, mayFinish = false;
    std::thread holder([&] {
        client.withConnection([&](TDSConnection& connection) {
            std::unique_lock lock(mutex);
            isLeased = true;
            changed.notify_all();
            changed.wait(lock, [&] { return mayFinish; });
            // The mutex is let go before the statement is sent, so it is not held during network
            // traffic.
            lock.unlock();
            // The lease outlives the shutdown: its connection still works until it is given back.
            connection.execute(TDSQuery::unsafeSQL("SELECT after shutdown"));
        });
    });
    {
        std::unique_lock lock(mutex);
        // The waiter must not start before the holder has the only connection, or it could get the
        // lease itself and nobody would be left in the queue.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return isLeased; }));
    }
    std::optional<ConnectionPoolError::Code> waiterError;
    bool hasWaiterRun = false;
    std::thread waiter([&] {
        try {
            client.withConnection([&](TDSConnection&) { hasWaiterRun = true; });
        } catch (const ConnectionPoolError& error) {
            waiterError = error.code();
        }
    });
    EXPECT_TRUE(eventually([&] { return client.waitingLeaseCount() == 1; }));

    client.shutdown();
    // The holder is still behind its gate here, so this join shows that run returns without
    // waiting for a leased connection to come back.
    runner.join();
    // Joining also makes it valid to read the waiter's two results without a lock, as the thread
    // that wrote them has ended.
    waiter.join();
    EXPECT_EQ(waiterError, ConnectionPoolError::Code::poolShutDown);
    EXPECT_FALSE(hasWaiterRun);
    EXPECT_EQ(countOf(peer, "disconnected"), 0u) << "a leased connection was closed under its closure";

    {
        // Only now may the holder go on, after the checks that its connection survived the
        // shutdown. Its statement then runs on a client that has already shut down.
        std::lock_guard lock(mutex);
        mayFinish = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_TRUE(eventually([&] { return countOf(peer, "disconnected") == 1; })) << recordsText(peer);
    // The connection was in its first lease, so its one statement carries no reset.
    EXPECT_EQ(batchesSeen(peer), (std::vector<std::pair<std::string, bool>>{{"SELECT after shutdown", false}}));
    try {
        // A lease asked for after the shutdown must fail at once with the same error as one that
        // was already waiting, not join the queue.
        client.withConnection([](TDSConnection&) {});
        ADD_FAILURE() << "a shut-down client leased a connection";
    } catch (const ConnectionPoolError& error) {
        EXPECT_EQ(error.code(), ConnectionPoolError::Code::poolShutDown);
    }
}

TEST(TDSClientPeer, StoppingRunOrDestroyingTheClientClosesTheIdleConnections) {
    for (bool isDestroyed : {false, true}) {
        SCOPED_TRACE(isDestroyed ? "client destroyed" : "run stopped");
        TDSPeerProcess peer(loginScript, "not-sup");
        // Lives outside the inner block because the client logs while it is being destroyed, and
        // its lines are read after that.
        LogRecorder log;
        {
            TDSClient client(peerConfiguration(peer.port()), options(3), TDSClient::defaultEventLoopGroup(),
                             log.logger());
            // When the client is destroyed, this thread goes first: its destructor stops run and
            // joins. In the other case the stop is requested by hand, and the connection must
            // close while the client still exists.
            std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });
            client.withConnection(
                [](TDSConnection& connection) { connection.execute(TDSQuery::unsafeSQL("SELECT 7")); });
            ASSERT_EQ(countOf(peer, "connected"), 1u);
            if (!isDestroyed) {
                runner.request_stop();
                runner.join();
                EXPECT_TRUE(eventually([&] { return countOf(peer, "disconnected") == 1; })) << recordsText(peer);
            }
        }
        // The client waited for its connection to close before it went away: the logger is done with.
        EXPECT_EQ(log.linesWith("Connection closed").size(), 1u);
        EXPECT_TRUE(eventually([&] { return countOf(peer, "disconnected") == 1; })) << recordsText(peer);
    }
}

TEST(TDSClientPeer, AFailedLoginReachesTheLeaseAndTheLog) {
    TDSPeerProcess peer(loginScript, "not-sup");
    LogRecorder log;
    // The user matches the peer's script and only the password differs, so the connection opens
    // and it is the login that fails.
    TDSClient client(peerConfiguration(peer.port(), "velm", "Wrong-Pass"), options(1),
                     TDSClient::defaultEventLoopGroup(), log.logger());

    bool hasRun = false;
    // Nobody calls run in this test. The lease still tries to connect and reports the login error
    // to its caller instead of waiting for run, while the log gets the warning checked below.
    auto error = sqlErrorOf([&] { client.withConnection([&](TDSConnection&) { hasRun = true; }); });

    EXPECT_FALSE(hasRun);
    EXPECT_NE(std::string(error.what()).find("Login failed"), std::string::npos) << error.what();
    auto failed = log.linesWith("Connection creation failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(connectionIDOf(failed[0]), "0");
    EXPECT_NE(failed[0].metadata.at("tdssql_error").find("Login failed"), std::string::npos);
    auto warnings =
        log.linesWith("Trying to lease connection from `TDSClient`, but `TDSClient.run()` hasn't been called yet.");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, LogLevel::warning);
    // The warning is about the client as a whole, so it must not carry a connection number, unlike
    // the failed attempt above.
    EXPECT_TRUE(warnings[0].metadata.empty());
}

TEST(TDSClientPeer, EachConnectionLogsUnderItsNumberAndTheBackgroundLoggerStaysAsItWas) {
    TDSPeerProcess peer(loginScript, "not-sup");
    LogRecorder log;
    auto background = log.logger();
    background.setMetadataValue("velm_test", "pool");
    TDSClient client(peerConfiguration(peer.port()), options(1), TDSClient::defaultEventLoopGroup(), background);
    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });

    client.withConnection([](TDSConnection& connection) {
        EXPECT_EQ(connection.logger().metadataValue(TDSSQLConnection::LoggerMetadataKey::connectionID), "0");
        EXPECT_EQ(connection.logger().metadataValue("velm_test"), "pool");
    });

    // The number is added to a logger of the connection's own. If it were set on the shared one,
    // later connections and lines about the client would show the wrong number.
    EXPECT_EQ(client.backgroundLogger().metadataValue(TDSSQLConnection::LoggerMetadataKey::connectionID), std::nullopt);
    auto creating = log.linesWith("Creating new connection");
    ASSERT_EQ(creating.size(), 1u);
    // The whole metadata is compared: the value set by the caller is carried over and the
    // connection number is the only addition.
    EXPECT_EQ(creating[0].metadata, (LogMetadata{{"tdssql_connection_id", "0"}, {"velm_test", "pool"}}));
}

TEST(TDSClientPeer, RefusesToWaitOnAnEventLoopThread) {
    TDSPeerProcess peer(loginScript, "not-sup");
    TDSClient client(peerConfiguration(peer.port()), options(1), TDSClient::defaultEventLoopGroup());
    EventLoopThread thread;
    // Both calls run on a loop thread, where blocking would stall the loop. The outcomes come back
    // as one text in call order, each ended by a semicolon.
    auto text = outcomesOnEventLoop(thread.loop(),
                                    {[&] { client.withConnection([](TDSConnection&) {}); }, [&] { client.run(); }});
    ASSERT_TRUE(text && text->isSuccess());
    EXPECT_EQ(text->value(), "TDSClient.withConnection waits for connections and must not be called on an "
                             "event-loop thread.;TDSClient.run waits for connections and must not be called on an "
                             "event-loop thread.;");
    // The refusal comes before any connecting, so the peer must not have seen a connection. The
    // later lease getting number 0 confirms that none was used up.
    EXPECT_TRUE(recordsOf(peer, "connected").empty());
    // Off the loop the client still serves, and runs.
    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });
    EXPECT_EQ(client.withConnection([](TDSConnection& connection) { return connection.id(); }), 0);
}

TEST(TDSClientPeer, AConnectionThatClosesWhileLeasedIsNotLentAgain) {
    struct Case {
        const char* name;
        std::function<void(TDSConnection&)> body;
    };
    // In the second case the error is caught inside the closure, so in both cases the closure
    // returns normally. The pool must notice the dead connection by its state and not by an
    // exception.
    const Case cases[] = {
        {"closed by the closure", [](TDSConnection& connection) { connection.syncClose(); }},
        {"dropped by the server",
         [](TDSConnection& connection) {
             EXPECT_THROW(connection.execute(TDSQuery::unsafeSQL("SELECT bye")), TDSSQLError);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDSPeerProcess peer(loginScript, "not-sup");
        TDSClient client(peerConfiguration(peer.port()), options(1), TDSClient::defaultEventLoopGroup());
        std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });

        client.withConnection(c.body);
        // With a maximum of one, this lease can only succeed if the dead connection has given up
        // its place. Connection number 1 and a second login show that a new one was opened.
        auto next = client.withConnection([](TDSConnection& connection) {
            connection.execute(TDSQuery::unsafeSQL("SELECT next"));
            return connection.id();
        });

        EXPECT_EQ(next, 1);
        EXPECT_EQ(countOf(peer, "login"), 2u);
    }
}

} // namespace
} // namespace zezuzu::test
