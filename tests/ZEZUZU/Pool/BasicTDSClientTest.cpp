/*
 * Drives a pooling client through leases, timers, failures and shutdown against a fake server,
 * then compares what the client handed out with what the server and the log recorded. The usual
 * path is withConnection(), which leases a FakeConnection, runs a closure on it and gives it back
 * afterwards. Tests that need idle time-outs or keep-alive pings also call run() on a second
 * thread. Declaration order matters: server and log come before the client that uses them, and a
 * runner jthread after it, so the thread is stopped and joined before the client is destroyed.
 */
#include "ZEZUZU/Pool/BasicTDSClient.h"

#include "FakePooledConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zezuzu {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeServer;
using Client = BasicTDSClient<FakeConnection>;
using Metadata = std::vector<std::pair<std::string, std::string>>;

// Collects the client's log lines.
struct LogRecorder {
    // The returned logger keeps a pointer to this recorder, so the recorder must outlive the
    // client that logs through it.
    TDSClientLogger logger(TDSClientLogLevel lowest = TDSClientLogLevel::debug) {
        return TDSClientLogger(lowest, [this](const TDSClientLogLine& line) {
            // Leasing threads and the thread in run() may log at the same time.
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    // Matches the whole message text and returns copies, so a test can inspect them without the
    // lock. Calling it while holding the recorder's mutex would deadlock, as it takes that mutex
    // itself.
    std::vector<TDSClientLogLine> linesWith(const std::string& message) {
        std::lock_guard lock(mutex);
        std::vector<TDSClientLogLine> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                     [&](const TDSClientLogLine& line) { return line.message == message; });
        return found;
    }
    std::mutex mutex;
    std::vector<TDSClientLogLine> lines;
};

// Comparing against this list also proves that the line carried nothing else: for id 1 it is the
// single pair of tdssql_connection_id and "1".
Metadata idOnly(int id) {
    return {{"tdssql_connection_id", std::to_string(id)}};
}

// Keep-alive is on by default, so it is cleared here unless a frequency is passed; a test then
// sees pings only when it asks for them. The minimum of 0 and the idle time-out of 60 s stay at
// their defaults.
TDSClientOptions options(int maximum, std::optional<std::chrono::nanoseconds> keepAlive = std::nullopt) {
    TDSClientOptions result;
    result.maximumConnections = maximum;
    result.keepAliveBehavior.reset();
    if (keepAlive)
        result.keepAliveBehavior.emplace(*keepAlive);
    return result;
}

// Pins the defaults, then how poolConfiguration() turns signed, possibly senseless limits into the
// unsigned ones of the pool. The table expects a maximum of at least 1 and a minimum between 0 and
// that maximum.
TEST(TDSClientOptions, DefaultsAndWhatThePoolGets) {
    TDSClientOptions defaults;
    EXPECT_EQ(defaults.minimumConnections, 0);
    EXPECT_EQ(defaults.maximumConnections, 20);
    EXPECT_EQ(defaults.connectionIdleTimeout, 60s);
    ASSERT_TRUE(defaults.keepAliveBehavior);
    EXPECT_EQ(defaults.keepAliveBehavior->frequency, 30s);

    struct Case {
        const char* name;
        int minimum, maximum;
        std::optional<std::chrono::nanoseconds> keepAlive;
        std::size_t poolMinimum, poolMaximum;
    };
    // Minimum -3 with maximum 4 becomes 0 and 4; minimum 9 with maximum 3 becomes 3 and 3, so the
    // maximum wins.
    for (const Case& c : {
             Case{"as given", 2, 5, 10s, 2, 5},
             Case{"no keep-alive", 0, 20, std::nullopt, 0, 20},
             Case{"a maximum of none still serves", 0, 0, 1s, 0, 1},
             Case{"negative minimum", -3, 4, 1s, 0, 4},
             Case{"minimum above maximum", 9, 3, 1s, 3, 3},
         }) {
        SCOPED_TRACE(c.name);
        TDSClientOptions given;
        given.minimumConnections = c.minimum;
        given.maximumConnections = c.maximum;
        given.keepAliveBehavior.reset();
        if (c.keepAlive)
            given.keepAliveBehavior.emplace(*c.keepAlive);
        auto pool = poolConfiguration(given);
        EXPECT_EQ(pool.minimumConnections, c.poolMinimum);
        EXPECT_EQ(pool.maximumConnections, c.poolMaximum);
        // Both sides are optionals, so this also checks that an absent keep-alive stays absent.
        EXPECT_EQ(pool.keepAliveFrequency, c.keepAlive);
        EXPECT_EQ(pool.idleTimeout, 60s);
    }
    // A frequency of zero or less would ping without pause: no keep-alive at all.
    for (auto frequency : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1s)}) {
        TDSClientOptions given;
        given.keepAliveBehavior.emplace(frequency);
        EXPECT_EQ(poolConfiguration(given).keepAliveFrequency, std::nullopt);
    }
}

