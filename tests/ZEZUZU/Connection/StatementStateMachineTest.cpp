/*
 * Plays scripted server answers into a StatementStateMachine and checks the actions it returns,
 * with no network involved. A Harness owns the event loop, the machine and a list of failures
 * delivered through the request's promise, so a test can tell an error handed to a live row stream
 * from one that failed the promise. Tokens go in through feed or run, in the order a server would
 * send them, and a DONE token closes the request. Failures are read through failures(), because
 * that call runs the loop that delivers them.
 */
#include "ZEZUZU/Connection/StatementStateMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

using namespace zezuzu;

namespace {

using Machine = StatementStateMachine;
using Mode = TDSRequestContext::ResultMode;
using Done = TDSBackendMessage::Done;
using Kind = Machine::DoneTokenKind;

// Status bits are combined with OR, as in more | count for a counted statement that others follow.
// The logging test shows that count is 16.
constexpr std::uint16_t more = Done::Status::more;
constexpr std::uint16_t count = Done::Status::count;
constexpr std::uint16_t error = Done::Status::error;
constexpr std::uint16_t serverError = Done::Status::serverError;

// One token of a scripted server answer.
struct ColumnsToken {
    // One int4 column is built per name, so the length of this list is also the column count the
    // machine is told.
    std::vector<std::string> names;
};
struct RowToken {
    // Becomes the single cell of the row, so scripts that feed rows announce just one column.
    std::int32_t value;
};
struct DoneToken {
    std::uint16_t status;
    // With both defaults, DoneToken{0} is a plain DONE that carries no count and announces nothing
    // after it.
    std::uint64_t rowCount = 0;
    Kind kind = Kind::done;
};
struct ErrorToken {
    // Tells errors apart: the tests expect 1 as the first error and 2 as a later one.
    std::int32_t number;
};
using Token = std::variant<ColumnsToken, RowToken, DoneToken, ErrorToken>;

TDSBackendMessage::InfoError serverToken(std::int32_t number) {
    TDSBackendMessage::InfoError token;
    token.number = number;
    token.severity = 16;
    token.message = "error " + std::to_string(number);
    return token;
}

// Picks the task whose result mode is the one asked for, with a promise bound to the given loop.
// The SQL tasks carry no query of their own (std::nullopt), so a failure has to fall back to the
// batch text, which the error tests check.
TDSTask taskFor(Mode mode, EventLoop& loop) {
    switch (mode) {
    case Mode::bufferedQueryResult:
        return TDSTask::SQLBatch{"SELECT id FROM t", TDSTask::QueryResultPromise(loop), std::nullopt};
    case Mode::rowStream:
        return TDSTask::SQLBatchRows{"SELECT id FROM t", TDSTask::RowStreamPromise(loop), std::nullopt};
    // Leaves the switch for the Ping below, so the function also returns a task for a value that
    // matches no case.
    case Mode::voidResult:
        break;
    }
    return TDSTask::Ping{TDSTask::VoidPromise(loop)};
}

// A machine for one request whose task's failures are recorded as the loop delivers them.
struct Harness {
    // The callback is attached before any token is fed, so no failure goes unseen. The visitor is
    // generic because the task types all name their promise the same while its result type varies.
    // A successful outcome is ignored; a failed one must hold a TDSSQLError, or std::get throws.
    explicit Harness(Mode mode, std::function<void(const std::string&)> debugLog = {})
        : machine(std::make_shared<const TDSRequestContext>(taskFor(mode, loop)), std::move(debugLog)) {
        std::visit(
            [this](const auto& task) {
                task.promise.future().whenComplete([this](const auto& outcome) {
                    if (!outcome.isSuccess()) {
                        failures_.push_back(std::get<TDSSQLError>(outcome.error()));
                    }
                });
            },
            machine.context().task().value());
    }
    // The callback holds this, so a copied or moved harness would leave it writing to the old
    // object.
    Harness(const Harness&) = delete;

    // Runs the loop first, so the list includes a failure caused by the token just fed. Reading
    // failures_ directly could miss it.
    const std::vector<TDSSQLError>& failures() {
        loop.poll();
        return failures_;
    }

