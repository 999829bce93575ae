/*
 * Checks the bytes of PRELOGIN, LOGIN7 and SQL batch messages and how the encoder behaves from one
 * message to the next. login() encodes a configuration, checks the packet header and the length,
 * and returns the body, in which Login finds the offset and length pairs of the variable fields.
 * configuration() gives the tests a valid login, of which they change the part under test.
 */
#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"

#include <gtest/gtest.h>

#include "EncoderTestSupport.h"

namespace zezuzu {
namespace {

using namespace test;

std::uint16_t le16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    // The upper half is widened before the shift, since a uint16_t promotes to int and a value
    // from 0x8000 up would not fit after it.
    return le16(bytes, at) | std::uint32_t{le16(bytes, at + 2)} << 16;
}

TEST(TDSFrontendMessageEncoder, WritesPrelogin) {
    auto encoder = makeEncoder();
    encoder.prelogin(PreloginEncryption::encryptOn);
    Bytes message = encoder.takeMessage();
    // 0x5E is 94: 8 of header, 36 of option table and 50 of data. The table has seven entries of
    // five bytes (token, big-endian offset, big-endian length) and the closing FF, so the first
    // data offset is 0x24, counted from the end of the packet header.
    Bytes expected{0x12, 0x01, 0x00, 0x5E, 0x00, 0x00, 0x01, 0x00,
                   0x00, 0x00, 0x24, 0x00, 0x06, 0x01, 0x00, 0x2A, 0x00, 0x01, 0x02, 0x00, 0x2B, 0x00, 0x01,
                   0x03, 0x00, 0x2C, 0x00, 0x04, 0x04, 0x00, 0x30, 0x00, 0x01, 0x05, 0x00, 0x31, 0x00, 0x24,
                   0x06, 0x00, 0x55, 0x00, 0x01, 0xFF,
                   0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01, 0x00};
    for (std::uint8_t i = 0; i < 36; ++i)
        expected.push_back(static_cast<std::uint8_t>(0x40 + i));
    expected.push_back(0x01);
    EXPECT_EQ(message, expected);

    encoder.prelogin(std::nullopt);
    message = encoder.takeMessage();
    // Without ENCRYPTION the message loses a five-byte entry and one data byte, 94 - 6 = 88, and
    // the data starts earlier: 6 * 5 + 1 = 31.
    ASSERT_EQ(message.size(), 88u);
    EXPECT_EQ(message[3], 88);
    EXPECT_EQ(message[8 + 1] << 8 | message[8 + 2], 31) << "first data offset without ENCRYPTION";
    EXPECT_EQ(message[8 + 5], 0x02) << "INSTOPT follows VERSION";

    auto other = makeEncoder(0x90);
    other.prelogin(std::nullopt);
    EXPECT_NE(other.takeMessage(), message) << "every PRELOGIN draws its own TRACEID";
}

struct Login {
    Bytes bytes; // without the packet header
    // The pairs start at byte 36, four bytes each: field 2, the password, has its offset at 44 and
    // its length at 46. Offsets count from the start of the body; text lengths count code units,
    // not bytes.
    std::uint16_t offset(int field) const { return le16(bytes, 36 + 4 * field); }
    std::uint16_t length(int field) const { return le16(bytes, 38 + 4 * field); }
};

Login login(const TDSLoginConfiguration& configuration, TDSFrontendMessageEncoder encoder = makeEncoder()) {
    auto error = encoder.login7(configuration);
    EXPECT_FALSE(error) << error->description;
    Bytes message = encoder.takeMessage();
    EXPECT_EQ(message[0], 0x10);
    EXPECT_EQ(message[1], 0x01);
    // The two-byte packet length stops at 0xFFFF for longer messages; the four-byte length in the
    // body still gives the full size.
    EXPECT_EQ(std::size_t(message[2] << 8 | message[3]), std::min<std::size_t>(message.size(), 0xFFFF));
    Login result{Bytes(message.begin() + 8, message.end())};
    EXPECT_EQ(le32(result.bytes, 0), result.bytes.size());
    return result;
}

TDSLoginConfiguration configuration() {
    TDSLoginConfiguration c;
    c.host = "db.example";
    c.username = "sa";
    c.password = "a";
    c.database = "master";
    c.packetSize = 8000;
    c.applicationName = "app";
    c.clientHostName = "me";
    c.clientID = {1, 2, 3, 4, 5, 6};
    return c;
}

TEST(TDSFrontendMessageEncoder, WritesLogin7ForSQLServerAuthentication) {
    Login l = login(configuration());
    EXPECT_EQ(le32(l.bytes, 4), 0x74000004u);
    EXPECT_EQ((Bytes{l.bytes.begin() + 4, l.bytes.begin() + 8}), (Bytes{0x04, 0x00, 0x00, 0x74}));
    EXPECT_EQ(le32(l.bytes, 8), 8000u);
    EXPECT_EQ(le32(l.bytes, 16), processID);
    EXPECT_EQ(l.bytes[24], 0xE0);
    EXPECT_EQ(l.bytes[25], 0x00);
    EXPECT_EQ(l.bytes[26], 0x00);
    EXPECT_EQ(l.bytes[27], 0x10);
    EXPECT_EQ(le32(l.bytes, 32), 0x0409u);
    EXPECT_EQ((Bytes{l.bytes.begin() + 72, l.bytes.begin() + 78}), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(l.offset(0), 94);
    EXPECT_EQ(l.length(0), 2);                                                  // "me"
    EXPECT_EQ(l.length(1), 2);                                                  // "sa"
    EXPECT_EQ(l.length(2), 1);                                                  // one code unit
    // Each password byte has its halves swapped and is then XORed with 0xA5: 61 becomes 16 and
    // then B3, and the zero high byte becomes A5.
    EXPECT_EQ((Bytes{l.bytes[l.offset(2)], l.bytes[l.offset(2) + 1]}), (Bytes{0xB3, 0xA5}));
    EXPECT_EQ(l.length(5), 4) << "the feature-extension placeholder";
    // Field 5 leads to the features in two steps: its offset points at four bytes, and these hold
    // the offset of the feature block at the end of the message. There a feature is an id, a
    // four-byte length and its data, and FF ends the list.
    std::uint32_t featureAt = le32(l.bytes, l.offset(5));
    EXPECT_EQ((Bytes{l.bytes.begin() + featureAt, l.bytes.end()}), (Bytes{0x0A, 0x01, 0x00, 0x00, 0x00, 0x01, 0xFF}));
    EXPECT_EQ(l.length(6), 6); // "ZEZUZU"
    EXPECT_EQ(l.length(8), 6); // "master"
    EXPECT_EQ(le16(l.bytes, 78), 0) << "no SSPI data";
    EXPECT_EQ(le32(l.bytes, 90), 0u);

    auto v8 = configuration();
    v8.protocolVersion = TDSProtocolVersion::v8_0;
    v8.applicationIntent = TDSLoginConfiguration::ApplicationIntent::readOnly;
    v8.password.clear();
    Login l8 = login(v8);
    EXPECT_EQ((Bytes{l8.bytes.begin() + 4, l8.bytes.begin() + 8}), (Bytes{0x00, 0x00, 0x00, 0x08}));
    EXPECT_EQ(l8.bytes[26], 0x20);
    EXPECT_EQ(l8.length(2), 0);
    EXPECT_EQ(l8.offset(2), l8.offset(1) + 4) << "an empty password still has its offset";
}

TEST(TDSFrontendMessageEncoder, WritesLogin7ForSSPIAndFederatedAuthentication) {
    for (std::size_t size : {std::size_t{16}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        auto c = configuration();
        Bytes token(size, 0x5A);
        c.authentication = TDSLoginConfiguration::SSPI{token};
        Login l = login(c);
        EXPECT_EQ(l.bytes[25], 0x80);
        EXPECT_EQ(l.length(1), 0);
        EXPECT_EQ(l.length(2), 0);
        std::uint16_t sspiAt = le16(l.bytes, 78);
        EXPECT_EQ(l.bytes[sspiAt], 0x5A);
        // 70000 does not fit the two-byte field at 80, which then stays at 0xFFFF while the
        // four-byte field at 90 gives the true size.
        EXPECT_EQ(le16(l.bytes, 80), std::min<std::size_t>(size, 0xFFFF));
        EXPECT_EQ(le32(l.bytes, 90), size);
    }
    auto c = configuration();
    c.authentication = TDSLoginConfiguration::FederatedAuthentication{
        TDSLoginConfiguration::FederatedAuthenticationWorkflow::integrated};
    auto encoder = makeEncoder();
    encoder.federatedAuthenticationEchoRequired = true;
    Login l = login(c, encoder);
    std::uint32_t featureAt = le32(l.bytes, l.offset(5));
    // In the options byte 05 the low bit stands for the echo required above; the token login below
    // sends 02, with that bit clear.
    EXPECT_EQ((Bytes{l.bytes.begin() + featureAt, l.bytes.end()}),
              (Bytes{0x02, 0x02, 0x00, 0x00, 0x00, 0x05, 0x02, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01, 0xFF}));

    c.authentication = TDSLoginConfiguration::FederatedAuthenticationToken{"t"};
    l = login(c);
    featureAt = le32(l.bytes, l.offset(5));
    // Length 7 is the options byte, a four-byte token length and "t" as two bytes of UTF-16.
    EXPECT_EQ((Bytes{l.bytes.begin() + featureAt, l.bytes.end()}),
              (Bytes{0x02, 0x07, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 't', 0x00, 0x0A, 0x01, 0x00, 0x00,
                     0x00, 0x01, 0xFF}));
}

TEST(TDSFrontendMessageEncoder, RefusesLoginFieldsBeyondTheirOffsetRange) {
    auto c = configuration();
    // 40000 code units are 80000 bytes, so the fields after the host name would start beyond what
    // a two-byte offset can hold.
    c.clientHostName = std::string(40000, 'h');
    auto encoder = makeEncoder();
    auto error = encoder.login7(c);
    ASSERT_TRUE(error);
    EXPECT_NE(error->description.find("64 KiB"), std::string::npos);
    EXPECT_TRUE(encoder.takeMessage().empty()) << "nothing written";
}

TEST(TDSFrontendMessageEncoder, StartsEachMessageAfterTheTakenOne) {
    auto encoder = makeEncoder();
    encoder.resetConnectionOnNextRequest = true;
    ASSERT_FALSE(encoder.login7(configuration()));
    Bytes first = encoder.takeMessage();
    EXPECT_EQ(first[1], 0x01) << "LOGIN7 leaves the reset for a later request";
    EXPECT_TRUE(encoder.resetConnectionOnNextRequest);
    encoder.prelogin(std::nullopt);
    EXPECT_EQ(encoder.takeMessage().size(), 88u);
    encoder.sqlBatch("SELECT 1");
    EXPECT_EQ(encoder.takeMessage()[1], 0x09) << "the next batch carries the reset and clears it";
    EXPECT_FALSE(encoder.resetConnectionOnNextRequest);
    encoder.sqlBatch("SELECT 1");
    EXPECT_EQ(encoder.takeMessage()[1], 0x01);
}

TEST(TDSFrontendMessageEncoder, WritesSQLBatches) {
    auto encoder = makeEncoder();
    encoder.sqlBatch("SELECT 1");
    // 0x2E is 46: 8 of header, 22 of ALL_HEADERS and 16 for the eight characters.
    Bytes expected{0x01, 0x01, 0x00, 0x2E, 0x00, 0x00, 0x01, 0x00, 0x16, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00,
                   0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x53, 0x00, 0x45, 0x00, 0x4C, 0x00,
                   0x45, 0x00, 0x43, 0x00, 0x54, 0x00, 0x20, 0x00, 0x31, 0x00};
    EXPECT_EQ(encoder.takeMessage(), expected);

    // The three-byte descriptor goes out as eight zeros, not as 1 2 3 and padding. The field lies
    // at 18: 8 of header, 4 + 4 of lengths and 2 of type.
    for (auto [descriptor, sent] : std::vector<std::pair<Bytes, Bytes>>{
             {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}}, {{1, 2, 3}, Bytes(8, 0)}}) {
        encoder.transactionDescriptor = descriptor;
        encoder.sqlBatch("x");
        Bytes message = encoder.takeMessage();
        EXPECT_EQ(Bytes(message.begin() + 18, message.begin() + 26), sent);
    }

    encoder.sqlBatch(std::string(40000, 'a'));
    Bytes large = encoder.takeMessage();
    EXPECT_EQ(large.size(), 80030u);
    EXPECT_EQ(large[2] << 8 | large[3], 0xFFFF);
}

} // namespace
} // namespace zezuzu
