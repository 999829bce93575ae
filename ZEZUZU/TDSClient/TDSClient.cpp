/*
 * Connects the generic pooled client to real TDS connections, event loops and logging. The factory
 * opens connections on loops taken from the group, and the traits tell the pool when it may block
 * on a connection. An adapter turns the client's log lines into Logger events. Blocking is avoided
 * on event-loop threads throughout, because a loop that waits for its own work cannot run it.
 */
#include "ZEZUZU/TDSClient/TDSClient.h"

#include <chrono>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

namespace zezuzu {

namespace {

// A turn of an event loop takes far less; the bound only keeps a stuck loop from holding a lease.
constexpr auto settleWait = std::chrono::seconds(5);

const Logger& noOpLogger() {
    // A function-local static is built on first use, and that initialisation is thread-safe.
    static const Logger logger("zezuzu.noop-logger", [](const LogEvent&) {});
    return logger;
}

} // namespace

// Only a pointer to the group is kept, so the group must outlive the factory and its copies.
TDSConnectionFactory<TDSConnection>::TDSConnectionFactory(TDSConnection::Configuration configuration,
                                                          TDSEventLoopGroup& eventLoopGroup, Logger logger)
    : configuration_(std::move(configuration)), eventLoopGroup_(&eventLoopGroup), logger_(std::move(logger)) {}

std::shared_ptr<TDSConnection> TDSConnectionFactory<TDSConnection>::makeConnection(ConnectionID id) const {
    // The id is set on a copy, so one connection's metadata does not leak into the factory's
    // logger or into other connections.
    Logger logger = logger_;
    logger.setMetadataValue(TDSSQLConnection::LoggerMetadataKey::connectionID, std::to_string(id));
    return TDSConnection::connect(eventLoopGroup_->next(), configuration_, id, logger);
}

void PooledConnectionTraits<TDSConnection>::settle(TDSConnection& connection) {
    auto& loop = connection.eventLoop();
    // On an event-loop thread the wait could block the very loop that has to run the task.
    if (connection.isClosed() || EventLoop::isEventLoopThread())
        return;
    EventLoopPromise<void> turned(loop);
    // The task owns a copy of the promise, so it can still complete it after the wait below has
    // timed out and returned.
    loop.execute([turned] { turned.succeed(); });
    turned.future().wait(settleWait);
}

bool PooledConnectionTraits<TDSConnection>::mayWaitForClose() {
    return !EventLoop::isEventLoopThread();
}

TDSClientLogger tdsClientLogger(const Logger& logger) {
    // With warnings disabled, a default-constructed client logger is returned and nothing is
    // forwarded.
    if (!logger.isEnabled(LogLevel::warning))
        return TDSClientLogger();
    // The level is sampled once, here; enabling debug on the logger later does not lower this
    // threshold.
    auto lowest = logger.isEnabled(LogLevel::debug) ? TDSClientLogLevel::debug : TDSClientLogLevel::warning;
    return TDSClientLogger(lowest, [logger](const TDSClientLogLine& line) {
        auto level = line.level == TDSClientLogLevel::warning ? LogLevel::warning : LogLevel::debug;
        logger.emit(level, line.message, LogMetadata(line.metadata.begin(), line.metadata.end()), std::nullopt,
                    std::source_location::current());
    });
}

// The base is initialised before the member, so backgroundLogger is copied for the factory and the
// adapter before it is moved from.
TDSClient::TDSClient(TDSConnection::Configuration configuration, Options options, TDSEventLoopGroup& eventLoopGroup,
                     Logger backgroundLogger)
    : BasicTDSClient(TDSConnectionFactory<TDSConnection>(std::move(configuration), eventLoopGroup, backgroundLogger),
                     std::move(options), tdsClientLogger(backgroundLogger)),
      backgroundLogger_(std::move(backgroundLogger)) {}

TDSClient::TDSClient(TDSConnection::Configuration configuration, Options options, TDSEventLoopGroup& eventLoopGroup)
    : TDSClient(std::move(configuration), std::move(options), eventLoopGroup, noOpLogger()) {}

// Turns a possible deadlock into an immediate std::logic_error that names the operation. It has to
// be called before the operation starts to wait.
void TDSClient::requireOffEventLoop(const char* operation) {
    if (EventLoop::isEventLoopThread())
        throw std::logic_error(std::string("TDSClient.") + operation +
                               " waits for connections and must not be called on an event-loop thread.");
}

TDSEventLoopGroup& TDSClient::defaultEventLoopGroup() {
    return TDSConnection::defaultEventLoopGroup();
}

} // namespace zezuzu