    // Turns a script token into the machine's own message and passes it to the matching method,
    // returning that method's action unchanged. The branches need if constexpr because each token
    // type has different members, so a plain if would not compile.
    Machine::Action feed(const Token& token) {
        return std::visit(
            [&](const auto& t) -> Machine::Action {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, ColumnsToken>) {
                    TDSBackendMessage::ColMetadata metadata;
                    for (const auto& name : t.names) {
                        TDSBackendMessage::ColMetadata::Column column;
                        column.name = name;
                        column.typeInfo.dataType = TDSDataType::int4;
                        metadata.columns.push_back(column);
                    }
                    // Set from the list just built, because the message carries the count
                    // separately from the columns.
                    metadata.columnCount = static_cast<std::uint16_t>(metadata.columns.size());
                    return machine.colMetadataReceived(metadata);
                } else if constexpr (std::is_same_v<T, RowToken>) {
                    return machine.rowReceived(TDSBackendMessage::Row{{TDSData::int32(t.value)}});
                } else if constexpr (std::is_same_v<T, DoneToken>) {
                    Done done;
                    done.status.rawValue = t.status;
                    done.rowCount = t.rowCount;
                    return machine.doneReceived(done, t.kind);
                } else {
                    return machine.errorReceived(TDSSQLError::server(serverToken(t.number)));
                }
            },
            token);
    }

    // Feeds every token; all but the last must answer wait. Returns the last answer.
    Machine::Action run(const std::vector<Token>& tokens) {
        // Also the answer for an empty script.
        Machine::Action last = Machine::Wait{};
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            last = feed(tokens[i]);
            if (i + 1 < tokens.size()) {
                // A wrong answer in the middle is reported without stopping the run, so the text
                // gives the token's position and the index of the action within its variant.
                EXPECT_TRUE(std::holds_alternative<Machine::Wait>(last)) << "token " << i << " answered " << last.index();
            }
        }
        return last;
    }

    // Must stay above machine: members are built in declaration order, and machine's initializer
    // already passes this loop to taskFor.
    EventLoop loop;
    std::vector<TDSSQLError> failures_;
    Machine machine;
};

// Reads only the first cell of each row, which is all that the test rows have.
std::vector<std::int32_t> values(const std::vector<TDSRow>& rows) {
    std::vector<std::int32_t> out;
    for (const auto& row : rows) {
        out.push_back(row[0].asInt32());
    }
    return out;
}

} // namespace

