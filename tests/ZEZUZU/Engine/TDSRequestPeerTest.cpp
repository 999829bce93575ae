// The request half of the TDS engine over real sockets against the scripted TDS peer: buffered batches
// and RPCs, server errors, row streams with back-pressure, attention, and connections that end while
// requests run.
#include "TDSPeerProcess.h"
#include "TDSTestConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ZEZUZU/Channel/TDSRowSequence.h"
#include "ZEZUZU/Channel/TDSRowStream.h"
#include "ZEZUZU/Requests/TDSRPC.h"

namespace zezuzu::test {
namespace {

using namespace std::chrono_literals;
using Code = TDSSQLError::Code;

// Bounds every wait, so an engine that never answers fails the test instead of hanging it.
constexpr auto deadline = std::chrono::seconds(20);

// Each entry matches a batch by its text or a regex and plays the reply steps in order. A done
// with "more" announces another result set. "SELECT stuck" sleeps for 60 seconds, longer than the
// 20-second deadline, so only a cancel or a close can end it in time. "SELECT dropped" sends two
// rows and closes without a done. The tests repeat these texts, counts and values, so a change
// here needs the same change there.
constexpr const char* script = R"({
  "login": {"user": "velm", "password": "Peer-Pass-1"},
  "batches": [
    {"sql": "SELECT two", "reply": [
      {"result": {"columns": [{"name": "id", "type": "int"}, {"name": "name", "type": "nvarchar", "length": 20}],
                  "rows": [[1, "one"], [2, "two"]]}},
      {"done": {"count": 2}}]},
    {"sql": "SELECT both", "reply": [
      {"result": {"columns": [{"name": "a", "type": "int"}], "rows": [[1]]}}, {"done": {"count": 1, "more": true}},
      {"result": {"columns": [{"name": "b", "type": "nvarchar", "length": 5}], "rows": [["x"], ["y"]]}},
      {"done": {"count": 2}}]},
    {"sql": "UPDATE bad", "reply": [
      {"error": {"number": 547, "class": 16, "message": "first failure"}},
      {"error": {"number": 3621, "class": 16, "message": "second failure"}},
      {"done": {"error": true}}]},
    {"sqlRegex": "^SELECT @p[0-9]+ AS value$", "reply": [
      {"result": {"columns": [{"name": "value", "type": "int"}], "rows": [[42]]}}, {"done": {"count": 1}}]},
    {"sql": "SELECT many", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}, {"name": "t", "type": "nvarchar", "length": 30}],
                  "generate": 5000}},
      {"done": {"count": 5000}}]},
    {"sql": "SELECT slow", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}], "rows": [[1], [2]]}}, {"sleep": 200},
      {"done": {"count": 2, "more": true}},
      {"result": {"columns": [{"name": "i", "type": "int"}], "rows": [[3]]}}, {"done": {"count": 1}}]},
    {"sql": "SELECT stuck", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}], "rows": [[1]]}}, {"sleep": 60000},
      {"done": {"count": 1}}]},
    {"sql": "SELECT kinds", "reply": [
      {"result": {"columns": [{"name": "u", "type": "tinyint"}, {"name": "s", "type": "smallint"},
                              {"name": "i", "type": "int"}, {"name": "b", "type": "bigint"},
                              {"name": "f", "type": "bit"}, {"name": "r", "type": "float"},
                              {"name": "n", "type": "nvarchar", "length": 30},
                              {"name": "v", "type": "varchar", "length": 30},
                              {"name": "d", "type": "decimal", "precision": 18, "scale": 2},
                              {"name": "m", "type": "numeric", "precision": 38, "scale": 6},
                              {"name": "w", "type": "datetime2", "scale": 7}, {"name": "a", "type": "date"}],
                  "generate": 100000}},
      {"done": {"count": 100000}}]},
    {"sql": "SELECT lots", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}, {"name": "t", "type": "nvarchar", "length": 30}],
                  "generate": 200000}},
      {"done": {"count": 200000}}]},
    {"sql": "SELECT dropped", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}], "rows": [[1], [2]]}}, {"sleep": 100},
      {"close": true}]}
  ]
})";

