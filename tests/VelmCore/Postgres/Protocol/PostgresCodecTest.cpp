/*
 * Checks the PostgreSQL wire format byte by byte in both directions, without a server.
 * PostgresFrontend builds complete outgoing messages, PostgresMessageDecoder cuts an incoming
 * stream into types and payloads, and PostgresBackend interprets single payloads. A length field
 * counts its own four bytes but not the type byte before it. Malformed input has to end in an
 * error or a defined fallback value, which a good part of the cases is about.
 */
#include "Postgres/Protocol/PostgresBackendMessages.h"
#include "Postgres/Protocol/PostgresFrontendMessages.h"
#include "Postgres/Protocol/PostgresMessageDecoder.h"

#include "PostgresWireBytes.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

namespace wire = test::wire;
using wire::Bytes;

TEST(PostgresFrontend, QueryIsTypedCStringOfTheWholeText) {
    auto bytes = PostgresFrontend::query("SELECT 1");
    ASSERT_TRUE(bytes);
    // The length 0x0D is 13: four bytes for itself, eight for the text and one for the terminator.
    // The type byte 0x51, 'Q', is not counted.
    EXPECT_EQ(bytes.value(), (Bytes{0x51, 0x00, 0x00, 0x00, 0x0D, 'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0x00}));
}

TEST(PostgresFrontend, StartupMessageNamesUserDatabaseAndEncoding) {
    auto bytes = PostgresFrontend::startupMessage("alice", "shop");
    ASSERT_TRUE(bytes);
    // A startup message has no type byte. The length 0x37 is 55: eight bytes for length and
    // protocol version, 46 for the six terminated texts and one for the zero that ends the list.
    Bytes expected{0x00, 0x00, 0x00, 0x37, 0x00, 0x03, 0x00, 0x00};
    for (auto part : {"user", "alice", "database", "shop", "client_encoding", "UTF8"})
        wire::appendCString(expected, part);
    expected.push_back(0);
    EXPECT_EQ(bytes.value().size(), 55u);
    EXPECT_EQ(bytes.value(), expected);

    auto withoutDatabase = PostgresFrontend::startupMessage("alice", "");
    ASSERT_TRUE(withoutDatabase);
    // An empty database name drops the key together with its value, 9 + 5 = 14 bytes, instead of
    // sending an empty value.
    EXPECT_EQ(wire::text(withoutDatabase.value()).find("database"), std::string::npos);
    EXPECT_EQ(withoutDatabase.value().size(), 55u - 14u);
}

TEST(PostgresFrontend, TextsHoldingNulAreRefusedBecauseTheyWouldCutTheMessage) {
    using namespace std::string_literals;
    // The s suffix matters: it makes a std::string of the full length, whereas a plain literal
    // would end at the embedded NUL and the check would have nothing to find.
    auto user = PostgresFrontend::startupMessage("ali\0ce"s, "db");
    auto database = PostgresFrontend::startupMessage("alice", "db\0x"s);
    auto password = PostgresFrontend::passwordMessage("pa\0ss"s);
    auto query = PostgresFrontend::query("SELECT 1;\0DROP TABLE t"s);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().message, "The PostgreSQL user name must not contain a NUL character.");
    ASSERT_FALSE(database);
    EXPECT_EQ(database.error().message, "The PostgreSQL database name must not contain a NUL character.");
    ASSERT_FALSE(password);
    EXPECT_EQ(password.error().message, "The PostgreSQL password must not contain a NUL character.");
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().message, "The SQL text must not contain a NUL character.");
}

TEST(PostgresFrontend, FixedLayoutMessages) {
    // Neither message has a type byte. In the cancel request, length 16 covers four 32-bit
    // numbers, and the secret -2 goes out in two's complement as FF FF FF FE.
    EXPECT_EQ(PostgresFrontend::sslRequest(), (Bytes{0x00, 0x00, 0x00, 0x08, 0x04, 0xD2, 0x16, 0x2F}));
    EXPECT_EQ(PostgresFrontend::cancelRequest(0x01020304, -2),
              (Bytes{0, 0, 0, 16, 0x04, 0xD2, 0x16, 0x2E, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE}));
    // Length 25 is 4 for itself, 14 for the terminated mechanism name, 4 for the size of the
    // response and 3 for "abc". The response itself has no terminator, which is why its size is
    // sent.
    Bytes sasl{'p', 0, 0, 0, 25};
    wire::appendCString(sasl, "SCRAM-SHA-256");
    wire::appendInt32(sasl, 3);
    wire::appendText(sasl, "abc");
    EXPECT_EQ(PostgresFrontend::saslInitialResponse("SCRAM-SHA-256", "abc"), sasl);
    EXPECT_EQ(PostgresFrontend::saslResponse("xy"), (Bytes{'p', 0, 0, 0, 6, 'x', 'y'}));
}

TEST(PostgresBackend, ErrorTextIsThePrimaryMessageAlone) {
    struct Case {
        const char* name;
        Bytes payload;
        std::string expected;
    };
    Bytes truncated{'S', 'E', 'R', 'R', 0, 'M', 'c', 'u', 't'};
    // A missing M field gives the fallback text, but an M field with invalid UTF-8 gives an empty
    // string, so the two can be told apart. In that value 0xC3 announces a second byte that 0x28
    // cannot be. A value without a terminator is taken up to the end of the payload.
    std::vector<Case> cases{
        {"full", wire::fields({{'S', "ERROR"}, {'C', "42P01"}, {'M', "relation \"x\" does not exist"}, {'P', "15"}}),
         "relation \"x\" does not exist"},
        {"no M field", wire::fields({{'S', "FATAL"}, {'C', "28P01"}}), "PostgreSQL error"},
        {"later M wins", wire::fields({{'M', "first"}, {'M', "second"}}), "second"},
        {"invalid UTF-8", wire::fields({{'M', "\xC3\x28"}}), ""},
        {"value runs to the end", truncated, "cut"},
        {"empty payload", Bytes{}, "PostgreSQL error"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PostgresBackend::errorText(c.payload), c.expected);
    }
    auto fields = PostgresBackend::errorFields(wire::fields({{'S', "ERROR"}, {'C', "23505"}, {'M', "dup"}}));
    EXPECT_EQ(fields.severity, "ERROR");
    EXPECT_EQ(fields.sqlState, "23505");
}

TEST(PostgresBackend, RowsKeepNullEmptyAndInvalidTextApart) {
    auto row = wire::dataRow({std::nullopt, "", "42", "caf\xC3\xA9"});
    std::vector<std::optional<std::string_view>> fields;
    // subspan(5) drops the type byte and the length, as the parser expects the payload alone. The
    // returned value is the error, so false means success; columnNames below is the other way
    // round. The fields are string_views that own nothing, so the row stays in a local variable
    // while they are read.
    ASSERT_FALSE(PostgresBackend::dataRowFields(std::span(row).subspan(5), fields));
    ASSERT_EQ(fields.size(), 4u);
    // NULL is an absent optional, while an empty text is a present one of length zero.
    EXPECT_FALSE(fields[0]);
    ASSERT_TRUE(fields[1]);
    EXPECT_EQ(*fields[1], "");
    EXPECT_EQ(*fields[2], "42");
    EXPECT_EQ(*fields[3], "caf\xC3\xA9");

    auto description = wire::rowDescription({"id", "name", "n"});
    auto names = PostgresBackend::columnNames(std::span(description).subspan(5));
    ASSERT_TRUE(names);
    EXPECT_EQ(names.value(), (std::vector<std::string>{"id", "name", "n"}));
}

TEST(PostgresBackend, MalformedRowsFailWithoutReadingPastThePayload) {
    struct Case {
        const char* name;
        Bytes payload;
    };
    // The count takes two bytes and each value's length four. The cases cut these short or make
    // them promise too much: 0x8000 is -32768 as a signed count, and length 9 is followed by only
    // two bytes. With 0x7FFFFFFF, adding the length to an offset in 32 bits would overflow, so a
    // bounds check has to avoid that sum.
    std::vector<Case> rows{
        {"no count", Bytes{0}},
        {"negative count", Bytes{0x80, 0x00}},
        {"length missing", Bytes{0, 1, 0, 0}},
        {"value runs past the end", Bytes{0, 1, 0, 0, 0, 9, 'a', 'b'}},
        {"huge length", Bytes{0, 1, 0x7F, 0xFF, 0xFF, 0xFF}},
    };
    std::vector<std::optional<std::string_view>> fields;
    for (auto& c : rows) {
        SCOPED_TRACE(c.name);
        auto error = PostgresBackend::dataRowFields(c.payload, fields);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "PostgreSQL sent a malformed DataRow message.");
    }
    // After each terminated name come 18 bytes of column details, which must be present even
    // though only the name is returned. The last case has the terminator and just four of them.
    std::vector<Case> descriptions{
        {"negative count", Bytes{0xFF, 0xFF}},
        {"name without terminator", Bytes{0, 1, 'i', 'd'}},
        {"name without its 18 bytes", Bytes{0, 1, 'i', 'd', 0, 0, 0, 0, 0}},
    };
    for (auto& c : descriptions) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PostgresBackend::columnNames(c.payload));
    }
}

