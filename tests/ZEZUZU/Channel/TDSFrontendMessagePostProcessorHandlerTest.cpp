/*
 * Checks that an encoded message is cut into packets no longer than the agreed length, with status
 * bits and packet ids set anew in each. Messages are written to an in-memory channel and the
 * resulting packets read back one by one. A user event changes the packet length, which the next
 * write then follows.
 */
#include "ZEZUZU/Channel/TDSFrontendMessagePostProcessorHandler.h"

#include <gtest/gtest.h>

#include "../Support/TDSTestBytes.h"
#include "ZEZUZU/Channel/EmbeddedChannel.h"

namespace zezuzu {
namespace {

using test::contents;

struct Fixture {
    Fixture() {
        channel->run([&](ChannelPipeline& pipeline) { pipeline.addLast(packetiser); });
        channel->activate();
    }

    // Both members are initialised before the constructor body runs, so the packetiser exists when
    // it is added to the pipeline.
    std::shared_ptr<EmbeddedChannel> channel = EmbeddedChannel::make();
    std::shared_ptr<TDSFrontendMessagePostProcessorHandler> packetiser =
        std::make_shared<TDSFrontendMessagePostProcessorHandler>(TDSFrontendMessagePostProcessor(8, 4096));
};

// An encoded message: the encoder's header (type, status, length, packet id 1) and `dataLength` bytes.
ByteBuffer message(std::uint8_t status, std::size_t dataLength) {
    ByteBuffer buffer;
    buffer.writeInteger<std::uint8_t>(0x01);
    buffer.writeInteger(status);
    // The length field counts the 8 header bytes too, so 4088 bytes of data give 4096.
    buffer.writeInteger(static_cast<std::uint16_t>(8 + dataLength), Endianness::big);
    buffer.writeInteger<std::uint32_t>(0x00000100, Endianness::big); // SPID 0, packet id 1, window 0
    for (std::size_t i = 0; i < dataLength; ++i)
        buffer.writeInteger(static_cast<std::uint8_t>(i));
    return buffer;
}

TEST(TDSFrontendMessagePostProcessorHandler, SplitsLargeMessagesAndCompletesTheWriteWithTheLastPacket) {
    struct Case {
        std::size_t dataLength;
        std::vector<std::size_t> lengths;
    };
    // 4088 bytes fill one packet exactly. One byte more needs a second packet of 8 + 1 = 9 bytes.
    for (const Case& c : {Case{4088, {4096}}, Case{4089, {4096, 9}}, Case{3 * 4088 + 1, {4096, 4096, 4096, 9}}}) {
        SCOPED_TRACE(c.dataLength);
        Fixture fixture;
        ByteBuffer sent = message(0x09, c.dataLength);
        auto write = fixture.channel->writeOutbound(sent);
        EXPECT_TRUE(write.isCompleted());
        Bytes data;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            auto packet = fixture.channel->readOutbound();
            ASSERT_TRUE(packet);
            Bytes bytes = contents(*packet);
            ASSERT_EQ(bytes.size(), c.lengths[i]);
            bool isFirst = i == 0, isLast = i + 1 == c.lengths.size();
            // Status 0x09 is split up: 0x08 stays on the first packet and 0x01 moves to the last.
            // A lone packet keeps both.
            EXPECT_EQ(bytes[1], (isFirst ? 0x08 : 0x00) | (isLast ? 0x01 : 0x00)) << "packet " << i;
            EXPECT_EQ(bytes[6], i + 1);
            data.insert(data.end(), bytes.begin() + 8, bytes.end());
        }
        EXPECT_FALSE(fixture.channel->readOutbound());
        // With the headers removed, the pieces must join up to the original data, with no byte
        // lost or repeated.
        EXPECT_EQ(data, Bytes(sent.readableBytesView().begin() + 8, sent.readableBytesView().end()));
    }
}

TEST(TDSFrontendMessagePostProcessorHandler, TakesThePacketSizeEventAndPassesOthersOn) {
    Fixture fixture;
    EventLoopPromise<void> changed(fixture.channel->eventLoop());
    EventLoopPromise<void> other(fixture.channel->eventLoop());
    fixture.channel->run([&](ChannelPipeline& pipeline) {
        pipeline.triggerUserOutboundEvent(TDSSQLEvent{TDSSQLEvent::PacketSizeChanged{100}}, changed);
        pipeline.triggerUserOutboundEvent(TLSHandshakeCompleted{}, other);
    });
    EXPECT_TRUE(changed.future().isCompleted());
    EXPECT_TRUE(other.future().isCompleted()) << "the socket end completes events nobody took";
    // The event asked for 100, but the length is held at 512.
    EXPECT_EQ(fixture.packetiser->packetLength(), 512u);

    fixture.channel->writeOutbound(message(0x01, 600));
    EXPECT_EQ(contents(*fixture.channel->readOutbound()).size(), 512u);
    // A 512-byte packet carries 504 bytes of data, so 600 leave 96 for the second, which is 104
    // bytes long.
    EXPECT_EQ(contents(*fixture.channel->readOutbound()).size(), 8u + 600 - 504);
}

} // namespace
} // namespace zezuzu