// `units` of the last place as decimal text with `scale` places: 7 and 2 give "0.07".
std::string decimalText(std::int64_t units, std::size_t scale) {
    // Padding to scale + 1 digits keeps one digit before the point: 0 with scale 2 becomes "000"
    // and then "0.00", while 12345 needs no padding and gives "123.45". Units must not be
    // negative, as the sign would be counted as a digit.
    std::string digits = std::to_string(units);
    if (digits.size() <= scale)
        digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, ".");
    return digits;
}

// The calendar conversion takes care of month lengths and leap years, so callers can simply add
// days to a start date.
TDSDate dateOf(std::chrono::sys_days day) {
    const std::chrono::year_month_day date(day);
    return TDSDate(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()));
}

// Row i of "SELECT kinds", as the peer makes it from its number.
void expectGeneratedRow(const TDSRow& row, std::int64_t i) {
    using namespace std::chrono;
    // Names the row in each failure below, since this runs for up to 100000 rows.
    SCOPED_TRACE("row " + std::to_string(i));
    // The small integers wrap to stay in the range of their column: row 256 holds 0 here, and row
    // 32768 holds 0 in "s".
    EXPECT_EQ(row.decode<std::uint8_t>("u"), i % 256);
    EXPECT_EQ(row.decode<std::int16_t>("s"), i % 32768);
    EXPECT_EQ(row.decode<std::int32_t>("i"), i);
    // The factor is 2^32, so the row number sits in the upper half of the bigint and a decoder
    // that reads only four bytes would yield 0.
    EXPECT_EQ(row.decode<std::int64_t>("b"), i * 4294967296);
    EXPECT_EQ(row.decode<bool>("f"), i % 2 == 1);
    // Quarters are exact in binary, so plain equality holds: row 3 gives 0.75.
    EXPECT_EQ(row.decode<double>("r"), static_cast<double>(i) / 4);
    EXPECT_EQ(row.decode<std::string>("n"), "row " + std::to_string(i));
    EXPECT_EQ(row.decode<std::string>("v"), "row " + std::to_string(i));
    EXPECT_EQ(row.decode<std::string>("d"), decimalText(i, 2));
    // The same amount as "d" but with six places: row 7 is 70000 units, "0.070000".
    EXPECT_EQ(row.decode<std::string>("m"), decimalText(i * 10000, 6));
    const sys_days start = sys_days(year{2000} / January / 1);
    // One second per row from the start of 2000: row 86400 is midnight of January 2nd, and row
    // 100000 is 13600 seconds into that day, 03:46:40.
    const TDSDateTime moment = row.decode<TDSDateTime>("w");
    EXPECT_EQ(moment.date, dateOf(start + days(i / 86400)));
    EXPECT_EQ(moment.time.hour * 3600 + moment.time.minute * 60 + moment.time.second, i % 86400);
    EXPECT_EQ(moment.time.nanosecond, 0);
    // This column moves a whole day per row, so it crosses months and leap years quickly: row 366
    // is 2001-01-01.
    EXPECT_EQ(row.decode<TDSDate>("a"), dateOf(start + days(i)));
}

