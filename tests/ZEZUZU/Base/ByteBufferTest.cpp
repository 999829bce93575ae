#include "ZEZUZU/Base/ByteBuffer.h"

#include <gtest/gtest.h>

using zezuzu::ByteBuffer;
using zezuzu::Bytes;
using zezuzu::Endianness;

TEST(ByteBuffer, WritesAndReadsIntegersInEitherByteOrder) {
    ByteBuffer buffer;
    buffer.writeInteger<std::uint16_t>(0x1234, Endianness::big);
    buffer.writeInteger<std::int32_t>(-2);
    auto view = buffer.readableBytesView();
    EXPECT_EQ(Bytes(view.begin(), view.end()), (Bytes{0x12, 0x34, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(buffer.readInteger<std::uint16_t>(Endianness::big), 0x1234);
    EXPECT_EQ(buffer.readInteger<std::int32_t>(), -2);
    EXPECT_EQ(buffer.readableBytes(), 0u);
}

TEST(ByteBuffer, ShortReadsConsumeNothing) {
    ByteBuffer buffer(Bytes{1, 2, 3});
    EXPECT_FALSE(buffer.readInteger<std::uint32_t>());
    EXPECT_FALSE(buffer.readBytes(4));
    EXPECT_FALSE(buffer.moveReaderIndex(4));
    EXPECT_EQ(buffer.readerIndex(), 0u);
    EXPECT_EQ(buffer.readBytes(2), (Bytes{1, 2}));
    EXPECT_EQ(buffer.readerIndex(), 2u);
    buffer.discardReadBytes();
    EXPECT_EQ(buffer.readerIndex(), 0u);
    EXPECT_EQ(buffer.writerIndex(), 1u);
}

TEST(ByteBuffer, BuffersWithEqualReadableBytesAreEqual) {
    ByteBuffer a(Bytes{9, 1, 2});
    ASSERT_TRUE(a.moveReaderIndex(1));
    EXPECT_EQ(a, ByteBuffer(Bytes{1, 2}));
    EXPECT_NE(a, ByteBuffer(Bytes{9, 1, 2}));
}
