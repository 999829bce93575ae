/*
 * Drives PostgresQueryMachine with scripted server replies instead of a socket, and checks the
 * events, output bytes and connection state that follow. A typical test starts a query, builds a
 * reply with the wire helpers and lets run() feed it in chunks and collect the events into an
 * Outcome. The order of calls matters: start() comes first, receive() supplies bytes, nextEvent()
 * is repeated until it reports needMore or the end of the reply, and a new start() is accepted
 * once the reply has been read through its ReadyForQuery. Cases get a fresh machine, because a
 * protocol error leaves one that refuses further queries.
 */
#include "Postgres/Protocol/PostgresQueryMachine.h"

#include "PostgresWireBytes.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

namespace wire = test::wire;
using wire::Bytes;
using Kind = PostgresQueryEvent::Kind;

using Row = std::vector<std::optional<std::string>>;

// One result as a caller would keep it. Rows hold owned copies, and a null value is nullopt,
// distinct from an empty string. A statement without a result set leaves columns and rows empty.
struct Page {
    std::vector<std::string> columns;
    std::vector<Row> rows;
    std::string tag;
    // Comes from the command tag, not from rows.size(): a "SELECT 5" capped at two rows still has
    // 5 here, and "CREATE TABLE" has 0.
    std::int64_t changes = 0;
    bool truncated = false;
    // Compares each field, so an expected page also pins the tag, the count and the truncation
    // flag.
    friend bool operator==(const Page&, const Page&) = default;
};

// What remains after the chunks were fed. Both done and failed set finished, so a successful run
// also needs the two error fields to be empty.
struct Outcome {
    std::vector<Page> pages;
    std::optional<std::string> serverError;
    std::optional<std::string> protocolError;
    bool finished = false;
};

// Plays the edge: feeds the chunks, copies row views at once (they die with the next receive) and
// builds pages the way the connection does.
Outcome run(PostgresQueryMachine& machine, const std::vector<Bytes>& chunks) {
    Outcome outcome;
    Page current;
    // Has to run after each receive, because the row views do not outlive the next one. The page
    // under construction is kept outside the lambda, so it can begin in one chunk and end in a
    // later one.
    auto drain = [&] {
        for (;;) {
            auto event = machine.nextEvent();
            switch (event.kind) {
            case Kind::needMore:
                return;
            case Kind::columns:
                current = Page{};
                current.columns = event.columns;
                break;
            case Kind::row: {
                Row row;
                for (auto& field : *event.fields)
                    row.push_back(field ? std::optional<std::string>(std::string(*field)) : std::nullopt);
                current.rows.push_back(row);
                break;
            }
            // Closes the page that a columns event opened. For a statement such as INSERT there
            // was no columns event, so the page is still blank from the last reset and only the
            // tag, count and flag are filled in.
            case Kind::result:
                current.tag = event.tag;
                current.changes = event.changes;
                current.truncated = event.truncated;
                outcome.pages.push_back(current);
                current = Page{};
                break;
            case Kind::placeholder:
                outcome.pages.push_back(Page{{}, {}, event.tag, 0, false});
                break;
            case Kind::done:
                outcome.finished = true;
                return;
            // Pages collected before the failure are thrown away, so an error in a later statement
            // also removes the results of the earlier ones.
            case Kind::failed:
                outcome.finished = true;
                outcome.pages.clear();
                if (event.serverError)
                    outcome.serverError = event.serverError->message;
                if (event.protocolError)
                    outcome.protocolError = event.protocolError->message;
                return;
            }
        }
    };
    // Chunks that follow the end of the reply are still passed in, which lets a test place bytes
    // of the next reply behind the first.
    for (auto& chunk : chunks) {
        machine.receive(chunk);
        drain();
    }
    return outcome;
}

// Leaves out ReadyForQuery so that several results can be joined into one reply. Odd rows carry
// "n" and even rows a null: two rows give {"1", "n"} and {"2", null}. The tag is taken as given
// and is not checked against the row count.
Bytes selectReply(int rows, const std::string& tag) {
    Bytes out = wire::rowDescription({"id", "name"});
    for (int i = 1; i <= rows; ++i)
        out = wire::concat({out, wire::dataRow({std::to_string(i), i % 2 ? std::optional<std::string>("n") : std::nullopt})});
    return wire::concat({out, wire::commandComplete(tag)});
}