// Gives each test its own scripted peer and one logged-in connection. Requests are TDSTask values
// written to the channel; the helpers make a promise on the connection's loop and hand back its
// future, which the test thread waits on through valueOf or errorOf. Those waits block, so they
// must not run on the loop that completes the promises. Members are destroyed in reverse order, so
// the channel, the connection and the peer go before the thread that owns the loop.
class TDSRequestPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer_.emplace(script, "not-sup");
        TDSTestConfiguration configuration;
        configuration.port = static_cast<std::uint16_t>(peer_->port());
        configuration.user = "velm";
        configuration.password = "Peer-Pass-1";
        connection_.emplace(connectTDSTestConnection(thread_.loop(), configuration));
        // The login must have succeeded before the channel is taken, so each test begins with a
        // connection that accepts requests. If an assertion here fails, channel_ stays null, which
        // TearDown checks for.
        auto started = connection_->startup.wait(deadline);
        ASSERT_TRUE(started && started->isSuccess());
        auto channel = connection_->channel.wait(deadline);
        ASSERT_TRUE(channel && channel->isSuccess());
        channel_ = channel->value();
    }

    void TearDown() override {
        if (channel_)
            channel_->close().wait(deadline);
    }

    EventLoop& loop() { return thread_.loop(); }

    void submit(TDSTask task) { channel_->writeAndFlush(std::move(task)); }

    // Returns without waiting, so a test can have several requests outstanding and settle them in
    // any order.
    EventLoopFuture<TDSQueryResult> batch(const std::string& sql) {
        TDSTask::QueryResultPromise promise(loop());
        submit(TDSTask::SQLBatch{sql, promise, std::nullopt});
        return promise.future();
    }
    // The future yields the stream itself, not its rows; those are read through the stream's
    // sequence afterwards.
    EventLoopFuture<std::shared_ptr<TDSRowStream>> streamed(const std::string& sql) {
        TDSTask::RowStreamPromise promise(loop());
        submit(TDSTask::SQLBatchRows{sql, promise, std::nullopt});
        return promise.future();
    }
    // The future tells only how the cancel went. The request that was running fails on its own
    // promise or stream, with requestCancelled.
    EventLoopFuture<void> cancel() {
        TDSTask::VoidPromise promise(loop());
        submit(TDSTask::Attention{promise});
        return promise.future();
    }

    // Turns a timeout or a failed outcome into an exception, which ends the test as failed unless
    // the caller expects it. For void there is no value to return, hence the compile-time branch.
    template <class T> static T valueOf(const EventLoopFuture<T>& future) {
        auto outcome = future.wait(deadline);
        if (!outcome)
            throw std::runtime_error("no answer in time");
        if (!outcome->isSuccess())
            throw std::runtime_error("failed: " + description(outcome->error()));
        if constexpr (!std::is_void_v<T>)
            return outcome->value();
    }
    // The counterpart of valueOf: success and timeout are the failures here. ADD_FAILURE is used
    // because the ASSERT macros cannot return from a function with a result. The error returned
    // after it only lets the caller go on.
    template <class T> static TDSSQLError errorOf(const EventLoopFuture<T>& future) {
        auto outcome = future.wait(deadline);
        if (!outcome || outcome->isSuccess()) {
            ADD_FAILURE() << (outcome ? "it succeeded" : "no answer in time");
            return TDSSQLError(Code::clientClosedConnection);
        }
        if (const auto* error = std::get_if<TDSSQLError>(&outcome->error()))
            return *error;
        ADD_FAILURE() << "not a TDSSQLError: " << description(outcome->error());
        return TDSSQLError(Code::clientClosedConnection);
    }

    // The error that ends reading the sequence, after the rows that came before it.
    static std::optional<TDSSQLError> drain(TDSRowSequence::AsyncIterator& rows, std::int64_t& count) {
        // The count is added to, not reset, so the caller sets its start. An empty return means
        // that the sequence ended without an error.
        try {
            while (rows.next())
                ++count;
        } catch (const TDSSQLError& error) {
            return error;
        }
        return std::nullopt;
    }

    // A full round trip after a cancelled, failed or streamed request. Left-over rows or an
    // attention not yet acknowledged would show up here as a failure or as wrong rows.
    void expectUsable() {
        auto result = valueOf(batch("SELECT two"));
        ASSERT_EQ(result.rows.size(), 2u);
        EXPECT_EQ(result.rows[1].decode<std::string>(1), "two");
    }

    // Counts record lines, each at most once however often the fragment occurs in it. The fragment
    // must match the peer's JSON text exactly, including the space after a colon.
    std::int64_t records(const std::string& fragment) const {
        std::int64_t found = 0;
        for (const auto& record : peer_->records())
            found += record.find(fragment) != std::string::npos;
        return found;
    }

    // Read on the loop, where the stream keeps its counts.
    std::int64_t bufferedRows(const std::shared_ptr<TDSRowStream>& stream) {
        // The calling thread waits for a task on the loop, so this must be called from outside the
        // loop. With 12000 rows received and 10 yielded the answer is 11990.
        EventLoopPromise<std::int64_t> promise(loop());
        loop().execute([stream, promise] { promise.succeed(stream->receivedRows() - stream->yieldedRows()); });
        return valueOf(promise.future());
    }

    EventLoopThread thread_;
    std::optional<TDSPeerProcess> peer_;
    std::optional<TDSTestConnection> connection_;
    std::shared_ptr<TCPChannel> channel_;
};

