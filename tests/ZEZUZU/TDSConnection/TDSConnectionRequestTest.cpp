// The request operations of a TDSConnection against the scripted TDS peer: batches and sp_executesql
// calls, streamed rows, procedures, transactions, bulk load, ping and cancellation; the caller's
// location and query on their errors; and the spans a recording tracer sees.
#include "TDSConnectionTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <source_location>
#include <thread>

#include "ZEZUZU/Session/ConnectionErrors.h"
#include "ZEZUZU/Tracing/RecordingTracer.h"

namespace zezuzu::test {
namespace {

using namespace std::chrono_literals;
using Code = TDSSQLError::Code;

// Each entry pairs a request with the reply parts the peer plays in order; "sql" matches the text
// exactly, "sqlRegex" by pattern. Procedure calls are answered from the same list, under the
// procedure's name. Replies are fixed: a bound query gets 42 whatever value was bound. The two
// stuck entries send one row and then sleep, so that their request is still running when a test
// cancels it.
constexpr const char* script = R"({
  "login": {"user": "velm", "password": "Peer-Pass-1"},
  "batches": [
    {"sql": "SELECT two", "reply": [
      {"result": {"columns": [{"name": "id", "type": "int"}, {"name": "name", "type": "nvarchar", "length": 20}],
                  "rows": [[1, "one"], [2, "two"]]}},
      {"done": {"count": 2}}]},
    {"sqlRegex": "^SELECT @p[0-9]+ AS value$", "reply": [
      {"result": {"columns": [{"name": "value", "type": "int"}], "rows": [[42]]}}, {"done": {"count": 1}}]},
    {"sql": "SELECT missing", "reply": [
      {"error": {"number": 208, "class": 16, "message": "Invalid object name 'missing'."}},
      {"done": {"error": true}}]},
    {"sql": "velm_fail", "reply": [
      {"error": {"number": 50000, "class": 16, "message": "The procedure failed."}},
      {"done": {"error": true}}]},
    {"sql": "velm_proc", "reply": [
      {"result": {"columns": [{"name": "n", "type": "int"}], "rows": [[7], [8], [9]]}}, {"done": {"count": 3}}]},
    {"sql": "SELECT stuck", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}], "rows": [[1]]}}, {"sleep": 60000},
      {"done": {"count": 1}}]},
    {"sql": "SELECT stuck, acknowledged late", "reply": [
      {"attentionAckDelay": 500}, {"result": {"columns": [{"name": "i", "type": "int"}], "rows": [[1]]}},
      {"sleep": 60000}, {"done": {"count": 1}}]},
    {"sql": "SELECT none", "reply": [
      {"result": {"columns": [{"name": "id", "type": "int"}, {"name": "name", "type": "nvarchar", "length": 20}],
                  "rows": []}},
      {"done": {"count": 0}}]},
    {"sql": "UPDATE nothing", "reply": [{"done": {"count": 0}}]},
    {"sql": "SELECT many", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}, {"name": "t", "type": "nvarchar", "length": 30}],
                  "generate": 3000}},
      {"done": {"count": 3000}}]}
  ]
})";

// googletest builds a new fixture object for each test, so every test has its own peer, tracer and
// connection. The record and span counts below rely on that.
class TDSConnectionRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The peer must be up before the configuration is built, because its port is known only
        // then.
        peer_.emplace(script, "not-sup");
        auto configuration = peerConfiguration(peer_->port());
        // The tracer has to be in the configuration before connect() takes it. The fixture keeps a
        // share of the same object to read the spans back.
        configuration.tracing.tracer = tracer_;
        connection_ = TDSConnection::connect(thread_.loop(), configuration, 1);
    }

    void TearDown() override {
        // The pointer is null when connect() threw in SetUp, since googletest still runs TearDown
        // then, or when a test has dropped the connection itself. A test that only closed its
        // connection gets a second syncClose() here.
        if (connection_)
            connection_->syncClose();
    }

    // Drains the sequence through one iterator and keeps arrival order, so comparing the result
    // with an expected vector also finds lost, repeated or swapped rows. A stream without rows
    // gives an empty vector.
    std::vector<std::int32_t> firstColumn(TDSRowSequence sequence) {
        std::vector<std::int32_t> values;
        auto iterator = sequence.makeAsyncIterator();
        // next() gives an empty value at the end of the rows, which ends the loop.
        while (auto row = iterator.next())
            values.push_back(row->decode<std::int32_t>(0));
        return values;
    }

    // Optional because the peer is started in SetUp. Members are destroyed in reverse order: the
    // connection goes first, then the thread whose loop it uses, then the tracer, and the peer
    // last.
    std::optional<TDSPeerProcess> peer_;
    std::shared_ptr<RecordingTracer> tracer_ = std::make_shared<RecordingTracer>();
    EventLoopThread thread_;
    std::shared_ptr<TDSConnection> connection_;
};

