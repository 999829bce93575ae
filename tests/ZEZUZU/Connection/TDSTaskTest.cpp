/*
 * Checks how a TDSTask becomes a request context and how its failure reaches whoever waits on its
 * promise. The first test compares the message, result mode, promise and query that
 * TDSRequestContext derives from a table of tasks. The other two call fail: one looks at the error
 * each promise delivers, the other at the thread that delivers it. Promises are bound to an event
 * loop, which the tests run either by polling it or on a thread of its own.
 */
#include "ZEZUZU/Connection/TDSTask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "ZEZUZU/Connection/TDSRequestContext.h"

using namespace zezuzu;
using namespace std::chrono_literals;
using Context = TDSRequestContext;
using Mode = Context::ResultMode;

namespace {

// Differs from every batch text used below, so a wrong choice between the two shows up.
TDSQuery callersQuery() { return TDSQuery::unsafeSQL("SELECT name FROM Orders WHERE id = @p0"); }

// Built anew for the task and for the expected message, which are then compared by value.
TDSRPC procedure() { return TDSRPC{"dbo.refresh", {}}; }

} // namespace

// A batch without a query reports its own text, but a query given by the caller wins: "SELECT 2"
// with callersQuery() expects the caller's SQL. An RPC has no batch text to fall back on, so
// without a query it reports none.
TEST(TDSRequestContext, FollowsTheTaskForMessageModePromisesAndQuery) {
    EventLoop loop;
    struct Case {
        TDSTask task;
        Context::FrontendMessage message;
        Mode mode;
        // Which of the query-result, row-stream and void promises the context offers.
        bool queryResult, rowStream, voidResult;
        std::optional<std::string> querySQL;
    };
    // One of the three flags is true in each row, matching the single promise the task carries.
    // SQLBatch and SQLBatchRows lead to the same message type and differ in mode and promise.
    const Case cases[] = {
        {TDSTask::SQLBatch{"SELECT 1 AS one", TDSTask::QueryResultPromise(loop), std::nullopt},
         Context::SQLBatch{"SELECT 1 AS one"}, Mode::bufferedQueryResult, true, false, false, "SELECT 1 AS one"},
        {TDSTask::SQLBatch{"SELECT 2", TDSTask::QueryResultPromise(loop), callersQuery()}, Context::SQLBatch{"SELECT 2"},
         Mode::bufferedQueryResult, true, false, false, callersQuery().sql},
        {TDSTask::RPC{procedure(), TDSTask::QueryResultPromise(loop), std::nullopt}, Context::RPC{procedure()},
         Mode::bufferedQueryResult, true, false, false, std::nullopt},
        {TDSTask::TransactionManager{TDSTransactionManagerRequest::getDTCAddress(), TDSTask::QueryResultPromise(loop)},
         Context::TransactionManager{TDSTransactionManagerRequest::getDTCAddress()}, Mode::bufferedQueryResult, true,
         false, false, std::nullopt},
        {TDSTask::BulkLoad{TDSBulkLoadRequest{}, TDSTask::QueryResultPromise(loop)},
         Context::BulkLoad{TDSBulkLoadRequest{}}, Mode::bufferedQueryResult, true, false, false, std::nullopt},
        {TDSTask::SQLBatchRows{"SELECT id FROM t", TDSTask::RowStreamPromise(loop), std::nullopt},
         Context::SQLBatch{"SELECT id FROM t"}, Mode::rowStream, false, true, false, "SELECT id FROM t"},
        {TDSTask::RPCRows{procedure(), TDSTask::RowStreamPromise(loop), callersQuery()}, Context::RPC{procedure()},
         Mode::rowStream, false, true, false, callersQuery().sql},
        {TDSTask::Ping{TDSTask::VoidPromise(loop)}, Context::Ping{}, Mode::voidResult, false, false, true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task.caseName());
        const Context context(c.task);
        EXPECT_EQ(context.frontendMessage(), c.message);
        EXPECT_EQ(context.resultMode(), c.mode);
        EXPECT_EQ(context.queryResultPromise().has_value(), c.queryResult);
        EXPECT_EQ(context.rowStreamPromise().has_value(), c.rowStream);
        EXPECT_EQ(context.voidPromise().has_value(), c.voidResult);
        ASSERT_EQ(context.query().has_value(), c.querySQL.has_value());
        if (c.querySQL) {
            EXPECT_EQ(context.query()->sql, *c.querySQL);
        }
    }
}