TEST_F(TDSRequestPeerTest, BufferedBatchesGatherRowsCountsAndEveryResultSet) {
    auto two = valueOf(batch("SELECT two"));
    ASSERT_EQ(two.columns.size(), 2u);
    EXPECT_EQ(two.columns[1].name, "name");
    ASSERT_EQ(two.rows.size(), 2u);
    EXPECT_EQ(two.rows[0].decode<std::int32_t>(0), 1);
    EXPECT_EQ(two.rows[0].decode<std::string>("name"), "one");
    EXPECT_EQ(two.rowsAffected, 2u);

    auto both = valueOf(batch("SELECT both"));
    // The first DONE says that more follows, so the promise may complete only after the second
    // one, with both sets in order.
    ASSERT_EQ(both.resultSets.size(), 2u);
    EXPECT_EQ(both.resultSets[0].rows.size(), 1u);
    ASSERT_EQ(both.resultSets[1].rows.size(), 2u);
    EXPECT_EQ(both.resultSets[1].rows[1].decode<std::string>(0), "y");

    TDSTask::VoidPromise ping(loop());
    // A ping has no wire form of its own here: the peer records it as a batch with the text
    // "SELECT 1".
    submit(TDSTask::Ping{ping});
    EXPECT_NO_THROW(valueOf(ping.future()));
    EXPECT_TRUE(peer_->waitForRecord("\"sql\": \"SELECT 1\"", 2s));
}

TEST_F(TDSRequestPeerTest, AServerErrorFailsTheBatchWithTheFirstErrorAndTheConnectionGoesOn) {
    // The reply holds two errors, 547 and 3621, before its DONE. The first one must survive,
    // together with the text of the batch that caused it.
    auto error = errorOf(batch("UPDATE bad"));
    EXPECT_EQ(error.code(), Code::server);
    ASSERT_TRUE(error.serverInfo());
    EXPECT_EQ(error.serverInfo()->number(), 547);
    EXPECT_EQ(error.serverInfo()->message(), "first failure");
    ASSERT_TRUE(error.query());
    EXPECT_EQ(error.query()->sql, "UPDATE bad");
    // A server error ends the request, not the connection.
    expectUsable();
}

TEST_F(TDSRequestPeerTest, AnRPCSendsItsBoundValues) {
    // The placeholder becomes a numbered parameter, which is why the script matches this statement
    // with a regex. The peer answers 42 whatever was bound, so the value that was sent is proved
    // by its record and not by the returned row.
    const TDSQuery query("SELECT {} AS value", std::int32_t{42});
    TDSTask::QueryResultPromise promise(loop());
    submit(TDSTask::RPC{TDSRPC::executeSQL(query), promise, query});
    auto result = valueOf(promise.future());
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].decode<std::int32_t>(0), 42);
    EXPECT_TRUE(peer_->waitForRecord("\"procedure\": \"sp_executesql\"", 2s));
    EXPECT_TRUE(peer_->waitForRecord("\"value\": 42", 2s));
}

