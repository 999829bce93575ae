/*
 * Pins the bytes of Cassandra protocol frames in both directions. Requests are compared byte for
 * byte with hand-written layouts. Replies built by the test helpers go through a decoder that
 * collects received bytes and hands out whole frames, whose bodies are then parsed into results,
 * rows or errors. Damaged frames must stop the decoder for good, while damaged bodies must come
 * back as protocol errors.
 */
#include "Cassandra/Protocol/CassandraFrame.h"
#include "Cassandra/Protocol/CassandraResponses.h"

#include "CassandraWire.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using namespace velm;
namespace cql = velm::test::cql;

std::string asString(const CassandraBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
// The span borrows the string's bytes, so the string must live as long as the span is read. A
// temporary is fine only within the same full expression.
std::span<const std::uint8_t> span(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

TEST(CassandraRequest, FramesMatchTheProtocolLayout) {
    // The four bytes before the body hold its length. In the login frame that is 0x0b, or 11: a
    // 4-byte length prefix plus the 7 bytes of the credentials, whose zero bytes are why the
    // string is built with an explicit size.
    EXPECT_EQ(asString(CassandraRequest::startup(1)),
              cql::fromHex("0400000101000000160001000b43514c5f56455253494f4e0005332e302e30"));
    EXPECT_EQ(asString(CassandraRequest::plainAuthResponse(2, "ann", "pw")),
              cql::fromHex("040000020f0000000b00000007") + std::string("\0ann\0pw", 7));
    // Statement as [long string], LOCAL_ONE, flags with page size (0x04) and paging state (0x08).
    const std::string state = "\x01\x02";
    const auto query = CassandraRequest::query(3, "SELECT 1", CassandraConsistency::localOne, 100,
                                               std::span(reinterpret_cast<const std::uint8_t*>(state.data()), 2));
    // The body length adds up in writing order: 4 for the statement's length, 8 for "SELECT 1", 2
    // for the consistency, 1 for the flags, 4 for the page size and 6 for the paging state with
    // its own length, 25 in all. The flags 0x0c are 0x04 and 0x08 together.
    EXPECT_EQ(asString(query), cql::fromHex("0400000307") + cql::int32(4 + 8 + 2 + 1 + 4 + 6) + cql::int32(8) +
                                   "SELECT 1" + cql::fromHex("000a0c") + cql::int32(100) + cql::bytes(state));
    // The header takes 9 bytes, 5 before the length and 4 for the length itself, so the body
    // starts at offset 9.
    const auto parsed = cql::parseQuery(asString(query).substr(9));
    EXPECT_EQ(parsed.cql, "SELECT 1");
    EXPECT_EQ(parsed.pageSize, 100);
    EXPECT_EQ(parsed.pagingState, state);
}

// A rows result with a warning and tracing in front, then a READY on another stream.
std::string twoFrames() {
    const std::string rows =
        cql::rowsBody({{"k", cql::type(0x0D)}, {"v", cql::type(0x09)}},
                      {{cql::bytes("a"), cql::bytes(cql::int32(1))}, {cql::bytes("b"), cql::nullBytes()}}, "next");
    // The tracing id must come before the warnings, since the decoder takes them off the front of
    // the body in that order. The flags 0x02 and 0x08 passed to the frame announce the two.
    const std::string prefix = std::string(16, '\x11') + cql::shortInt(1) + cql::string("slow query");
    return cql::frame(0x08, prefix + rows, 5, 0x02 | 0x08) + cql::frame(0x02, "", 6);
}

// Feeds the bytes in pieces of split and drains after each piece, so frames are taken as soon as
// they are complete. A split of 0 would never advance the loop. Bodies are copied into seen with
// the first warning after a "|", which lets one string show both.
void expectTwoFrames(CassandraFrameDecoder& decoder, const std::string& bytes, std::size_t split) {
    std::vector<std::pair<std::int16_t, std::string>> seen;
    auto drain = [&] {
        while (auto frame = decoder.next())
            seen.emplace_back(frame->stream, std::string(frame->body.begin(), frame->body.end()) +
                                                 (frame->warnings.empty() ? "" : "|" + frame->warnings[0]));
    };
    for (std::size_t at = 0; at < bytes.size(); at += split) {
        decoder.receive(span(bytes).subspan(at, std::min(split, bytes.size() - at)));
        drain();
    }
    ASSERT_FALSE(decoder.error());
    // The size is asserted before indexing. A fatal failure leaves only this helper, and the
    // caller goes on with its next split.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 5);
    EXPECT_TRUE(seen[0].second.ends_with("|slow query"));
    EXPECT_EQ(seen[1], std::make_pair(std::int16_t(6), std::string()));
}

TEST(CassandraFrameDecoder, ReassemblesFramesSplitAnywhere) {
    const std::string bytes = twoFrames();
    // The sizes cover everything at once, single bytes, pieces that straddle the header, and
    // pieces exactly one header long.
    for (std::size_t split : {bytes.size(), std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(9)}) {
        SCOPED_TRACE(split);
        CassandraFrameDecoder decoder;
        expectTwoFrames(decoder, bytes, split);
    }
    // Tries each two-part cut with a fresh decoder, draining between the parts, so the decoder
    // must keep a partial frame across calls to next that return nothing.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        CassandraFrameDecoder decoder;
        decoder.receive(span(bytes).first(cut));
        while (decoder.next()) {
        }
        decoder.receive(span(bytes).subspan(cut));
        int count = 0;
        while (decoder.next())
            ++count;
        EXPECT_FALSE(decoder.error());
        // The second frame is a bare 9-byte header, and the first part always lacks at least its
        // last byte. So one frame is left for the second part if the first frame was already
        // complete at the cut, and two are left otherwise.
        EXPECT_GE(count, 1) << "cut at " << cut;
    }
}

TEST(CassandraFrameDecoder, RowsResultDecodesColumnsPagingAndRows) {
    CassandraFrameDecoder decoder;
    const std::string bytes = twoFrames();
    decoder.receive(span(bytes));
    auto frame = decoder.next();
    ASSERT_TRUE(frame);
    // The body parses as a result from its first byte, which holds only if the decoder has already
    // removed the tracing id and warnings.
    auto parsed = CassandraResponse::result(frame->body);
    ASSERT_TRUE(std::holds_alternative<CassandraResult>(parsed));
    const auto& result = std::get<CassandraResult>(parsed);
    ASSERT_EQ(result.kind, CassandraResult::Kind::rows);
    ASSERT_EQ(result.rows.columns.size(), 2u);
    EXPECT_EQ(result.rows.columns[1].name, "v");
    EXPECT_EQ(result.rows.columns[1].type.kind, CassandraType::Kind::intType);
    EXPECT_EQ(std::string(result.rows.pagingState.begin(), result.rows.pagingState.end()), "next");
    CassandraRowReader rows(result.rows);
    std::vector<std::optional<std::span<const std::uint8_t>>> values;
    ASSERT_TRUE(rows.readRow(values));
    EXPECT_EQ(std::string(values[0]->begin(), values[0]->end()), "a");
    ASSERT_TRUE(rows.readRow(values));
    // The second row's v was sent as null, which reads as an empty optional and not as zero bytes.
    // After that row the reader reports the end both through hasRow and through a failed readRow.
    EXPECT_FALSE(values[1]);
    EXPECT_FALSE(rows.hasRow());
    EXPECT_FALSE(rows.readRow(values));
}

TEST(CassandraFrameDecoder, HostileFramesFailTheDecoderForGood) {
    // Replies must start with 0x84, so a 0x83, a request's 0x04 and the "H" of an HTTP reply are
    // refused by the first byte. The over-long case declares 0x7fffffff body bytes and must fail
    // on the header alone, without waiting for them. The last three set a flag whose data ends
    // early, such as a warning count of 3 followed by one string.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"version 3 reply", std::string("\x83\x00\x00\x00\x02\x00\x00\x00\x00", 9)},
        {"a request frame", std::string("\x04\x00\x00\x00\x02\x00\x00\x00\x00", 9)},
        {"an HTTP server", "HTTP/1.1 400 Bad Request\r\n"},
        {"compressed", cql::frame(0x08, cql::voidBody(), 0, 0x01)},
        {"longer than allowed", std::string("\x84\x00\x00\x00\x08\x7f\xff\xff\xff", 9)},
        {"tracing id cut", cql::frame(0x08, std::string(8, 'x'), 0, 0x02)},
        {"warnings cut", cql::frame(0x08, cql::shortInt(3) + cql::string("one"), 0, 0x08)},
        {"custom payload cut", cql::frame(0x08, cql::shortInt(1) + cql::string("k") + cql::int32(9), 0, 0x04)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CassandraFrameDecoder decoder;
        decoder.receive(span(c.bytes));
        EXPECT_FALSE(decoder.next());
        ASSERT_TRUE(decoder.error());
        // A well-formed frame after the error must still give nothing: once the position in the
        // stream is lost, later bytes cannot be matched to frame starts.
        const std::string good = cql::frame(0x02, "");
        decoder.receive(span(good));
        EXPECT_FALSE(decoder.next());
    }
}

TEST(CassandraResponse, MalformedBodiesAreProtocolErrors) {
    const std::string textColumn = cql::string("c") + cql::type(0x0D);
    // Counts are checked against the bytes at hand: 100000 columns or 1000000 rows with nothing
    // behind them must be refused. Five rows of zero columns are refused too, since such rows use
    // up no bytes and the count could not be checked against anything.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"empty", ""},
        {"unknown kind", cql::int32(9)},
        {"set keyspace cut", cql::int32(3) + cql::shortInt(5) + "ab"},
        {"column count beyond the bytes",
         cql::int32(2) + cql::int32(1) + cql::int32(100000) + cql::string("k") + cql::string("t")},
        {"row count beyond the bytes", cql::int32(2) + cql::int32(1) + cql::int32(1) + cql::string("k") +
                                           cql::string("t") + textColumn + cql::int32(1000000)},
        {"rows without columns", cql::int32(2) + cql::int32(1) + cql::int32(0) + cql::string("k") + cql::string("t") +
                                     cql::int32(5) + std::string(40, '\0')},
        {"no metadata", cql::int32(2) + cql::int32(4) + cql::int32(1) + cql::int32(0)},
        {"unknown column type", cql::int32(2) + cql::int32(1) + cql::int32(1) + cql::string("k") + cql::string("t") +
                                    cql::string("c") + cql::type(0x99) + cql::int32(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(std::holds_alternative<CassandraProtocolError>(CassandraResponse::result(span(c.body))));
    }
    // The code alone, with no message after it, is an error of its own.
    EXPECT_TRUE(std::holds_alternative<CassandraProtocolError>(CassandraResponse::error(span(cql::int32(1)))));
    // Bytes after the message are tolerated and kept out of it, since some error codes carry
    // further fields there.
    auto error = CassandraResponse::error(span(cql::errorBody(0x2200, "Keyspace 'x' does not exist") + "extra"));
    ASSERT_TRUE(std::holds_alternative<CassandraErrorResponse>(error));
    EXPECT_EQ(std::get<CassandraErrorResponse>(error).code, 0x2200);
    EXPECT_EQ(std::get<CassandraErrorResponse>(error).message, "Keyspace 'x' does not exist");
}

} // namespace
