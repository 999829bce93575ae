/*
 * Names a task, finds the query its errors report and fails its promise, each according to the
 * case the task holds.
 */
#include "ZEZUZU/Connection/TDSTask.h"

namespace zezuzu {

std::string TDSTask::caseName() const {
    // Indexed by position in the variant, so the order must follow Case: index 4 is SQLBatchRows.
    // The assertion below checks only the count.
    static constexpr const char* names[] = {"sqlBatch",     "rpc",     "transactionManager", "bulkLoad",
                                            "sqlBatchRows", "rpcRows", "ping",               "attention"};
    static_assert(std::size(names) == std::variant_size_v<Case>);
    return names[value_.index()];
}

std::optional<TDSQuery> TDSTask::query() const {
    const auto batchQuery = [](const auto& batch) {
        return batch.query ? batch.query : std::optional<TDSQuery>(TDSQuery::unsafeSQL(batch.sql));
    };
    if (const auto* batch = as<SQLBatch>()) {
        return batchQuery(*batch);
    }
    if (const auto* batch = as<SQLBatchRows>()) {
        return batchQuery(*batch);
    }
    if (const auto* call = as<RPC>()) {
        return call->query;
    }
    if (const auto* call = as<RPCRows>()) {
        return call->query;
    }
    return std::nullopt;
}

void TDSTask::fail(TDSSQLError error) const {
    error.setQuery(query());
    // One generic lambda serves every case because each has a member named promise.
    std::visit([&](const auto& task) { task.promise.fail(error); }, value_);
}

} // namespace zezuzu
