/*
 * Turns a task into what running it needs: the message to send, the way its answer is gathered and
 * the query its errors name. The constructor works these out once, while the promise accessors
 * look into the stored task at each call, so the task's kind decides which of them returns a
 * value.
 */
#include "ZEZUZU/Connection/TDSRequestContext.h"

namespace zezuzu {

namespace {

using Context = TDSRequestContext;

struct Made {
    Context::FrontendMessage message;
    Context::ResultMode mode;
};

Made made(const TDSTask::Case& task) {
    using Mode = Context::ResultMode;
    return std::visit(
        [](const auto& t) -> Made {
            using T = std::decay_t<decltype(t)>;
            // SQLBatch and SQLBatchRows yield the same message and differ only in mode,
            // bufferedQueryResult against rowStream. A new kind needs its own branch here, or the
            // last one would send it out as a ping.
            if constexpr (std::is_same_v<T, TDSTask::SQLBatch>)
                return {Context::SQLBatch{t.sql}, Mode::bufferedQueryResult};
            else if constexpr (std::is_same_v<T, TDSTask::RPC>)
                return {Context::RPC{t.rpc}, Mode::bufferedQueryResult};
            else if constexpr (std::is_same_v<T, TDSTask::TransactionManager>)
                return {Context::TransactionManager{t.request}, Mode::bufferedQueryResult};
            else if constexpr (std::is_same_v<T, TDSTask::BulkLoad>)
                return {Context::BulkLoad{t.request}, Mode::bufferedQueryResult};
            else if constexpr (std::is_same_v<T, TDSTask::SQLBatchRows>)
                return {Context::SQLBatch{t.sql}, Mode::rowStream};
            else if constexpr (std::is_same_v<T, TDSTask::RPCRows>)
                return {Context::RPC{t.rpc}, Mode::rowStream};
            else
                // Ping; an attention never becomes a request.
                return {Context::Ping{}, Mode::voidResult};
        },
        task);
}

// Tries the listed cases in turn. A task holds one case, so at most one matches; with no match the
// result stays empty, as when a ping is asked for its row-stream promise.
template <class Promise, class... Cases> std::optional<Promise> promiseOf(const TDSTask& task) {
    std::optional<Promise> promise;
    ((task.as<Cases>() ? void(promise = task.as<Cases>()->promise) : void()), ...);
    return promise;
}

} // namespace

TDSRequestContext::TDSRequestContext(TDSTask task) : task_(std::move(task)) {
    // Reads task_, because the parameter has already been moved from.
    Made m = made(task_.value());
    frontendMessage_ = std::move(m.message);
    resultMode_ = m.mode;
    query_ = task_.query();
}

std::optional<TDSTask::QueryResultPromise> TDSRequestContext::queryResultPromise() const {
    return promiseOf<TDSTask::QueryResultPromise, TDSTask::SQLBatch, TDSTask::RPC, TDSTask::TransactionManager,
                     TDSTask::BulkLoad>(task_);
}

std::optional<TDSTask::RowStreamPromise> TDSRequestContext::rowStreamPromise() const {
    return promiseOf<TDSTask::RowStreamPromise, TDSTask::SQLBatchRows, TDSTask::RPCRows>(task_);
}

std::optional<TDSTask::VoidPromise> TDSRequestContext::voidPromise() const {
    return promiseOf<TDSTask::VoidPromise, TDSTask::Ping>(task_);
}

void TDSRequestContext::fail(TDSSQLError error) const {
    error.setQuery(query_);
    task_.fail(std::move(error));
}

} // namespace zezuzu
