/*
 * Checks the exact bytes the encoder writes for RPC, transaction manager, bulk load, attention,
 * SSPI and federated token messages, and the errors for requests it refuses. A test calls a
 * request method, whose error, where it returns one, tests as true, and then empties the encoder
 * with takeMessage(). The order matters because an untaken message stays in the encoder and the
 * next one is appended to it.
 */
#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"

#include <gtest/gtest.h>

#include "EncoderTestSupport.h"

namespace zezuzu {
namespace {

using namespace test;

const Bytes collation = hex("09 04 D0 00 34");
// Little-endian: 22 bytes in total, a header of 18, type 2, the eight-byte transaction descriptor
// and a request count of 1. Bulk loads go without this block.
const Bytes allHeaders = hex("16 00 00 00 12 00 00 00 02 00 00 00 00 00 00 00 00 00 01 00 00 00");

// The message's header with the length it must carry.
Bytes header(std::uint8_t type, std::uint8_t status, std::size_t length) {
    // The length counts these eight bytes and is big-endian, unlike the integers in the bodies: 61
    // becomes 00 3D. The casts keep 16 bits, so messages must stay below 64 KiB.
    return Bytes{type, status, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0, 1, 0};
}

// Checks the header against the message's type and length, and returns the body.
Bytes body(const Bytes& message, std::uint8_t type) {
    EXPECT_GE(message.size(), 8u);
    // ASSERT macros need a void function, so this return is what keeps a short message from being
    // read past its end.
    if (message.size() < 8)
        return {};
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 8), header(type, 0x01, message.size()));
    return Bytes(message.begin() + 8, message.end());
}

Bytes utf16(std::string_view ascii) {
    Bytes out;
    for (char c : ascii)
        out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
    return out;
}

TEST(TDSFrontendMessageEncoder, WritesRPCs) {
    auto encoder = makeEncoder();
    ASSERT_FALSE(encoder.rpc(TDSRPC{"sp", {{"@a", TDSData::int32(1), true}, {"b", TDSData::bool_(false), false}}}));
    // 61 bytes: 8 of header, 22 of ALL_HEADERS, 8 for the procedure name and flags, 13 for @a and
    // 10 for @b. Name lengths count UTF-16 code units.
    Bytes expected = header(0x03, 0x01, 61) + allHeaders + hex("02 00 73 00 70 00 00 00") +
                     hex("02 40 00 61 00 01 26 04 04 01 00 00 00") + // output parameter
                     hex("02 40 00 62 00 00 68 01 01 00");           // "@" put in front
    EXPECT_EQ(encoder.takeMessage(), expected);

    ASSERT_FALSE(encoder.rpc(TDSRPC{"p", {}}));
    EXPECT_EQ(body(encoder.takeMessage(), 0x03), allHeaders + hex("01 00 70 00 00 00")) << "ends after the flags";

    struct Case {
        std::string name;
        Bytes sent;
    };
    // The one-byte length allows 255 code units including the added "@", so 254 of the 300 letters
    // remain. In the last case the emoji starts right after the cut and is dropped whole, which is
    // allowed.
    const Case names[] = {
        {"", hex("00")},
        {"p1", hex("03") + utf16("@p1")},
        {"@p1", hex("03") + utf16("@p1")},
        {std::string(300, 'n'), hex("FF") + utf16("@" + std::string(254, 'n'))},
        {std::string(254, 'n') + "\xF0\x9F\x98\x80", hex("FF") + utf16("@" + std::string(254, 'n'))},
    };
    for (const Case& c : names) {
        SCOPED_TRACE(c.name.size());
        auto error = encoder.rpc(TDSRPC{"p", {{c.name, TDSData::null(), false}}});
        ASSERT_FALSE(error) << error->description;
        Bytes sent = body(encoder.takeMessage(), 0x03);
        // Skips ALL_HEADERS (22), the procedure name (2 + 2) and the flags (2) to reach the
        // parameter.
        EXPECT_EQ(Bytes(sent.begin() + 28, sent.end()), c.sent + hex("00 26 08 00"));
    }
}

