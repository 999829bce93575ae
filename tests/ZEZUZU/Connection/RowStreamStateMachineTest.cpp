/*
 * Checks how reading from the channel is held back to the pace of a row consumer. Rows collect in
 * a buffer until a read completes, go over together, and the next read then waits until the
 * consumer asks for more. The first test runs scripts of events against the row stream machine
 * alone. The later tests send server tokens through the statement machine that owns such a stream,
 * and check that reads are released once nobody is left to ask for rows.
 */
#include "ZEZUZU/Connection/RowStreamStateMachine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZEZUZU/Connection/StatementStateMachine.h"
#include "ZEZUZU/Connection/TDSTask.h"
#include "ZEZUZU/Channel/EventLoop.h"

using namespace zezuzu;

namespace {

using Answer = RowStreamStateMachine::Answer;

TDSRow row(std::int32_t value) {
    TDSColumn id;
    id.name = "id";
    id.dataType = TDSDataType::int4;
    return TDSRow(std::vector<TDSColumn>{id}, {TDSData::int32(value)});
}

// Turns rows into plain integers so that order and content can be compared in one step.
std::vector<std::int32_t> values(const std::vector<TDSRow>& rows) {
    std::vector<std::int32_t> out;
    for (const auto& r : rows)
        out.push_back(r.decode<std::int32_t>());
    return out;
}

// One event of a script and what the machine must answer.
struct Row {
    std::int32_t value;
};
// An empty optional means that nothing is handed over, which is not the same as handing over an
// empty list.
struct ReadComplete {
    std::optional<std::vector<std::int32_t>> handedOver;
};
struct Read {
    Answer answer;
};
struct Demand {
    Answer answer;
};
struct Fail {
    Answer answer;
};
// Empties the buffer directly, without the hand-over that would make later reads wait.
struct Take {
    std::vector<std::int32_t> rows;
};
using Step = std::variant<Row, ReadComplete, Read, Demand, Fail, Take>;

struct Script {
    std::string name;
    std::vector<Step> steps;
};

constexpr Answer read = Answer::read;
constexpr Answer wait = Answer::wait;

TEST(RowStreamStateMachine, ReadsWaitForTheConsumerAfterEveryHandOver) {
    // After a hand-over the machine needs both a read and a demand before it reads again, in
    // either order, and whichever comes second gets the answer read. In the first script Demand
    // releases the held read, and in the second Read passes because Demand came before it. A
    // demand made before the hand-over does not count, so the third script holds its next read.
    const std::vector<Script> scripts = {
        {"a read after a hand-over is held until the consumer asks for rows",
         {Row{1}, Row{2}, ReadComplete{{{1, 2}}}, Read{wait}, Read{wait}, Demand{read}, Row{3}, ReadComplete{{{3}}},
          Read{wait}}},
        {"a demand before the read lets the read pass",
         {Row{1}, ReadComplete{{{1}}}, Demand{wait}, Read{read}, Row{2}, ReadComplete{{{2}}}, Read{wait}}},
        {"a demand while reads go on is not remembered",
         {Read{read}, Demand{wait}, Row{1}, ReadComplete{{{1}}}, Read{wait}, Demand{read}}},
        {"a read that brought no rows keeps reading", {Read{read}, ReadComplete{std::nullopt}, Read{read}}},
        {"the rows of one read go over together, in order",
         {Row{1}, Row{2}, Row{3}, ReadComplete{{{1, 2, 3}}}, ReadComplete{std::nullopt}}},
        {"a failure releases a held read and later reads pass",
         {Row{1}, ReadComplete{{{1}}}, Read{wait}, Fail{read}, Read{read}, Read{read}, Demand{wait}}},
        {"a failure while reads go on has nothing to release", {Fail{wait}, Read{read}}},
        {"a failure while waiting for both releases nothing, and the next read passes",
         {Row{1}, ReadComplete{{{1}}}, Fail{wait}, Read{read}}},
        {"a failed machine drops rows and hands nothing over",
         {Row{1}, Fail{wait}, Row{2}, ReadComplete{std::nullopt}, Take{{}}}},
        {"taking the buffered rows leaves the buffer empty and the state unchanged",
         {Row{1}, Row{2}, Take{{1, 2}}, ReadComplete{std::nullopt}, Read{read}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // Each script starts on a new machine, where reads pass.
        RowStreamStateMachine machine;
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            std::visit(
                [&](const auto& step) {
                    using S = std::decay_t<decltype(step)>;
                    if constexpr (std::is_same_v<S, Row>) {
                        machine.receivedRow(row(step.value));
                    } else if constexpr (std::is_same_v<S, ReadComplete>) {
                        auto rows = machine.channelReadComplete();
                        // A failed assertion leaves this lambda, not the test, so the script goes
                        // on with its next step.
                        ASSERT_EQ(rows.has_value(), step.handedOver.has_value());
                        if (rows) {
                            EXPECT_EQ(values(*rows), *step.handedOver);
                        }
                    } else if constexpr (std::is_same_v<S, Read>) {
                        EXPECT_EQ(machine.read(), step.answer);
                    } else if constexpr (std::is_same_v<S, Demand>) {
                        EXPECT_EQ(machine.demandMoreRows(), step.answer);
                    } else if constexpr (std::is_same_v<S, Fail>) {
                        EXPECT_EQ(machine.fail(), step.answer);
                    } else {
                        // This branch is for Take. A new step type without its own branch would
                        // also end up here.
                        EXPECT_EQ(values(machine.takeBufferedRows()), step.rows);
                    }
                },
                script.steps[i]);
        }
    }
}

// The statement machine passes the connection's read, read-complete and demand events to the live
// stream's machine and answers with its own actions.
struct Statement {
    using M = StatementStateMachine;

    // Sets up a row-returning query whose promise belongs to the loop member below.
    Statement()
        : machine(std::make_shared<const TDSRequestContext>(
              TDSTask::SQLBatchRows{"SELECT id FROM t", TDSTask::RowStreamPromise(loop), std::nullopt})) {}

    // Opens a result set with one int4 column. The first call makes the stream available to the
    // consumer, and a later call starts a further result set.
    M::Action columns() {
        TDSBackendMessage::ColMetadata metadata;
        TDSBackendMessage::ColMetadata::Column column;
        column.name = "id";
        column.typeInfo.dataType = TDSDataType::int4;
        metadata.columns.push_back(column);
        metadata.columnCount = 1;
        return machine.colMetadataReceived(metadata);
    }
    void row(std::int32_t value) { machine.rowReceived(TDSBackendMessage::Row{{TDSData::int32(value)}}); }
    // Status 0 ends the request, while the more bit announces that further results follow.
    M::Action done(std::uint16_t status) {
        TDSBackendMessage::Done token;
        token.status.rawValue = status;
        return machine.doneReceived(token, M::DoneTokenKind::done);
    }

    // Must stay declared before machine: members are built in declaration order, and the machine's
    // promise is created from this loop.
    EventLoop loop;
    M machine;
};

template <class A> bool is(const StatementStateMachine::Action& action) {
    return std::holds_alternative<A>(action);
}

// Follows one statement from before its stream exists, through normal demand, to a consumer that
// leaves early.
TEST(StatementStateMachineRowStream, ReadsPassWheneverNoConsumerCanAskForRows) {
    using M = StatementStateMachine;
    Statement s;
    // Before any stream: reads pass, the rest has nothing to do.
    EXPECT_TRUE(is<M::Read>(s.machine.read()));
    EXPECT_TRUE(is<M::Wait>(s.machine.channelReadComplete()));
    EXPECT_TRUE(is<M::Wait>(s.machine.demandMoreRows()));

    ASSERT_TRUE(is<M::SucceedRowStream>(s.columns()));
    s.row(1);
    s.row(2);
    auto handed = s.machine.channelReadComplete();
    ASSERT_TRUE(is<M::ForwardRows>(handed));
    EXPECT_EQ(values(std::get<M::ForwardRows>(handed).rows), (std::vector<std::int32_t>{1, 2}));
    EXPECT_TRUE(is<M::Wait>(s.machine.read())) << "held until the consumer asks";
    EXPECT_TRUE(is<M::Read>(s.machine.demandMoreRows()));

    // The consumer gives up while a read is held: the read is released and reading goes on to the end.
    s.row(3);
    ASSERT_TRUE(is<M::ForwardRows>(s.machine.channelReadComplete()));
    EXPECT_TRUE(is<M::Wait>(s.machine.read()));
    // With the consumer gone no demand can arrive, so the held read has to be released here or the
    // connection would stall before the final DONE.
    EXPECT_TRUE(is<M::Read>(s.machine.rowStreamConsumerGone()));
    EXPECT_TRUE(is<M::Read>(s.machine.read()));
    s.row(4);
    EXPECT_TRUE(is<M::Wait>(s.machine.channelReadComplete())) << "rows after the consumer left are dropped";
    EXPECT_TRUE(is<M::CompleteRowStreamQuery>(s.done(0)));
    // The statement has ended, so reads pass again for whatever the connection does next.
    EXPECT_TRUE(is<M::Read>(s.machine.read()));
}

TEST(StatementStateMachineRowStream, AnEndedOrFailedStreamNeverHoldsReads) {
    using M = StatementStateMachine;
    constexpr std::uint16_t more = TDSBackendMessage::Done::Status::more;
    {
        SCOPED_TRACE("the first result set ends; a later one has no consumer");
        Statement s;
        ASSERT_TRUE(is<M::SucceedRowStream>(s.columns()));
        s.row(1);
        EXPECT_TRUE(is<M::Wait>(s.done(more))) << "the stream waits for the request's outcome";
        // The second result set gives Wait and not SucceedRowStream, because the stream belongs to
        // the first one.
        EXPECT_TRUE(is<M::Wait>(s.columns()));
        s.row(9);
        auto handed = s.machine.channelReadComplete();
        ASSERT_TRUE(is<M::ForwardRows>(handed));
        // Row 9 is from the second result set and is dropped, while row 1 was buffered before the
        // first set ended and is still delivered.
        EXPECT_EQ(values(std::get<M::ForwardRows>(handed).rows), (std::vector<std::int32_t>{1}));
        // The ended stream has just handed over its last row, so this one read still waits for the
        // consumer.
        EXPECT_TRUE(is<M::Wait>(s.machine.read()));
        EXPECT_TRUE(is<M::Read>(s.machine.demandMoreRows()));
        // Rows 10, 11 and 12 are dropped without a hand-over, so each read passes with no further
        // demand.
        for (int i = 0; i < 3; ++i) {
            s.row(10 + i);
            EXPECT_TRUE(is<M::Wait>(s.machine.channelReadComplete()));
            EXPECT_TRUE(is<M::Read>(s.machine.read()));
        }
        EXPECT_TRUE(is<M::CompleteRowStreamQuery>(s.done(0)));
    }
    {
        SCOPED_TRACE("a server error fails the live stream");
        Statement s;
        ASSERT_TRUE(is<M::SucceedRowStream>(s.columns()));
        s.row(1);
        TDSBackendMessage::InfoError token;
        token.number = 50000;
        token.message = "boom";
        // The error goes to the consumer at once. Row 1, still in the buffer, is not handed over
        // afterwards, as the Wait on the next line shows.
        EXPECT_TRUE(is<M::ForwardStreamError>(s.machine.errorReceived(TDSSQLError::server(token))));
        EXPECT_TRUE(is<M::Wait>(s.machine.channelReadComplete()));
        EXPECT_TRUE(is<M::Read>(s.machine.read()));
        // The final DONE has a clean status, yet the query completes as failed because of the
        // earlier error.
        EXPECT_TRUE(is<M::CompleteFailedQuery>(s.done(0)));
    }
}

} // namespace
