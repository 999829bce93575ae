/*
 * Decodes bare token bytes, without packet headers, and checks both the messages and what they
 * leave behind. Metadata tokens store layouts in a TDSBackendMessageDecoderContext and later
 * tokens are read by them, so the calls within a test share one context and their order matters.
 * Bodies meant to succeed go through decode; those meant to fail call decodeMessage directly and
 * look at its error.
 */
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include <gtest/gtest.h>

#include "ZEZUZU/Protocol/TDSBackendMessageDecoderContext.h"
#include "ZEZUZU/Protocol/TDSTokenReader.h"

namespace zezuzu {
namespace {

using M = TDSBackendMessage;
using TypeInfo = M::ColMetadata::TypeInfo;

TEST(TDSBackendMessageMetadata, ReadsTypeInfoOfEveryShape) {
    struct Case {
        const char* name;
        Bytes bytes;
        TypeInfo expected;
    };
    auto info = [](TDSDataType type, std::optional<std::uint64_t> length, Bytes collation = {},
                   std::optional<std::uint8_t> precision = std::nullopt,
                   std::optional<std::uint8_t> scale = std::nullopt) {
        TypeInfo i;
        i.dataType = type;
        i.length = length;
        i.collation = std::move(collation);
        i.precision = precision;
        i.scale = scale;
        return i;
    };
    Bytes collation{9, 4, 0xD0, 0, 0x34};
    TypeInfo text = info(TDSDataType::text, 0x7FFFFFFF, collation);
    text.tableName = "dbo.t";
    TypeInfo udt = info(TDSDataType::udt, 20);
    udt.udtInfo = M::ColMetadata::UDTInfo{"d", "s", "t", "q"};
    TypeInfo xml = info(TDSDataType::xml, std::nullopt);
    xml.xmlInfo = M::ColMetadata::XMLInfo{"d", "s", "c"};
    // For times the bytes hold a scale, and the length follows from it: time(7) takes 5 bytes,
    // datetime2(3) 4 + 3 = 7 and datetimeoffset(0) 3 + 3 + 2 = 8. Other lengths are read low byte
    // first, so 50 1F 00 00 is 0x1F50 = 8016, and the 0xFFFF of nvarchar max is passed on as it
    // stands. The two counted parts of the text column's table name are joined with a dot.
    std::vector<Case> cases{
        {"int4", {0x38}, info(TDSDataType::int4, std::nullopt)},
        {"guid", {0x24, 16}, info(TDSDataType::guid, 16)},
        {"decimal", {0x6A, 17, 38, 4}, info(TDSDataType::decimalN, 17, {}, 38, 4)},
        {"date", {0x28}, info(TDSDataType::dateN, 3)},
        {"time 7", {0x29, 7}, info(TDSDataType::timeN, 5, {}, std::nullopt, 7)},
        {"datetime2 3", {0x2A, 3}, info(TDSDataType::datetime2N, 7, {}, std::nullopt, 3)},
        {"datetimeoffset 0", {0x2B, 0}, info(TDSDataType::datetimeOffsetN, 8, {}, std::nullopt, 0)},
        {"nvarchar max", {0xE7, 0xFF, 0xFF, 9, 4, 0xD0, 0, 0x34}, info(TDSDataType::nVarChar, 0xFFFF, collation)},
        {"varbinary", {0xA5, 10, 0}, info(TDSDataType::bigVarBin, 10)},
        {"text", {0x23, 0xFF, 0xFF, 0xFF, 0x7F, 9, 4, 0xD0, 0, 0x34, 2, 3, 0, 'd', 0, 'b', 0, 'o', 0, 1, 0, 't', 0},
         text},
        {"udt", {0xF0, 20, 0, 1, 'd', 0, 1, 's', 0, 1, 't', 0, 1, 0, 'q', 0}, udt},
        {"xml without schema", {0xF1, 0}, info(TDSDataType::xml, std::nullopt)},
        {"xml with schema", {0xF1, 1, 1, 'd', 0, 1, 's', 0, 1, 0, 'c', 0}, xml},
        {"sql_variant", {0x62, 0x50, 0x1F, 0, 0}, info(TDSDataType::sqlVariant, 8016)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDSTokenReader reader(c.bytes, true, "ZEZUZU/TDSBackendMessage");
        EXPECT_EQ(TypeInfo::decode(reader), c.expected);
        EXPECT_FALSE(reader.failed());
        // In a token the column name follows the type info, so a byte too few or too many here
        // would shift everything after it.
        EXPECT_TRUE(reader.isAtEnd());
    }
    Bytes unknown{0x99};
    TDSTokenReader reader(unknown, true, "ZEZUZU/TDSBackendMessage");
    // A failure is kept in the reader and not thrown, so the result is ignored and the reader is
    // asked.
    TypeInfo::decode(reader);
    ASSERT_TRUE(reader.failed());
    EXPECT_EQ(reader.failure()->error.description, "Could not read 'ByteBuffer' from the ByteBuffer.");
}

// Reports an error to the test without stopping it and returns whatever was read, so callers that
// index the result count on success.
std::vector<M> decode(const Bytes& body, TDSBackendMessageDecoderContext& context) {
    TinySequence<M> messages;
    auto error = M::decodeMessage(body, TDSPacket::MessageType::preloginLoginOrTablularResponse, context, messages);
    EXPECT_FALSE(error) << error->description;
    return std::vector<M>(messages.begin(), messages.end());
}

TEST(TDSBackendMessageMetadata, KeepsColumnsAndAlternateColumnsInTheContext) {
    TDSBackendMessageDecoderContext context;
    decode({0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x38, 1, 'a', 0}, context);
    EXPECT_EQ(context.columns.size(), 1u);
    // A count of 0xFFFF means no metadata, not 65535 columns: the message keeps the number, and
    // the columns of the earlier token are cleared.
    auto none = decode({0x81, 0xFF, 0xFF}, context);
    EXPECT_EQ(none[0].as<M::ColMetadata>().columnCount, 0xFFFF);
    EXPECT_TRUE(context.columns.empty());

    // ALTMETADATA: count 1, id 5, one BY column (2), a SUM (0x4D) over column 1 of type int4.
    Bytes alt1{0x88, 1, 0, 5, 0, 1, 2, 0, 0x4D, 1, 0, 0, 0, 0, 0, 0, 0, 0x38, 0};
    // The same id 5 with no BY column and an 8-byte nullable integer named x. It must replace the
    // first layout and leave id 7 alone.
    Bytes alt2{0x88, 1, 0, 5, 0, 0, 0x4D, 1, 0, 0, 0, 0, 0, 0, 0, 0x26, 8, 1, 'x', 0};
    Bytes alt7{0x88, 1, 0, 7, 0, 0, 0x4D, 1, 0, 0, 0, 0, 0, 0, 0, 0x38, 0};
    auto first = decode(alt1, context);
    EXPECT_EQ(first[0].as<M::AltMetadata>().byColumns, (std::vector<std::uint16_t>{2}));
    decode(alt7, context);
    decode(alt2, context);
    ASSERT_EQ(context.altColumns.size(), 2u);
    EXPECT_EQ(context.altColumns[5].at(0).name, "x");
    EXPECT_EQ(context.altColumns[7].at(0).typeInfo.dataType, TDSDataType::int4);
    // Read by the newer layout, 8 is the value's length and the next eight bytes are 1. By the
    // replaced int4 layout, 08 01 00 00 would have given 264.
    auto row = decode({0xD3, 5, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0}, context);
    EXPECT_EQ(row[0].as<M::AltRow>(), (M::AltRow{5, {TDSData::int_(1)}}));

    TinySequence<M> messages;
    Bytes unknownID{0xD3, 6, 0};
    // No layout has id 6, so the row's values cannot be told apart and decoding must fail.
    auto error = M::decodeMessage(unknownID, TDSPacket::MessageType::preloginLoginOrTablularResponse, context,
                                  messages);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "Could not read 'AltRow' from the ByteBuffer.");
}

TEST(TDSBackendMessageMetadata, ReadsColumnInfoAndClassification) {
    TDSBackendMessageDecoderContext context;
    // The second entry is cut: three bytes are needed.
    TinySequence<M> messages;
    EXPECT_TRUE(M::decodeMessage(Bytes{0xA5, 5, 0, 1, 1, 0x04, 2, 1}, TDSPacket::MessageType::prelogin, context,
                                 messages));
    // Flag 0x20 says that a base name follows; 0x04 does not, so the second entry ends after three
    // bytes. The entries take 6 + 3 = 9 bytes, as announced.
    auto entries = decode({0xA5, 9, 0, 1, 1, 0x20, 1, 'b', 0, 2, 1, 0x04}, context)[0].as<M::ColInfo>().columns;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].baseColumnName, "b");
    EXPECT_FALSE(entries[1].baseColumnName);

    // One label, one information type, then one column with one property.
    Bytes v1{0xA3, 1, 0, 1, 'L', 0, 1, 'l', 0, 1, 0, 1, 'I', 0, 1, 'i', 0, 1, 0, 1, 0, 0, 0, 0, 0};
    auto classification = decode(v1, context)[0].as<M::DataClassification>();
    EXPECT_EQ(classification.labels.at(0), (M::DataClassification::SensitivityLabel{"L", "l"}));
    EXPECT_FALSE(classification.columns.at(0).properties.at(0).rank);

    // This acknowledgement puts classification version 2 in the context, which adds four bytes
    // before the columns and a four-byte rank to each property. Without it, the 9 in the next
    // token would be read as a count of 9 columns.
    decode({0xAE, 0x09, 1, 0, 0, 0, 2, 0xFF}, context);
    Bytes v2{0xA3, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0};
    classification = decode(v2, context)[0].as<M::DataClassification>();
    EXPECT_EQ(classification.columns.at(0).properties.at(0).rank, 3);
}

} // namespace
} // namespace zezuzu
