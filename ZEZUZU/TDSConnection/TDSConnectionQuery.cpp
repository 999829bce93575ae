// The request operations of a connection: each builds one task, writes it, waits for its promise and
// reports the outcome, with the caller's location (and query) on its error and on its span.
#include "ZEZUZU/TDSConnection/TDSConnection.h"

#include "ZEZUZU/TDSConnection/TDSConnectionInternal.h"
#include "ZEZUZU/Tracing/TDSRequestTracing.h"

namespace zezuzu {

namespace {

// A request with bound values goes as a call of sp_executesql; the text alone decides nothing.
bool hasBinds(const TDSQuery& query) {
    return !query.binds.parameters().empty();
}

} // namespace

// The caller owns the span and must see it ended on both paths: awaitRequest ends it on failure,
// the operation itself on success.
std::unique_ptr<Span> TDSConnection::startSpan(const TDSQuery& query, std::source_location where) const {
    return TDSRequestTracing::startSpan(
        tracer_.get(), configuration_.tracing,
        TDSSpanTarget{configuration_.database, configuration_.host, configuration_.port}, query, where);
}

// Used for a caller's own RPC. A query with bound values is also sent as an RPC, but its span is
// started from the query.
std::unique_ptr<Span> TDSConnection::startSpan(const TDSRPC& rpc, std::source_location where) const {
    return TDSRequestTracing::startSpan(
        tracer_.get(), configuration_.tracing,
        TDSSpanTarget{configuration_.database, configuration_.host, configuration_.port}, rpc, where);
}

// Blocks the calling thread for the result. On success the span is left open, so that the caller
// can end it with a row count; on failure it is ended here and the error thrown. That is why the
// span comes by reference: after a throw it has been moved from and must not be ended again.
template <class Result>
Result TDSConnection::awaitRequest(const EventLoopFuture<Result>& future, std::source_location where,
                                   const std::optional<TDSQuery>& query, std::unique_ptr<Span>& span) {
    // There is no time limit, so the callers check first that they are off the event loop; a loop
    // thread waiting here could not do the work that completes the future.
    auto outcome = detail::waitUntilComplete(future);
    if (outcome.isSuccess())
        return std::move(outcome.value());
    // A copy of its own, so others holding the same error keep theirs unchanged, told where the caller
    // asked and what; the span fails with it.
    auto decorated = [&](auto error) {
        error.setFile(where.file_name());
        error.setLine(static_cast<std::int64_t>(where.line()));
        // RPCs, transaction requests and bulk loads pass no query, so their errors get the
        // location alone.
        if (query)
            error.setQuery(*query);
        // Comes after the setters, so the span records the error with its location and query
        // filled in.
        TDSRequestTracing::endSpanFailing(std::move(span), configuration_.tracing, std::make_exception_ptr(error));
        return error;
    };
    try {
        // Rethrowing gives the error back its own type for the handlers below. A plain channel
        // failure arrives as a TDSSQLError of code connectionError and so is decorated too.
        std::rethrow_exception(detail::exceptionOf(outcome.error()));
    } catch (const TDSSQLError& error) {
        throw decorated(error);
    } catch (const TDSRequestEncodingError& error) {
        // Refused before anything was sent, but still this caller's failed request.
        throw decorated(error);
    } catch (...) {
        // Other types reach the caller unchanged. The span is closed first because the caller's
        // own ending call is skipped by the throw.
        TDSRequestTracing::endSpan(std::move(span));
        throw;
    }
}

// The thread check precedes the span and the write, so a refused call starts no span and sends
// nothing.
TDSQueryResult TDSConnection::execute(const TDSQuery& query, std::source_location where) {
    detail::requireOffEventLoop("execute");
    auto span = startSpan(query, where);
    TDSTask::QueryResultPromise promise(eventLoop());
    // Must come before the write: a pending session reset is carried by the next request, which is
    // this one.
    consumeResetConnectionFlag();
    // Without bound values the SQL text goes as a plain batch. Both tasks also take the whole
    // query along with the promise.
    if (hasBinds(query))
        write(TDSTask::RPC{TDSRPC::executeSQL(query), promise, query});
    else
        write(TDSTask::SQLBatch{query.sql, promise, query});
    auto result = awaitRequest(promise.future(), where, query, span);
    // Reached on success alone, since awaitRequest throws otherwise.
    TDSRequestTracing::endSpanReturningRows(std::move(span), configuration_.tracing, result.rows.size());
    return result;
}

// Shared by query() and rowStream(), which do the thread check and start the span before calling.
// The promise yields a stream to read from instead of collected rows; on success the span is still
// open and the caller has to end it.
std::shared_ptr<TDSRowStream> TDSConnection::startRowStream(const TDSQuery& query, std::source_location where,
                                                            std::unique_ptr<Span>& span) {
    TDSTask::RowStreamPromise promise(eventLoop());
    consumeResetConnectionFlag();
    if (hasBinds(query))
        write(TDSTask::RPCRows{TDSRPC::executeSQL(query), promise, query});
    else
        write(TDSTask::SQLBatchRows{query.sql, promise, query});
    return awaitRequest(promise.future(), where, query, span);
}

TDSRowSequence TDSConnection::query(const TDSQuery& query, std::source_location where) {
    detail::requireOffEventLoop("query");
    auto span = startSpan(query, where);
    auto stream = startRowStream(query, where, span);
    auto sequence = stream->asyncSequence();
    // Reading the rows is the caller's business, not part of the request's span.
    TDSRequestTracing::endSpan(std::move(span));
    return sequence;
}

// Another name for query(). The parameter hides the method of the same name, hence the explicit
// this.
TDSRowSequence TDSConnection::rows(const TDSQuery& query, std::source_location where) {
    return this->query(query, where);
}

// Differs from query() in handing out the stream itself instead of a sequence made from it.
std::shared_ptr<TDSRowStream> TDSConnection::rowStream(const TDSQuery& query, std::source_location where) {
    detail::requireOffEventLoop("rowStream");
    auto span = startSpan(query, where);
    auto stream = startRowStream(query, where, span);
    TDSRequestTracing::endSpan(std::move(span));
    return stream;
}

// There is no TDSQuery here, so both the task and the error go without one; the location still
// reaches the error.
TDSQueryResult TDSConnection::executeRPC(const TDSRPC& rpc, std::source_location where) {
    detail::requireOffEventLoop("executeRPC");
    auto span = startSpan(rpc, where);
    TDSTask::QueryResultPromise promise(eventLoop());
    consumeResetConnectionFlag();
    write(TDSTask::RPC{rpc, promise, std::nullopt});
    auto result = awaitRequest(promise.future(), where, std::nullopt, span);
    TDSRequestTracing::endSpanReturningRows(std::move(span), configuration_.tracing, result.rows.size());
    return result;
}

// Takes no location and starts no span, so it waits by itself instead of through awaitRequest, and
// a failure is thrown undecorated. It does use up a pending session reset, like any ordinary
// request.
void TDSConnection::ping() {
    detail::requireOffEventLoop("ping");
    TDSTask::VoidPromise promise(eventLoop());
    consumeResetConnectionFlag();
    write(TDSTask::Ping{promise});
    auto outcome = detail::waitUntilComplete(promise.future());
    if (!outcome.isSuccess())
        std::rethrow_exception(detail::exceptionOf(outcome.error()));
}

// Returns without waiting, which is why it lacks the thread check of the blocking operations. The
// task gets a copy of the promise, and the returned future completes through it.
EventLoopFuture<void> TDSConnection::cancelCurrentRequestAsync() {
    TDSTask::VoidPromise promise(eventLoop());
    logger_.debug("Explicit request cancellation requested; enqueueing TDS attention packet.");
    // An attention never carries the reset mark: the request after it still resets the session.
    write(TDSTask::Attention{promise});
    return promise.future();
}

// The thread check runs before the attention is enqueued, so a refused call cancels nothing.
void TDSConnection::cancelCurrentRequest() {
    detail::requireOffEventLoop("cancelCurrentRequest");
    auto outcome = detail::waitUntilComplete(cancelCurrentRequestAsync());
    if (!outcome.isSuccess())
        std::rethrow_exception(detail::exceptionOf(outcome.error()));
}

TDSQueryResult TDSConnection::executeTransactionManagerRequest(const TDSTransactionManagerRequest& request,
                                                               std::source_location where) {
    detail::requireOffEventLoop("executeTransactionManagerRequest");
    // Transaction requests are not traced; awaitRequest still needs a span to refer to, so it gets
    // a null one.
    std::unique_ptr<Span> noSpan;
    TDSTask::QueryResultPromise promise(eventLoop());
    consumeResetConnectionFlag();
    write(TDSTask::TransactionManager{request, promise});
    return awaitRequest(promise.future(), where, std::nullopt, noSpan);
}

namespace {

// None stays none, which asks for a commit or rollback without a new transaction after it.
std::optional<TDSTransactionManagerRequest::BeginAfterwardsText>
beginAfterwardsText(const std::optional<TDSConnection::BeginAfterwards>& beginAfterwards) {
    if (!beginAfterwards)
        return std::nullopt;
    return TDSTransactionManagerRequest::BeginAfterwardsText{beginAfterwards->isolationLevel, beginAfterwards->name};
}

} // namespace

// Thread check, reset, write and wait all happen in executeTransactionManagerRequest. The view of
// the name stays valid because that call blocks until the request is done.
TDSQueryResult TDSConnection::beginTransaction(IsolationLevel isolationLevel, const std::string& name,
                                               std::source_location where) {
    return executeTransactionManagerRequest(TDSTransactionManagerRequest::begin(isolationLevel, std::string_view(name)),
                                            where);
}

// The result is dropped; a failure still reaches the caller as an exception. With beginAfterwards,
// one request both commits and begins the next transaction.
void TDSConnection::commit(const std::string& name, const std::optional<BeginAfterwards>& beginAfterwards,
                           std::source_location where) {
    executeTransactionManagerRequest(
        TDSTransactionManagerRequest::commit(std::string_view(name), beginAfterwardsText(beginAfterwards)), where);
}

// Follows the same path as commit, and its optional new transaction is likewise part of the one
// request.
void TDSConnection::rollback(const std::string& name, const std::optional<BeginAfterwards>& beginAfterwards,
                             std::source_location where) {
    executeTransactionManagerRequest(
        TDSTransactionManagerRequest::rollback(std::string_view(name), beginAfterwardsText(beginAfterwards)), where);
}

void TDSConnection::saveTransaction(const std::string& name, std::source_location where) {
    executeTransactionManagerRequest(TDSTransactionManagerRequest::savepoint(std::string_view(name)), where);
}

// Follows the order of the other requests: check, promise, reset, write, wait. It is untraced, and
// an error carries the caller's location but no query.
TDSQueryResult TDSConnection::bulkLoad(const TDSBulkLoadRequest& request, std::source_location where) {
    detail::requireOffEventLoop("bulkLoad");
    std::unique_ptr<Span> noSpan;
    TDSTask::QueryResultPromise promise(eventLoop());
    consumeResetConnectionFlag();
    write(TDSTask::BulkLoad{request, promise});
    return awaitRequest(promise.future(), where, std::nullopt, noSpan);
}

} // namespace zezuzu
