#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ZEZUZU/Channel/EventLoopFuture.h"
#include "ZEZUZU/Requests/TDSBulkLoadRequest.h"
#include "ZEZUZU/Requests/TDSQuery.h"
#include "ZEZUZU/Requests/TDSRPC.h"
#include "ZEZUZU/Requests/TDSTransactionManagerRequest.h"
#include "ZEZUZU/Results/TDSQueryResult.h"
#include "ZEZUZU/Session/TDSSQLError.h"

namespace zezuzu {

class TDSRowStream;

// One unit of work written into a connection's channel: the request to send and the promise through
// which its outcome comes back. Every promise is completed exactly once, on its own event loop.
class TDSTask {
public:
    using QueryResultPromise = EventLoopPromise<TDSQueryResult>;
    using RowStreamPromise = EventLoopPromise<std::shared_ptr<TDSRowStream>>;
    using VoidPromise = EventLoopPromise<void>;

    // The optional query of the SQL and RPC cases is the caller's query the text or the sp_executesql
    // call was made from; it only names the query in errors.
    struct SQLBatch {
        std::string sql;
        QueryResultPromise promise;
        std::optional<TDSQuery> query;
    };
    struct RPC {
        TDSRPC rpc;
        QueryResultPromise promise;
        std::optional<TDSQuery> query;
    };
    struct TransactionManager {
        TDSTransactionManagerRequest request;
        QueryResultPromise promise;
    };
    struct BulkLoad {
        TDSBulkLoadRequest request;
        QueryResultPromise promise;
    };
    struct SQLBatchRows {
        std::string sql;
        RowStreamPromise promise;
        std::optional<TDSQuery> query;
    };
    struct RPCRows {
        TDSRPC rpc;
        RowStreamPromise promise;
        std::optional<TDSQuery> query;
    };
    struct Ping {
        VoidPromise promise;
    };
    // Cancels the running request.
    struct Attention {
        VoidPromise promise;
    };
    using Case = std::variant<SQLBatch, RPC, TransactionManager, BulkLoad, SQLBatchRows, RPCRows, Ping, Attention>;

    template <class C>
        requires std::is_constructible_v<Case, C&&>
    TDSTask(C&& value) : value_(std::forward<C>(value)) {}

    const Case& value() const { return value_; }
    template <class C> const C* as() const { return std::get_if<C>(&value_); }
    bool isAttention() const { return std::holds_alternative<Attention>(value_); }

    // The case name: "sqlBatch", "rpcRows" and so on.
    std::string caseName() const;

    // The query that errors of this task report: for a batch without one, its SQL text unbound; absent
    // for the cases that run no query.
    std::optional<TDSQuery> query() const;

    // Fails the promise with the error, its query replaced by this task's (on the error's own copy).
    // Off the promise's loop the failure is handed to that loop.
    void fail(TDSSQLError error) const;

private:
    Case value_;
};

} // namespace zezuzu
