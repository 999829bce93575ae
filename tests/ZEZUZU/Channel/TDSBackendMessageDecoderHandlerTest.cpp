/*
 * Sends raw packet bytes through an in-memory channel whose pipeline holds the decoder handler,
 * then compares what comes out at the inbound end. One test cuts the same stream in different
 * places and expects the same messages; the other starts with a bad packet and expects one error
 * and silence after it.
 */
#include "ZEZUZU/Channel/TDSBackendMessageDecoderHandler.h"

#include <gtest/gtest.h>

#include "../Support/TDSTestBytes.h"
#include "ZEZUZU/Channel/EmbeddedChannel.h"

namespace zezuzu {
namespace {

using test::doneToken;
using test::infoToken;
using test::join;
using test::packet;

// A new decoder and context for each channel keep the half-read packet of one cut from leaking
// into the next.
std::shared_ptr<EmbeddedChannel> decodingChannel() {
    auto channel = EmbeddedChannel::make();
    channel->run([](ChannelPipeline& pipeline) {
        pipeline.addLast(std::make_shared<TDSBackendMessageDecoderHandler>(
            TDSBackendMessageDecoder(std::make_shared<TDSBackendMessageDecoder::Context>())));
    });
    channel->activate();
    return channel;
}

// "<flags>:<message>" for every message of every batch that reached the end of the pipeline.
std::vector<std::string> decoded(EmbeddedChannel& channel) {
    // Reading drains the channel, so a second call shows just what arrived since the first.
    std::vector<std::string> out;
    while (auto message = channel.readInbound()) {
        for (const auto& container : std::get<TDSBackendMessageDecoder::Batch>(*message)) {
            for (const auto& decodedMessage : container.messages)
                out.push_back(std::to_string(container.flags) + ":" + decodedMessage.debugDescription());
        }
    }
    return out;
}

TEST(TDSBackendMessageDecoderHandler, DecodesTheSameMessagesHoweverTheReadsAreCut) {
    // An answer of two packets (the INFO token cut across them), then one of a single packet.
    Bytes info = infoToken();
    Bytes first = join({info, doneToken(0x10, 3)});
    // The first packet has status 0x00 and carries 7 bytes of the INFO token; status 0x01 on the
    // second ends that answer. The decoder must join both before the token is whole.
    Bytes stream =
        join({packet(0x04, 0x00, Bytes(first.begin(), first.begin() + 7)),
              packet(0x04, 0x01, Bytes(first.begin() + 7, first.end())), packet(0x04, 0x01, doneToken(0, 0))});

    auto whole = decodingChannel();
    whole->writeInbound(ByteBuffer(stream));
    auto expected = decoded(*whole);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(expected[0].substr(0, 2), "1:");
    EXPECT_EQ(whole->readError(), std::nullopt);

    // Cuts run from 1 to size - 1, so both reads hold bytes and the cut falls inside headers,
    // inside data and between packets.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        auto channel = decodingChannel();
        channel->writeInbound(ByteBuffer(std::span(stream).first(cut)));
        channel->writeInbound(ByteBuffer(std::span(stream).subspan(cut)));
        EXPECT_EQ(decoded(*channel), expected);
        EXPECT_EQ(channel->readError(), std::nullopt);
    }

    auto byteByByte = decodingChannel();
    for (std::uint8_t byte : stream)
        byteByByte->writeInbound(ByteBuffer(Bytes{byte}));
    EXPECT_EQ(decoded(*byteByByte), expected);
}

TEST(TDSBackendMessageDecoderHandler, AMalformedPacketIsPassedOnAsAnErrorAndLaterBytesAreDropped) {
    auto channel = decodingChannel();
    // The good packet shares a read with the bad one, so the empty result at the end also shows
    // that it was dropped.
    channel->writeInbound(ByteBuffer(join({packet(0x05, 0x01, Bytes{1, 2}), packet(0x04, 0x01, doneToken(0, 0))})));
    auto error = channel->readError();
    ASSERT_TRUE(error);
    const auto& decodingError = std::get<TDSMessageDecodingError>(*error);
    EXPECT_EQ(decodingError.packetID, 5);
    // The dump is the whole bad packet with its header: length 0x000a is 8 header bytes and 2 of
    // data.
    EXPECT_EQ(decodingError.payload, "05 01 00 0a 00 00 01 00 01 02");
    EXPECT_EQ(
        decodingError.description,
        "Received a message with messageID '5'. There is no message type associated with this message identifier.");

    channel->writeInbound(ByteBuffer(packet(0x04, 0x01, doneToken(0, 0))));
    EXPECT_TRUE(decoded(*channel).empty());
    EXPECT_FALSE(channel->readError());
}

} // namespace
} // namespace zezuzu
