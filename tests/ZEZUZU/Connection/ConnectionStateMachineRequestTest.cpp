/*
 * Drives the connection state machine directly, without a channel: the tests hand it tasks and
 * server tokens and compare the action it returns. In place of the handler they call startNextTask
 * after a request has ended, because the machine queues work that arrives while it is busy. Some
 * actions carry a promise that the caller has to complete, while other promises are completed by
 * the machine itself, and the tests check which is which. All promises live on one event loop per
 * test, and their outcomes become visible when that loop is polled.
 */
#include "ZEZUZU/Connection/ConnectionStateMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ConnectionStateMachineTestSupport.h"
#include "ZEZUZU/Session/ConnectionErrors.h"

using namespace zezuzu;
using namespace zezuzu::connection_test;
using namespace std::chrono_literals;
using Kind = Machine::DoneTokenKind;

namespace {

// Status flags for the tokens built with done(). They are bits of one number: the log lines
// expected further down show more as 1 and attention as 32.
constexpr std::uint16_t more = Done::Status::more;
constexpr std::uint16_t attention = Done::Status::attention;
constexpr std::uint16_t count = Done::Status::count;
constexpr std::uint16_t error = Done::Status::error;

// Tasks whose promises live on a loop the test drives; outcomes are read after the loop has run.
struct Requests {
    // The tests declare their Requests before any promise or machine, so the loop is destroyed
    // after everything that was created on it.
    EventLoop loop;

    TDSTask batch(const std::string& sql, TDSTask::QueryResultPromise& promise) {
        return TDSTask::SQLBatch{sql, promise, std::nullopt};
    }
    TDSTask::QueryResultPromise queryPromise() { return TDSTask::QueryResultPromise(loop); }
    TDSTask::VoidPromise voidPromise() { return TDSTask::VoidPromise(loop); }
    TDSTask::RowStreamPromise rowStreamPromise() { return TDSTask::RowStreamPromise(loop); }

    template <class T> std::optional<Outcome<T>> outcome(const EventLoopPromise<T>& promise) {
        // Polling first lets the loop deliver what has been queued; the wait of zero then only
        // looks. An empty result means the promise is still open, and the test never blocks on it.
        loop.poll();
        return promise.future().wait(0ns);
    }
    // False for an open promise as well as for a failed one; use outcome or failure where the
    // difference matters.
    template <class T> bool succeeded(const EventLoopPromise<T>& promise) {
        auto result = outcome(promise);
        return result && result->isSuccess();
    }
    // The error the promise failed with; absent while it has not failed.
    template <class T> std::optional<TDSSQLError> failure(const EventLoopPromise<T>& promise) {
        auto result = outcome(promise);
        if (!result || result->isSuccess()) {
            return std::nullopt;
        }
        // std::get throws if the error is of another kind, so an unexpected error type breaks the
        // test instead of passing as no failure.
        return std::get<TDSSQLError>(result->error());
    }
};

TDSBackendMessage::ColMetadata columns(const std::string& name) {
    TDSBackendMessage::ColMetadata metadata;
    TDSBackendMessage::ColMetadata::Column column;
    column.name = name;
    column.typeInfo.dataType = TDSDataType::int4;
    metadata.columns.push_back(column);
    // The count is a field of its own and has to agree with the one column pushed above.
    metadata.columnCount = 1;
    return metadata;
}

// Declared ahead of its definition because streaming already uses it.
template <class A> bool is(const Machine::ConnectionAction& action);

// A logged-in machine whose streamed query has handed out its row stream.
Machine streaming(const TDSTask::RowStreamPromise& promise, std::function<void(const std::string&)> debugLog = {}) {
    Machine machine = loggedIn(std::move(debugLog));
    machine.enqueue(TDSTask::SQLBatchRows{"SELECT id FROM t", promise, std::nullopt});
    // The metadata goes to the active request, and apply turns that request's answer into an
    // action of the machine. The pointer from activeRequest is valid to use because a logged-in
    // machine with an empty queue starts the task at once.
    EXPECT_TRUE(
        is<Machine::SucceedRowStream>(machine.apply(machine.activeRequest()->colMetadataReceived(columns("id")))));
    return machine;
}

template <class A> bool is(const Machine::ConnectionAction& action) {
    return std::holds_alternative<A>(action);
}

template <class E> const E* underlyingAs(const TDSSQLError& error) {
    // A dynamic_cast of null gives null, so a missing cause and a cause of another type both
    // return nullptr. The pointer belongs to the error and must not be used after it.
    return dynamic_cast<const E*>(error.underlying().get());
}

} // namespace

