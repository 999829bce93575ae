/*
 * Checks a byte buffer that keeps a reader and a writer index over storage it can share with
 * slices. Integers and byte runs go in at the writer index and come out at the reader index, and a
 * read that asks for too much leaves both where they were. Slices begin as views of the same
 * memory. The later tests then write, discard and clear on one side and check that the other side
 * still shows its old bytes.
 */
#include "ZEZUZU/Base/ByteBuffer.h"

#include <gtest/gtest.h>

using zezuzu::ByteBuffer;
using zezuzu::Bytes;
using zezuzu::Endianness;

TEST(ByteBuffer, WritesAndReadsIntegersInEitherByteOrder) {
    ByteBuffer buffer;
    buffer.writeInteger<std::uint16_t>(0x1234, Endianness::big);
    // With no order given the integer is stored little-endian: -2 is 0xFFFFFFFE, so its bytes come
    // out as FE FF FF FF.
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
    // Drops the two consumed bytes and shifts both indexes down by two: reader 2 becomes 0, writer
    // 3 becomes 1.
    buffer.discardReadBytes();
    EXPECT_EQ(buffer.readerIndex(), 0u);
    EXPECT_EQ(buffer.writerIndex(), 1u);
}

TEST(ByteBuffer, BuffersWithEqualReadableBytesAreEqual) {
    ByteBuffer a(Bytes{9, 1, 2});
    // Equality looks at unread bytes only, so the consumed 9 no longer counts.
    ASSERT_TRUE(a.moveReaderIndex(1));
    EXPECT_EQ(a, ByteBuffer(Bytes{1, 2}));
    EXPECT_NE(a, ByteBuffer(Bytes{9, 1, 2}));
}

TEST(ByteBuffer, SlicesShareBytesButNeverEachOthersWrites) {
    ByteBuffer buffer(Bytes{1, 2, 3, 4, 5});
    ASSERT_TRUE(buffer.moveReaderIndex(1));
    auto slice = buffer.readSlice(3);
    ASSERT_TRUE(slice);
    EXPECT_EQ(*slice, ByteBuffer(Bytes{2, 3, 4}));
    EXPECT_EQ(slice->readerIndex(), 0u);
    EXPECT_EQ(slice->writerIndex(), 3u);
    // The slice starts at offset 1 and reading it moved the parent to offset 4, so the two views
    // lie three bytes apart in one block.
    EXPECT_EQ(slice->readableBytesView().data(), buffer.readableBytesView().data() - 3) << "no copy was made";
    EXPECT_TRUE(buffer.isShared());

    // Writing to either side copies first: the slice must not grow into the parent's fifth byte.
    slice->writeInteger<std::uint8_t>(9);
    buffer.writeInteger<std::uint8_t>(6);
    EXPECT_EQ(*slice, ByteBuffer(Bytes{2, 3, 4, 9}));
    EXPECT_EQ(buffer, ByteBuffer(Bytes{5, 6}));
    // Only 5 and 6 are left to read. The refused slice leaves the reader index at 4, which also
    // shows that the copy made by the write kept the parent's indexes.
    EXPECT_FALSE(buffer.readSlice(3));
    EXPECT_EQ(buffer.readerIndex(), 4u);
}

TEST(ByteBuffer, DiscardingReadBytesKeepsSharedSlicesIntact) {
    ByteBuffer buffer(Bytes{1, 2, 3, 4});
    ByteBuffer head = buffer.slice(0, 2);
    ASSERT_TRUE(buffer.moveReaderIndex(3));
    // The byte 4 moves to the front of the buffer here. Doing that in the shared block would
    // overwrite the 1 that head still shows.
    buffer.discardReadBytes();
    EXPECT_EQ(buffer.readerIndex(), 0u);
    EXPECT_EQ(buffer.writerIndex(), 1u);
    EXPECT_EQ(buffer, ByteBuffer(Bytes{4}));
    EXPECT_EQ(head, ByteBuffer(Bytes{1, 2}));
    buffer.clear();
    EXPECT_EQ(head, ByteBuffer(Bytes{1, 2}));
    EXPECT_EQ(buffer.readableBytes(), 0u);
}
