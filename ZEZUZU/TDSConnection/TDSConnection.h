#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <vector>

#include "ZEZUZU/Channel/EventLoop.h"
#include "ZEZUZU/Channel/EventLoopFuture.h"
#include "ZEZUZU/Channel/TDSRowSequence.h"
#include "ZEZUZU/Channel/TDSRowStream.h"
#include "ZEZUZU/Connection/TDSTask.h"
#include "ZEZUZU/Logging/Logger.h"
#include "ZEZUZU/Protocol/TDSProtocolVersion.h"
#include "ZEZUZU/Requests/TDSBulkLoadRequest.h"
#include "ZEZUZU/Requests/TDSQuery.h"
#include "ZEZUZU/Requests/TDSRPC.h"
#include "ZEZUZU/Requests/TDSTransactionManagerRequest.h"
#include "ZEZUZU/Results/TDSQueryResult.h"
#include "ZEZUZU/Session/TDSSQLError.h"
#include "ZEZUZU/TDSConnection/TDSConnectionConfiguration.h"
#include "ZEZUZU/Tracing/Tracer.h"

namespace zezuzu {

class TCPChannel;

// A fixed set of event loops, each on a thread of its own, handed out in turn.
class TDSEventLoopGroup {
public:
    explicit TDSEventLoopGroup(std::size_t loopCount);
    ~TDSEventLoopGroup();
    TDSEventLoopGroup(const TDSEventLoopGroup&) = delete;
    TDSEventLoopGroup& operator=(const TDSEventLoopGroup&) = delete;

    // The loops in turn; safe from any thread.
    EventLoop& next();
    std::size_t size() const { return threads_.size(); }

private:
    std::vector<std::unique_ptr<EventLoopThread>> threads_;
    std::atomic<std::size_t> nextIndex_ = 0;
};

// One logged-in TDS session on a channel of its own.
//
// Every operation may be called from any thread that does not run an event loop: each one blocks its
// caller until the connection's event loop has the answer, and throws what went wrong. Failures of the
// connection and of its requests are TDSSQLError values; a request's error carries the caller's file
// and line and, for the query operations, the query. Requests run one at a time in the order they are
// written; only cancelCurrentRequest() stops a running one, and none of them has a time limit of its
// own. Called on an event-loop thread, an operation would wait for work only such a thread can do, so
// it throws std::logic_error instead.
//
// Releasing the last reference does not close the channel: callers close explicitly.
class TDSConnection : public std::enable_shared_from_this<TDSConnection> {
    struct Private {};

public:
    using Configuration = TDSConnectionConfiguration;
    using IsolationLevel = TDSTransactionManagerRequest::IsolationLevel;

    // The server kept sending the connection elsewhere, more often than the configuration allows.
    // Carried as the underlying error of a TDSSQLError of code connectionError.
    class RoutingRedirectionError : public std::exception {
    public:
        enum class Code { tooManyRedirects };
        static RoutingRedirectionError tooManyRedirects() { return RoutingRedirectionError(Code::tooManyRedirects); }
        Code code() const { return code_; }
        const char* what() const noexcept override;

    private:
        explicit RoutingRedirectionError(Code code) : code_(code) {}
        Code code_;
    };

    // The transaction a commit or rollback asks the server to begin right after it.
    struct BeginAfterwards {
        IsolationLevel isolationLevel = IsolationLevel::current;
        std::string name;
    };

    // Opens a connection on `eventLoop` and returns it once the login, the startup SQL and any
    // routing redirects are done. A login refused with a transient server error (the database is
    // starting, failing over or busy) is tried again `retryCount` times, `retryDelay` seconds apart;
    // any other failure ends the connect at once. Each attempt, from the socket to the login's answer,
    // is bounded by `options.connectTimeout`. A stop request ends the connect with
    // TDSCancellationError before an attempt or during a pause, never in the middle of an attempt.
    // `logger` gets the metadata "tdssql_connection_id" = `id`.
    static std::shared_ptr<TDSConnection> connect(EventLoop& eventLoop, const Configuration& configuration,
                                                  std::int64_t id, const Logger& logger,
                                                  std::stop_token stopToken = {});
    // The same, logging nothing.
    static std::shared_ptr<TDSConnection> connect(EventLoop& eventLoop, const Configuration& configuration,
                                                  std::int64_t id, std::stop_token stopToken = {});

    // The event loops shared by the whole process, never shut down.
    static TDSEventLoopGroup& defaultEventLoopGroup();

    // Made by connect(); public only for std::make_shared.
    TDSConnection(Private, std::int64_t id, Configuration configuration, std::shared_ptr<TCPChannel> channel,
                  Logger logger, TDSProtocolVersion protocolVersion);
    ~TDSConnection();
    TDSConnection(const TDSConnection&) = delete;
    TDSConnection& operator=(const TDSConnection&) = delete;