// Looks at what the peer received, not just at the rows, because both ways of sending could give
// the same result.
TEST_F(TDSConnectionRequestTest, SendsAQueryAsABatchUnlessItHasBoundValues) {
    // The text names a parameter, but only bound values make it a call of sp_executesql.
    auto plain = connection_->execute(TDSQuery::unsafeSQL("SELECT two"));
    // The placeholder becomes a parameter name such as @p0 in the text that is sent, which is what
    // the pattern in the script matches.
    auto bound = connection_->execute(TDSQuery("SELECT {} AS value", 42));

    ASSERT_EQ(plain.rows.size(), 2u);
    EXPECT_EQ(plain.rows[1].decode<std::string>("name"), "two");
    ASSERT_EQ(bound.rows.size(), 1u);
    EXPECT_EQ(bound.rows[0].decode<std::int32_t>(0), 42);
    const auto batches = recordsOf(*peer_, "batch");
    const auto calls = recordsOf(*peer_, "rpc");
    ASSERT_EQ(batches.size(), 1u) << recordsText(*peer_);
    EXPECT_EQ(batches[0]["sql"], "SELECT two");
    ASSERT_EQ(calls.size(), 1u) << recordsText(*peer_);
    EXPECT_EQ(calls[0]["procedure"], "sp_executesql");
    // sp_executesql takes the statement, then the parameter declarations, then the values, so one
    // bound value makes three parameters and 42 sits at index 2.
    ASSERT_EQ(calls[0]["parameters"].size(), 3u);
    EXPECT_EQ(calls[0]["parameters"][2]["value"], 42);
}

// Three entry points lead to the same rows: query(), rows() and the sequence made from
// rowStream().
TEST_F(TDSConnectionRequestTest, StreamsRowsByEveryName) {
    const auto many = TDSQuery::unsafeSQL("SELECT many");
    // The peer's generated rows count from 1 in their first column, so the expected values are 1
    // to 3000 in that order.
    std::vector<std::int32_t> expected;
    for (std::int32_t i = 1; i <= 3000; ++i)
        expected.push_back(i);

    EXPECT_EQ(firstColumn(connection_->query(many)), expected);
    EXPECT_EQ(firstColumn(connection_->rows(many)), expected);
    auto stream = connection_->rowStream(many);
    EXPECT_EQ(firstColumn(stream->asyncSequence()), expected);
    // The 42 comes from the script, not from the bound 5. The line shows that a query with bound
    // values can be streamed as well.
    EXPECT_EQ(firstColumn(connection_->query(TDSQuery("SELECT {} AS value", 5))), std::vector<std::int32_t>{42});

    // Giving up a stream half-way cancels its request; the connection goes on.
    {
        // The sequence is a temporary that is gone after this line, so the iterator alone has to
        // keep the stream going. It is destroyed at the end of the block with one of 3000 rows
        // read.
        auto iterator = connection_->query(many).makeAsyncIterator();
        ASSERT_TRUE(iterator.next());
    }
    // Exactly two rows show that nothing left over from the abandoned reply ends up in the next
    // one.
    EXPECT_EQ(connection_->execute(TDSQuery::unsafeSQL("SELECT two")).rows.size(), 2u);
}

// The scripted rows 7, 8 and 9 do not depend on @limit, so the parameter is checked in the peer's
// record instead.
TEST_F(TDSConnectionRequestTest, CallsAProcedureWithItsParameters) {
    auto result = connection_->executeRPC(TDSRPC{"velm_proc", {{"@limit", TDSData::int32(3), false}}});

    ASSERT_EQ(result.rows.size(), 3u);
    EXPECT_EQ(result.rows[2].decode<std::int32_t>(0), 9);
    // The script gives no return status for this procedure, and the result reports 0.
    EXPECT_EQ(result.returnStatus, 0);
    const auto calls = recordsOf(*peer_, "rpc");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["procedure"], "velm_proc");
    EXPECT_EQ(calls[0]["parameters"][0]["value"], 3);
}

