#pragma once

#include "ZEZUZU/Pool/ConnectionPool.h"
#include "ZEZUZU/Pool/TDSClientMetrics.h"

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace zezuzu {

struct TDSClientOptions {
    struct KeepAliveBehavior {
        explicit KeepAliveBehavior(std::chrono::nanoseconds frequency) : frequency(frequency) {}
        std::chrono::nanoseconds frequency;
    };

    // Kept open even when idle.
    int minimumConnections = 0;
    // Never more open at once; below 1 counts as 1, as a pool of none would never serve a lease.
    int maximumConnections = 20;
    std::chrono::nanoseconds connectionIdleTimeout = std::chrono::seconds(60);
    // None: no keep-alive pings.
    std::optional<KeepAliveBehavior> keepAliveBehavior = KeepAliveBehavior(std::chrono::seconds(30));
};

// How the pool keeps idle connections alive: a ping every `frequency`, or nothing.
struct TDSKeepAliveBehavior {
    std::optional<TDSClientOptions::KeepAliveBehavior> behavior;

    // A frequency of zero or less would ping an idle connection again as soon as a ping ends: none.
    std::optional<std::chrono::nanoseconds> frequency() const {
        if (!behavior || behavior->frequency <= std::chrono::nanoseconds::zero())
            return std::nullopt;
        return behavior->frequency;
    }
};

// The pool's settings for the client's options.
ConnectionPoolConfiguration poolConfiguration(const TDSClientOptions& options);

// Makes the connections of one client, each under the number the pool gives it.
template <class Connection> class TDSConnectionFactory {
public:
    using Connect = std::function<std::shared_ptr<Connection>(ConnectionID id)>;

    explicit TDSConnectionFactory(Connect connect) : connect_(std::move(connect)) {}

    // Its errors reach the pool unchanged.
    std::shared_ptr<Connection> makeConnection(ConnectionID id) const { return connect_(id); }

private:
    Connect connect_;
};

// What a client's connection offers beyond the pool's needs: marking the session for a reset by its
// next request.
template <class Connection>
concept TDSPooledConnection = PoolableConnection<Connection> && requires(Connection& connection) {
    connection.setResetConnectionOnNextRequest(true);
};

// What the client needs to know of its connection type beyond the concepts; a connection type
// specializes it where the defaults do not fit.
template <class Connection> struct PooledConnectionTraits {
    // Before a connection goes back to the pool. A connection whose isClosed() may lag behind the
    // failure of its requests waits here until it has caught up, so that the pool does not lend a
    // connection that is already gone.
    static void settle(Connection&) {}
    // Whether this thread may block until connections have closed: not a thread their closing needs.
    static bool mayWaitForClose() { return true; }
};

extern const char* const tdsClientLeaseBeforeRunWarning;

// A pool of connections to one server: withConnection() lends one connection to a closure at a time.
// run() must be running for the pool's timers (idle time-outs, keep-alive pings).
template <TDSPooledConnection Connection> class BasicTDSClient {
public:
    using Options = TDSClientOptions;

    BasicTDSClient(TDSConnectionFactory<Connection> factory, Options options = Options(),
                   TDSClientLogger backgroundLogger = TDSClientLogger())
        : factory_(std::make_shared<TDSConnectionFactory<Connection>>(std::move(factory))),
          backgroundLogger_(backgroundLogger),
          pool_(
              poolConfiguration(options), [factory = factory_](ConnectionID id) { return factory->makeConnection(id); },
              std::make_shared<TDSClientMetrics>(backgroundLogger)) {}

    // Shuts the pool down and waits a while for its connections to close, so that none of them still
    // uses the logger or its event loop once the client is gone. Connections still leased then are the
    // caller's fault; they are not waited for beyond that while.
    ~BasicTDSClient() {
        pool_.shutdown();
        if (PooledConnectionTraits<Connection>::mayWaitForClose())
            pool_.waitUntilAllClosed(closeWait);
    }

    BasicTDSClient(const BasicTDSClient&) = delete;
    BasicTDSClient& operator=(const BasicTDSClient&) = delete;

    // Leases a connection (waiting in line for one), runs `body` with it and gives it back marked so
    // that its next request resets the session, whether `body` returned or threw. A stop request
    // while waiting withdraws the lease and `body` never runs.
    template <class Body>
    requires std::invocable<Body&, Connection&> std::invoke_result_t<Body&, Connection&>
    withConnection(Body&& body, std::stop_token stopToken = {}) {
        bool isRunning;
        {
            std::lock_guard lock(runningMutex_);
            isRunning = isRunning_;
        }
        if (!isRunning && backgroundLogger_.isEnabled(TDSClientLogLevel::warning))
            backgroundLogger_.write({TDSClientLogLevel::warning, tdsClientLeaseBeforeRunWarning, {}});
        auto connection = pool_.lease(std::move(stopToken));
        // Given back exactly once, whether the body returns or throws: a second release could mark idle a
        // connection that another lease already holds.
        auto giveBack = [&] {
            connection->setResetConnectionOnNextRequest(true);
            PooledConnectionTraits<Connection>::settle(*connection);
            pool_.release(connection);
        };
        auto runBody = [&]() -> decltype(auto) {
            try {
                return body(*connection);
            } catch (...) {
                giveBack();
                throw;
            }
        };
        if constexpr (std::is_void_v<std::invoke_result_t<Body&, Connection&>>) {
            runBody();
            giveBack();
        } else {
            auto result = runBody();
            giveBack();
            return result;
        }
    }

    // Runs the pool until shutdown() or a stop request; then the idle connections are closed and the
    // rest close as they come back. A client runs once: a second call throws std::logic_error.
    void run(std::stop_token stopToken = {}) {
        {
            std::lock_guard lock(runningMutex_);
            if (isRunning_)
                throw std::logic_error("a TDSClient runs only once");
            isRunning_ = true;
        }
        pool_.run(std::move(stopToken));
    }

    void shutdown() { pool_.shutdown(); }

    // Leases waiting for a connection now.
    std::size_t waitingLeaseCount() const { return pool_.waitingLeaseCount(); }

private:
    // How long the destructor waits for connections still connecting or closing.
    static constexpr std::chrono::seconds closeWait{10};

    std::shared_ptr<TDSConnectionFactory<Connection>> factory_;
    std::mutex runningMutex_;
    bool isRunning_ = false;
    TDSClientLogger backgroundLogger_;
    ConnectionPool<Connection> pool_;
};

} // namespace zezuzu
