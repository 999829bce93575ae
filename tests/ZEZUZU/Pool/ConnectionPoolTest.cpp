/*
 * Tests the pool directly, with lease() and release() called by hand, so that queueing,
 * withdrawal, failed connects and shutdown can be checked step by step. A maximum of 1 with one
 * connection held forces further leases into the queue, and waitingLeaseCount() tells a test that
 * another thread has got there before it makes its next move. Only the shutdown test starts run();
 * the others show that leases are served without it.
 */
#include "ZEZUZU/Pool/ConnectionPool.h"

#include "FakePooledConnection.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zezuzu {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::FakeServer;
using Pool = ConnectionPool<FakeConnection>;

// Keep-alive is switched off so that no pings mix with the steps of a test.
ConnectionPoolConfiguration configuration(std::size_t maximum) {
    ConnectionPoolConfiguration result;
    result.maximumConnections = maximum;
    result.keepAliveFrequency = std::nullopt;
    return result;
}

// Checks the predicate first and then again until it holds or 5 s have passed, so a lease that
// never queues gives a failed check rather than an endless loop.
bool waitUntil(const std::function<bool()>& predicate) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(ConnectionPool, WaitingLeasesAreServedInTheOrderTheyCame) {
    FakeServer server;
    Pool pool(configuration(1), testing::fakeConnect(server), nullptr);
    auto held = pool.lease();

    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> leasers;
    for (int index = 0; index < 4; ++index) {
        leasers.emplace_back([&, index] {
            auto connection = pool.lease();
            {
                std::lock_guard lock(orderMutex);
                order.push_back(index);
            }
            // The index is recorded before the release, because the release lets the next leaser
            // run and it could otherwise write first.
            pool.release(connection);
        });
        // The next leaser starts only once this one stands in the queue.
        ASSERT_TRUE(waitUntil([&] { return pool.waitingLeaseCount() == static_cast<std::size_t>(index + 1); }));
    }
    pool.release(held);
    for (auto& leaser : leasers)
        leaser.join();

    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    std::lock_guard lock(server.mutex);
    // One connection served all five leases, the held one included.
    EXPECT_EQ(server.madeIDs, std::vector<int>{0});
}

TEST(ConnectionPool, AWithdrawnLeaseLeavesTheQueueAndTheNextOneIsServed) {
    FakeServer server;
    Pool pool(configuration(1), testing::fakeConnect(server), nullptr);
    auto held = pool.lease();

    std::stop_source stop;
    // The async policy forces a thread of its own; a deferred call would start only at get() and
    // never show up in the queue.
    auto withdrawn = std::async(std::launch::async, [&] { return pool.lease(stop.get_token()); });
    ASSERT_TRUE(waitUntil([&] { return pool.waitingLeaseCount() == 1; }));
    stop.request_stop();
    try {
        withdrawn.get();
        FAIL() << "a withdrawn lease got a connection";
    } catch (const ConnectionPoolError& error) {
        EXPECT_EQ(error.code(), ConnectionPoolError::Code::leaseCancelled);
    }
    EXPECT_EQ(pool.waitingLeaseCount(), 0u);

    // The connection goes to the next lease, not to the withdrawn one.
    pool.release(held);
    auto next = pool.lease();
    EXPECT_EQ(next, held);
}

TEST(ConnectionPool, AFailedConnectFailsTheOldestWaitingLeaseWithItsError) {
    FakeServer server;
    server.failingIDs = {0};
    Pool pool(configuration(2), testing::fakeConnect(server), nullptr);

    try {
        pool.lease();
        FAIL() << "the lease did not see the failed connect";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "login failed for 0");
    }
    // The failed number is not reused; the slot it took is free again.
    auto first = pool.lease();
    // Taken while the first is still out, so it needs the second slot; had the failed connect kept
    // one, this call would wait.
    auto second = pool.lease();
    EXPECT_EQ(first->id(), 1);
    EXPECT_EQ(second->id(), 2);
}

TEST(ConnectionPool, RunsOnceAndAStopFailsWaitersAndClosesLeasedConnectionsWhenTheyComeBack) {
    FakeServer server;
    Pool pool(configuration(1), testing::fakeConnect(server), nullptr);
    std::jthread runner([&](std::stop_token stopToken) { pool.run(stopToken); });
    auto leased = pool.lease();
    auto waiting = std::async(std::launch::async, [&] { return pool.lease(); });
    ASSERT_TRUE(waitUntil([&] { return pool.waitingLeaseCount() == 1; }));

    runner.request_stop();
    runner.join();
    EXPECT_THROW(pool.run(), std::logic_error);

    EXPECT_FALSE(leased->isClosed()) << "a connection in use is closed only when it comes back";
    EXPECT_THROW(waiting.get(), ConnectionPoolError);
    // After the stop, release() closes the connection instead of keeping it for another lease.
    pool.release(leased);
    EXPECT_TRUE(leased->isClosed());
    try {
        pool.lease();
        FAIL() << "a shut-down pool leased a connection";
    } catch (const ConnectionPoolError& error) {
        EXPECT_EQ(error.code(), ConnectionPoolError::Code::poolShutDown);
    }
}

TEST(ConnectionPool, AConnectionThatHasClosedIsNotLentEvenBeforeItsCloseHandlerRuns) {
    for (bool isClosedWhileLeased : {true, false}) {
        SCOPED_TRACE(isClosedWhileLeased ? "closed while leased" : "closed while idle");
        FakeServer server;
        Pool pool(configuration(1), testing::fakeConnect(server), nullptr);
        auto first = pool.lease();
        if (isClosedWhileLeased) {
            first->closeSilently();
            pool.release(first);
        } else {
            pool.release(first);
            first->closeSilently();
        }

        // Its slot stays taken until the close is known, so the next lease waits for a new connection.
        auto next = std::async(std::launch::async, [&] { return pool.lease(); });
        // EXPECT rather than ASSERT lets the test go on to tellClosed(). Returning here would
        // block in the future's destructor, which waits for a lease that cannot finish while the
        // slot is taken.
        EXPECT_TRUE(waitUntil([&] { return pool.waitingLeaseCount() == 1; }));
        first->tellClosed();
        auto connection = next.get();
        EXPECT_EQ(connection->id(), 1);
        EXPECT_FALSE(connection->isClosed());
    }
}

} // namespace
} // namespace zezuzu