// Covers a batch, a streamed query and a procedure call, since each builds its error on a path of
// its own from the caller's point of view.
TEST_F(TDSConnectionRequestTest, ErrorsCarryTheCallersLocationAndQuery) {
    const auto missing = TDSQuery::unsafeSQL("SELECT missing");
    int queryLine = 0;
    auto queryError = sqlErrorOf([&] {
        // __LINE__ + 1 names the line directly below, so the call has to stay there. Even a
        // comment put between the two would shift it and fail the comparison.
        queryLine = __LINE__ + 1;
        connection_->execute(missing);
    });
    EXPECT_EQ(queryError.code(), Code::server);
    ASSERT_TRUE(queryError.serverInfo());
    // 208 is the number the script puts in its error for this text.
    EXPECT_EQ(queryError.serverInfo()->number(), 208);
    EXPECT_EQ(queryError.file(), std::string(__FILE__));
    EXPECT_EQ(queryError.line(), queryLine);
    ASSERT_TRUE(queryError.query());
    EXPECT_EQ(queryError.query()->sql, "SELECT missing");

    // The query as the caller wrote it, also when it went as sp_executesql.
    auto streamed = sqlErrorOf([&] { connection_->query(missing); });
    // query() itself throws here, before an iterator exists, because the reply has its error ahead
    // of any columns. A missing line becomes 0 and fails the check; the exact line is compared
    // only for the other two calls.
    EXPECT_EQ(streamed.line().value_or(0) > 0, true);
    ASSERT_TRUE(streamed.query());
    EXPECT_EQ(streamed.query()->sql, "SELECT missing");

    int procedureLine = 0;
    auto procedureError = sqlErrorOf([&] {
        // As above, the call must stay on the next line.
        procedureLine = __LINE__ + 1;
        connection_->executeRPC(TDSRPC{"velm_fail", {}});
    });
    EXPECT_EQ(procedureError.code(), Code::server);
    EXPECT_EQ(procedureError.line(), procedureLine);
    EXPECT_EQ(procedureError.file(), std::string(__FILE__));
    // A procedure call is not made from a TDSQuery, so its error has none to carry.
    EXPECT_FALSE(procedureError.query());

    // The connection survives statement errors.
    EXPECT_EQ(connection_->execute(TDSQuery::unsafeSQL("SELECT two")).rows.size(), 2u);
}

// Cancels once while idle and once while a request runs, then counts the attentions: a single one
// shows that the idle call sent nothing.
TEST_F(TDSConnectionRequestTest, CancelsTheRunningRequestOnly) {
    // Nothing runs: nothing is sent.
    connection_->cancelCurrentRequest();

    // execute() blocks until its reply ends, so it needs a thread of its own. The future of
    // std::async also waits in its destructor, so a failed ASSERT that returns early still waits
    // for this call before the captured references go away.
    auto running = std::async(std::launch::async, [&] {
        return sqlErrorOf([&] { connection_->execute(TDSQuery::unsafeSQL("SELECT stuck")); });
    });
    // Without this wait the cancellation could come before the request is sent, find nothing
    // running and leave execute() blocked. The closing quote in the searched text keeps it from
    // matching the longer "SELECT stuck, acknowledged late".
    ASSERT_TRUE(peer_->waitForRecord("\"sql\": \"SELECT stuck\"", 10s));
    connection_->cancelCurrentRequest();

    // The time limit turns a cancellation without effect into a failure here, before get() could
    // block on it.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    auto error = running.get();
    EXPECT_EQ(error.code(), Code::requestCancelled) << error.what();
    ASSERT_TRUE(error.query());
    EXPECT_EQ(error.query()->sql, "SELECT stuck");
    const auto attentions = recordsOf(*peer_, "attention");
    ASSERT_EQ(attentions.size(), 1u) << recordsText(*peer_);
    // The peer notes that the attention came in the middle of its reply, so the request was
    // stopped and had not just finished.
    EXPECT_TRUE(attentions[0]["whileReplying"].get<bool>());
    // ping() and one more query show that the cancelled reply was read to its end and the
    // connection can be used again.
    connection_->ping();
    EXPECT_EQ(connection_->execute(TDSQuery::unsafeSQL("SELECT two")).rows.size(), 2u);
}