TEST(TDSClient, FiveConcurrentLeasesNeverOpenMoreThanTheMaximum) {
    FakeServer server;
    LogRecorder log;
    Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), options(2), log.logger());
    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });

    std::mutex mutex;
    std::condition_variable changed;
    int inUse = 0, peak = 0, finished = 0;
    bool isGateOpen = false;
    std::vector<std::thread> leasers;
    for (int index = 0; index < 5; ++index) {
        leasers.emplace_back([&] {
            client.withConnection([&](FakeConnection&) {
                std::unique_lock lock(mutex);
                peak = std::max(peak, ++inUse);
                changed.notify_all();
                changed.wait(lock, [&] { return isGateOpen; });
                // The count drops before the closure returns, thus before the connection can be
                // lent again; otherwise a correct pool could show a peak of 3.
                --inUse;
                ++finished;
            });
        });
    }
    {
        std::unique_lock lock(mutex);
        // Waiting for two overlapping leases makes a peak of at least 2 certain, so the later
        // check fails for too few as well as for too many.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return inUse == 2; }));
        isGateOpen = true;
    }
    changed.notify_all();
    for (auto& leaser : leasers)
        leaser.join();

    EXPECT_EQ(finished, 5);
    EXPECT_EQ(peak, 2);
    std::lock_guard lock(server.mutex);
    auto made = server.madeIDs;
    // Two connects may finish in either order, so the numbers are sorted before they are compared.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<int>{0, 1})) << "connections are numbered from 0 and reused";
    EXPECT_EQ(log.linesWith("Creating new connection").size(), 2u);
}

TEST(TDSClient, AConnectionGoesBackMarkedForASessionResetWhetherTheClosureReturnedOrThrew) {
    for (bool isThrowing : {false, true}) {
        SCOPED_TRACE(isThrowing ? "threw" : "returned");
        FakeServer server;
        Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), options(1));
        FakeConnection* seen = nullptr;
        // Starts as true so that the check below fails if the closure never sets it.
        bool wasResetPendingInside = true;
        auto body = [&](FakeConnection& connection) {
            seen = &connection;
            wasResetPendingInside = connection.isResetPending();
            if (isThrowing)
                throw std::runtime_error("statement failed");
            return 42;
        };
        if (isThrowing) {
            try {
                client.withConnection(body);
                FAIL() << "the closure's error was swallowed";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "statement failed");
            }
        } else {
            EXPECT_EQ(client.withConnection(body), 42);
        }
        ASSERT_NE(seen, nullptr);
        EXPECT_FALSE(wasResetPendingInside);
        // The mark is set when the lease ends, and reading it through the saved pointer relies on
        // the pool keeping the idle connection alive.
        EXPECT_TRUE(seen->isResetPending());

        // The connection is back in the pool: the next lease gets the same one, still marked.
        client.withConnection([&](FakeConnection& connection) {
            EXPECT_EQ(&connection, seen);
            EXPECT_TRUE(connection.isResetPending());
        });
    }
}