TEST(PostgresQueryMachine, SendsOneQueryMessageForTheWholeText) {
    PostgresQueryMachine machine;
    // start returns an error or nothing, so ASSERT_FALSE means that the query was accepted.
    ASSERT_FALSE(machine.start("SELECT 1; SELECT 2", 10));
    EXPECT_EQ(Bytes(machine.pendingOutput().begin(), machine.pendingOutput().end()),
              PostgresFrontend::query("SELECT 1; SELECT 2").value());
    machine.markSent(3);
    // The message has 24 bytes: the type, 4 for the length, 18 characters and the closing zero.
    // markSent takes the written bytes off the front, so a partial write of 3 leaves 21.
    EXPECT_EQ(machine.pendingOutput().size(), 24u - 3u);
}

TEST(PostgresQueryMachine, RepliesGiveTheSamePagesForEverySplit) {
    // No server runs the sql, so it can be as loose as "SELECT ..."; the expected pages follow
    // from the reply bytes and the row limit.
    struct Case {
        const char* name;
        std::string sql;
        std::int64_t rowLimit;
        Bytes reply;
        std::vector<Page> pages;
    };
    // Five rows arrive under a limit of 2: the first two are kept, truncated is set, and the count
    // stays 5 because the tag says so.
    Page fiveCutToTwo{{"id", "name"}, {{"1", "n"}, {"2", std::nullopt}}, "SELECT 5", 5, true};
    // A limit of 0 acts like 1. Truncation belongs to one result, so the UPDATE after a cut SELECT
    // is not marked. In a copy out, the H, d and c messages make no page; CommandComplete does. In
    // the UTF-8 case, C3 announces a two-byte character that 28 cannot continue, so the value
    // turns into empty text, not null, and its row is kept.
    std::vector<Case> cases{
        {"two selects in order", "SELECT ...; SELECT ...", 100,
         wire::concat({selectReply(1, "SELECT 1"), wire::notice("careful"), selectReply(2, "SELECT 2"),
                       wire::readyForQuery()}),
         {{{"id", "name"}, {{"1", "n"}}, "SELECT 1", 1, false},
          {{"id", "name"}, {{"1", "n"}, {"2", std::nullopt}}, "SELECT 2", 2, false}}},
        {"insert", "INSERT ...", 100, wire::concat({wire::commandComplete("INSERT 0 1"), wire::readyForQuery()}),
         {{{}, {}, "INSERT 0 1", 1, false}}},
        {"cap keeps the first rows", "SELECT", 2, wire::concat({selectReply(5, "SELECT 5"), wire::readyForQuery()}),
         {fiveCutToTwo}},
        {"cap of 0 keeps one row", "SELECT", 0, wire::concat({selectReply(5, "SELECT 5"), wire::readyForQuery()}),
         {{{"id", "name"}, {{"1", "n"}}, "SELECT 5", 5, true}}},
        {"truncation ends with its result", "SELECT; UPDATE", 2,
         wire::concat({selectReply(5, "SELECT 5"), wire::commandComplete("UPDATE 3"), wire::readyForQuery()}),
         {fiveCutToTwo, {{}, {}, "UPDATE 3", 3, false}}},
        {"empty text gives a placeholder", "", 100,
         wire::concat({wire::message('I', {}), wire::readyForQuery()}), {{{}, {}, "", 0, false}}},
        {"copy out drops the data", "COPY t TO STDOUT", 100,
         wire::concat({wire::message('H', Bytes{0, 0, 0}), wire::message('d', Bytes{'1', '\n'}), wire::message('c', {}),
                       wire::commandComplete("COPY 1"), wire::readyForQuery()}),
         {{{}, {}, "COPY 1", 1, false}}},
        {"create table", "CREATE TABLE t()", 100,
         wire::concat({wire::commandComplete("CREATE TABLE"), wire::readyForQuery()}),
         {{{}, {}, "CREATE TABLE", 0, false}}},
        {"invalid UTF-8 value is empty text", "SELECT", 10,
         wire::concat({wire::rowDescription({"v"}), wire::dataRow({"\xC3\x28"}), wire::commandComplete("SELECT 1"),
                       wire::readyForQuery()}),
         {{{"v"}, {{""}}, "SELECT 1", 1, false}}},
    };
    for (auto& c : cases) {
        // Chunk borders must not show in the result. Code that expects a length or a value to
        // arrive in one piece fails here at a cut whose name gives the offset.
        for (auto& [name, chunks] : wire::splits(c.reply)) {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            PostgresQueryMachine machine;
            ASSERT_FALSE(machine.start(c.sql, c.rowLimit));
            auto outcome = run(machine, chunks);
            EXPECT_TRUE(outcome.finished);
            EXPECT_FALSE(outcome.serverError);
            EXPECT_EQ(outcome.pages, c.pages);
            // Matching pages would not prove that the trailing ReadyForQuery was consumed too;
            // being idle does.
            EXPECT_TRUE(machine.isIdle());
        }
    }
}