// Two cancellations overlap on one running request. The second must join the first: neither fails,
// and the peer sees one attention.
TEST_F(TDSConnectionRequestTest, ACancellationWhileAnotherIsUnansweredWaitsForTheSameAcknowledgement) {
    auto running = std::async(std::launch::async, [&] {
        return sqlErrorOf([&] { connection_->execute(TDSQuery::unsafeSQL("SELECT stuck, acknowledged late")); });
    });
    ASSERT_TRUE(peer_->waitForRecord("\"sql\": \"SELECT stuck, acknowledged late\"", 10s));
    // The call returns only when the acknowledgement is there, so it runs on another thread to let
    // this one make the second call meanwhile.
    auto first = std::async(std::launch::async, [&] { connection_->cancelCurrentRequest(); });
    // The peer holds its acknowledgement back, so this call comes while the attention is unanswered.
    ASSERT_TRUE(peer_->waitForRecord("\"event\": \"attention\"", 10s));
    EXPECT_NO_THROW(connection_->cancelCurrentRequest());

    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    // get() rethrows whatever the call threw on its thread, so this also checks that the first
    // cancellation did not fail.
    EXPECT_NO_THROW(first.get());
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(running.get().code(), Code::requestCancelled);
    EXPECT_EQ(connection_->execute(TDSQuery::unsafeSQL("SELECT two")).rows.size(), 2u);
    // Read after the next request, which the peer answers only once it has read what came before.
    EXPECT_EQ(recordsOf(*peer_, "attention").size(), 1u) << recordsText(*peer_);
}

// Columns are known from the result's header, not from its rows, so they must be there before the
// first next() and after the last.
TEST_F(TDSConnectionRequestTest, StreamedRowsNameTheirColumnsEvenWithoutRows) {
    struct Case {
        const char* sql;
        // The expected names in column order. Empty means that the reply has no result set, which
        // differs from a result set with columns but no rows.
        std::vector<std::string> columns;
        std::size_t rows;
    };
    for (const Case& c : {
             Case{"SELECT none", {"id", "name"}, 0},
             Case{"SELECT two", {"id", "name"}, 2},
             // No result set at all: nothing to name.
             Case{"UPDATE nothing", {}, 0},
         }) {
        SCOPED_TRACE(c.sql);
        auto sequence = connection_->query(TDSQuery::unsafeSQL(c.sql));
        auto iterator = sequence.makeAsyncIterator();
        std::vector<std::string> names;
        // Read before next() is called for the first time, so the names cannot come from a row.
        for (const auto& column : iterator.columns())
            names.push_back(column.name);
        EXPECT_EQ(names, c.columns);
        // The sequence still answers for its columns after an iterator was made from it.
        EXPECT_EQ(sequence.columns().size(), c.columns.size());
        std::size_t rows = 0;
        while (iterator.next())
            ++rows;
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(iterator.columns().size(), c.columns.size()) << "still there after the end";
    }
}