TEST_F(TDSRequestPeerTest, RowsStreamThroughARowSequence) {
    struct Case {
        const char* sql;
        std::int64_t rows;
    };
    // In both cases the last value equals the row count. "SELECT many" numbers its rows from 1 to
    // 5000; the first set of "SELECT slow" holds 1 and 2, and a 3 leaking in from its second set
    // would break both expectations.
    for (const Case& c : {Case{"SELECT many", 5000}, Case{"SELECT slow", 2}}) {
        SCOPED_TRACE(c.sql);
        auto stream = valueOf(streamed(c.sql));
        auto rows = stream->asyncSequence().makeAsyncIterator();
        std::int64_t count = 0;
        std::int64_t last = 0;
        try {
            while (auto row = rows.next()) {
                ++count;
                last = row->decode<std::int32_t>(0);
            }
        } catch (const TDSSQLError& error) {
            FAIL() << error.what();
        }
        // A later result set of a streaming request has no consumer: its rows do not reach this one.
        EXPECT_EQ(count, c.rows);
        EXPECT_EQ(last, c.rows);
        // The rows of the unread second result set must still be taken off the wire, or this batch
        // would run into them.
        expectUsable();
    }
}

// Every value of every row arrives, across the rows where the peer writes them differently (integers
// wrap, texts grow a digit, midnight passes); rows kept after the stream has ended still read theirs.
TEST_F(TDSRequestPeerTest, StreamedRowsCarryEveryValueAndKeptRowsKeepThem) {
    auto stream = valueOf(streamed("SELECT kinds"));
    auto rows = stream->asyncSequence().makeAsyncIterator();
    std::vector<std::pair<std::int64_t, TDSRow>> kept;
    std::int64_t count = 0;
    while (auto row = rows.next()) {
        expectGeneratedRow(*row, ++count);
        // Stops at the first bad row, as one fault could otherwise report itself 100000 times.
        if (HasFailure())
            return;
        // Keeps rows 1, 9974, 19947 and so on up to 99731, plus the last one: twelve rows spread
        // over the whole stream.
        if (count % 9973 == 1 || count == 100000)
            kept.emplace_back(count, std::move(*row));
    }
    EXPECT_EQ(count, 100000);
    // Letting go of the stream and running another request before the kept rows are read again
    // shows that their values do not depend on the connection still working on that reply.
    stream.reset();
    expectUsable();
    for (const auto& [number, row] : kept)
        expectGeneratedRow(row, number);
}

TEST_F(TDSRequestPeerTest, AnIdleCancelSucceedsWithoutAnAttention) {
    EXPECT_NO_THROW(valueOf(cancel()));
    // This batch is written after the cancel, so an attention sent by the cancel would already be
    // in the peer's records when they are counted.
    expectUsable();
    EXPECT_EQ(records("\"event\": \"attention\""), 0);
}

TEST_F(TDSRequestPeerTest, ACancelEndsABufferedRequestAndWorkWrittenMeanwhileRunsAfterIt) {
    auto stuck = batch("SELECT stuck");
    // The cancel has to meet a request that the server already has; cancelling before that would
    // test another case.
    ASSERT_TRUE(peer_->waitForRecord("\"sql\": \"SELECT stuck\"", 5s));
    auto cancelled = cancel();
    // Written while the attention is outstanding: it waits for the acknowledgement, then runs.
    auto next = batch("SELECT two");
    EXPECT_NO_THROW(valueOf(cancelled));
    EXPECT_EQ(errorOf(stuck).code(), Code::requestCancelled);
    EXPECT_EQ(valueOf(next).rows.size(), 2u);
    EXPECT_EQ(records("\"event\": \"attention\""), 1);
}

TEST_F(TDSRequestPeerTest, ACancelEndsALiveStream) {
    auto stream = valueOf(streamed("SELECT stuck"));
    auto rows = stream->asyncSequence().makeAsyncIterator();
    // One delivered row proves that the stream is live when the cancel goes out.
    ASSERT_TRUE(rows.next());
    EXPECT_NO_THROW(valueOf(cancel()));
    std::int64_t count = 0;
    // Rows that arrived before the cancel may still be handed out first, so their number is not
    // checked.
    auto error = drain(rows, count);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), Code::requestCancelled);
    expectUsable();
}

