/*
 * Opens TDS connections, follows them to their close and hands requests to their channels.
 * connect() repeats transiently refused logins and calls attempt(), which follows routing targets
 * and has openChannel() make one socket and one login for each. The calling thread blocks on
 * futures that an event loop completes, so connect() and syncClose() refuse to run on a loop
 * thread. Work queued on the loop holds its own reference to the channel and does not touch the
 * connection object. consumeResetConnectionFlag() must come before write() for the reset to reach
 * that request.
 */
#include "ZEZUZU/TDSConnection/TDSConnection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ZEZUZU/Channel/TCPChannel.h"
#include "ZEZUZU/Channel/TDSCancellationError.h"
#include "ZEZUZU/Channel/TDSFrontendMessagePostProcessorHandler.h"
#include "ZEZUZU/Engine/TDSChannelHandler.h"
#include "ZEZUZU/Engine/TDSEventsHandler.h"
#include "ZEZUZU/Protocol/TDSFrontendMessagePostProcessor.h"
#include "ZEZUZU/Session/ConnectionErrors.h"
#include "ZEZUZU/TDSConnection/TDSConnectionInternal.h"

namespace zezuzu {

namespace detail {

// Turns the channel's error variant into something to throw. A TDSSQLError keeps its code and
// details, a raised exception keeps its own type, and the rest becomes a connectionError with the
// error's description underneath.
std::exception_ptr exceptionOf(const ChannelError& error) {
    if (const auto* sqlError = std::get_if<TDSSQLError>(&error))
        return std::make_exception_ptr(*sqlError);
    // A RaisedError with a null pointer falls through to the wrapping below, because rethrowing a
    // null exception_ptr is undefined behaviour.
    if (const auto* raised = std::get_if<RaisedError>(&error); raised && raised->error)
        return raised->error;
    TDSSQLError wrapped(TDSSQLError::Code::connectionError);
    wrapped.setUnderlying(std::make_shared<FixedTextError>(description(error)));
    return std::make_exception_ptr(wrapped);
}

void requireOffEventLoop(const char* operation) {
    // Waiting here for a loop's work could block the very thread that has to do it.
    if (EventLoop::isEventLoopThread())
        throw std::logic_error(std::string("TDSConnection.") + operation +
                               " waits for an event loop and must not be called on an event-loop thread.");
}

} // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using Key = TDSSQLConnection::LoggerMetadataKey;

// How long a failed attempt waits for its channel to finish closing before it reports its error.
constexpr auto closeWait = std::chrono::seconds(10);

class LoginTimeoutError : public detail::FixedTextError {
public:
    // The cast drops fractions of a millisecond: a timeout of 2500 microseconds reads as 2 ms.
    explicit LoginTimeoutError(std::chrono::nanoseconds timeout)
        : FixedTextError("The server did not complete the login within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()) +
                         " ms.") {}
};

TDSSQLError connectionError(std::shared_ptr<const std::exception> underlying) {
    TDSSQLError error(TDSSQLError::Code::connectionError);
    error.setUnderlying(std::move(underlying));
    return error;
}

// The info case leaves the switch for the last return, so a value outside the enumerators also
// comes out as info.
LogLevel logLevelOf(TDSChannelLog::Level level) {
    switch (level) {
    case TDSChannelLog::Level::trace:
        return LogLevel::trace;
    case TDSChannelLog::Level::debug:
        return LogLevel::debug;
    case TDSChannelLog::Level::info:
        break;
    }
    return LogLevel::info;
}

// The channel handler's lines go to the connection's logger, built only when its level lets them through.
TDSChannelLog channelLog(const Logger& logger) {
    // The threshold is read once, when the attempt builds its handler. Info is the highest one
    // chosen here, even for a logger that only lets warnings through.
    TDSChannelLog log;
    if (logger.isEnabled(LogLevel::trace))
        log.minimumLevel = TDSChannelLog::Level::trace;
    else if (logger.isEnabled(LogLevel::debug))
        log.minimumLevel = TDSChannelLog::Level::debug;
    else
        log.minimumLevel = TDSChannelLog::Level::info;
    // The logger is captured by value, since the handler goes on writing after the caller's
    // reference may have ended.
    log.write = [logger](TDSChannelLog::Level level, const std::string& text, const TDSChannelLog::Metadata& metadata) {
        logger.emit(logLevelOf(level), text, LogMetadata(metadata.begin(), metadata.end()), std::nullopt,
                    std::source_location::current());
    };
    return log;
}

// One shared logger whose sink drops each event. The connect() overload without a logger uses it,
// so the rest of the code needs no null check.
const Logger& noOpLogger() {
    static const Logger logger("zezuzu.noop-logger", [](const LogEvent&) {});
    return logger;
}

// Waits for this close's own turn through the pipeline too: a channel the failing handler already closed
// has its close future done, while the handlers' closing lines (to the caller's logger) are still queued.
void closeAndWait(const std::shared_ptr<TCPChannel>& channel) {
    // Each wait has its own limit, so this can take up to twice closeWait, 20 seconds. It then
    // returns whether or not the channel has closed, and a failed close is not reported.
    auto closing = channel->close();
    closing.wait(closeWait);
    channel->closeFuture().wait(closeWait);
}

// One logged-in (or routed) channel, or the attempt's error.
struct OpenedChannel {
    std::shared_ptr<TCPChannel> channel;
    TDSEventsHandler::StartupResult startup;
};

// The socket, the pipeline and the login of one server, bounded as a whole by the connect timeout.
OpenedChannel openChannel(EventLoop& loop, const TDSConnectionConfiguration& configuration, const Logger& logger) {
    // Refused before any socket is made.
    const std::uint16_t port = configuration.portForSocket();
    const auto timeout = configuration.options.connectTimeout;

    auto handler = std::make_shared<TDSChannelHandler>(configuration.channelHandlerConfiguration(), channelLog(logger));
    auto events = std::make_shared<TDSEventsHandler>();
    const auto packetLength = TDSFrontendMessagePostProcessor::clampedPacketLength(configuration.packetSize());
    // One promise for both ways an attempt can end: the events handler reports the login, or the
    // connect fails before there is a login to report.
    EventLoopPromise<TDSEventsHandler::StartupResult> startup(loop);

    // The lambda copies the handlers and the promise because it runs on the event loop, possibly
    // after this function has timed out and returned.
    auto connected = TCPChannel::connect(loop, configuration.host, port, [=](ChannelPipeline& pipeline) {
        // From the socket end: the packetiser, the channel handler (which puts the decoder and the TLS
        // handlers in front of itself), the events handler.
        pipeline.addLast(events);
        pipeline.addBefore(*events, handler);
        pipeline.addBefore(*handler, std::make_shared<TDSFrontendMessagePostProcessorHandler>(
                                         TDSFrontendMessagePostProcessor(8, static_cast<std::int64_t>(packetLength))));
        events->startupDonePromise()->future().whenComplete(
            [startup](const Outcome<TDSEventsHandler::StartupResult>& outcome) { startup.complete(outcome); });
    });
    // Only a failure is passed on. A successful connect just means the socket is open, and the
    // login's outcome is still to come.
    connected.whenComplete([startup](const Outcome<std::shared_ptr<TCPChannel>>& outcome) {
        if (!outcome.isSuccess())
            startup.fail(outcome.error());
    });

    // A single wait covers the socket, the TLS handshake and the login. An empty result means the
    // time ran out; a failed attempt is a filled result holding an error.
    auto outcome = startup.future().wait(timeout);
    if (!outcome) {
        // A server that accepts and never answers: the channel goes, whenever it comes.
        connected.whenComplete([](const Outcome<std::shared_ptr<TCPChannel>>& channel) {
            // A connect that fails late has left nothing to close. The timed-out caller does not
            // wait for this close.
            if (channel.isSuccess())
                channel.value()->close();
        });
        logger.debug("The login timed out.");
        throw connectionError(std::make_shared<LoginTimeoutError>(timeout));
    }

    std::shared_ptr<TCPChannel> channel;
    // The startup promise and the connect future are completed separately, so the channel is
    // waited for even though the login's outcome is known. After a failed connect it stays null
    // and there is nothing to close.
    if (auto opened = connected.wait(closeWait); opened && opened->isSuccess())
        channel = opened->value();
    if (!outcome->isSuccess()) {
        // The failing handler closes the channel; the attempt ends once it has.
        if (channel)
            closeAndWait(channel);
        std::rethrow_exception(detail::exceptionOf(outcome->error()));
    }
    if (!channel)
        throw connectionError(std::make_shared<ChannelClosedError>());
    return OpenedChannel{channel, outcome->value()};
}

} // namespace