// These requests fail on the client while being encoded, before the server could answer. Each
// operation is given a location made in the loop, so the expected file and line are known exactly.
TEST_F(TDSConnectionRequestTest, ARefusedRequestCarriesTheCallersLocationAndFailsItsSpan) {
    // Building the query with a decimal that cannot be read does not throw. The text "x" is
    // refused only when the request is encoded.
    const TDSQuery boundDecimal("SELECT {} AS value", TDSData::decimal("x"));
    struct Case {
        const char* name;
        // Takes the location as an argument; the default argument would name the line inside the
        // lambda instead.
        std::function<void(std::source_location)> operation;
        // True when the error must hold the caller's query, which is so for the operations that
        // take a TDSQuery.
        bool carriesQuery;
        // True when the operation opens a span. saveTransaction() does not, so its case expects
        // the span count to stay the same.
        bool traced;
    };
    const Case cases[] = {
        {"execute", [&](std::source_location where) { connection_->execute(boundDecimal, where); }, true, true},
        {"query", [&](std::source_location where) { connection_->query(boundDecimal, where); }, true, true},
        {"rowStream", [&](std::source_location where) { connection_->rowStream(boundDecimal, where); }, true, true},
        {"executeRPC",
         [&](std::source_location where) {
             connection_->executeRPC(TDSRPC{"velm_proc", {{"@d", TDSData::decimal("1.2.3")}}}, where);
         },
         false, true},
        {"saveTransaction",
         [&](std::source_location where) { connection_->saveTransaction(std::string(200, 's'), where); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tracer collects over the whole loop, so a case is judged by how many spans it adds.
        const std::size_t spansBefore = tracer_->spans().size();
        const auto where = std::source_location::current();
        // Only the encoding error is caught. An exception of another type leaves the loop and
        // fails the whole test.
        try {
            c.operation(where);
            ADD_FAILURE() << "nothing was thrown";
        } catch (const TDSRequestEncodingError& error) {
            EXPECT_EQ(error.file(), std::string(where.file_name()));
            // source_location counts lines in an unsigned type; the cast keeps both sides of the
            // comparison signed.
            EXPECT_EQ(error.line(), static_cast<std::int64_t>(where.line()));
            if (c.carriesQuery) {
                ASSERT_TRUE(error.query());
                EXPECT_EQ(error.query()->sql, boundDecimal.sql);
            } else {
                EXPECT_FALSE(error.query());
            }
        }
        const auto spans = tracer_->spans();
        ASSERT_EQ(spans.size(), spansBefore + (c.traced ? 1 : 0));
        // Without a new span, spans.back() would be the one from an earlier case.
        if (!c.traced)
            continue;
        const auto& span = spans.back();
        EXPECT_EQ(span.endCount, 1);
        EXPECT_EQ(span.status.code, SpanStatusCode::error);
        EXPECT_EQ(span.errors.size(), 1u);
        EXPECT_EQ(span.attribute("error.type"), SpanAttributeValue("TDSRequestEncodingError"));
        // The status code holds a server's error number, and no server was asked here.
        EXPECT_FALSE(span.attribute("db.response.status_code"));
    }
    EXPECT_FALSE(connection_->isClosed());
}

// The calls run in one session, so their order matters: the savepoint needs the open transaction,
// and the last rollback ends the one that the second commit opened.
TEST_F(TDSConnectionRequestTest, SendsTheTransactionRequests) {
    using Level = TDSConnection::IsolationLevel;
    connection_->beginTransaction(Level::readCommitted, "t1");
    connection_->saveTransaction("s1");
    connection_->rollback("s1");
    connection_->commit();
    connection_->beginTransaction();
    // One request both commits and starts the next transaction, so no separate begin shows up in
    // the peer's records.
    connection_->commit("", TDSConnection::BeginAfterwards{Level::serializable, "t2"});
    connection_->rollback();

    const auto requests = recordsOf(*peer_, "transaction");
    // The payload is written as hex digits. "t1" is two characters or four bytes, hence 04
    // 74003100. The commit that begins again reads: 00 for no commit name, 01 for the flag, 04 for
    // serializable, 04 for the byte count, then "t2".
    struct Expected {
        int requestType;
        const char* payload;
    };
    // Names are UTF-16LE behind a byte count; a commit or rollback ends with its begin-afterwards flag.
    const Expected expected[] = {
        {5, "02"
            "04"
            "74003100"}, // begin read committed "t1"
        {9, "04"
            "73003100"}, // save "s1"
        {8, "04"
            "73003100"
            "00"}, // roll back to "s1"
        {7, "00"
            "00"}, // commit
        {5, "00"
            "00"}, // begin, current level, no name
        {7, "00"
            "01"
            "04"
            "04"
            "74003200"}, // commit, then begin serializable "t2"
        {8, "00"
            "00"}, // roll back
    };
    // Must be an ASSERT: the loop below indexes both lists with the same i.
    ASSERT_EQ(requests.size(), std::size(expected)) << recordsText(*peer_);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i]["requestType"], expected[i].requestType);
        EXPECT_EQ(requests[i]["payload"], expected[i].payload);
    }
}

