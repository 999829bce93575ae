#pragma once

#include "ZEZUZU/Logging/Logger.h"
#include "ZEZUZU/Pool/BasicTDSClient.h"
#include "ZEZUZU/TDSConnection/TDSConnection.h"

#include <concepts>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace zezuzu {

// Makes the connections of one client from its one configuration: each on the next loop of the group,
// logging through a copy of the logger that carries the connection's number as "tdssql_connection_id".
template <> class TDSConnectionFactory<TDSConnection> {
public:
    TDSConnectionFactory(TDSConnection::Configuration configuration, TDSEventLoopGroup& eventLoopGroup, Logger logger);

    // Connects (login, startup SQL, redirects and retries included); its errors reach the pool
    // unchanged. Blocks the calling thread, which must not run an event loop.
    std::shared_ptr<TDSConnection> makeConnection(ConnectionID id) const;

    const TDSConnection::Configuration& configuration() const { return configuration_; }
    const Logger& logger() const { return logger_; }

private:
    TDSConnection::Configuration configuration_;
    TDSEventLoopGroup* eventLoopGroup_;
    Logger logger_;
};

// A request fails as soon as its channel closes, a moment before the connection counts as closed:
// settle() lets the connection's event loop finish what it is doing, after which a connection whose
// request failed that way counts as closed and the pool drops it instead of lending it again. Closing
// runs on event loops, so an event-loop thread never waits for it.
template <> struct PooledConnectionTraits<TDSConnection> {
    static void settle(TDSConnection& connection);
    static bool mayWaitForClose();
};

// The client's lines through a library logger: debug and warning lines when the logger lets them through
// at the time the client is made, with the line's metadata over the logger's.
TDSClientLogger tdsClientLogger(const Logger& logger);

// The pooled client over real TDS connections to one server. withConnection() lends an open connection
// to one closure at a time and takes it back marked so that its next request, whoever makes it, resets
// the server session. Leases wait in line, first come first served, while the maximum is open; idle
// connections are pinged ("SELECT 1") and closed after the idle time-out while run() runs.
// shutdown() (or a stop request to run()) fails the waiting leases, closes the idle connections and
// closes the leased ones as they come back.
//
// Every operation blocks its caller and must not be called on an event-loop thread. The event-loop
// group must outlive the client and its connections; the default group lives as long as the process.
class TDSClient : public BasicTDSClient<TDSConnection> {
public:
    using Base = BasicTDSClient<TDSConnection>;

    TDSClient(TDSConnection::Configuration configuration, Options options, TDSEventLoopGroup& eventLoopGroup,
              Logger backgroundLogger);
    // The same, logging nothing.
    TDSClient(TDSConnection::Configuration configuration, Options options, TDSEventLoopGroup& eventLoopGroup);

    // Leases a connection for `body`, as BasicTDSClient::withConnection() does; throws std::logic_error
    // on an event-loop thread, which waiting for a connection could block for good.
    template <class Body>
    requires std::invocable<Body&, TDSConnection&> std::invoke_result_t<Body&, TDSConnection&>
    withConnection(Body&& body, std::stop_token stopToken = {}) {
        requireOffEventLoop("withConnection");
        return Base::withConnection(std::forward<Body>(body), std::move(stopToken));
    }

    // Runs the pool as BasicTDSClient::run() does; throws std::logic_error on an event-loop thread.
    void run(std::stop_token stopToken = {}) {
        requireOffEventLoop("run");
        Base::run(std::move(stopToken));
    }

    // The event loops shared by the whole process, for callers without a group of their own.
    static TDSEventLoopGroup& defaultEventLoopGroup();

    const Logger& backgroundLogger() const { return backgroundLogger_; }

private:
    static void requireOffEventLoop(const char* operation);

    Logger backgroundLogger_;
};

} // namespace zezuzu