// Opens channels until a server logs the connection in instead of routing it on. With a budget of
// 2, two redirects are followed and a third routing answer throws, so at most three servers are
// contacted; with 0 the first routing answer fails. The configuration is taken by value because
// each redirect replaces it, while a retry in connect() starts again from the caller's own.
std::shared_ptr<TDSConnection> TDSConnection::attempt(EventLoop& loop, Configuration configuration, std::int64_t id,
                                                      const Logger& logger, std::int64_t redirectBudget) {
    for (;;) {
        auto opened = openChannel(loop, configuration, logger);
        if (!opened.startup.routing)
            return std::make_shared<TDSConnection>(Private{}, id, std::move(configuration), std::move(opened.channel),
                                                   logger, opened.startup.version);
        if (redirectBudget < 1) {
            closeAndWait(opened.channel);
            throw connectionError(std::make_shared<TDSConnection::RoutingRedirectionError>(
                TDSConnection::RoutingRedirectionError::tooManyRedirects()));
        }
        std::optional<TDSConnectionConfiguration> redirected;
        try {
            // The optional lets the new configuration outlive the try block. A target that cannot
            // be used throws here, and the routed channel is closed before the error goes on as a
            // connectionError.
            redirected.emplace(configuration.redirected(*opened.startup.routing));
        } catch (const TDSConnectionConfiguration::RoutingRedirectionError& error) {
            closeAndWait(opened.channel);
            throw connectionError(std::make_shared<TDSConnectionConfiguration::RoutingRedirectionError>(error));
        }
        logger.debug([&] { return "Following a routing redirect to " + redirected->host + "."; });
        // A routed login leaves its channel open. It is closed before the next server is
        // contacted, so channels do not pile up along a chain of redirects.
        closeAndWait(opened.channel);
        configuration = std::move(*redirected);
        --redirectBudget;
    }
}