TEST(PostgresQueryMachine, ServerErrorDrainsToReadyAndKeepsTheConnectionInStep) {
    // Two errors stand before one ReadyForQuery. The first is the one reported, and the page of
    // the statement that succeeded is dropped. Reading has to go on to ReadyForQuery, or the
    // second error would pass for the answer to the next query.
    Bytes failing = wire::concat({selectReply(1, "SELECT 1"), wire::errorResponse("division by zero"),
                                  wire::errorResponse("second error"), wire::readyForQuery()});
    Bytes next = wire::concat({selectReply(1, "SELECT 1"), wire::readyForQuery()});
    for (auto& [name, chunks] : wire::splits(wire::concat({failing, next}))) {
        SCOPED_TRACE(name);
        PostgresQueryMachine machine;
        ASSERT_FALSE(machine.start("SELECT 1; SELECT 1/0; SELECT 3", 10));
        // Bytes of the next reply may already be in the buffer: they must wait for the next query.
        auto first = run(machine, chunks);
        EXPECT_EQ(first.serverError, "division by zero");
        // Covers both directions: no page from before the error survives, and none leaks in from
        // the reply that follows.
        EXPECT_TRUE(first.pages.empty());
        EXPECT_FALSE(machine.isBroken());
        ASSERT_FALSE(machine.start("SELECT 1", 10));
        // The first run already received all the bytes, so one empty chunk is enough to make run
        // drain the second reply. With an empty list it would never ask for an event.
        auto second = run(machine, {{}});
        EXPECT_TRUE(second.finished);
        ASSERT_EQ(second.pages.size(), 1u);
        EXPECT_EQ(second.pages[0].tag, "SELECT 1");
    }
}

TEST(PostgresQueryMachine, ParameterChangesAreTracked) {
    PostgresQueryMachine machine;
    // Seeded with the opposite value, so the final check passes only if the ParameterStatus inside
    // the reply replaced it.
    machine.parameters()["standard_conforming_strings"] = "on";
    ASSERT_FALSE(machine.start("SET standard_conforming_strings = off", 1));
    run(machine, {wire::concat({wire::commandComplete("SET"), wire::parameterStatus("standard_conforming_strings", "off"),
                                wire::readyForQuery()})});
    EXPECT_EQ(machine.parameters()["standard_conforming_strings"], "off");
}

TEST(PostgresQueryMachine, MalformedReplyBreaksTheConnection) {
    struct Case {
        const char* name;
        Bytes reply;
        std::string error;
    };
    // The first row announces a value of 9 bytes and has none; the short description announces two
    // columns and stops after one name. In the length case, 0x7FFFFFFF is 2147483647 and counts
    // its own 4 bytes, so the error speaks of 2147483643, judged from the header alone. A row
    // after CommandComplete is refused even though it would fit the earlier description, because
    // that description ended with its result.
    std::vector<Case> cases{
        {"row runs past its payload",
         wire::concat({wire::rowDescription({"a"}), wire::message('D', Bytes{0, 1, 0, 0, 0, 9})}),
         "PostgreSQL sent a malformed DataRow message."},
        {"description cut short", wire::message('T', Bytes{0, 2, 'a', 0}),
         "PostgreSQL sent a malformed RowDescription message."},
        {"length over the limit", Bytes{'D', 0x7F, 0xFF, 0xFF, 0xFF},
         "PostgreSQL sent a message of 2147483643 bytes, more than the client accepts (1073741824)."},
        // A row that does not fit its description would put values under the wrong names.
        {"more values than columns", wire::concat({wire::rowDescription({"a"}), wire::dataRow({"1", "2"})}),
         "PostgreSQL sent a row of 2 values for 1 columns."},
        {"fewer values than columns", wire::concat({wire::rowDescription({"a", "b", "c"}), wire::dataRow({"1"})}),
         "PostgreSQL sent a row of 1 values for 3 columns."},
        {"no values", wire::concat({wire::rowDescription({"a"}), wire::dataRow({})}),
         "PostgreSQL sent a row of 0 values for 1 columns."},
        {"row without a description", wire::dataRow({"1"}), "PostgreSQL sent a row without a row description."},
        {"row after its result ended", wire::concat({selectReply(1, "SELECT 1"), wire::dataRow({"1", "n"})}),
         "PostgreSQL sent a row without a row description."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostgresQueryMachine machine;
        ASSERT_FALSE(machine.start("SELECT", 10));
        // None of these replies contains ReadyForQuery, so the error has to surface at the bad
        // message itself and not at the end of the reply.
        auto outcome = run(machine, {c.reply});
        EXPECT_EQ(outcome.protocolError, c.error);
        EXPECT_TRUE(machine.isBroken());
        auto again = machine.start("SELECT 1", 10);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->message, "The PostgreSQL connection is closed.");
    }
}