TEST(TDSFrontendMessageEncoder, RefusesRPCsWhoseNamesWouldBeCutInsideACharacter) {
    // "@" and 253 letters fill 254 code units, so the cut at 255 would split the emoji's surrogate
    // pair. The procedure name has a two-byte length and splits the same way at 65535, after 65534
    // letters.
    const std::string emojiAtTheCut = std::string(253, 'n') + "\xF0\x9F\x98\x80";
    for (const TDSRPC& rpc : {TDSRPC{"p", {{emojiAtTheCut, TDSData::null(), false}}},
                              TDSRPC{std::string(65534, 'p') + "\xF0\x9F\x98\x80", {}}}) {
        auto encoder = makeEncoder();
        auto error = encoder.rpc(rpc);
        ASSERT_TRUE(error);
        EXPECT_NE(error->description.find("would be cut inside a character"), std::string::npos) << error->description;
        EXPECT_TRUE(encoder.takeMessage().empty());
    }
}

// The RPC fails on a decimal that is no number while the second batch is still untaken. Taking the
// message must give that batch alone, so a refusal drops its own bytes and nothing older.
TEST(TDSFrontendMessageEncoder, KeepsTheMessageBeforeARefusedRequest) {
    auto encoder = makeEncoder();
    encoder.sqlBatch("x");
    Bytes batch = encoder.takeMessage();
    encoder.sqlBatch("x");
    EXPECT_TRUE(encoder.rpc(TDSRPC{"p", {{"", TDSData::decimal("x"), false}}}));
    EXPECT_EQ(encoder.takeMessage(), batch) << "a builder appends when the last message was not taken";
}