// bulkLoad() sends the row data only; it issues no batch of its own.
TEST_F(TDSConnectionRequestTest, SendsBulkLoadDataAlone) {
    TDSBulkLoadRequest request;
    request.columns.emplace_back("id", TDSBulkLoadRequest::Column::DataType::int_(), 0, 0x0009);
    // One inner list per row with one cell per column, so this is two rows of a single column.
    request.rows = {{TDSData::int_(1)}, {TDSData::int_(2)}};

    connection_->bulkLoad(request);

    const auto loads = recordsOf(*peer_, "bulkLoad");
    ASSERT_EQ(loads.size(), 1u) << recordsText(*peer_);
    // COLMETADATA (0x81) opens the data; nothing was sent before it.
    EXPECT_EQ(loads[0]["payload"].get<std::string>().substr(0, 2), "81");
    EXPECT_TRUE(recordsOf(*peer_, "batch").empty());
}

// An encoding failure must touch neither the connection nor the peer. All refused operations run
// on the same connection, one after another, and a valid query follows.
TEST_F(TDSConnectionRequestTest, ARequestThatCannotBeEncodedFailsAloneAndSendsNothing) {
    // The cell holds a string while its column is a bit, so the mismatch shows up when the row is
    // encoded.
    TDSBulkLoadRequest tooWide;
    tooWide.columns.emplace_back("flag", TDSBulkLoadRequest::Column::DataType::bit(), 0, 0x0009);
    tooWide.rows = {{TDSData::string("not a bit")}};
    const std::vector<std::pair<const char*, std::function<void()>>> refused{
        {"decimal parameter",
         [&] {
             connection_->executeRPC(TDSRPC{"velm_proc", {{"@d", TDSData::decimal("1.2.3")}}});
         }},
        {"bound query", [&] { connection_->execute(TDSQuery("SELECT {} AS value", TDSData::decimal("x"))); }},
        {"streamed bound query", [&] { connection_->query(TDSQuery("SELECT {} AS value", TDSData::decimal("x"))); }},
        // Names travel behind a byte count: 200 characters take 400 bytes.
        {"transaction name", [&] { connection_->saveTransaction(std::string(200, 's')); }},
        {"bulk-load cell", [&] { connection_->bulkLoad(tooWide); }},
    };
    // Set before the refused operations, so that a failed request which used up the mark would be
    // found by the last check.
    connection_->setResetConnectionOnNextRequest(true);
    for (const auto& [name, operation] : refused) {
        SCOPED_TRACE(name);
        EXPECT_THROW(operation(), TDSRequestEncodingError);
        EXPECT_FALSE(connection_->isClosed());
    }

    // None of the refused calls left a record, not even a partly sent one. Batches are counted
    // further down, where the one valid query is the only one.
    EXPECT_TRUE(recordsOf(*peer_, "rpc").empty()) << recordsText(*peer_);
    EXPECT_TRUE(recordsOf(*peer_, "transaction").empty());
    EXPECT_TRUE(recordsOf(*peer_, "bulkLoad").empty());
    // The connection goes on, and the reset mark reaches the first request that is sent.
    EXPECT_EQ(connection_->execute(TDSQuery::unsafeSQL("SELECT two")).rows.size(), 2u);
    const auto batches = recordsOf(*peer_, "batch");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0]["resetConnection"].get<bool>());
}

