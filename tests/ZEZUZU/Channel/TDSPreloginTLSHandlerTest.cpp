/*
 * Checks the handler that carries TLS handshake bytes inside prelogin packets. Inbound, it strips
 * the packet headers and hands on the data; outbound, it puts headers around each chunk. A
 * completed handshake takes it out of the pipeline, and bytes then pass in both directions
 * unchanged. A framing error ends inbound delivery for good.
 */
#include "ZEZUZU/Channel/TDSPreloginTLSHandler.h"

#include <gtest/gtest.h>

#include "../Support/TDSTestBytes.h"
#include "ZEZUZU/Channel/EmbeddedChannel.h"

namespace zezuzu {
namespace {

using test::contents;
using test::join;
using test::packet;

struct Fixture {
    Fixture() {
        channel->run([&](ChannelPipeline& pipeline) { pipeline.addLast(handler); });
        channel->activate();
    }

    // Empties the inbound side, so a later call returns just what came after this one.
    std::vector<Bytes> reads() {
        std::vector<Bytes> out;
        while (auto message = channel->readInbound())
            out.push_back(contents(std::get<ByteBuffer>(*message)));
        return out;
    }

    std::shared_ptr<EmbeddedChannel> channel = EmbeddedChannel::make();
    std::shared_ptr<TDSPreloginTLSHandler> handler = std::make_shared<TDSPreloginTLSHandler>();
};

TEST(TDSPreloginTLSHandler, HandsOnTheDataOfEachPacketAsItCompletes) {
    Bytes one = packet(0x12, 0x01, {1, 2, 3});
    Bytes two = packet(0x12, 0x01, {4, 5});
    struct Case {
        const char* name;
        std::vector<Bytes> reads;
        std::vector<Bytes> passedOn;
        std::string error;
    };
    // Each case lists the reads as they arrive, the data expected from them and the error text,
    // where an empty text means no error. Packets completed before a bad one are still handed on;
    // a good one behind it in the same read is not.
    const Case cases[] = {
        {"two packets in one read", {join({one, two})}, {{1, 2, 3}, {4, 5}}, ""},
        {"cut after the fifth byte",
         {Bytes(one.begin(), one.begin() + 5), Bytes(one.begin() + 5, one.end())},
         {{1, 2, 3}},
         ""},
        {"cut inside the data",
         {Bytes(one.begin(), one.begin() + 9), Bytes(one.begin() + 9, one.end())},
         {{1, 2, 3}},
         ""},
        {"no data", {packet(0x12, 0x01, {})}, {{}}, ""},
        {"any status and packet id", {packet(0x12, 0x00, {9}, 7)}, {{9}}, ""},
        // Servers send their handshake flights typed as tabular responses too.
        {"tabular response type", {packet(0x04, 0x01, {7, 7})}, {{7, 7}}, ""},
        {"unknown type, then a good packet",
         {join({one, packet(0x05, 0x01, {1}), two})},
         {{1, 2, 3}},
         "Received a message with messageID '5'. There is no message type associated with this message identifier."},
        {"length below the header",
         {join({Bytes{0x12, 0x01, 0x00, 0x05, 0, 0, 1, 0}, Bytes(10, 0xEE)})},
         {},
         "Expected at least '-3' remaining bytes. But found 10."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        for (const Bytes& read : c.reads)
            fixture.channel->writeInbound(ByteBuffer(read));
        EXPECT_EQ(fixture.reads(), c.passedOn);
        auto error = fixture.channel->readError();
        if (c.error.empty()) {
            EXPECT_FALSE(error);
            continue;
        }
        ASSERT_TRUE(error);
        const auto& partial = std::get<TDSPartialDecodingError>(*error);
        // In the last case the header claims a length of 5, and 5 - 8 header bytes gives the -3.
        // The 10 bytes found are those that follow the header.
        EXPECT_EQ(partial.description, c.error);
        EXPECT_EQ(partial.file, "ZEZUZU/TDSPreloginTLSHandler");
        // The connection cannot be trusted after that: nothing more is passed on.
        fixture.channel->writeInbound(ByteBuffer(two));
        EXPECT_TRUE(fixture.reads().empty());
    }
}

TEST(TDSPreloginTLSHandler, WrapsEachChunkInPreloginPackets) {
    Fixture fixture;
    // 517 + 8 = 525, which is 0x020D in the length field, so both of its bytes are tested with
    // different values.
    Bytes chunk(517, 0xAB);
    auto write = fixture.channel->writeOutbound(ByteBuffer(chunk));
    EXPECT_TRUE(write.isCompleted());
    EXPECT_EQ(contents(*fixture.channel->readOutbound()),
              join({Bytes{0x12, 0x01, 0x02, 0x0D, 0x00, 0x00, 0x01, 0x00}, chunk}));

    // Beyond one packet's 16-bit length a chunk is spread over packets; only the last ends the message.
    Bytes large(70000, 0x5A);
    // The first packet is filled to 65535 bytes and so carries 65527 of the data. The remaining
    // 4473 with their header make 4481, or 0x1181. Status 0x01 appears on the second packet alone,
    // and the packet id goes from 1 to 2.
    fixture.channel->writeOutbound(ByteBuffer(large));
    Bytes first = contents(*fixture.channel->readOutbound());
    Bytes second = contents(*fixture.channel->readOutbound());
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), (Bytes{0x12, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 8), (Bytes{0x12, 0x01, 0x11, 0x81, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(first.size() + second.size(), large.size() + 16);
}

TEST(TDSPreloginTLSHandler, LeavesAfterTheHandshakeSoLaterRecordsTravelBare) {
    Fixture fixture;
    Bytes one = packet(0x12, 0x01, {1, 2, 3});
    // Four bytes are half a header, so the handler has to hold them back when the handshake
    // completes.
    fixture.channel->writeInbound(ByteBuffer(Bytes(one.begin(), one.begin() + 4)));
    fixture.channel->run([](ChannelPipeline& pipeline) { pipeline.triggerUserOutboundEvent(TLSHandshakeCompleted{}); });
    EXPECT_FALSE(fixture.channel->pipeline().contains(*fixture.handler));
    // Bytes it still held are no longer packet framing; they go on as they are.
    EXPECT_EQ(fixture.reads(), (std::vector<Bytes>{Bytes(one.begin(), one.begin() + 4)}));

    // With the handler gone, these three bytes come out at once, although they would be too few
    // for a packet header, and the outbound bytes get no header.
    fixture.channel->writeInbound(ByteBuffer(Bytes{0x17, 0x03, 0x03}));
    fixture.channel->writeOutbound(ByteBuffer(Bytes{0x17, 0x03, 0x03, 0x00}));
    EXPECT_EQ(fixture.reads(), (std::vector<Bytes>{{0x17, 0x03, 0x03}}));
    EXPECT_EQ(contents(*fixture.channel->readOutbound()), (Bytes{0x17, 0x03, 0x03, 0x00}));
}

} // namespace
} // namespace zezuzu