TEST(PostgresQueryMachine, NoQueryStartsWhileAReplyIsUnread) {
    Bytes reply = wire::concat({selectReply(3, "SELECT 3"), wire::readyForQuery()});
    PostgresQueryMachine machine;
    ASSERT_FALSE(machine.start("SELECT ...", 10));
    // The caller gave up halfway (it failed while holding a row): the rest is still on its way.
    machine.receive(Bytes(reply.begin(), reply.begin() + 40));
    // The RowDescription for id and name takes 51 bytes, so 40 bytes stop inside it and needMore
    // comes back before any message is complete.
    while (machine.nextEvent().kind != Kind::needMore) {
    }
    auto refused = machine.start("SELECT 4242", 10);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "The PostgreSQL connection is still reading the previous reply.");

    // These bytes continue the message that was cut. The reply can finish only if the refused
    // start left the buffered part untouched.
    auto rest = run(machine, {Bytes(reply.begin() + 40, reply.end())});
    EXPECT_TRUE(rest.finished);
    EXPECT_FALSE(machine.start("SELECT 4242", 10));
}

TEST(PostgresQueryMachine, CopyFromTheClientIsRefusedAtOnce) {
    // Format 0 is text and 1 is binary; the refusal must not depend on it.
    for (std::uint8_t copyFormat : {0, 1}) {
        SCOPED_TRACE(int(copyFormat));
        PostgresQueryMachine machine;
        ASSERT_FALSE(machine.start("COPY t FROM STDIN", 10));
        // Empties the output, so that whatever is pending later is the machine's own answer to
        // CopyInResponse.
        machine.markSent(machine.pendingOutput().size());
        EXPECT_TRUE(machine.pendingOutput().empty());
        // CopyInResponse: the format, then the format of each of the two columns.
        machine.receive(wire::message('G', Bytes{copyFormat, 0, 2, 0, copyFormat, 0, copyFormat}));
        // The caller gets no event for the refusal. It shows only as new output, a CopyFail
        // message ('f') with the reason as a zero-terminated string.
        EXPECT_EQ(machine.nextEvent().kind, Kind::needMore);
        Bytes reason;
        wire::appendCString(reason, "COPY FROM STDIN is not supported by this client.");
        EXPECT_EQ(Bytes(machine.pendingOutput().begin(), machine.pendingOutput().end()), wire::message('f', reason));
        machine.markSent(machine.pendingOutput().size());

        // The server answers CopyFail with an error and then ReadyForQuery, so the refusal reaches
        // the caller as an ordinary server error and the connection stays usable.
        auto outcome = run(machine, {wire::concat({wire::errorResponse("COPY from stdin failed: COPY FROM STDIN is not "
                                                                       "supported by this client."),
                                                   wire::readyForQuery()})});
        EXPECT_EQ(outcome.serverError, "COPY from stdin failed: COPY FROM STDIN is not supported by this client.");
        EXPECT_FALSE(machine.isBroken());
        EXPECT_FALSE(machine.start("SELECT 1", 10));
    }
}