// The pool is empty and has room for one connection, so nothing but the stop requested beforehand
// can make this lease fail.
TEST(TDSClient, ALeaseAlreadyCancelledNeverRunsItsClosure) {
    FakeServer server;
    Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), options(1));
    std::stop_source stop;
    stop.request_stop();
    bool hasRun = false;
    EXPECT_THROW(client.withConnection([&](FakeConnection&) { hasRun = true; }, stop.get_token()), ConnectionPoolError);
    EXPECT_FALSE(hasRun);
}

TEST(TDSClient, LogsAFailedConnectWithItsErrorAndTheLeaseGetsThatError) {
    FakeServer server;
    server.failingIDs = {0};
    LogRecorder log;
    Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), options(1), log.logger());

    EXPECT_THROW(client.withConnection([](FakeConnection&) {}), std::runtime_error);
    // With a maximum of 1, this lease succeeds only if the failed connect gave its slot back.
    int id = client.withConnection([](FakeConnection& connection) { return connection.id(); });

    EXPECT_EQ(id, 1);
    auto creating = log.linesWith("Creating new connection");
    ASSERT_EQ(creating.size(), 2u);
    EXPECT_EQ(creating[0].metadata, idOnly(0));
    EXPECT_EQ(creating[1].metadata, idOnly(1));
    auto failed = log.linesWith("Connection creation failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, TDSClientLogLevel::debug);
    EXPECT_EQ(failed[0].metadata, (Metadata{{"tdssql_connection_id", "0"}, {"tdssql_error", "login failed for 0"}}));
}

TEST(TDSClient, ConnectionsThatCloseByThemselvesAreLoggedAlikeAndReplaced) {
    FakeServer server;
    LogRecorder log;
    Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), options(1), log.logger());

    for (bool isFailedClose : {false, true}) {
        SCOPED_TRACE(isFailedClose ? "with an error" : "cleanly");
        FakeConnection* dropped = nullptr;
        client.withConnection([&](FakeConnection& connection) { dropped = &connection; });
        // The connection is idle in the pool by now. The first round drops connection 0 without an
        // error, the second drops connection 1 with one, and both must log the same line with
        // nothing but the id.
        dropped->drop(isFailedClose ? std::make_exception_ptr(std::runtime_error("reset by peer")) : nullptr);
    }
    // The pool's only slot is free again: a third connection is made.
    EXPECT_EQ(client.withConnection([](FakeConnection& connection) { return connection.id(); }), 2);

    auto closed = log.linesWith("Connection closed");
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].metadata, idOnly(0));
    EXPECT_EQ(closed[1].metadata, idOnly(1));
    EXPECT_TRUE(log.linesWith("Close connection").empty()) << "the pool closed nothing itself";
}

TEST(TDSClient, IdleConnectionsAboveTheMinimumCloseAfterTheIdleTimeout) {
    FakeServer server;
    LogRecorder log;
    auto given = options(3);
    given.minimumConnections = 1;
    given.connectionIdleTimeout = 20ms;
    Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), given, log.logger());
    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });

    // Three leases at once make three connections.
    std::mutex mutex;
    std::condition_variable changed;
    int inUse = 0;
    std::vector<std::thread> leasers;
    for (int index = 0; index < 3; ++index) {
        leasers.emplace_back([&] {
            client.withConnection([&](FakeConnection&) {
                std::unique_lock lock(mutex);
                ++inUse;
                changed.notify_all();
                // Nobody leaves until all three hold a connection; one returned early could serve
                // a second lease, and fewer than three would be made. The count is never lowered,
                // so the condition stays true for a thread that wakes late.
                changed.wait(lock, [&] { return inUse == 3; });
            });
        });
    }
    for (auto& leaser : leasers)
        leaser.join();

    // Three connections less the minimum of 1 leaves two to close.
    ASSERT_TRUE(server.waitFor([&] { return server.closedIDs.size() == 2; }));
    EXPECT_EQ(log.linesWith("Close connection").size(), 2u);
    // The one kept is still served without a new connect.
    client.withConnection([](FakeConnection& connection) { EXPECT_FALSE(connection.isClosed()); });
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.madeIDs.size(), 3u);
}