TEST(TDSFrontendMessageEncoder, WritesTransactionManagerRequests) {
    using Request = TDSTransactionManagerRequest;
    using Level = Request::IsolationLevel;
    const Bytes tx1 = utf16("tx1");
    struct Case {
        const char* label;
        Request request;
        Bytes afterHeaders;
    };
    // Name lengths count bytes, so "tx1" gives 06. After a commit or rollback name comes a flag
    // byte, and 01 means that a level and a name follow for the next transaction: 08 00 00 01 05
    // 06 is type 8, no name, begin afterwards, level 5, six bytes of name.
    const Case cases[] = {
        {"begin", Request{5, Request::Begin{Level::readCommitted, tx1}}, hex("05 00 02 06") + tx1},
        {"commit", Request{7, Request::CommitOrRollback{tx1, std::nullopt}}, hex("07 00 06") + tx1 + hex("00")},
        {"rollback and begin",
         Request{8, Request::CommitOrRollback{{}, Request::BeginAfterwards{Level::snapshot, tx1}}},
         hex("08 00 00 01 05 06") + tx1},
        {"savepoint", Request{9, Request::Savepoint{tx1}}, hex("09 00 06") + tx1},
        {"none", Request{6, Request::None{}}, hex("06 00")},
        {"bytes", Request{1, Request::VarBytes{{1, 2, 3}}}, hex("01 00 03 00 01 02 03")},
        {"no bytes", Request{0, Request::VarBytes{}}, hex("00 00 00 00")},
        {"255 bytes of name", Request{9, Request::Savepoint{Bytes(255, 'a')}}, hex("09 00 FF") + Bytes(255, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto encoder = makeEncoder();
        encoder.resetConnectionOnNextRequest = true;
        auto error = encoder.transactionManagerRequest(c.request);
        ASSERT_FALSE(error) << error->description;
        Bytes message = encoder.takeMessage();
        // Status 0x09 joins end of message (0x01) and the reset bit (0x08).
        EXPECT_EQ(message, header(0x0E, 0x09, message.size()) + allHeaders + c.afterHeaders);
        EXPECT_FALSE(encoder.resetConnectionOnNextRequest);
    }
}

TEST(TDSFrontendMessageEncoder, RefusesTransactionManagerRequestsThatWouldBeCut) {
    using Request = TDSTransactionManagerRequest;
    struct Case {
        Request request;
        const char* message;
    };
    // Names have a one-byte length and VarBytes a two-byte one, so 256 and 65536 would both wrap
    // to 0.
    const Case cases[] = {
        {Request{5, Request::Begin{Request::IsolationLevel::current, Bytes(256, 'a')}},
         "The transaction name of 256 bytes is longer than the 255 bytes"},
        {Request{7, Request::CommitOrRollback{{}, Request::BeginAfterwards{{}, Bytes(300, 'a')}}},
         "The transaction name of 300 bytes"},
        {Request{1, Request::VarBytes{Bytes(65536, 1)}}, "65536 bytes are more than the 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto encoder = makeEncoder();
        auto error = encoder.transactionManagerRequest(c.request);
        ASSERT_TRUE(error);
        EXPECT_NE(error->description.find(c.message), std::string::npos) << error->description;
        EXPECT_TRUE(encoder.takeMessage().empty());
    }
}

using BulkColumn = TDSBulkLoadRequest::Column;
using BulkType = BulkColumn::DataType;

TEST(TDSFrontendMessageEncoder, WritesBulkLoads) {
    // The size of nVarChar is in bytes: 20 bytes hold ten code units, just what the first case
    // sends.
    const std::vector<BulkColumn> columns{BulkColumn("id", BulkType::int_(), 0, 9),
                                          BulkColumn("name", BulkType::nVarChar(20, collation), 0, 9)};
    const Bytes metadata = hex("81 02 00") + hex("00 00 00 00 09 00 26 08 02") + utf16("id") +
                           hex("00 00 00 00 09 00 E7 14 00") + collation + hex("04") + utf16("name");
    struct Case {
        const char* label;
        std::vector<std::vector<TDSData>> rows;
        Bytes rowsAndDone;
    };
    // An integer cell starts with a one-byte length, 00 for NULL, and a text cell with a two-byte
    // length, FF FF for NULL. Widening keeps the sign: -2 becomes FE and seven FF. The FD token
    // ends with the row count in eight bytes.
    const Case cases[] = {
        {"one row",
         {{TDSData::int_(7), TDSData::string("0123456789")}},
         hex("D1 08 07 00 00 00 00 00 00 00 14 00") + utf16("0123456789") +
             hex("FD 00 00 00 00 01 00 00 00 00 00 00 00")},
        {"narrower integers widen; missing cells are NULL",
         {{TDSData::int32(-2)}, {TDSData::typedNull(TDSSQLType::int_())}},
         hex("D1 08 FE FF FF FF FF FF FF FF FF FF D1 00 FF FF FD 00 00 00 00 02 00 00 00 00 00 00 00")},
        {"no rows", {}, hex("FD 00 00 00 00 00 00 00 00 00 00 00 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto encoder = makeEncoder();
        auto error = encoder.bulkLoad(TDSBulkLoadRequest{columns, c.rows});
        ASSERT_FALSE(error) << error->description;
        EXPECT_EQ(body(encoder.takeMessage(), 0x07), metadata + c.rowsAndDone);
    }

    auto encoder = makeEncoder();
    ASSERT_FALSE(encoder.bulkLoad(
        TDSBulkLoadRequest{{BulkColumn("t", BulkType::nVarChar(65535, collation), 0, 0),
                            BulkColumn("b", BulkType::varBinary(65535), 0, 0), BulkColumn("f", BulkType::bit(), 0, 0)},
                           {{TDSData::string("a"), TDSData::bytes({}), TDSData::bool_(true)}, {}}}));
    Bytes sent = body(encoder.takeMessage(), 0x07);
    // Metadata to skip: token and count (3), then 17 bytes for t, 12 for b and 11 for f, 43 in
    // all.
    const std::size_t rowsAt = 3 + (6 + 3 + 5 + 3) + (6 + 3 + 3) + (6 + 2 + 3);
    // FE and seven FF mean a value of unknown length, sent in chunks with a four-byte length and
    // ended by a zero one. The empty byte string is that ending alone, which keeps it apart from
    // NULL, eight FF.
    EXPECT_EQ(
        Bytes(sent.begin() + rowsAt, sent.end()),
        hex("D1 FE FF FF FF FF FF FF FF 02 00 00 00 61 00 00 00 00 00 FE FF FF FF FF FF FF FF 00 00 00 00 01 01") +
            hex("D1 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00") +
            hex("FD 00 00 00 00 02 00 00 00 00 00 00 00"))
        << "the max forms go as PLP, their NULL as the PLP NULL";
}

TEST(TDSFrontendMessageEncoder, RefusesBulkLoadsTheWireWouldChange) {
    const std::vector<BulkColumn> columns{BulkColumn("id", BulkType::int_(), 0, 0),
                                          BulkColumn("name", BulkType::nVarChar(4, collation), 0, 0),
                                          BulkColumn("data", BulkType::varBinary(2), 0, 0)};
    struct Case {
        std::vector<BulkColumn> columns;
        std::vector<TDSData> row;
        const char* message;
    };
    // Values are not converted between kinds: the text "1" is no integer and the integer 1 is no
    // bit. nVarChar(4) holds two code units, so "abc" is too long. Column names get no "@", so
    // here 254 letters put the emoji across the cut at 255.
    const Case cases[] = {
        {columns,
         {TDSData::string("1")},
         "Row 2 of the bulk load cannot be sent: its column \"id\" holds a text where its column takes integers."},
        {columns, {TDSData::float_(1)}, "holds a floating-point number where its column takes integers"},
        {columns, {{}, TDSData::string("abc")}, "its column \"name\" holds a text of 3 UTF-16 code units, longer than"},
        {columns, {{}, {}, TDSData::bytes({1, 2, 3})}, "its column \"data\" holds 3 bytes, longer than its column's 2"},
        {columns, {{}, {}, {}, {}}, "Row 2 of the bulk load has 4 values for 3 columns."},
        {{BulkColumn("bad", BulkType::nVarChar(4, {9}), 0, 0)}, {}, "collation that is not five bytes long"},
        {{BulkColumn(std::string(254, 'c') + "\xF0\x9F\x98\x80", BulkType::bit(), 0, 0)},
         {},
         "would be cut inside a character"},
        {{BulkColumn("b", BulkType::bit(), 0, 0)}, {TDSData::int_(1)}, "holds an integer where its column takes bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto encoder = makeEncoder();
        // The empty first row is valid, its missing cells being NULL, so the error has to name row
        // 2.
        auto error = encoder.bulkLoad(TDSBulkLoadRequest{c.columns, {{}, c.row}});
        ASSERT_TRUE(error);
        EXPECT_NE(error->description.find(c.message), std::string::npos) << error->description;
        EXPECT_TRUE(encoder.takeMessage().empty());
    }
}

TEST(TDSFrontendMessageEncoder, WritesAttentionSSPIAndFederatedTokens) {
    auto encoder = makeEncoder();
    encoder.resetConnectionOnNextRequest = true;
    encoder.attention();
    EXPECT_EQ(encoder.takeMessage(), hex("06 01 00 08 00 00 01 00"));

    encoder.sspi(hex("4E 54 4C 4D"));
    EXPECT_EQ(encoder.takeMessage(), hex("11 01 00 0C 00 00 01 00 4E 54 4C 4D"));

    const Bytes token(10, 0x74), nonce(32, 0x6E);
    ASSERT_FALSE(encoder.federatedAuthenticationToken(token, nonce));
    // The first length counts all that follows it: 4 + 10 + 32 = 46 (2E), or 14 (0E) without the
    // nonce.
    EXPECT_EQ(body(encoder.takeMessage(), 0x08), hex("2E 00 00 00 0A 00 00 00") + token + nonce);
    ASSERT_FALSE(encoder.federatedAuthenticationToken(token, std::nullopt));
    EXPECT_EQ(body(encoder.takeMessage(), 0x08), hex("0E 00 00 00 0A 00 00 00") + token);

    EXPECT_TRUE(encoder.resetConnectionOnNextRequest) << "only requests consume the reset";
    ASSERT_FALSE(encoder.bulkLoad(TDSBulkLoadRequest{}));
    EXPECT_EQ(encoder.takeMessage()[1], 0x09);
    EXPECT_FALSE(encoder.resetConnectionOnNextRequest);
}

} // namespace
} // namespace zezuzu