TEST_F(TDSRequestPeerTest, DroppingTheIteratorEarlySendsOneAttention) {
    auto stream = valueOf(streamed("SELECT lots"));
    {
        // Leaving this scope destroys the iterator with almost all of the 200000 rows unread,
        // which is what must trigger the cancel.
        auto rows = stream->asyncSequence().makeAsyncIterator();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(rows.next());
    }
    // The batch can succeed only after the cut reply has been cleared away, so the count below is
    // read when the cancel is over.
    expectUsable();
    ASSERT_TRUE(peer_->waitForRecord("\"event\": \"attention\"", 2s));
    EXPECT_EQ(records("\"event\": \"attention\""), 1);
}

TEST_F(TDSRequestPeerTest, APausedConsumerHoldsTheServerBackWithBoundedMemory) {
    auto stream = valueOf(streamed("SELECT lots"));
    {
        // The iterator has to stay alive during the pause, because its destruction cancels the
        // stream; the memory bound is therefore checked inside this scope.
        auto rows = stream->asyncSequence().makeAsyncIterator();
        for (int i = 1; i <= 10; ++i) {
            auto row = rows.next();
            ASSERT_TRUE(row);
            EXPECT_EQ(row->decode<std::int32_t>(0), i);
        }
        // The consumer pauses: the socket is no longer read and the peer's sends block.
        ASSERT_TRUE(peer_->waitForRecord("\"event\": \"writeBlocked\"", deadline)) << "the peer never blocked";
        // What the client holds is bounded by its read-ahead, not by the result.
        EXPECT_LT(bufferedRows(stream), 20000);
    }
    // The iterator went: one attention, acknowledged with DONE(ATTN), and the connection goes on.
    expectUsable();
    EXPECT_EQ(records("\"event\": \"attention\""), 1);
    // The attention reached the peer in the middle of its reply, so the rest of the rows was cut
    // off and not sent in full.
    EXPECT_TRUE(peer_->waitForRecord("\"whileReplying\": true", 2s));
}

TEST_F(TDSRequestPeerTest, ADroppedConnectionFailsTheStreamAndEveryQueuedRequest) {
    auto stream = valueOf(streamed("SELECT dropped"));
    // Queued behind the running stream, so it is still waiting when the peer closes.
    auto queued = batch("SELECT two");
    auto rows = stream->asyncSequence().makeAsyncIterator();
    std::int64_t count = 0;
    auto error = drain(rows, count);
    // Rows that came before the close are delivered first; the error follows them.
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), Code::connectionError);
    // Each failure names its own request.
    ASSERT_TRUE(error->query());
    EXPECT_EQ(error->query()->sql, "SELECT dropped");
    auto queuedError = errorOf(queued);
    EXPECT_EQ(queuedError.code(), Code::connectionError);
    ASSERT_TRUE(queuedError.query());
    EXPECT_EQ(queuedError.query()->sql, "SELECT two");
    // Later work finds the connection gone.
    EXPECT_EQ(errorOf(batch("SELECT two")).code(), Code::connectionError);
}

TEST_F(TDSRequestPeerTest, ClosingDuringARequestFailsItAsClosedByTheClient) {
    auto stuck = batch("SELECT stuck");
    ASSERT_TRUE(peer_->waitForRecord("\"sql\": \"SELECT stuck\"", 5s));
    auto queued = batch("SELECT two");
    // One request is running and one is queued. Both must fail with a code other than the
    // connectionError of a connection lost to the peer, so callers can tell their own close from a
    // loss.
    channel_->close().wait(deadline);
    EXPECT_EQ(errorOf(stuck).code(), Code::clientClosedConnection);
    EXPECT_EQ(errorOf(queued).code(), Code::clientClosedConnection);
}

} // namespace
} // namespace zezuzu::test