TEST(PostgresQueryMachine, RowsPastTheCapAreNotDecoded) {
    // A malformed row beyond the cap is dropped unread, like every row the caller will not keep.
    PostgresQueryMachine machine;
    // Under a limit of 1 the second row is past the cap. Its single byte is too short even for the
    // two-byte value count, so decoding it would end in a protocol error and leave no pages.
    ASSERT_FALSE(machine.start("SELECT", 1));
    auto outcome = run(machine, {wire::concat({wire::rowDescription({"a"}), wire::dataRow({"1"}),
                                               wire::message('D', Bytes{0xFF}), wire::commandComplete("SELECT 2"),
                                               wire::readyForQuery()})});
    ASSERT_EQ(outcome.pages.size(), 1u);
    EXPECT_TRUE(outcome.pages[0].truncated);
}

// A bounded run is Parse, Bind, Describe, Execute for one row past the cap, Close and Sync, spelled
// out here byte by byte as the protocol defines them.
TEST(PostgresQueryMachine, ABoundedRunAsksForOneRowPastTheCap) {
    PostgresQueryMachine machine;
    ASSERT_FALSE(machine.start("SELECT 1", 2, true));
    // Each length counts itself but not the type byte. Parse has 16: 4, an empty statement name
    // (1), "SELECT 1" with its zero (9) and a parameter count (2). Execute asks for 3 rows because
    // the cap is 2; the extra row tells a full result from a cut one.
    const Bytes expected = wire::concat({
        Bytes{'P', 0, 0, 0, 16, 0, 'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0, 0, 0},
        Bytes{'B', 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0},
        Bytes{'D', 0, 0, 0, 6, 'P', 0},
        Bytes{'E', 0, 0, 0, 9, 0, 0, 0, 0, 3},
        Bytes{'C', 0, 0, 0, 6, 'P', 0},
        Bytes{'S', 0, 0, 0, 4},
    });
    EXPECT_EQ(Bytes(machine.pendingOutput().begin(), machine.pendingOutput().end()), expected);
    EXPECT_TRUE(machine.start("x", 1, true).has_value()); // the reply is still unread

    // The parse, bind and close acknowledgements and NoData carry nothing for the pages.
    const Bytes acknowledged = wire::concat({wire::message('1', {}), wire::message('2', {})});
    const Bytes closed = wire::concat({wire::message('3', {}), wire::readyForQuery()});
    struct Case {
        const char* name;
        Bytes reply;
        std::vector<Page> pages;
        std::optional<std::string> serverError;
    };
    // When Execute stops at its row limit, the server sends PortalSuspended ('s') in place of
    // CommandComplete. There is then no count, so the tag is a bare "SELECT" and changes is 0; the
    // third row only proves that more exist. With exactly two rows the normal tag arrives and
    // nothing is truncated. An error at parse skips the acknowledgements and leaves no page.
    const Case cases[] = {
        {"suspended past the cap",
         wire::concat({acknowledged, wire::rowDescription({"a"}), wire::dataRow({"1"}), wire::dataRow({"2"}),
                       wire::dataRow({"3"}), wire::message('s', {}), closed}),
         {Page{{"a"}, {{"1"}, {"2"}}, "SELECT", 0, true}}, std::nullopt},
        {"exactly the cap",
         wire::concat({acknowledged, wire::rowDescription({"a"}), wire::dataRow({"1"}), wire::dataRow({"2"}),
                       wire::commandComplete("SELECT 2"), closed}),
         {Page{{"a"}, {{"1"}, {"2"}}, "SELECT 2", 2, false}}, std::nullopt},
        {"no rows at all",
         wire::concat({acknowledged, wire::message('n', {}), wire::commandComplete("SHOW"), closed}),
         {Page{{}, {}, "SHOW", 0, false}}, std::nullopt},
        {"refused at parse",
         wire::concat({wire::errorResponse("syntax error"), wire::readyForQuery()}), {}, "syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cuts at 1, 8, 15 and so on. Staying below the size keeps both chunks non-empty.
        for (std::size_t split = 1; split < c.reply.size(); split += 7) {
            PostgresQueryMachine machine2;
            ASSERT_FALSE(machine2.start("SELECT a FROM t", 2, true));
            auto outcome = run(machine2, {Bytes(c.reply.begin(), c.reply.begin() + static_cast<long>(split)),
                                               Bytes(c.reply.begin() + static_cast<long>(split), c.reply.end())});
            EXPECT_TRUE(outcome.finished);
            EXPECT_EQ(outcome.pages, c.pages);
            EXPECT_EQ(outcome.serverError, c.serverError);
            EXPECT_TRUE(machine2.isIdle());
        }
    }
}

} // namespace
} // namespace velm
