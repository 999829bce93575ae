#pragma once

#include <optional>
#include <string>
#include <variant>

#include "ZEZUZU/Connection/TDSTask.h"

namespace zezuzu {

// The running request of a connection: the task, the message it sends and how its answer is
// delivered. Shared by the connection and statement machines of one request; fixed at creation.
class TDSRequestContext final {
public:
    struct SQLBatch {
        std::string sql;
        friend bool operator==(const SQLBatch&, const SQLBatch&) = default;
    };
    struct RPC {
        TDSRPC rpc;
        friend bool operator==(const RPC&, const RPC&) = default;
    };
    struct TransactionManager {
        TDSTransactionManagerRequest request;
        friend bool operator==(const TransactionManager&, const TransactionManager&) = default;
    };
    struct BulkLoad {
        TDSBulkLoadRequest request;
        friend bool operator==(const BulkLoad&, const BulkLoad&) = default;
    };
    // Goes out as the SQL batch "SELECT 1".
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    using FrontendMessage = std::variant<SQLBatch, RPC, TransactionManager, BulkLoad, Ping>;

    // Rows gathered into a query result, streamed into a row stream, or dropped.
    enum class ResultMode { bufferedQueryResult, rowStream, voidResult };

    // An attention task has no context: the connection answers it itself.
    explicit TDSRequestContext(TDSTask task);

    const TDSTask& task() const { return task_; }
    const FrontendMessage& frontendMessage() const { return frontendMessage_; }
    ResultMode resultMode() const { return resultMode_; }
    const std::optional<TDSQuery>& query() const { return query_; }

    // The promise of the task's result, present only for the task kinds that deliver one that way.
    std::optional<TDSTask::QueryResultPromise> queryResultPromise() const;
    std::optional<TDSTask::RowStreamPromise> rowStreamPromise() const;
    std::optional<TDSTask::VoidPromise> voidPromise() const;

    // Fails the task, reporting this request's query.
    void fail(TDSSQLError error) const;

private:
    TDSTask task_;
    FrontendMessage frontendMessage_;
    ResultMode resultMode_;
    std::optional<TDSQuery> query_;
};

} // namespace zezuzu