namespace {

// Only an error sent by the server, with a number on the retryable list, counts. Time-outs and
// closed channels carry connectionError and are not retried. connect() relies on the serverInfo()
// check here when it logs the number.
bool isTransient(const TDSSQLError& error) {
    return error.code() == TDSSQLError::Code::server && error.serverInfo() &&
           TDSSQLError::isRetryableServerErrorNumber(error.serverInfo()->number());
}

void throwIfStopped(const std::stop_token& stopToken) {
    if (stopToken.stop_requested())
        throw TDSCancellationError("The connect was cancelled.");
}

// Sleeps on the monotonic clock; a stop request ends the pause with the cancellation.
void pause(std::chrono::seconds delay, const std::stop_token& stopToken) {
    // Nobody notifies this condition variable and the predicate is always false, so spurious
    // wake-ups go back to sleep and only the delay or a stop request ends the wait. The
    // condition_variable_any type is needed for the overload that takes a stop token.
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    wakeUp.wait_for(lock, stopToken, delay, [] { return false; });
    throwIfStopped(stopToken);
}

} // namespace

const char* TDSConnection::RoutingRedirectionError::what() const noexcept {
    return "The server routed the connection more often than the routing redirect limit allows.";
}

TDSEventLoopGroup::TDSEventLoopGroup(std::size_t loopCount) {
    // A count of 0 still makes one loop, which keeps the modulo in next() from dividing by zero.
    for (std::size_t i = 0; i < std::max<std::size_t>(loopCount, 1); ++i)
        threads_.push_back(std::make_unique<EventLoopThread>());
}

TDSEventLoopGroup::~TDSEventLoopGroup() = default;

EventLoop& TDSEventLoopGroup::next() {
    // fetch_add returns the old value, so three loops are handed out as 0, 1, 2, 0. The vector
    // does not change after construction, so the atomic index is all that threads have to share.
    return threads_[nextIndex_.fetch_add(1) % threads_.size()]->loop();
}

TDSEventLoopGroup& TDSConnection::defaultEventLoopGroup() {
    // Never destroyed: connections may still run on it while the process exits.
    static auto* group = new TDSEventLoopGroup(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4));
    return *group;
}

std::shared_ptr<TDSConnection> TDSConnection::connect(EventLoop& eventLoop, const Configuration& configuration,
                                                      std::int64_t id, std::stop_token stopToken) {
    return connect(eventLoop, configuration, id, noOpLogger(), std::move(stopToken));
}

std::shared_ptr<TDSConnection> TDSConnection::connect(EventLoop& eventLoop, const Configuration& configuration,
                                                      std::int64_t id, const Logger& logger,
                                                      std::stop_token stopToken) {
    detail::requireOffEventLoop("connect");
    // Counts the repeats, not the attempts: a retryCount of 2 allows three logins in all, and 0 or
    // less allows one.
    auto retriesLeft = configuration.retryCount;
    for (;;) {
        // Checked ahead of each attempt, so a token that is already stopped opens no socket.
        throwIfStopped(stopToken);
        Logger tagged = logger;
        tagged.setMetadataValue(Key::connectionID, std::to_string(id));
        try {
            // The redirect budget starts afresh with each retry. Exceptions other than TDSSQLError
            // pass straight through the handler below.
            return attempt(eventLoop, configuration, id, tagged, configuration.options.routingRedirectLimit);
        } catch (const TDSSQLError& error) {
            if (!isTransient(error) || retriesLeft <= 0)
                throw;
            tagged.notice("The server refused the login for now; connecting again.",
                          TDSSQLLoggingMetadata{{Key::error, std::to_string(error.serverInfo()->number())}});
        }
        throwIfStopped(stopToken);
        if (configuration.retryDelay > 0)
            pause(std::chrono::seconds(configuration.retryDelay), stopToken);
        --retriesLeft;
    }
}