TEST(ConnectionStateMachineRequests, SendsEachTaskAsItsMessage) {
    Requests r;
    const TDSRPC call{"dbo.refresh", {}};
    const auto manager = TDSTransactionManagerRequest::getDTCAddress();
    struct Case {
        TDSTask task;
        Machine::ConnectionAction sent;
    };
    // SQLBatchRows and RPCRows go out as the same messages as their buffered counterparts, and a
    // ping is sent as a batch of SELECT 1.
    const Case cases[] = {
        {TDSTask::SQLBatch{"SELECT a FROM t", r.queryPromise(), {}}, Machine::SendSQLBatch{"SELECT a FROM t"}},
        {TDSTask::RPC{call, r.queryPromise(), {}}, Machine::SendRPC{call}},
        {TDSTask::TransactionManager{manager, r.queryPromise()}, Machine::SendTransactionManagerRequest{manager}},
        {TDSTask::BulkLoad{TDSBulkLoadRequest{}, r.queryPromise()}, Machine::SendBulkLoad{TDSBulkLoadRequest{}}},
        {TDSTask::SQLBatchRows{"SELECT b FROM t", r.rowStreamPromise(), {}}, Machine::SendSQLBatch{"SELECT b FROM t"}},
        {TDSTask::RPCRows{call, r.rowStreamPromise(), {}}, Machine::SendRPC{call}},
        {TDSTask::Ping{r.voidPromise()}, Machine::SendSQLBatch{"SELECT 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task.caseName());
        std::vector<std::string> lines;
        // Each case needs a fresh machine, because a request still running would queue the next
        // task and the answer would be Wait.
        Machine machine = loggedIn([&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(machine.enqueue(c.task), c.sent);
        EXPECT_TRUE(machine.isIn(Phase::sentClientRequest));
        ASSERT_NE(machine.activeRequest(), nullptr);
        // Comparing the whole vector also shows that starting a task logs exactly one line.
        EXPECT_EQ(lines, std::vector<std::string>{"starting task=" + c.task.caseName()});
    }
}

TEST(ConnectionStateMachineRequests, TasksWrittenWhileBusyStartInOrderWhenTheConnectionIsFree) {
    Requests r;
    auto first = r.queryPromise(), second = r.queryPromise(), third = r.queryPromise();
    auto ping = r.voidPromise(), cancel = r.voidPromise();
    // The machine is still logging in, so neither the query nor the attention may start yet.
    Machine machine = loggingIn();
    EXPECT_EQ(machine.enqueue(r.batch("SELECT 1 AS a", first)), Machine::Wait{});
    EXPECT_EQ(machine.enqueue(TDSTask::Attention{cancel}), Machine::Wait{});
    machine.loginAckReceived(loginAck());
    // This DONE ends the login only. The start-up batch comes next, and tasks stay queued until
    // its own DONE arrives.
    ASSERT_TRUE(is<Machine::Authenticated>(machine.doneReceived(done(), Kind::done)));
    machine.startInitialSQL("SET XACT_ABORT ON", loginAck());
    EXPECT_EQ(machine.enqueue(r.batch("SELECT 2 AS b", second)), Machine::Wait{});
    ASSERT_TRUE(is<Machine::StartupComplete>(machine.doneReceived(done(), Kind::done)));
    // The queue now holds the first query, the attention and the second query, in the order they
    // were written.
    EXPECT_EQ(machine.taskQueue().size(), 3u);

    // The handler asks for the next task after the start-up and after each completed request.
    EXPECT_EQ(machine.startNextTask(), Machine::SendSQLBatch{"SELECT 1 AS a"});
    EXPECT_EQ(machine.enqueue(TDSTask::Ping{ping}), Machine::Wait{}) << "a running request queues the next";
    EXPECT_EQ(machine.enqueue(r.batch("SELECT 3 AS c", third)), Machine::Wait{});
    EXPECT_EQ(machine.startNextTask(), Machine::Wait{}) << "nothing starts beside a running request";
    // A count of zero rows is still a successful answer.
    const auto answered = machine.doneReceived(done(count, 0), Kind::done);
    ASSERT_TRUE(is<Machine::SucceedQuery>(answered));
    // The machine does not complete this promise itself. It hands promise and result over in the
    // action, so the test does the handler's part here.
    std::get<Machine::SucceedQuery>(answered).promise.succeed(std::get<Machine::SucceedQuery>(answered).result);
    EXPECT_TRUE(r.succeeded(first)) << "the action carries the task's own promise";

    // An attention queued during login has nothing to cancel when its turn comes.
    const auto cancelled = machine.startNextTask();
    ASSERT_TRUE(is<Machine::SucceedCancel>(cancelled));
    std::get<Machine::SucceedCancel>(cancelled).promise.succeed();
    EXPECT_TRUE(r.succeeded(cancel));
    // SELECT 2 was queued during the start-up, the ping and SELECT 3 only while the first query
    // ran. The order from here is therefore SELECT 2, the ping's SELECT 1, then SELECT 3.
    EXPECT_EQ(machine.startNextTask(), Machine::SendSQLBatch{"SELECT 2 AS b"});
    ASSERT_TRUE(is<Machine::SucceedQuery>(machine.doneReceived(done(), Kind::done)));
    EXPECT_EQ(machine.startNextTask(), Machine::SendSQLBatch{"SELECT 1"});
    // A ping ends with SucceedTask instead of SucceedQuery, since its promise carries no result.
    ASSERT_TRUE(is<Machine::SucceedTask>(machine.doneReceived(done(), Kind::done)));
    EXPECT_EQ(machine.startNextTask(), Machine::SendSQLBatch{"SELECT 3 AS c"});
    ASSERT_TRUE(is<Machine::SucceedQuery>(machine.doneReceived(done(), Kind::done)));
    // With the queue empty there is nothing to start, and the machine stays logged in and ready.
    EXPECT_EQ(machine.startNextTask(), Machine::Wait{});
    EXPECT_TRUE(machine.isIn(Phase::loggedIn));
    EXPECT_FALSE(machine.activeTask());
}

TEST(ConnectionStateMachineRequests, ARequestThatWasNeverSentEndsAloneAndTheNextOneStarts) {
    Requests r;
    auto refused = r.queryPromise(), next = r.queryPromise();
    Machine machine = loggedIn();
    EXPECT_FALSE(machine.requestNotSent()) << "no request is being sent";
    // The machine counts the request as sent as soon as it returns this action, so a send that
    // fails has to be reported back to it.
    ASSERT_TRUE(is<Machine::SendRPC>(machine.enqueue(TDSTask::RPC{TDSRPC{"velm_proc", {}}, refused, std::nullopt})));
    EXPECT_EQ(machine.enqueue(r.batch("SELECT 2", next)), Machine::Wait{});

    // The server never saw this request, so no DONE will come for it. The machine gives the task
    // back and is free at once instead of waiting.
    auto task = machine.requestNotSent();
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->as<TDSTask::RPC>());
    EXPECT_EQ(task->as<TDSTask::RPC>()->rpc.procedure, "velm_proc");
    EXPECT_TRUE(machine.isIn(Phase::loggedIn));
    EXPECT_FALSE(machine.activeRequest());
    EXPECT_FALSE(r.outcome(refused)) << "the caller fails it with its own error";
    EXPECT_EQ(machine.startNextTask(), Machine::SendSQLBatch{"SELECT 2"});
    EXPECT_TRUE(is<Machine::SucceedQuery>(machine.doneReceived(done(), Kind::done)));
}

TEST(ConnectionStateMachineRequests, RequestTokensReachTheResultAndErrorsNameTheQuery) {
    Requests r;
    auto promise = r.queryPromise();
    Machine machine = loggedIn();
    machine.enqueue(TDSTask::RPC{TDSRPC{"dbo.total", {}}, promise, std::nullopt});
    TDSBackendMessage::ReturnValue output;
    output.ordinal = 1;
    output.name = "total";
    output.typeInfo.dataType = TDSDataType::int4;
    output.value = TDSData::int32(42);
    // The tokens between request and DONE are answered with Wait: values are gathered in the
    // active request and show up only in the final result.
    EXPECT_EQ(machine.returnValueReceived(output), Machine::Wait{});
    EXPECT_EQ(machine.returnStatusReceived(7), Machine::Wait{});
    // A later status replaces an earlier one: after 7 and then -1 the result holds -1.
    EXPECT_EQ(machine.returnStatusReceived(-1), Machine::Wait{});
    EXPECT_EQ(machine.offsetReceived({3, 12}), Machine::Wait{});
    EXPECT_EQ(machine.tabNameReceived({"dbo.t"}), Machine::Wait{});
    // A DONEPROC without the more flag ends the procedure call just as a plain DONE ends a batch.
    const auto answer = machine.doneReceived(done(), Kind::doneProc);
    ASSERT_TRUE(is<Machine::SucceedQuery>(answer));
    const TDSQueryResult& result = std::get<Machine::SucceedQuery>(answer).result;
    EXPECT_EQ(result.returnStatus, -1);
    ASSERT_EQ(result.outputParameters.size(), 1u);
    EXPECT_EQ(result.outputParameters[0].name, "total");
    EXPECT_TRUE(machine.isIn(Phase::loggedIn));

    // A failing batch is read to its final DONE and fails with the first error, naming its SQL.
    auto failing = r.queryPromise();
    machine.enqueue(r.batch("SELECT * FROM missing", failing));
    EXPECT_EQ(machine.errorReceived(serverError(208, "Invalid object name 'missing'.")), Machine::Wait{});
    EXPECT_EQ(machine.errorReceived(serverError(4104, "later")), Machine::Wait{});
    // The promise stays open after the errors, because the request is over only with its DONE.
    // Ending it sooner would leave that DONE to be taken for the next request's.
    EXPECT_FALSE(r.outcome(failing));
    // This action carries neither promise nor error: the machine has failed the query's promise
    // itself, and the action only reports that the request is finished.
    EXPECT_EQ(machine.doneReceived(done(error), Kind::done), Machine::CompleteFailedQuery{});
    EXPECT_TRUE(machine.isIn(Phase::loggedIn));
    const auto failure = r.failure(failing);
    ASSERT_TRUE(failure);
    // The first error, 208, describes the failure, while the list keeps both it and 4104.
    EXPECT_EQ(failure->serverInfo()->number(), 208);
    EXPECT_EQ(failure->serverErrors().size(), 2u);
    ASSERT_TRUE(failure->query());
    EXPECT_EQ(failure->query()->sql, "SELECT * FROM missing");
}

TEST(ConnectionStateMachineRequests, ResultTokensWithoutARequestFailTheConnection) {
    struct Case {
        const char* token;
        // A function rather than a stored action, so that the same token can be delivered a second
        // time after the machine has begun to close.
        std::function<Machine::ConnectionAction(Machine&)> deliver;
    };
    const Case cases[] = {
        {"TABNAME", [](Machine& m) { return m.tabNameReceived({"t"}); }},
        {"OFFSET",
         [](Machine& m) {
             return m.offsetReceived({1, 2});
         }},
        {"RETURNSTATUS", [](Machine& m) { return m.returnStatusReceived(0); }},
        {"RETURNVALUE", [](Machine& m) { return m.returnValueReceived({}); }},
        {"ROW", [](Machine& m) { return m.checkActiveRequest("ROW"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        Machine machine = loggedIn();
        // A token nobody asked for means that client and server no longer agree on where they are
        // in the stream, so the answer is to clean up and close, not to skip the token.
        const Machine::CleanUpContext context = cleanUp(c.deliver(machine));
        EXPECT_EQ(context.error.code(), TDSSQLError::Code::connectionError);
        const auto* unexpected = underlyingAs<UnexpectedTokenWithoutActiveRequest>(context.error);
        ASSERT_NE(unexpected, nullptr);
        EXPECT_EQ(unexpected->tokenName, c.token);
        EXPECT_EQ(unexpected->state, Machine::State(Phase::loggedIn));
        EXPECT_EQ(underlyingText(context.error), std::string("Unexpected token '") + c.token +
                                                     "' while no SQL request is active in state 'loggedIn'.");
        EXPECT_EQ(context.action, Machine::CleanUpContext::Action::close);
        EXPECT_TRUE(machine.isIn(Phase::closing));
        // On the way out nothing more is reported.
        EXPECT_EQ(c.deliver(machine), Machine::Wait{});
    }

    // A startup batch that returns a result set: the handler finds no request for its COLMETADATA.
    Machine starting = loggedIn();
    starting.startInitialSQL("SELECT 1", loginAck());
    // The start-up batch belongs to no task, so there is no active request to take its columns.
    // The message prints the state with its contents, which here include the login acknowledgement
    // passed in above.
    EXPECT_EQ(underlyingText(cleanUp(starting.checkActiveRequest("COLMETADATA")).error),
              "Unexpected token 'COLMETADATA' while no SQL request is active in state "
              "'sentInitialSQL(loginAck: LoginAck(interface: 1, tdsVersion: 1946157060, programName: \"Microsoft SQL "
              "Server\"), removeTLS: false)'.");

    // An ERROR between requests is the server's and ends the connection too.
    Machine idle = loggedIn();
    // Unlike the stray tokens above, this keeps the code for server errors and the server's own
    // number, so the cause can still be read from it.
    const TDSSQLError idleError = cleanUp(idle.errorReceived(serverError(3980, "The request failed to run."))).error;
    EXPECT_EQ(idleError.code(), TDSSQLError::Code::server);
    EXPECT_EQ(idleError.serverInfo()->number(), 3980);
}

TEST(ConnectionStateMachineRequests, AnAttentionCancelsOnlyARunningRequest) {
    Requests r;
    {
        SCOPED_TRACE("idle: succeeds at once and nothing is sent");
        Machine machine = loggedIn();
        auto cancel = r.voidPromise();
        // With no request running there is nothing to interrupt, so the promise comes back to be
        // completed without a round trip to the server.
        const auto answer = machine.enqueue(TDSTask::Attention{cancel});
        ASSERT_TRUE(is<Machine::SucceedCancel>(answer));
        std::get<Machine::SucceedCancel>(answer).promise.succeed();
        EXPECT_TRUE(r.succeeded(cancel));
        EXPECT_TRUE(machine.isIn(Phase::loggedIn));
    }
    SCOPED_TRACE("during a request");
    std::vector<std::string> lines;
    Machine machine = loggedIn([&](const std::string& line) { lines.push_back(line); });
    auto running = r.queryPromise(), waiting = r.queryPromise();
    auto cancel = r.voidPromise(), again = r.voidPromise();
    machine.enqueue(r.batch("WAITFOR DELAY '00:01:00'", running));
    // The attention does not wait in the queue behind the running request, since its purpose is to
    // interrupt that request.
    EXPECT_EQ(machine.enqueue(TDSTask::Attention{cancel}), Machine::SendAttention{});
    EXPECT_TRUE(machine.isIn(Phase::sentAttention));

    // A second attention joins the outstanding one and sends nothing; a query waits for the
    // acknowledgement instead of failing.
    EXPECT_EQ(machine.enqueue(TDSTask::Attention{again}), Machine::Wait{});
    EXPECT_FALSE(r.outcome(again));
    // The joined attention is held beside the outstanding one, not queued; in the queue it would
    // be answered only later, as a cancel with nothing to do.
    EXPECT_TRUE(machine.taskQueue().empty());
    EXPECT_EQ(machine.enqueue(r.batch("SELECT 5", waiting)), Machine::Wait{});
    EXPECT_FALSE(r.outcome(waiting));
    EXPECT_EQ(machine.taskQueue().size(), 1u);

    // Only a DONE with ATTN acknowledges; the cancelled request's own ends are ignored.
    lines.clear();
    // Two conditions must hold together, the attention flag and a plain DONE. The first token
    // lacks the flag, and the next two have it but are of kind doneInProc and doneProc, so the
    // machine goes on waiting through all three.
    EXPECT_EQ(machine.doneReceived(done(more, 3), Kind::done), Machine::Wait{});
    EXPECT_EQ(machine.doneReceived(done(attention), Kind::doneInProc), Machine::Wait{});
    EXPECT_EQ(machine.doneReceived(done(attention), Kind::doneProc), Machine::Wait{});
    EXPECT_TRUE(machine.isIn(Phase::sentAttention));
    EXPECT_EQ(machine.readEventCaught(), Machine::Read{}) << "reads go on until the acknowledgement";
    const auto acknowledged = machine.doneReceived(done(attention), Kind::done);
    // Each DONE is logged before it is judged, so the three ignored ones appear along with the
    // acknowledgement.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "DONE token while waiting for attention ack kind=done statusRaw=1 rowCount=3 hasAttention=false",
                  "DONE token while waiting for attention ack kind=doneInProc statusRaw=32 rowCount=0 "
                  "hasAttention=true",
                  "DONE token while waiting for attention ack kind=doneProc statusRaw=32 rowCount=0 "
                  "hasAttention=true",
                  "DONE token while waiting for attention ack kind=done statusRaw=32 rowCount=0 "
                  "hasAttention=true",
              }));
    // The first attention's promise travels in the action for the caller to complete, while the
    // joined one is completed by the machine.
    ASSERT_TRUE(is<Machine::SucceedCancel>(acknowledged));
    std::get<Machine::SucceedCancel>(acknowledged).promise.succeed();
    EXPECT_TRUE(r.succeeded(cancel));
    EXPECT_TRUE(r.succeeded(again)) << "the joined attention ends with the acknowledgement";
    // The interrupted query fails with its own code, so its caller can tell a cancellation from a
    // server error or a lost connection.
    EXPECT_EQ(r.failure(running)->code(), TDSSQLError::Code::requestCancelled);
    EXPECT_TRUE(machine.isIn(Phase::loggedIn));
    // The stored promise must be cleared, or the next attention would be joined to one that has
    // already ended.
    EXPECT_FALSE(machine.attentionPromise());
    EXPECT_EQ(machine.startNextTask(), Machine::SendSQLBatch{"SELECT 5"});
}

TEST(ConnectionStateMachineRequests, AnAcknowledgedAttentionEndsTheLiveRowStream) {
    Requests r;
    struct Case {
        const char* name;
        bool byCaller; // an attention task, or the stream's consumer giving up
    };
    for (const Case& c : {Case{"cancelled by the caller", true}, Case{"consumer gave up", false}}) {
        SCOPED_TRACE(c.name);
        // Each round needs new promises, as a promise can be completed only once.
        auto stream = r.rowStreamPromise();
        auto next = r.queryPromise();
        auto cancel = r.voidPromise();
        auto joined = r.voidPromise();
        Machine machine = streaming(stream);
        // Both ways send the same attention. They differ in who is waiting: the task brings a
        // promise, while a consumer that gives up brings none.
        if (c.byCaller) {
            EXPECT_EQ(machine.enqueue(TDSTask::Attention{cancel}), Machine::SendAttention{});
        } else {
            EXPECT_EQ(machine.rowStreamCancelled(), Machine::SendAttention{});
            EXPECT_EQ(machine.rowStreamCancelled(), Machine::Wait{}) << "one stream sends one attention";
        }
        // A caller's cancellation while the attention is outstanding waits for its acknowledgement.
        EXPECT_EQ(machine.enqueue(TDSTask::Attention{joined}), Machine::Wait{});
        // Queued behind the attention, to show at the end that the connection can be used again
        // after a cancelled stream.
        machine.enqueue(r.batch("SELECT 1", next));
        const auto acknowledged = machine.doneReceived(done(attention), Kind::done);
        ASSERT_TRUE(is<Machine::CancelActiveRowStream>(acknowledged));
        EXPECT_FALSE(std::get<Machine::CancelActiveRowStream>(acknowledged).promise);
        // The caller's cancel is succeeded by the machine itself; the stream's promise was fulfilled before.
        EXPECT_EQ(r.succeeded(cancel), c.byCaller);
        EXPECT_TRUE(r.succeeded(joined));
        // The promise stood for obtaining the stream, and that had already happened. The
        // cancellation therefore reaches the consumer through the action on the stream, not
        // through this promise.
        EXPECT_FALSE(r.failure(stream));
        EXPECT_EQ(machine.startNextTask(), Machine::SendSQLBatch{"SELECT 1"});
    }
}

TEST(ConnectionStateMachineRequests, AFinalDoneErrorFailsTheLiveStreamAndFreesTheConnection) {
    Requests r;
    auto stream = r.rowStreamPromise();
    Machine machine = streaming(stream);
    // No ERROR token comes before it: the error flag on the final DONE is enough to fail the
    // request.
    const auto answer = machine.doneReceived(done(error), Kind::done);
    ASSERT_TRUE(is<Machine::FailActiveRowStreamAndCompleteFailedQuery>(answer));
    // For a live stream the error is carried in the action, since the consumer is reading from the
    // stream and no longer waiting on the task's promise.
    EXPECT_EQ(std::get<Machine::FailActiveRowStreamAndCompleteFailedQuery>(answer).error.code(),
              TDSSQLError::Code::server);
    EXPECT_TRUE(machine.isIn(Phase::loggedIn));
    EXPECT_FALSE(machine.activeTask());
}

TEST(ConnectionStateMachineRequests, RowStreamEventsWithoutAStreamNeverHoldReads) {
    Requests r;
    Machine idle = loggedIn();
    // Without a row stream there is no consumer to wait for, so a read request is granted at once,
    // and demand or the end of a read changes nothing.
    EXPECT_EQ(idle.readEventCaught(), Machine::Read{});
    EXPECT_EQ(idle.channelReadComplete(), Machine::Wait{});
    EXPECT_EQ(idle.rowStreamDemand(), Machine::Wait{});
    Machine buffered = loggedIn();
    auto promise = r.queryPromise();
    buffered.enqueue(r.batch("SELECT 1", promise));
    // A buffered query collects its whole result, so it does not hold back reads either, even
    // though a request is active.
    EXPECT_EQ(buffered.readEventCaught(), Machine::Read{});
    EXPECT_EQ(buffered.channelReadComplete(), Machine::Wait{});
    EXPECT_EQ(buffered.rowStreamDemand(), Machine::Wait{});
}

TEST(ConnectionStateMachineRequests, ClosingFailsEveryTaskAndAcceptsNoMore) {
    Requests r;
    auto running = r.rowStreamPromise();
    auto queued = r.queryPromise();
    auto cancel = r.voidPromise(), joined = r.voidPromise();
    auto closePromise = r.voidPromise();
    Machine machine = streaming(running);
    // Order matters in this setup: the query is queued behind the stream, the first attention is
    // sent for the stream, and the second joins the first. Closing then has to deal with a task in
    // each of these positions.
    machine.enqueue(r.batch("SELECT 2", queued));
    machine.enqueue(TDSTask::Attention{cancel});
    machine.enqueue(TDSTask::Attention{joined});

    // The action stays in a local variable because the context below is only a reference and must
    // not outlive it.
    const auto action = machine.close(closePromise);
    const Machine::CleanUpContext& context = cleanUp(action);
    EXPECT_EQ(context.error.code(), TDSSQLError::Code::clientClosedConnection);
    EXPECT_EQ(context.error.underlying(), nullptr);
    EXPECT_EQ(context.action, Machine::CleanUpContext::Action::close);
    // Only the queued query and the active stream request are handed over for the caller to fail.
    // The two attentions are missing from the list because the machine fails their promises
    // itself, as checked below.
    ASSERT_EQ(context.tasks.size(), 2u);
    EXPECT_EQ(context.tasks[0].caseName(), "sqlBatch") << "queued tasks first, the active one last";
    EXPECT_EQ(context.tasks[1].caseName(), "sqlBatchRows");
    // The live stream needs an error of its own: its consumer no longer looks at the task's
    // promise.
    ASSERT_TRUE(context.rowStreamError);
    EXPECT_EQ(context.rowStreamError->code(), TDSSQLError::Code::clientClosedConnection);
    // The close promise is passed along, so that it can be completed when the channel has really
    // closed.
    EXPECT_TRUE(context.closePromise);
    EXPECT_EQ(r.failure(cancel)->code(), TDSSQLError::Code::clientClosedConnection) << "the outstanding attention";
    EXPECT_EQ(r.failure(joined)->code(), TDSSQLError::Code::clientClosedConnection) << "and the one joined to it";
    EXPECT_TRUE(machine.isIn(Phase::closing));

    // Late tokens are ignored; new work fails at once, its write too.
    EXPECT_EQ(machine.doneReceived(done(attention), Kind::done), Machine::Wait{});
    auto late = r.queryPromise();
    auto write = r.voidPromise();
    // Queueing this would leave it waiting forever, since a closing machine starts nothing more.
    // Both the task's promise and the write's are failed instead.
    EXPECT_EQ(machine.enqueue(r.batch("SELECT 3", late), write), Machine::Wait{});
    for (const auto& failure : {r.failure(late), r.failure(write)}) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), TDSSQLError::Code::connectionError);
        EXPECT_NE(underlyingAs<ChannelClosedError>(*failure), nullptr);
    }
    // Even a query that never started names its SQL in the error.
    EXPECT_EQ(r.failure(late)->query()->sql, "SELECT 3");
    // The tasks were already handed over by close, so the channel's end is only passed on, without
    // a second clean-up.
    EXPECT_EQ(machine.closed(), Machine::FireChannelInactive{});
}

TEST(ConnectionStateMachineRequests, AChannelGoingAwayEndsTheStreamBeingConsumed) {
    Requests r;
    auto stream = r.rowStreamPromise();
    Machine machine = streaming(stream);
    // Here the channel ends without close having been called, so this one call has to do the whole
    // clean-up.
    const Machine::CleanUpContext context = cleanUp(machine.closed());
    // The channel is already gone, so the action is to announce that and not to close it.
    EXPECT_EQ(context.action, Machine::CleanUpContext::Action::fireChannelInactive);
    ASSERT_TRUE(context.rowStreamError);
    EXPECT_EQ(context.rowStreamError->code(), TDSSQLError::Code::connectionError);
    // A lost connection is a connection error with a cause, whereas a close asked for by the
    // client has its own code and no underlying error.
    EXPECT_NE(underlyingAs<ChannelClosedError>(*context.rowStreamError), nullptr);
    ASSERT_EQ(context.tasks.size(), 1u);
    EXPECT_TRUE(machine.isIn(Phase::closed));
    // Reporting the end twice must not fail the tasks or announce the inactive channel again.
    EXPECT_EQ(machine.closed(), Machine::Wait{});
}
