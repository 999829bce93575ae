/*
 * Feeds the reply parser bytes cut at chosen places and checks the replies and the error it ends
 * with. The usual path is feed: hand over a piece with receive, call next until it gives nothing,
 * and read error at the end. Well-formed replies must come out the same however they are cut, a
 * partial reply is no error, and a malformed or oversized one stops the parser for good.
 */
#include "Redis/Protocol/RedisReplyParser.h"

#include "RedisReplyPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm {
namespace {

using R = RedisReply;

// The span only views the text. Callers pass temporaries that die after the receive call, so the
// parser has to keep its own copy of bytes it still needs.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Feeds `wire` in pieces of the given sizes (the last piece takes the rest) and collects the replies.
struct Outcome {
    std::vector<RedisReply> replies;
    std::optional<RedisProtocolError> error;
};

Outcome feed(const std::string& wire, std::vector<std::size_t> cuts, RedisReplyParser::Limits limits = {}) {
    RedisReplyParser parser(limits);
    Outcome outcome;
    std::size_t at = 0;
    // The cuts are offsets into wire, in ascending order, so {1, 7} gives the bytes 0 to 1, 1 to 7
    // and 7 to the end. Adding the full size as the last cut delivers the rest, and with no cuts
    // the whole wire goes in one piece.
    cuts.push_back(wire.size());
    for (std::size_t cut : cuts) {
        cut = std::min(cut, wire.size());
        // Skips a cut behind the current place, where cut - at would wrap. An equal cut goes
        // through as an empty piece.
        if (cut < at)
            continue;
        parser.receive(bytesOf(wire.substr(at, cut - at)));
        at = cut;
        // Draining after each piece means next is also called while a reply is half read, which
        // must neither lose nor repeat a value.
        while (auto reply = parser.next())
            outcome.replies.push_back(std::move(*reply));
    }
    outcome.error = parser.error();
    return outcome;
}

struct WellFormed {
    const char* name;
    std::string wire;
    std::vector<RedisReply> replies;
};

std::vector<WellFormed> wellFormedCases() {
    // Strings that hold a NUL need an explicit length, or the constructor would stop at the NUL: 4
    // header bytes, 7 body bytes and CR LF make the 13. In the nested case the integer completes
    // the two inner arrays at once and the null then completes the outer one.
    return {
        {"simple string", "+OK\r\n", {R::simpleString("OK")}},
        {"error line", "-WRONGTYPE Operation against a key\r\n", {R::error("WRONGTYPE Operation against a key")}},
        {"integers", ":0\r\n:-42\r\n:9223372036854775807\r\n",
         {R::integer(0), R::integer(-42), R::integer(9223372036854775807)}},
        {"bulk string holding CR LF and NUL", std::string("$7\r\na\r\nb\0c\r\r\n", 13),
         {R::bulkString(std::string("a\r\nb\0c\r", 7))}},
        {"empty bulk string", "$0\r\n\r\n", {R::bulkString("")}},
        {"null bulk string and null array", "$-1\r\n*-1\r\n", {R::null(), R::null()}},
        {"empty array", "*0\r\n", {R::array({})}},
        {"SCAN reply", "*2\r\n$1\r\n0\r\n*2\r\n$1\r\na\r\n$2\r\nbc\r\n",
         {R::array({R::bulkString("0"), R::array({R::bulkString("a"), R::bulkString("bc")})})}},
        {"nested arrays ending together", "*2\r\n*1\r\n*1\r\n:1\r\n$-1\r\n+after\r\n",
         {R::array({R::array({R::array({R::integer(1)})}), R::null()}), R::simpleString("after")}},
        {"error inside an array", "*2\r\n-ERR inner\r\n:5\r\n", {R::array({R::error("ERR inner"), R::integer(5)})}},
        {"binary bulk", std::string("$3\r\n\xff\x00\xfe\r\n", 9), {R::bulkString(std::string("\xff\x00\xfe", 3))}},
    };
}

TEST(RedisReplyParser, ReadsEveryReplyKindWholeAndSplitAtEveryOffset) {
    for (const auto& c : wellFormedCases()) {
        SCOPED_TRACE(c.name);
        auto whole = feed(c.wire, {});
        EXPECT_FALSE(whole.error);
        EXPECT_EQ(whole.replies, c.replies);

        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < c.wire.size(); ++i)
            everyByte.push_back(i);
        auto byteByByte = feed(c.wire, everyByte);
        EXPECT_FALSE(byteByByte.error);
        EXPECT_EQ(byteByByte.replies, c.replies);

        // Starting second at first includes an empty middle piece, and stepping it by 3 cuts the
        // number of pairs to about a third.
        for (std::size_t first = 1; first < c.wire.size(); ++first)
            for (std::size_t second = first; second < c.wire.size(); second += 3) {
                auto split = feed(c.wire, {first, second});
                ASSERT_FALSE(split.error) << "split at " << first << " and " << second;
                ASSERT_EQ(split.replies, c.replies) << "split at " << first << " and " << second;
            }
    }
}