// The tracer is read from the member, not from the parameter, which has been moved from by then.
// This needs configuration_ to stay declared before tracer_.
TDSConnection::TDSConnection(Private, std::int64_t id, Configuration configuration, std::shared_ptr<TCPChannel> channel,
                             Logger logger, TDSProtocolVersion protocolVersion)
    : id_(id), configuration_(std::move(configuration)), channel_(std::move(channel)), logger_(std::move(logger)),
      tracer_(configuration_.tracing.tracer), protocolVersion_(protocolVersion) {}

TDSConnection::~TDSConnection() = default;

EventLoop& TDSConnection::eventLoop() const {
    return channel_->eventLoop();
}

// A channel that has begun to close still counts as open until its close future completes.
bool TDSConnection::isClosed() const {
    return channel_->closeFuture().isCompleted();
}

EventLoopFuture<void> TDSConnection::closeFuture() const {
    return channel_->closeFuture();
}

void TDSConnection::onClose(std::function<void(std::exception_ptr)> handler) const {
    channel_->closeFuture().whenComplete([handler = std::move(handler)](const Outcome<void>&) { handler(nullptr); });
}

// Waits for two things in turn: this close request going through the pipeline, then the channel's
// own close future. A failed request fails the returned future at once, without waiting for the
// channel.
EventLoopFuture<void> TDSConnection::close() {
    auto closed = channel_->closeFuture();
    if (closed.isCompleted())
        return closed;
    EventLoopPromise<void> done(eventLoop());
    channel_->close().whenComplete([done, closed](const Outcome<void>& outcome) {
        if (!outcome.isSuccess()) {
            done.fail(outcome.error());
            return;
        }
        closed.whenComplete([done](const Outcome<void>& closing) { done.complete(closing); });
    });
    return done.future();
}

void TDSConnection::syncClose() {
    // Tested before the thread check, so an already closed connection returns on an event-loop
    // thread too: there is nothing to wait for.
    if (isClosed())
        return;
    detail::requireOffEventLoop("syncClose");
    auto outcome = detail::waitUntilComplete(close());
    if (!outcome.isSuccess())
        std::rethrow_exception(detail::exceptionOf(outcome.error()));
}

void TDSConnection::setResetConnectionOnNextRequest(bool isSet) {
    std::lock_guard lock(resetConnectionOnNextRequestMutex_);
    resetConnectionOnNextRequest_ = isSet;
}

bool TDSConnection::consumeResetConnectionFlag() {
    bool wasSet = false;
    {
        std::lock_guard lock(resetConnectionOnNextRequestMutex_);
        // Read and cleared under one lock, so of two threads asking at once only one sees the mark
        // and the session is reset once.
        wasSet = std::exchange(resetConnectionOnNextRequest_, false);
    }
    if (wasSet) {
        // Queued on the loop ahead of the request written next, so the request finds the mark.
        auto channel = channel_;
        auto mark = [channel] {
            channel->pipeline().triggerUserOutboundEvent(TDSSQLEvent{TDSSQLEvent::ResetConnectionOnNextRequest{}});
        };
        // write() makes the same choice between running at once and queueing. A thread that calls
        // this and then write() therefore gets the mark into the pipeline ahead of its task.
        if (channel->eventLoop().inEventLoop())
            mark();
        else
            channel->eventLoop().execute(std::move(mark));
    }
    return wasSet;
}

void TDSConnection::write(TDSTask task) {
    auto channel = channel_;
    auto run = [channel, task = std::move(task)]() mutable {
        // Checked on the loop, because the channel may close between the call to write() and the
        // moment this runs.
        if (!channel->isActive()) {
            task.fail(connectionError(std::make_shared<ChannelClosedError>()));
            return;
        }
        EventLoopPromise<void> written(channel->eventLoop());
        // The callback takes its copy of the task before the task itself is moved into the
        // pipeline below. A successful write leaves the task open, since the server's answer
        // decides its outcome.
        written.future().whenComplete([task](const Outcome<void>& outcome) {
            if (outcome.isSuccess())
                return;
            // A TDSSQLError is kept as it is. Other errors, raised exceptions included, are
            // reduced to their description, unlike in exceptionOf().
            if (const auto* sqlError = std::get_if<TDSSQLError>(&outcome.error()))
                task.fail(*sqlError);
            else
                task.fail(connectionError(std::make_shared<detail::FixedTextError>(description(outcome.error()))));
        });
        channel->pipeline().writeAndFlush(std::move(task), written);
    };
    if (channel->eventLoop().inEventLoop())
        run();
    else
        channel->eventLoop().execute(std::move(run));
}

} // namespace zezuzu