TEST(PostgresBackend, AffectedRowsReadsTheLastPieceOfTheTag) {
    // The count is the piece after the last space, so "INSERT 0 5" gives 5 and the double space in
    // "MOVE  +7" does no harm. One sign is allowed, which rules out "+-1". Anything that is not a
    // whole number gives 0, and so does a value too large for 64 bits.
    std::vector<std::pair<std::string, std::int64_t>> cases{
        {"INSERT 0 5", 5}, {"UPDATE 3", 3},       {"SELECT 12", 12},     {"DELETE 0", 0},
        {"CREATE TABLE", 0}, {"BEGIN", 0},        {"", 0},               {"MOVE  +7", 7},
        {"FETCH -2", -2},  {"X +-1", 0},          {"COPY 99999999999999999999", 0}, {"X 1a", 0},
    };
    for (auto& [tag, count] : cases) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(PostgresBackend::affectedRows(tag), count);
    }
    // The tag ends at the first NUL, and bytes after it are ignored.
    EXPECT_EQ(PostgresBackend::commandTag(Bytes{'I', 'N', 'S', 0, 'x'}), "INS");
}

TEST(PostgresBackend, UTF8Validation) {
    // The second text joins valid sequences of two, three and four bytes. In the cut-short case,
    // eight ASCII bytes are followed by two bytes of a three-byte sequence, so the validator must
    // notice the end of input in the middle of a character.
    std::vector<std::pair<std::string, bool>> cases{
        {"plain ascii text longer than eight", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},         // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"abcdefgh\xE2\x82", false}, // cut short
        {"\xFF", false},
    };
    for (auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PostgresBackend::isValidUTF8(text), valid);
    }
}