TEST(RedisReplyParser, WaitsForTheRestOfAReplyCutShort) {
    // The cuts fall in a line, between CR and LF, in and right after a bulk body, and between
    // array elements. Each must read as unfinished, not as malformed.
    for (const std::string partial : {"+O", "+OK\r", ":12", "$5\r\nab", "$5\r\nabcde", "$5\r\nabcde\r", "*2\r\n:1\r\n",
                                      "*1\r\n*2\r\n$1\r\na\r\n"}) {
        SCOPED_TRACE(partial);
        RedisReplyParser parser;
        parser.receive(bytesOf(partial));
        EXPECT_FALSE(parser.next());
        EXPECT_FALSE(parser.error());
    }
}

TEST(RedisReplyParser, RefusesMalformedRepliesAndStaysFailed) {
    // Low limits let short inputs reach each bound: a bulk string of 17 bytes against 16, a line
    // of 25 against 24, a fourth nested array against 3. The bulk case sends only its header, so
    // the length must be refused before a body arrives.
    RedisReplyParser::Limits small;
    small.bulkLength = 16;
    small.lineLength = 24;
    small.depth = 3;
    struct Case {
        const char* name;
        std::string wire;
        std::string error;
    };
    const std::vector<Case> cases{
        {"unknown type byte", "!oops\r\n", "The Redis server sent a reply of an unknown type."},
        {"a RESP3 map", "%1\r\n+a\r\n+b\r\n", "The Redis server sent a reply of an unknown type."},
        {"integer with letters", ":12a\r\n", "The Redis server sent a malformed integer."},
        {"empty integer", ":\r\n", "The Redis server sent a malformed integer."},
        {"integer with a plus", ":+1\r\n", "The Redis server sent a malformed integer."},
        {"integer past 64 bits", ":9223372036854775808\r\n", "The Redis server sent a malformed integer."},
        {"bulk length below -1", "$-2\r\n", "The Redis server sent a malformed bulk string length."},
        {"bulk length past 64 bits", "$99999999999999999999\r\n",
         "The Redis server sent a malformed bulk string length."},
        {"bulk over the limit", "$17\r\n", "The Redis server sent a bulk string of 17 bytes, more than the client accepts (16)."},
        {"bulk longer than announced", "$2\r\nabc\r\n", "The Redis server sent a bulk string longer than it announced."},
        {"array count below -1", "*-5\r\n", "The Redis server sent a malformed array length."},
        {"arrays nested too deep", "*1\r\n*1\r\n*1\r\n*1\r\n:1\r\n",
         "The Redis server sent arrays nested more than 3 deep."},
        {"carriage return without line feed", "+O\rK\r\n", "The Redis server sent a line with a stray carriage return."},
        {"line over the limit", "+" + std::string(25, 'x'), "The Redis server sent a line longer than 24 bytes."},
        {"line over the limit with its end", "-" + std::string(25, 'x') + "\r\n",
         "The Redis server sent a line longer than 24 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool byteByByte : {false, true}) {
            RedisReplyParser parser(small);
            if (byteByByte)
                for (char b : c.wire)
                    parser.receive(bytesOf(std::string(1, b)));
            else
                parser.receive(bytesOf(c.wire));
            // No call to next comes before this, so a failure must show in error after receive
            // alone.
            ASSERT_TRUE(parser.error());
            EXPECT_EQ(parser.error()->text, c.error);
            EXPECT_FALSE(parser.next());
            parser.receive(bytesOf("+OK\r\n"));
            EXPECT_FALSE(parser.next()) << "a failed parser reads on";
        }
    }
}