// A DONE with the count bit yields a result set even when no columns came, while DoneToken{0}
// alone yields none. The top-level rows mirror the first set, not the last: "insert then select"
// gives an empty set for the insert and {7} for the select, so topRows is empty and lastSetRows is
// {7}. In "set then select" the first DONE counts nothing, so the select becomes the first set and
// its 3 reaches the top.
TEST(StatementStateMachine, BufferedBatchesGatherResultSetsUntilTheFinalDone) {
    struct Case {
        const char* name;
        std::vector<Token> tokens;
        std::size_t resultSets;
        std::optional<std::uint64_t> rowsAffected;
        std::vector<std::int32_t> topRows;
        std::vector<std::int32_t> lastSetRows;
    };
    // In the last case the error bit on both DONEINPROC tokens must not fail the request. They
    // close the sets {4} and {5}, and the DONEPROC with status 0 then ends it with success. That
    // last token has no count bit, so the expected 1 in rowsAffected comes from the earlier ones.
    const Case cases[] = {
        {"single select",
         {ColumnsToken{{"id"}}, RowToken{1}, RowToken{2}, DoneToken{count, 2}},
         1, 2, {1, 2}, {1, 2}},
        {"update of five rows", {DoneToken{count, 5}}, 1, 5, {}, {}},
        {"set statement", {DoneToken{0}}, 0, std::nullopt, {}, {}},
        {"insert then select",
         {DoneToken{more | count, 1}, ColumnsToken{{"id"}}, RowToken{7}, DoneToken{count, 1}},
         2, 1, {}, {7}},
        {"set then select keeps the select on top",
         {DoneToken{more}, ColumnsToken{{"id"}}, RowToken{3}, DoneToken{count, 1}},
         1, 1, {3}, {3}},
        {"doneinproc ends the set, whatever its status",
         {ColumnsToken{{"id"}}, RowToken{4}, DoneToken{count | error, 1, Kind::doneInProc}, ColumnsToken{{"id"}},
          RowToken{5}, DoneToken{count | error, 1, Kind::doneInProc}, DoneToken{0, 0, Kind::doneProc}},
         2, 1, {4}, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(Mode::bufferedQueryResult);
        const auto answer = h.run(c.tokens);
        // Points into answer, which therefore has to stay alive while result is read.
        const auto* succeeded = std::get_if<Machine::SucceedQuery>(&answer);
        ASSERT_NE(succeeded, nullptr);
        const TDSQueryResult& result = succeeded->result;
        EXPECT_EQ(result.resultSets.size(), c.resultSets);
        EXPECT_EQ(result.rowsAffected, c.rowsAffected);
        EXPECT_EQ(values(result.rows), c.topRows);
        // The plain set statement has no result sets, and calling back() on an empty vector is
        // undefined.
        if (!result.resultSets.empty()) {
            EXPECT_EQ(values(result.resultSets.back().rows), c.lastSetRows);
        }
        EXPECT_TRUE(h.failures().empty());
    }
}

// Feeds each script token by token and counts the delivered failures after every one. The count
// must step from 0 to 1 at failsAfter and stay there: the buffered script with 4 gives 0, 0, 0, 0,
// 1, and the void script with 0 gives 1, 1, 1.
TEST(StatementStateMachine, TheFirstErrorWinsAndLaterServerErrorsAreKept) {
    struct Case {
        const char* name;
        Mode mode;
        std::vector<Token> tokens;
        // Index of the token after which the request has failed; the final DONE must not fail it again.
        std::size_t failsAfter;
    };
    const Case cases[] = {
        {"buffered fails at its final done",
         {Mode::bufferedQueryResult},
         {ErrorToken{1}, ColumnsToken{{"id"}}, RowToken{1}, ErrorToken{2}, DoneToken{error | count, 1}},
         4},
        {"void fails at once",
         Mode::voidResult,
         {ErrorToken{1}, ErrorToken{2}, DoneToken{serverError}},
         0},
        {"row stream without a stream fails its promise at once",
         Mode::rowStream,
         {ErrorToken{1}, ErrorToken{2}, DoneToken{0, 0, Kind::doneProc}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.mode);
        for (std::size_t i = 0; i < c.tokens.size(); ++i) {
            const auto answer = h.feed(c.tokens[i]);
            EXPECT_EQ(h.failures().size(), i >= c.failsAfter ? 1u : 0u) << "after token " << i;
            // The closing DONE must still be answered with CompleteFailedQuery when the promise
            // failed several tokens earlier, because that action is how the end of the request is
            // seen.
            if (i + 1 == c.tokens.size()) {
                EXPECT_TRUE(std::holds_alternative<Machine::CompleteFailedQuery>(answer));
            }
        }
        ASSERT_EQ(h.failures().size(), 1u);
        ASSERT_TRUE(h.machine.activeError() == std::nullopt) << "the machine resets at the end";
        const TDSSQLError& failure = h.failures().front();
        EXPECT_EQ(failure.code(), TDSSQLError::Code::server);
        ASSERT_TRUE(failure.serverInfo());
        // A machine that kept the latest error instead of the first would show 2 here.
        EXPECT_EQ(failure.serverInfo()->number(), 1);
        // A ping runs no query; a batch without one reports its text.
        EXPECT_EQ(failure.query().has_value(), c.mode != Mode::voidResult);
        if (failure.query()) {
            EXPECT_EQ(failure.query()->sql, "SELECT id FROM t");
            // The query comes from the batch text alone, so it has no values to bind.
            EXPECT_TRUE(failure.query()->binds.isEmpty());
        }
        // The buffered request fails only at the end and so carries both; the others were failed at once.
        if (c.mode == Mode::bufferedQueryResult) {
            ASSERT_EQ(failure.serverErrors().size(), 2u);
            EXPECT_EQ(failure.serverErrors()[1].number(), 2);
        }
    }
}

// The error bit has to be remembered across tokens. The DONE with more | error is answered with
// Wait, and the final DONE must end in failure although its own status is 0. With no error token
// there is no server info, so a fixed description takes the place of the server's text, still
// under the server code.
TEST(StatementStateMachine, ADoneErrorStatusWithoutAnErrorTokenFailsTheRequest) {
    Harness h(Mode::bufferedQueryResult);
    const auto answer = h.run({ColumnsToken{{"id"}}, RowToken{1}, DoneToken{more | error}, DoneToken{0}});
    EXPECT_TRUE(std::holds_alternative<Machine::CompleteFailedQuery>(answer));
    ASSERT_EQ(h.failures().size(), 1u);
    EXPECT_EQ(h.failures().front().code(), TDSSQLError::Code::server);
    EXPECT_FALSE(h.failures().front().serverInfo());
    EXPECT_NE(h.failures().front().description().find("Server completed the request with a DONE error status."),
              std::string::npos);
}

// The first ColMetadata is answered with SucceedRowStream, which hands the stream over, and the
// rows then collect in the machine until an action carries them out. The final action holds a
// promise only when no stream was handed out, so a caller is answered once.
TEST(StatementStateMachine, RowStreamsHandOutOneStreamAndAlwaysReachTheFinalDone) {
    {
        SCOPED_TRACE("rows buffered at the final done go to the live stream");
        Harness h(Mode::rowStream);
        const auto started = h.feed(ColumnsToken{{"id"}});
        ASSERT_TRUE(std::holds_alternative<Machine::SucceedRowStream>(started));
        EXPECT_EQ(std::get<Machine::SucceedRowStream>(started).columns.size(), 1u);
        // run checks that the first row answers Wait; the answer to the second is dropped here.
        h.run({RowToken{1}, RowToken{2}});
        const auto answer = h.feed(DoneToken{count, 2});
        const auto* complete = std::get_if<Machine::CompleteRowStreamQueryWithRows>(&answer);
        ASSERT_NE(complete, nullptr);
        EXPECT_EQ(values(complete->rows), (std::vector<std::int32_t>{1, 2}));
        EXPECT_FALSE(complete->promise.has_value());
    }
    {
        SCOPED_TRACE("no columns: the caller gets a finished, empty stream");
        Harness h(Mode::rowStream);
        // Without columns there is no SucceedRowStream, so the promise is still open and has to
        // travel with the final action. The count of 3 does not change that.
        const auto answer = h.run({DoneToken{count, 3}});
        ASSERT_TRUE(std::holds_alternative<Machine::CompleteRowStreamQuery>(answer));
        EXPECT_TRUE(std::get<Machine::CompleteRowStreamQuery>(answer).promise.has_value());
    }
    {
        SCOPED_TRACE("a later result set gets no stream, and the stream ends with the request");
        Harness h(Mode::rowStream);
        ASSERT_TRUE(std::holds_alternative<Machine::SucceedRowStream>(h.feed(ColumnsToken{{"id"}})));
        h.feed(RowToken{1});
        // The stream's own set is over but the request is not, so row 1 stays buffered and the
        // machine waits.
        EXPECT_TRUE(std::holds_alternative<Machine::Wait>(h.feed(DoneToken{more | count, 1})));
        // The second ColMetadata must answer Wait, as run checks, and not start another stream.
        // Rows 2 and 3 are dropped, so the closing DONE delivers just the 1 kept from the first
        // set.
        const auto answer = h.run({ColumnsToken{{"id"}}, RowToken{2}, RowToken{3}, DoneToken{count, 2}});
        const auto* complete = std::get_if<Machine::CompleteRowStreamQueryWithRows>(&answer);
        ASSERT_NE(complete, nullptr);
        EXPECT_EQ(values(complete->rows), std::vector<std::int32_t>{1}) << "the later set's rows are nobody's";
        EXPECT_FALSE(complete->promise.has_value());
    }
}

// Once a stream is handed out, an error has to reach the caller through that stream and leave the
// promise alone. A script with a single DONE must do both jobs in one
// ForwardStreamErrorAndCompleteFailedQuery. Longer scripts may fail the stream first with
// ForwardStreamError and end later with CompleteFailedQuery.
TEST(StatementStateMachine, AnErrorWhileAStreamIsLiveFailsTheStreamAndTheRequestStillEnds) {
    struct Case {
        const char* name;
        std::vector<Token> afterRows;
    };
    // Each answer sequence: the stream fails, then the request ends without touching the promise.
    const Case cases[] = {
        {"final done with an error status", {DoneToken{error}}},
        {"final doneproc with a server error status", {DoneToken{serverError, 0, Kind::doneProc}}},
        {"error token then final done", {ErrorToken{1}, DoneToken{error}}},
        {"done with more and an error, then final done", {DoneToken{more | error}, DoneToken{0}}},
        {"the stream's result set ends, then an error token",
         {DoneToken{more | count, 1}, ErrorToken{1}, DoneToken{error}}},
        {"a procedure's select ends, then it raises",
         {DoneToken{more | count, 1, Kind::doneInProc}, ErrorToken{1}, DoneToken{error, 0, Kind::doneProc}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(Mode::rowStream);
        ASSERT_TRUE(std::holds_alternative<Machine::SucceedRowStream>(h.feed(ColumnsToken{{"id"}})));
        h.feed(RowToken{1});
        bool streamFailed = false;
        bool ended = false;
        for (const auto& token : c.afterRows) {
            // No token may follow the end of the request, so a machine that ends it too early is
            // caught at the next token.
            ASSERT_FALSE(ended);
            const auto answer = h.feed(token);
            // Wait matches none of these branches and changes no flag, as when the stream's set
            // closes with more | count before the error arrives.
            if (const auto* both = std::get_if<Machine::ForwardStreamErrorAndCompleteFailedQuery>(&answer)) {
                EXPECT_EQ(both->error.code(), TDSSQLError::Code::server);
                streamFailed = ended = true;
            } else if (std::holds_alternative<Machine::ForwardStreamError>(answer)) {
                EXPECT_FALSE(streamFailed) << "one stream fails once";
                streamFailed = true;
            } else if (std::holds_alternative<Machine::CompleteFailedQuery>(answer)) {
                ended = true;
            }
        }
        EXPECT_TRUE(streamFailed);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(h.failures().empty()) << "the caller holds the stream; the promise is not failed";
        // The live-stream flag has to be cleared by the time the request has ended.
        EXPECT_FALSE(h.machine.activeRowStreamStarted());
    }
}

// errorHappened takes an error that came from no server token, here a cancellation. With a live
// stream the error comes back inside the action, to be forwarded. With none, the machine fails the
// promise itself and answers Wait.
TEST(StatementStateMachine, AnAbandonedRequestFailsItsStreamOrItsPromise) {
    const TDSSQLError cancelled(TDSSQLError::Code::requestCancelled);
    {
        Harness h(Mode::rowStream);
        h.feed(ColumnsToken{{"id"}});
        const auto answer = h.machine.errorHappened(cancelled);
        ASSERT_TRUE(std::holds_alternative<Machine::ForwardStreamError>(answer));
        EXPECT_EQ(std::get<Machine::ForwardStreamError>(answer).error.code(), TDSSQLError::Code::requestCancelled);
        EXPECT_TRUE(h.failures().empty());
    }
    // rowStream appears again because no columns are fed this time: before a stream exists it must
    // behave like the other modes.
    for (Mode mode : {Mode::bufferedQueryResult, Mode::rowStream, Mode::voidResult}) {
        Harness h(mode);
        EXPECT_TRUE(std::holds_alternative<Machine::Wait>(h.machine.errorHappened(cancelled)));
        ASSERT_EQ(h.failures().size(), 1u);
        EXPECT_EQ(h.failures().front().code(), TDSSQLError::Code::requestCancelled);
    }
}

// Column numbers in these messages count from 1, and 0 or a number past the list has to be
// skipped. With columns a and b, column info entries 1 and 2 apply while 0 and 3 do not; in the
// order list, 2 marks b while 0 and 9 mark nothing.
TEST(StatementStateMachine, ColumnDetailsApplyOnlyToColumnsThatExist) {
    Harness h(Mode::bufferedQueryResult);
    h.feed(ColumnsToken{{"a", "b"}});
    // Table numbers count from 1 too: column a names table 1 and gets dbo.t, while column b names
    // table 0 and gets no table name.
    h.machine.setTableNames({"dbo.t"});
    TDSBackendMessage::ColInfo info;
    info.columns.push_back({1, 1, {0x08}, "base_a"});
    // These two bits together are expected as isExpression and isHidden, and the 0x08 used in the
    // other entries as isKey.
    info.columns.push_back({2, 0, {0x04 | 0x10}, std::nullopt});
    info.columns.push_back({0, 1, {0x08}, "ignored"});
    info.columns.push_back({3, 1, {0x08}, "ignored"});
    h.machine.colInfoReceived(info);
    h.machine.markOrderBy({2, 0, 9});
    const auto& columns = h.machine.activeColumns();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].metadata.baseTableName, "dbo.t");
    EXPECT_EQ(columns[0].metadata.baseColumnName, "base_a");
    EXPECT_TRUE(columns[0].metadata.isKey);
    EXPECT_FALSE(columns[0].metadata.isOrderBy);
    EXPECT_EQ(columns[1].metadata.tableNumber, 0);
    EXPECT_FALSE(columns[1].metadata.baseTableName);
    EXPECT_TRUE(columns[1].metadata.isExpression && columns[1].metadata.isHidden && !columns[1].metadata.isKey);
    EXPECT_TRUE(columns[1].metadata.isOrderBy);

    // Alternate rows find their metadata by id. The 10 goes to id 1, the 99 is dropped because id
    // 9 was never described, and repeating the metadata for id 1 starts that set afresh, so just
    // 20 remains. Adding a second set for the repeat would break the size check.
    TDSBackendMessage::AltMetadata alt;
    alt.id = 1;
    alt.columns.push_back({2, 1, 0, 0, {}, "sum"});
    h.machine.altMetadataReceived(alt);
    h.machine.altRowReceived({1, {TDSData::int32(10)}});
    h.machine.altRowReceived({9, {TDSData::int32(99)}});
    h.machine.altMetadataReceived(alt);
    h.machine.altRowReceived({1, {TDSData::int32(20)}});
    const auto answer = h.feed(DoneToken{0});
    ASSERT_TRUE(std::holds_alternative<Machine::SucceedQuery>(answer));
    const auto& sets = std::get<Machine::SucceedQuery>(answer).result.alternateResultSets;
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(values(sets[0].rows), std::vector<std::int32_t>{20});
    EXPECT_EQ(sets[0].columns[0].metadata.alternateOperation, 2);
}

// An entry is kept only if both its label index and its information type index exist. Each list
// holds one item, so 0 is the only usable index: {0, 0, 5} is kept with rank 5, while {1, 0} and
// {0, 1} each have one index that names nothing.
TEST(StatementStateMachine, ClassificationsSkipIndexesThatNameNothing) {
    Harness h(Mode::bufferedQueryResult);
    h.feed(ColumnsToken{{"a"}});
    TDSBackendMessage::DataClassification token;
    token.labels = {{"Confidential", "L1"}};
    token.informationTypes = {{"Email", "T1"}};
    token.columns.push_back({{{0, 0, 5}, {1, 0, std::nullopt}, {0, 1, std::nullopt}}});
    // Belongs to a second column while only one is active, so it must be ignored and not read past
    // the end of the columns.
    token.columns.push_back({{{0, 0, std::nullopt}}});
    h.machine.dataClassificationReceived(token);
    ASSERT_EQ(h.machine.activeColumns().size(), 1u);
    const auto& classifications = h.machine.activeColumns()[0].metadata.sensitivityClassifications;
    ASSERT_EQ(classifications.size(), 1u);
    EXPECT_EQ(classifications[0].labelName, "Confidential");
    EXPECT_EQ(classifications[0].informationTypeID, "T1");
    EXPECT_EQ(classifications[0].rank, 5);
}

// Output parameters, return status and offsets arrive before the closing DONE, so the machine has
// to hold them until it builds SucceedQuery. The debug log gets one line, for the DONE itself; the
// three calls before it write nothing.
TEST(StatementStateMachine, ProcedureOutcomesReachTheQueryResultAndDoneIsLogged) {
    std::vector<std::string> lines;
    // The lambda refers to lines, so lines is declared first and outlives the harness.
    Harness h(Mode::bufferedQueryResult, [&](const std::string& line) { lines.push_back(line); });
    Machine& machine = h.machine;
    TDSBackendMessage::ReturnValue output;
    output.ordinal = 1;
    output.name = "total";
    output.typeInfo.dataType = TDSDataType::int4;
    output.value = TDSData::int32(42);
    machine.returnValueReceived(output);
    machine.setReturnStatus(-3);
    machine.appendOffset({1, 8});
    Done done;
    done.status.rawValue = count;
    done.rowCount = 4;
    const auto answer = machine.doneReceived(done, Kind::doneProc);
    ASSERT_TRUE(std::holds_alternative<Machine::SucceedQuery>(answer));
    const TDSQueryResult& result = std::get<Machine::SucceedQuery>(answer).result;
    EXPECT_EQ(result.returnStatus, -3);
    ASSERT_EQ(result.outputParameters.size(), 1u);
    EXPECT_EQ(result.outputParameters[0].name, "total");
    EXPECT_EQ(result.outputParameters[0].dataType, TDSDataType::int4);
    EXPECT_EQ(result.offsets, (std::vector<TDSOffset>{{1, 8}}));
    EXPECT_EQ(result.rowsAffected, 4u);
    ASSERT_EQ(lines.size(), 1u);
    // The status is printed in decimal. Both active counts are 0 because no columns or rows were
    // fed, yet rowCount still shows the 4 from the token.
    EXPECT_EQ(lines[0], "DONE token kind=doneProc statusRaw=16 rowCount=4 rowStreamStarted=false activeRows=0 "
                        "activeColumns=0");
}