// Feeds every chunking of a stream and collects the types and payloads that come out.
std::vector<std::pair<char, std::string>> decodeAll(const std::vector<Bytes>& chunks, PostgresMessageDecoder& decoder) {
    std::vector<std::pair<char, std::string>> out;
    for (auto& chunk : chunks) {
        decoder.receive(chunk);
        // One chunk can complete several messages or none, so the decoder is drained before the
        // next chunk arrives. Payloads are copied into strings of their own here.
        while (auto message = decoder.next())
            out.emplace_back(message->type, wire::text(message->payload));
    }
    return out;
}

TEST(PostgresMessageDecoder, SameMessagesForEverySplit) {
    Bytes stream = wire::concat({wire::parameterStatus("a", "b"), wire::message('I', {}), wire::readyForQuery()});
    // A length of 0 or below 4 cannot count itself: read as a message without payload.
    Bytes shortLength{'n', 0, 0, 0, 0};
    // 0xFFFFFFF0 is -16 as a signed length. Both bad lengths take up just their five header bytes,
    // and the CommandComplete after them proves that the decoder has not lost its place.
    Bytes negativeLength{'n', 0xFF, 0xFF, 0xFF, 0xF0};
    stream = wire::concat({stream, shortLength, negativeLength, wire::commandComplete("X")});
    // The explicit sizes keep the NUL bytes, which a string built from a bare literal would lose.
    std::vector<std::pair<char, std::string>> expected{{'S', std::string("a\0b\0", 4)},
                                                       {'I', ""},
                                                       {'Z', "I"},
                                                       {'n', ""},
                                                       {'n', ""},
                                                       {'C', std::string("X\0", 2)}};
    for (auto& [name, chunks] : wire::splits(stream)) {
        SCOPED_TRACE(name);
        PostgresMessageDecoder decoder;
        EXPECT_EQ(decodeAll(chunks, decoder), expected);
        EXPECT_EQ(decoder.bufferedCount(), 0u);
        EXPECT_FALSE(decoder.error());
    }
}

TEST(PostgresMessageDecoder, LengthOverTheLimitFailsBeforeBuffering) {
    PostgresMessageDecoder decoder(1000);
    // Only the header is supplied. 0x7FFFFFFF is 2147483647, less the four length bytes
    // 2147483643, so the limit of 1000 is enforced before any payload arrives.
    Bytes header{'D', 0x7F, 0xFF, 0xFF, 0xFF};
    decoder.receive(header);
    EXPECT_FALSE(decoder.next());
    ASSERT_TRUE(decoder.error());
    EXPECT_EQ(decoder.error()->message, "PostgreSQL sent a message of 2147483643 bytes, more than the client accepts "
                                        "(1000).");
    // After an oversized length the start of the next message is unknown, so even a well-formed
    // message must not be decoded.
    decoder.receive(wire::readyForQuery());
    EXPECT_FALSE(decoder.next()) << "a failed decoder stays failed";
}

} // namespace
} // namespace velm