// The bounds hold for one whole reply, nested values included, and start again with the next: many
// replies of the same size pass where one that adds up to more fails, at the header that passes the
// bound, before its bytes are waited for.
TEST(RedisReplyParser, BoundsOneWholeReplyInBytesAndValues) {
    // One bulk below is 9 + 600000 + 2 = 600011 bytes and fits the bound of 1048576, while two
    // make 1200022 and don't. Three in a row still pass as separate replies.
    RedisReplyParser::Limits small;
    small.replyBytes = std::size_t(1) << 20;
    small.replyElements = 4;
    const std::string bulk = "$600000\r\n" + std::string(600000, 'x') + "\r\n";

    Outcome separate = feed(bulk + bulk + bulk + "*3\r\n:1\r\n:2\r\n:3\r\n*3\r\n:1\r\n:2\r\n:3\r\n", {}, small);
    EXPECT_FALSE(separate.error);
    EXPECT_EQ(separate.replies.size(), 5u);

    Outcome tooManyValues = feed("*5\r\n:1\r\n:2\r\n:3\r\n:4\r\n:5\r\n", {}, small);
    ASSERT_TRUE(tooManyValues.error);
    EXPECT_EQ(tooManyValues.error->text,
              "The Redis server sent a reply of more than 4 values, more than the client accepts in one reply.");

    for (const std::string& wire : {"*2\r\n" + bulk + "$600000\r\n", "*1\r\n*2\r\n" + bulk + bulk}) {
        // The cuts land inside an early header and inside the first body, so the count must carry
        // over from piece to piece.
        Outcome tooLarge = feed(wire, {1, 7, 600003}, small);
        ASSERT_TRUE(tooLarge.error);
        EXPECT_EQ(tooLarge.error->text,
                  "The Redis server sent a reply of more than 1 MiB, more than the client accepts in one reply.");
        // The first bulk string was complete, but it belongs to the failed array and must not come
        // out alone.
        EXPECT_TRUE(tooLarge.replies.empty());
    }
}

TEST(RedisReplyParser, HandsOutTheRepliesBeforeAFailure) {
    RedisReplyParser parser;
    // The failure is already in the buffer when next is first called, so the two replies ahead of
    // it must survive it. Callers should drain next before they act on error.
    parser.receive(bytesOf("+first\r\n:2\r\n?garbage\r\n"));
    EXPECT_EQ(parser.next(), R::simpleString("first"));
    EXPECT_EQ(parser.next(), R::integer(2));
    EXPECT_FALSE(parser.next());
    ASSERT_TRUE(parser.error());
}

TEST(RedisReplyParser, ReadsALargeBulkStringArrivingInSmallPieces) {
    const std::string body(300000, 'x');
    const std::string wire = "$" + std::to_string(body.size()) + "\r\n" + body + "\r\n:1\r\n";
    RedisReplyParser parser;
    std::vector<RedisReply> replies;
    // The wire is 9 + 300000 + 2 + 4 = 300015 bytes, so 301 pieces go in. The last holds 15 bytes,
    // among them the end of the body and the whole integer, and both replies come out after it.
    for (std::size_t at = 0; at < wire.size(); at += 1000) {
        parser.receive(bytesOf(wire.substr(at, 1000)));
        while (auto reply = parser.next())
            replies.push_back(std::move(*reply));
    }
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].text(), body);
    EXPECT_EQ(replies[1], R::integer(1));
}

} // namespace
} // namespace velm