// Includes calls that send nothing on an open, idle connection: cancelCurrentRequest() returns
// quietly there but has to fail here.
TEST_F(TDSConnectionRequestTest, EveryOperationFailsOnAClosedConnection) {
    connection_->syncClose();
    const std::vector<std::pair<const char*, std::function<void()>>> operations{
        {"execute", [&] { connection_->execute(TDSQuery::unsafeSQL("SELECT two")); }},
        {"query", [&] { connection_->query(TDSQuery::unsafeSQL("SELECT two")); }},
        {"rowStream", [&] { connection_->rowStream(TDSQuery::unsafeSQL("SELECT two")); }},
        {"executeRPC",
         [&] {
             connection_->executeRPC(TDSRPC{"velm_proc", {}});
         }},
        {"ping", [&] { connection_->ping(); }},
        {"cancelCurrentRequest", [&] { connection_->cancelCurrentRequest(); }},
        {"beginTransaction", [&] { connection_->beginTransaction(); }},
        {"bulkLoad", [&] { connection_->bulkLoad(TDSBulkLoadRequest{}); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        auto error = sqlErrorOf(operation);
        EXPECT_EQ(error.code(), Code::connectionError);
        // The pointer form of dynamic_cast gives null for another type and for a missing cause, so
        // both fail the check without throwing.
        EXPECT_TRUE(dynamic_cast<const ChannelClosedError*>(error.underlying().get())) << error.what();
    }
    // The peer outlives the connection, so its records can still show that no statement reached
    // it.
    EXPECT_TRUE(recordsOf(*peer_, "batch").empty());
    EXPECT_TRUE(recordsOf(*peer_, "rpc").empty());
}

// The order of the calls fixes the span indexes used below: 0 for execute, 1 for the streamed
// query, 2 for the failed one, 3 for the procedure and 4 for the call after closing.
TEST_F(TDSConnectionRequestTest, TracesQueriesAndProceduresWithTheirOutcome) {
    connection_->execute(TDSQuery::unsafeSQL("SELECT two"));
    // collect() reads the stream to its end, so its span must have ended once by the time the
    // spans are looked at.
    connection_->query(TDSQuery::unsafeSQL("SELECT two")).collect();
    EXPECT_THROW(connection_->execute(TDSQuery::unsafeSQL("SELECT missing")), TDSSQLError);
    connection_->executeRPC(TDSRPC{"velm_proc", {}});
    // Neither ping, cancellation, transactions nor bulk load are traced.
    connection_->ping();
    connection_->cancelCurrentRequest();
    connection_->beginTransaction();
    connection_->syncClose();
    // A request refused because the connection is closed still gets a span, the fifth.
    EXPECT_THROW(connection_->execute(TDSQuery::unsafeSQL("SELECT two")), TDSSQLError);

    const auto spans = tracer_->spans();
    ASSERT_EQ(spans.size(), 5u);
    using Value = SpanAttributeValue;
    const auto& execute = spans[0];
    EXPECT_EQ(execute.name, "SELECT");
    EXPECT_EQ(execute.endCount, 1);
    EXPECT_EQ(execute.attribute("db.namespace"), Value("velmdb"));
    EXPECT_EQ(execute.attribute("db.query.text"), Value("SELECT two"));
    EXPECT_EQ(execute.attribute("db.system"), Value("mssql"));
    EXPECT_EQ(execute.attribute("server.address"), Value("127.0.0.1"));
    // The port is known only at run time and is widened to the 64-bit integer in which the
    // attribute is held.
    EXPECT_EQ(execute.attribute("server.port"), Value(std::int64_t{peer_->port()}));
    EXPECT_EQ(execute.attribute("db.response.returned_rows"), Value(std::int64_t{2}));
    EXPECT_EQ(execute.status.code, SpanStatusCode::unset);

    const auto& streamed = spans[1];
    EXPECT_EQ(streamed.endCount, 1);
    // A streamed query reports no row count, unlike execute(), which has all rows in hand.
    EXPECT_FALSE(streamed.attribute("db.response.returned_rows"));

    const auto& failed = spans[2];
    EXPECT_EQ(failed.endCount, 1);
    EXPECT_EQ(failed.status.code, SpanStatusCode::error);
    EXPECT_EQ(failed.errors.size(), 1u);
    // For a server error the type is the name of the error's code, and the status code is the
    // server's number as text, not as an integer.
    EXPECT_EQ(failed.attribute("error.type"), Value("server"));
    EXPECT_EQ(failed.attribute("db.response.status_code"), Value("208"));

    const auto& procedure = spans[3];
    // The span has the general name "RPC"; the procedure's own name is in the attributes.
    EXPECT_EQ(procedure.name, "RPC");
    EXPECT_EQ(procedure.attribute("db.query.summary"), Value("RPC velm_proc"));
    EXPECT_EQ(procedure.attribute("db.query.text"), Value("velm_proc"));
    EXPECT_EQ(procedure.attribute("db.operation.name"), Value("velm_proc"));
    EXPECT_EQ(procedure.attribute("db.response.returned_rows"), Value(std::int64_t{3}));

    const auto& closed = spans[4];
    EXPECT_EQ(closed.attribute("error.type"), Value("connectionError"));
    // The failure came from the connection, so there is no server number to report.
    EXPECT_FALSE(closed.attribute("db.response.status_code"));
    // The connection is already closed; dropping it keeps TearDown from closing it again.
    connection_.reset();
}

} // namespace
} // namespace zezuzu::test