    std::int64_t id() const { return id_; }
    EventLoop& eventLoop() const;
    // The configuration of the attempt that logged in: after a redirect, the redirected one.
    const Configuration& configuration() const { return configuration_; }
    const Logger& logger() const { return logger_; }
    // The TDS version the server acknowledged.
    TDSProtocolVersion protocolVersion() const { return protocolVersion_; }

    // True once the channel has closed, for whatever reason (close(), the server, a fatal error).
    bool isClosed() const;
    // Completes when the channel has closed.
    EventLoopFuture<void> closeFuture() const;
    // Calls `handler` once the channel has closed (at once when it has), with null: a closed channel
    // carries no error. Runs on the event loop or the calling thread.
    void onClose(std::function<void(std::exception_ptr)> handler) const;

    // Starts closing the channel; the future completes once it has closed. Closing again is harmless.
    EventLoopFuture<void> close();
    // Closes the channel and waits until it has. Throws std::logic_error on an event-loop thread.
    void syncClose();

    // Marks the session so that the next request (but not a cancellation) resets it on the server;
    // the pool does this when a connection comes back.
    void setResetConnectionOnNextRequest(bool isSet);
    // Reads and clears the mark; when it was set, tells the channel that its next message resets the
    // session. Every request operation calls it just before writing its task.
    bool consumeResetConnectionFlag();
    // Hands one task to the channel; the task's own promise carries the outcome. On a closed channel,
    // and when the write fails, the task fails with a TDSSQLError of code connectionError.
    void write(TDSTask task);

    // Runs a query, buffering every result. Without bound values it goes as an SQL batch; with any, as
    // a call of sp_executesql.
    TDSQueryResult execute(const TDSQuery& query, std::source_location where = std::source_location::current());
    // Runs a query and returns its rows as they come; reading them blocks the reader's thread, and
    // dropping the iterator before the end cancels the rest of the request.
    TDSRowSequence query(const TDSQuery& query, std::source_location where = std::source_location::current());
    // The same as query().
    TDSRowSequence rows(const TDSQuery& query, std::source_location where = std::source_location::current());
    // The same request, handing out the stream itself.
    std::shared_ptr<TDSRowStream> rowStream(const TDSQuery& query,
                                            std::source_location where = std::source_location::current());
    // Calls a stored procedure; output parameters and the return status come back in the result.
    TDSQueryResult executeRPC(const TDSRPC& rpc, std::source_location where = std::source_location::current());

    // Sends "SELECT 1" and waits for the answer.
    void ping();
    // Stops the running request, if any: it fails with requestCancelled and this returns once the
    // server has acknowledged. Returns at once when nothing runs. A call while an earlier
    // cancellation is still unanswered sends nothing and returns with that acknowledgement.
    void cancelCurrentRequest();
    // The same without waiting: the future completes when cancelCurrentRequest() would return.
    EventLoopFuture<void> cancelCurrentRequestAsync();

    TDSQueryResult executeTransactionManagerRequest(const TDSTransactionManagerRequest& request,
                                                    std::source_location where = std::source_location::current());
    TDSQueryResult beginTransaction(IsolationLevel isolationLevel = IsolationLevel::current,
                                    const std::string& name = {},
                                    std::source_location where = std::source_location::current());
    void commit(const std::string& name = {}, const std::optional<BeginAfterwards>& beginAfterwards = std::nullopt,
                std::source_location where = std::source_location::current());
    void rollback(const std::string& name = {}, const std::optional<BeginAfterwards>& beginAfterwards = std::nullopt,
                  std::source_location where = std::source_location::current());
    void saveTransaction(const std::string& name, std::source_location where = std::source_location::current());

    // Sends the bulk-load data alone: the statement that makes the server expect it is the caller's,
    // through execute().
    TDSQueryResult bulkLoad(const TDSBulkLoadRequest& request,
                            std::source_location where = std::source_location::current());

private:
    // One attempt: the server of the configuration, then each routing target while the budget lasts.
    static std::shared_ptr<TDSConnection> attempt(EventLoop& loop, Configuration configuration, std::int64_t id,
                                                  const Logger& logger, std::int64_t redirectBudget);
    template <class Result>
    Result awaitRequest(const EventLoopFuture<Result>& future, std::source_location where,
                        const std::optional<TDSQuery>& query, std::unique_ptr<Span>& span);
    std::shared_ptr<TDSRowStream> startRowStream(const TDSQuery& query, std::source_location where,
                                                 std::unique_ptr<Span>& span);
    std::unique_ptr<Span> startSpan(const TDSQuery& query, std::source_location where) const;
    std::unique_ptr<Span> startSpan(const TDSRPC& rpc, std::source_location where) const;

    std::int64_t id_;
    Configuration configuration_;
    std::shared_ptr<TCPChannel> channel_;
    Logger logger_;
    // Guards the reset flag alone; nothing else is locked while it is held.
    mutable std::mutex resetConnectionOnNextRequestMutex_;
    bool resetConnectionOnNextRequest_ = false;
    std::shared_ptr<Tracer> tracer_;
    TDSProtocolVersion protocolVersion_;
};

} // namespace zezuzu