TEST(TDSTask, FailingStampsTheTasksOwnQueryOnACopyOfTheError) {
    EventLoop loop;
    TDSSQLError original = TDSSQLError::server("Invalid object name 'Orders'.");
    original.setQuery(callersQuery());
    original.setLine(12);

    struct Case {
        const char* name;
        TDSTask task;
        std::optional<std::string> querySQL;
    };
    // Kept outside the table so their futures can be read later; the copies inside the tasks
    // complete the same futures.
    TDSTask::QueryResultPromise batchPromise(loop), rpcPromise(loop);
    TDSTask::VoidPromise pingPromise(loop);
    const Case cases[] = {
        {"batch without a query reports its text", TDSTask::SQLBatch{"SELECT * FROM Orders", batchPromise, {}},
         "SELECT * FROM Orders"},
        {"rpc without a query reports none", TDSTask::RPC{procedure(), rpcPromise, {}}, std::nullopt},
        {"ping runs no query", TDSTask::Ping{pingPromise}, std::nullopt},
    };
    for (const Case& c : cases) {
        c.task.fail(original);
    }
    // Has to run before the results are read, because the wait below has a zero timeout.
    loop.poll();
    const auto failure = [](const auto& promise) {
        auto outcome = promise.future().wait(0ns);
        EXPECT_TRUE(outcome && !outcome->isSuccess());
        return std::get<TDSSQLError>(outcome->error());
    };
    // Must keep the order of cases, since the loop below pairs the two arrays by index.
    const TDSSQLError failures[] = {failure(batchPromise), failure(rpcPromise), failure(pingPromise)};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const TDSSQLError& error = failures[i];
        ASSERT_EQ(error.query().has_value(), cases[i].querySQL.has_value());
        if (cases[i].querySQL) {
            EXPECT_EQ(error.query()->sql, *cases[i].querySQL);
            EXPECT_TRUE(error.query()->binds.isEmpty());
        }
        EXPECT_EQ(error.description(), original.description());
        EXPECT_EQ(error.line(), 12);
    }
    // The caller's error keeps its own query.
    EXPECT_EQ(original.query(), callersQuery());
}

// The test thread calls fail, yet the callback has to run on the loop that owns the promise. It is
// attached beforehand and passes on, through a second promise, what inEventLoop says at that
// moment.
TEST(TDSTask, FailingFromAnotherThreadCompletesThePromiseOnItsLoop) {
    EventLoopThread thread;
    TDSTask::QueryResultPromise promise(thread.loop());
    EventLoopPromise<bool> ranOnLoop(thread.loop());
    promise.future().whenComplete(
        [&, loop = &thread.loop()](const Outcome<TDSQueryResult>&) { ranOnLoop.succeed(loop->inEventLoop()); });

    const TDSTask task = TDSTask::SQLBatch{"SELECT 1", promise, std::nullopt};
    task.fail(TDSSQLError(TDSSQLError::Code::connectionError));

    // The callback refers to the local ranOnLoop, so the test waits for it before going on. The
    // limit makes a lost completion fail the assertion instead of hanging the test.
    const auto onLoop = ranOnLoop.future().wait(10s);
    ASSERT_TRUE(onLoop);
    EXPECT_TRUE(onLoop->value());
    EXPECT_EQ(std::get<TDSSQLError>(promise.future().wait(10s)->error()).code(), TDSSQLError::Code::connectionError);
}
