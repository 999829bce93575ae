/*
 * Checks how one message body from a server becomes a list of typed messages, or an error that
 * carries a text, a file and a line. The helpers build token bytes and run them through
 * `M::decodeMessage`; the tests then compare the messages by their position in the list. The
 * decoder context keeps what one token leaves behind for later decoding, here the data
 * classification version, so tests that look at it pass their own context, while the malformed
 * bodies each get a fresh one.
 */
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include <gtest/gtest.h>

#include "ZEZUZU/Protocol/TDSBackendMessageDecoderContext.h"

namespace zezuzu {
namespace {

using M = TDSBackendMessage;

struct Decoded {
    std::vector<M> messages;
    std::optional<TDSPartialDecodingError> error;
};

// Messages are copied out even when decoding failed, so a caller can look at both. The context
// belongs to the caller and keeps what the body changed in it.
Decoded decode(const Bytes& body, TDSBackendMessageDecoderContext& context,
               TDSPacket::MessageType type = TDSPacket::MessageType::preloginLoginOrTablularResponse) {
    TinySequence<M> messages;
    Decoded decoded;
    decoded.error = M::decodeMessage(body, type, context, messages);
    for (const auto& message : messages)
        decoded.messages.push_back(message);
    return decoded;
}

Decoded decode(const Bytes& body) {
    TDSBackendMessageDecoderContext context;
    return decode(body, context);
}

// The length goes low byte first and counts `data` alone, not the token byte or itself: twelve
// bytes of data give 0x0C, 0x00. Data of more than 65535 bytes would lose the top of its length.
Bytes withLength16(std::uint8_t token, const Bytes& data) {
    Bytes bytes{token, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

Bytes withLength32(std::uint8_t token, const Bytes& data) {
    Bytes bytes{token};
    // Four length bytes, lowest first: the shift brings byte `i` down and the cast drops the rest,
    // so 25 bytes of data give 25, 0, 0, 0.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

const std::string readFailureRaw = "Could not read 'ByteBuffer' from the ByteBuffer.";

TEST(TDSBackendMessage, FailsOnMalformedBodiesWithTheirDescription) {
    struct Case {
        const char* name;
        Bytes body;
        std::string description;
    };
    // In the 0xEE cases the table takes 4 + 9 = 13 bytes, so offset 4 points back into the table,
    // while offset 13 with length 2 runs one byte past the data. In the 0xAE cases four length
    // bytes follow the feature id, so a length of 3 with one byte left gives "at least '3'" and
    // "found 1".
    std::vector<Case> cases{
        {"prelogin encryption 0x82", {0x01, 0x00, 0x06, 0x00, 0x01, 0xFF, 0x82}, ""},
        {"no terminator at 5k", {0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00},
         "Received a token with type '0'. There is no token type associated with this token identifier."},
        {"prelogin option past the body", {0x00, 0x00, 0x06, 0x00, 0x09, 0xFF, 0x0F}, readFailureRaw},
        {"prelogin short version", {0x00, 0x00, 0x06, 0x00, 0x02, 0xFF, 0x0F, 0x00}, readFailureRaw},
        {"prelogin bad encryption",
         {0x00, 0x00, 0x0B, 0x00, 0x00, 0x01, 0x00, 0x0B, 0x00, 0x01, 0xFF, 0x82}, readFailureRaw},
        {"done of 11 bytes", {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, readFailureRaw},
        {"returnstatus cut", {0x79, 1, 0}, "Could not read 'Int32' from the ByteBuffer."},
        {"offset cut", {0x78, 1, 0, 2}, "Could not read 'UInt16' from the ByteBuffer."},
        {"routing protocol 1",
         withLength16(0xE3, {20, 7, 0, 1, 0x99, 0x05, 1, 0, 'h', 0, 0, 0}),
         "Unsupported routing ENVCHANGE protocol byte '1'."},
        {"envchange string cut", withLength16(0xE3, {1, 2, 'a', 0}), "Could not read 'EnvChange' from the ByteBuffer."},
        {"envchange bytes cut", withLength16(0xE3, {7, 5, 1, 2}),
         "Expected at least '5' remaining bytes. But found 2."},
        {"envchange empty", withLength16(0xE3, {}), readFailureRaw},
        {"featureextack without terminator", {0xAE, 0x09, 1, 0, 0, 0, 2}, "Could not read 'UInt8' from the ByteBuffer."},
        {"featureextack cut length", {0xAE, 0x09, 1, 0}, "Could not read 'UInt32' from the ByteBuffer."},
        {"featureextack short data", {0xAE, 0x09, 3, 0, 0, 0, 2}, "Expected at least '3' remaining bytes. But found 1."},
        {"fedauthinfo offset inside its table",
         withLength32(0xEE, {1, 0, 0, 0, 2, 1, 0, 0, 0, 4, 0, 0, 0, 'x'}), "Could not read 'FedAuthInfo' from the ByteBuffer."},
        {"fedauthinfo past the slice",
         withLength32(0xEE, {1, 0, 0, 0, 2, 2, 0, 0, 0, 13, 0, 0, 0, 'x'}), "Could not read 'FedAuthInfo' from the ByteBuffer."},
        {"sessionstate short value", withLength32(0xE4, {1, 0, 0, 0, 1, 7, 3, 'a'}),
         "Expected at least '3' remaining bytes. But found 1."},
        {"order odd byte", withLength16(0xA9, {1, 0, 2}), "Could not read 'UInt16' from the ByteBuffer."},
        {"tabname bad utf16", withLength16(0xA4, {1, 1, 0, 0x00, 0xD8}), "Could not read 'String' from the ByteBuffer."},
        {"loginack invalid name", withLength16(0xAD, {1, 0x74, 0, 0, 4, 1, 0x00, 0xDC, 16, 0, 0, 0}), readFailureRaw},
        {"info slice past the body", {0xAB, 0x40, 0x00, 1, 2}, readFailureRaw},
        {"sspi cut", {0xED, 4, 0, 1, 2}, readFailureRaw},
    };
    // The text of the first case is set here by position, so a case put in front of it would
    // receive this text instead.
    cases[0].description = "Received a token with type '1'. There is no token type associated with this token identifier.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode(c.body);
        // Ends the test at the first body that decodes, because the checks below dereference the
        // error.
        ASSERT_TRUE(decoded.error);
        EXPECT_EQ(decoded.error->description, c.description);
        EXPECT_EQ(decoded.error->file, "ZEZUZU/TDSBackendMessage");
        // Any positive line will do, so moving code around in the decoder does not break the test.
        EXPECT_GT(decoded.error->line, 0);
    }
}

TEST(TDSBackendMessage, OnlyServerMessageTypesAreDecoded) {
    TDSBackendMessageDecoderContext context;
    // The error must be about the message type, whose id is 1, and not about the 0xFD token that
    // has nothing after it.
    auto decoded = decode({0xFD}, context, TDSPacket::MessageType::sqlBatch);
    ASSERT_TRUE(decoded.error);
    EXPECT_EQ(decoded.error->description,
              "Received a message with messageID '1'. There is no message type associated with this message identifier.");
    // An empty body of the default type is neither a message nor an error.
    EXPECT_TRUE(decode({}, context).messages.empty());
    EXPECT_FALSE(decode({}, context).error);
}

TEST(TDSBackendMessage, ReadsPreloginResponses) {
    // One table entry of five bytes and the 0xFF end mark take six bytes, so the version lies at
    // offset 6, counted from the start of the body. Offsets are written high byte first, and so is
    // 0x07D0, the 2000 of the version.
    auto decoded = decode({0x00, 0x00, 0x06, 0x00, 0x06, 0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00});
    ASSERT_FALSE(decoded.error);
    ASSERT_EQ(decoded.messages.size(), 1u);
    M::PreloginResponse expected;
    expected.version = M::PreloginResponse::Version{15, 0, 2000, 0};
    EXPECT_EQ(decoded.messages[0].as<M::PreloginResponse>(), expected);

    // VERSION, ENCRYPTION 0x83, an empty MARS, FEDAUTHREQUIRED 1, NONCE of two bytes, INSTOPT skipped.
    Bytes body{0x00, 0x00, 0x1F, 0x00, 0x06, 0x01, 0x00, 0x25, 0x00, 0x01, 0x04, 0x00, 0x26, 0x00, 0x00,
               0x06, 0x00, 0x26, 0x00, 0x01, 0x07, 0x00, 0x27, 0x00, 0x02, 0x02, 0x00, 0x29, 0x00, 0x01, 0xFF,
               0x10, 0x00, 0x00, 0x01, 0x00, 0x02, 0x83, 0x01, 0xAA, 0xBB, 0x00};
    // Six entries of five bytes and the end mark make 31 bytes, hence the first offset 0x1F and,
    // six version bytes later, 0x25 for the encryption. MARS and FEDAUTHREQUIRED share offset
    // 0x26: with a length of zero, MARS owns no byte, and the 1 found there belongs to
    // FEDAUTHREQUIRED.
    decoded = decode(body);
    ASSERT_FALSE(decoded.error) << decoded.error->description;
    const auto& response = decoded.messages.at(0).as<M::PreloginResponse>();
    EXPECT_EQ(response.version, (M::PreloginResponse::Version{16, 0, 1, 2}));
    EXPECT_EQ(response.encryption, PreloginEncryption::encryptClientCertReq);
    EXPECT_FALSE(response.mars);
    EXPECT_EQ(response.fedAuthRequired, true);
    EXPECT_EQ(response.nonce, (Bytes{0xAA, 0xBB}));
}

TEST(TDSBackendMessage, ReadsLoginPhaseTokens) {
    TDSBackendMessageDecoderContext context;
    Bytes body;
    // The checks below find messages by index in the order of these calls, so a token added in the
    // middle shifts the later indexes.
    auto add = [&body](const Bytes& token) { body.insert(body.end(), token.begin(), token.end()); };
    add({0xFD, 0x11, 0x00, 0xC1, 0x00, 5, 0, 0, 0, 1, 0, 0, 0});
    // String lengths count UTF-16 units, not bytes: the 4 stands for the eight bytes of the new
    // value 8192, and the next 4 for those of the old value.
    add(withLength16(0xE3, {4, 4, '8', 0, '1', 0, '9', 0, '2', 0, 4, '4', 0, '0', 0, '9', 0, '6', 0}));
    add(withLength16(0xE3, {16, 1, 2, 3}));
    // The 9 covers protocol, port, name length and name: 1 + 2 + 2 + 4. The port bytes 0x99, 0x05
    // are 0x0599 = 1433, and the last two zeros are an empty old value.
    add(withLength16(0xE3, {20, 9, 0, 0, 0x99, 0x05, 2, 0, 'h', 0, 'i', 0, 0, 0}));
    add(withLength16(0xE3, {7, 5, 9, 4, 0xD0, 0, 0x34, 0}));
    add({0xAE, 0x0A, 1, 0, 0, 0, 1, 0x09, 1, 0, 0, 0, 2, 0x09, 1, 0, 0, 0, 3, 0xFF});
    add(withLength16(0xAD, {1, 0x74, 0, 0, 4, 2, 'M', 0, 'S', 0, 16, 0, 7, 0xD0}));
    // Two names follow the token length: the first has two parts, which are joined with a dot, and
    // the second has one.
    add(withLength16(0xA4, {2, 2, 0, 'd', 0, 'b', 0, 1, 0, 't', 0, 1, 1, 0, 't', 0}));
    // The table takes 4 + 2 * 9 = 22 bytes, so the first value lies at 22 and the second at 23,
    // counted from the byte after the token length.
    add(withLength32(0xEE, {2, 0, 0, 0, 2, 1, 0, 0, 0, 22, 0, 0, 0, 1, 2, 0, 0, 0, 23, 0, 0, 0, 'x', 'y', 'z'}));
    // A value length of 0xFF says that the real length follows in four bytes, so entry 4 holds the
    // single byte 'c'.
    add(withLength32(0xE4, {7, 0, 0, 0, 1, 3, 2, 'a', 'b', 4, 0xFF, 1, 0, 0, 0, 'c'}));
    add({0xED, 2, 0, 1, 2});
    add({0x79, 0, 0, 0, 0});
    add({0x78, 3, 0, 4, 0});
    add(withLength16(0xA9, {1, 0, 2, 0}));
    // Two tokens in one call, which is why fifteen calls give sixteen messages.
    add({0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto decoded = decode(body, context);
    ASSERT_FALSE(decoded.error) << decoded.error->description;
    ASSERT_EQ(decoded.messages.size(), 16u);
    const auto& done = decoded.messages[0].as<M::Done>();
    EXPECT_TRUE(done.status.contains(M::Done::Status::more | M::Done::Status::count));
    // The low four bytes hold 5 and the high four hold 1, which makes 5 + 2^32; a count read as 32
    // bits would come out as 5.
    EXPECT_EQ(done.rowCount, 0x100000005u);
    const auto& packetSize = std::get<M::EnvChange::StringValue>(decoded.messages[1].as<M::EnvChange>().value);
    EXPECT_EQ(packetSize.newValue, "8192");
    EXPECT_EQ(packetSize.oldValue, "4096");
    EXPECT_EQ(std::get<M::EnvChange::Unknown>(decoded.messages[2].as<M::EnvChange>().value).rest, (Bytes{1, 2, 3}));
    EXPECT_EQ(std::get<M::EnvChange::Routing>(decoded.messages[3].as<M::EnvChange>().value),
              (M::EnvChange::Routing{0, 1433, "hi"}));
    EXPECT_EQ(std::get<M::EnvChange::BytesValue>(decoded.messages[4].as<M::EnvChange>().value).newValue,
              (Bytes{9, 4, 0xD0, 0, 0x34}));
    EXPECT_EQ(decoded.messages[5].as<M::FeatureExtAck>().options.size(), 3u);
    EXPECT_EQ(context.dataClassificationVersion, 2) << "the first data-classification acknowledgement counts";
    EXPECT_EQ(decoded.messages[6].as<M::LoginAck>().tdsVersion, 0x74000004u);
    EXPECT_EQ(decoded.messages[7].as<M::TabName>().tableNames, (std::vector<std::string>{"db.t", "t"}));
    EXPECT_EQ(decoded.messages[8].as<M::FedAuthInfo>(),
              (M::FedAuthInfo{{{2, {'x'}}, {1, {'y', 'z'}}}}));
    EXPECT_EQ(decoded.messages[9].as<M::SessionState>(),
              (M::SessionState{7, {1}, {{3, {'a', 'b'}}, {4, {'c'}}}}));
    EXPECT_EQ(decoded.messages[10].debugDescription(), ".sspi([1, 2])");
    EXPECT_EQ(decoded.messages[11].debugDescription(), ".returnStatus(0)");
    EXPECT_EQ(decoded.messages[12].as<M::Offset>(), (M::Offset{3, 4}));
    EXPECT_EQ(decoded.messages[13].as<M::Order>().columnNumbers, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_TRUE(decoded.messages[14].is<M::DoneProc>());
    EXPECT_TRUE(decoded.messages[15].is<M::DoneInProc>());
    EXPECT_TRUE(decoded.messages[14].debugDescription().starts_with(".doneProc("));
}

TEST(TDSBackendMessage, FeatureAckWithEmptyDataKeepsTheClassificationVersion) {
    TDSBackendMessageDecoderContext context;
    EXPECT_EQ(context.dataClassificationVersion, 1);
    // With a data length of zero there is no version byte to read, so the context must stay at its
    // starting value of 1.
    EXPECT_FALSE(decode({0xAE, 0x09, 0, 0, 0, 0, 0xFF}, context).error);
    EXPECT_EQ(context.dataClassificationVersion, 1);
}

} // namespace
} // namespace zezuzu