TEST(TDSClient, KeepAlivePingsOnlyIdleConnections) {
    FakeServer server;
    LogRecorder log;
    Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), options(2, 5ms), log.logger());
    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });

    // Connection 0 stays leased while connection 1 goes back idle.
    std::mutex mutex;
    std::condition_variable changed;
    bool isReleased = false;
    int leasedID = -1;
    std::thread holder([&] {
        client.withConnection([&](FakeConnection& connection) {
            std::unique_lock lock(mutex);
            leasedID = connection.id();
            changed.notify_all();
            changed.wait(lock, [&] { return isReleased; });
        });
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return leasedID >= 0; }));
    }
    // Connection 0 is held, so this lease must open the second one, which then lies idle.
    int idleID = client.withConnection([](FakeConnection& connection) { return connection.id(); });

    EXPECT_TRUE(server.waitFor([&] { return server.pingsByID[idleID] >= 3; }));
    {
        std::lock_guard lock(server.mutex);
        // count() is used because the index operator would insert an entry for the leased
        // connection.
        EXPECT_EQ(server.pingsByID.count(leasedID), 0u) << "a connection in use was pinged";
    }
    {
        std::lock_guard lock(mutex);
        isReleased = true;
    }
    changed.notify_all();
    holder.join();
    auto pings = log.linesWith("Run keep-alive ping");
    ASSERT_FALSE(pings.empty());
    EXPECT_EQ(pings.front().metadata, idOnly(idleID));
}

TEST(TDSClient, WithoutKeepAliveNoPingIsSent) {
    FakeServer server;
    LogRecorder log;
    auto given = options(1);
    // The minimum is 0, so even the only connection is closed once idle this long.
    given.connectionIdleTimeout = 30ms;
    Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), given, log.logger());
    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });

    client.withConnection([](FakeConnection&) {});
    // The idle time-out closing the connection shows the timers ran.
    ASSERT_TRUE(server.waitFor([&] { return server.closedIDs.size() == 1; }));
    std::lock_guard lock(server.mutex);
    EXPECT_TRUE(server.pingsByID.empty());
    EXPECT_TRUE(log.linesWith("Run keep-alive ping").empty());
}

TEST(TDSClient, WarnsOfALeaseBeforeRunAndServesIt) {
    FakeServer server;
    LogRecorder log;
    Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), options(1),
                  log.logger(TDSClientLogLevel::warning));

    EXPECT_EQ(client.withConnection([](FakeConnection& connection) { return connection.id(); }), 0);
    auto warnings =
        log.linesWith("Trying to lease connection from `TDSClient`, but `TDSClient.run()` hasn't been called yet.");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, TDSClientLogLevel::warning);
    EXPECT_TRUE(warnings[0].metadata.empty());
    {
        // Locked by hand because the lines are read directly, not through linesWith().
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.lines.size(), 1u) << "debug lines passed a warning-level logger";
    }

    std::jthread runner([&](std::stop_token stopToken) { client.run(stopToken); });
    runner.request_stop();
    // After the join the first run() has certainly been called and has returned, so the next call
    // is the second one even if the stop was requested before the thread got going.
    runner.join();
    EXPECT_THROW(client.run(), std::logic_error) << "a client runs once";
}

TEST(TDSClient, ShutdownReturnsFromRunAndClosesTheIdleConnections) {
    FakeServer server;
    LogRecorder log;
    Client client(TDSConnectionFactory<FakeConnection>(testing::fakeConnect(server)), options(2), log.logger());
    // This plain thread passes no stop token, so run() has to end through shutdown(); otherwise
    // the join below would hang.
    std::thread runner([&] { client.run(); });
    client.withConnection([](FakeConnection&) {});

    client.shutdown();
    runner.join();

    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.closedIDs, std::vector<int>{0});
    // The first line marks the pool's own decision to close, the second that the connection has
    // closed; one that drops by itself logs only the second.
    EXPECT_EQ(log.linesWith("Close connection").at(0).metadata, idOnly(0));
    EXPECT_EQ(log.linesWith("Connection closed").at(0).metadata, idOnly(0));
}

} // namespace
} // namespace zezuzu
