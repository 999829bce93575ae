/*
 * Wraps outgoing TLS handshake bytes in packets and unwraps the incoming ones until the
 * handshake-completed event arrives. Incoming bytes gather in `kept_`, from which `channelRead`
 * takes whole packets and sends their data on; `write` does the reverse with each chunk. The event
 * can arrive while `channelRead` is still inside its loop, so `isReading_` decides whether `leave`
 * runs at once or after the loop. After a bad packet, later handshake bytes are dropped.
 */
#include "ZEZUZU/Channel/TDSPreloginTLSHandler.h"

#include <algorithm>

#include "ZEZUZU/Channel/Channel.h"
#include "ZEZUZU/Protocol/TDSPacket.h"

namespace zezuzu {

namespace {

const char* const errorFile = "ZEZUZU/TDSPreloginTLSHandler";

bool isHandshakePacketType(std::uint8_t type) {
    return type == TDSPacket::rawValue(TDSPacket::MessageType::prelogin) ||
           type == TDSPacket::rawValue(TDSPacket::MessageType::preloginLoginOrTablularResponse);
}

} // namespace

// An empty result means the packet is still incomplete and nothing was consumed, so the caller
// keeps the bytes and tries again after the next read. The type is checked as soon as a header is
// there, without waiting for the data.
TDSPreloginTLSHandler::PayloadResult TDSPreloginTLSHandler::readPreloginPayload(ByteBuffer& from) {
    auto bytes = from.readableBytesView();
    if (bytes.size() < TDSPacket::headerLength)
        return {};
    if (!isHandshakePacketType(bytes[0]))
        return {std::nullopt, TDSPartialDecodingError::unknownMessageType(bytes[0], errorFile, __LINE__)};
    // The length is big-endian and counts the header too: bytes 0x01 0x0A give 266, so 258 bytes
    // of data follow the 8-byte header.
    std::size_t length = static_cast<std::size_t>(bytes[2] << 8 | bytes[3]);
    // A shorter length would make the unsigned subtraction below wrap round to a huge slice size.
    if (length < TDSPacket::headerLength) {
        return {std::nullopt, TDSPartialDecodingError::expectedAtLeast(static_cast<std::int64_t>(length) - 8,
                                                                       static_cast<std::int64_t>(bytes.size()) - 8,
                                                                       errorFile, __LINE__)};
    }
    if (bytes.size() < length)
        return {};
    from.moveReaderIndex(TDSPacket::headerLength);
    return {from.readSlice(length - TDSPacket::headerLength), std::nullopt};
}

void TDSPreloginTLSHandler::channelRead(ChannelHandlerContext& context, InboundMessage message) {
    auto* bytes = std::get_if<ByteBuffer>(&message);
    if (!bytes || isHandshakeCompleted_) {
        context.fireChannelRead(std::move(message));
        return;
    }
    if (hasFailed_)
        return;
    if (kept_.readableBytes() == 0)
        kept_ = std::move(*bytes);
    else
        kept_.writeBuffer(*bytes);
    isReading_ = true;
    // Each packet's data goes on at once; the handshake may complete inside one of these calls.
    while (!isHandshakeCompleted_) {
        auto result = readPreloginPayload(kept_);
        if (result.error) {
            isReading_ = false;
            hasFailed_ = true;
            kept_.clear();
            context.fireErrorCaught(std::move(*result.error));
            return;
        }
        if (!result.payload)
            break;
        context.fireChannelRead(std::move(*result.payload));
    }
    isReading_ = false;
    kept_.discardReadBytes();
    if (isHandshakeCompleted_)
        leave(context);
}

void TDSPreloginTLSHandler::write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) {
    auto* chunk = std::get_if<ByteBuffer>(&message);
    if (!chunk || isHandshakeCompleted_) {
        context.write(std::move(message), std::move(promise));
        return;
    }
    // One packet per chunk; a chunk beyond one packet's 16-bit length is spread over several, the
    // last one ending the message.
    constexpr std::size_t maximumData = TDSPacket::maximumLength - TDSPacket::headerLength;
    auto data = chunk->readableBytesView();
    std::size_t position = 0;
    std::uint8_t packetID = 1;
    // The body runs at least once, so an empty chunk still leaves as one header-only packet that
    // ends the message.
    do {
        std::size_t count = std::min(maximumData, data.size() - position);
        bool isLast = position + count == data.size();
        std::size_t length = TDSPacket::headerLength + count;
        ByteBuffer packet(length);
        packet.writeInteger(TDSPacket::rawValue(TDSPacket::MessageType::prelogin));
        packet.writeInteger(isLast ? TDSPacket::rawValue(TDSPacket::StatusFlag::eom) : std::uint8_t{0});
        packet.writeInteger(static_cast<std::uint16_t>(length), Endianness::big);
        packet.writeInteger(std::uint16_t{0});
        packet.writeInteger(packetID++);
        packet.writeInteger(std::uint8_t{0});
        packet.writeBytes(data.subspan(position, count));
        position += count;
        context.write(std::move(packet), isLast ? std::move(promise) : std::nullopt);
    } while (position < data.size());
}

void TDSPreloginTLSHandler::triggerUserOutboundEvent(ChannelHandlerContext& context, OutboundEvent event,
                                                     WritePromise promise) {
    if (!std::holds_alternative<TLSHandshakeCompleted>(event)) {
        context.triggerUserOutboundEvent(std::move(event), std::move(promise));
        return;
    }
    isHandshakeCompleted_ = true;
    if (promise)
        promise->succeed();
    // Inside a read the loop there finishes first and then leaves.
    if (!isReading_)
        leave(context);
}

void TDSPreloginTLSHandler::leave(ChannelHandlerContext& context) {
    // The bytes are taken out first, so nothing in this object is needed once the pipeline has
    // removed it. Whatever followed the last handshake packet goes on unparsed.
    ByteBuffer rest = std::move(kept_);
    kept_ = ByteBuffer();
    context.pipeline().remove(*this);
    if (rest.readableBytes() > 0)
        context.fireChannelRead(std::move(rest));
}

} // namespace zezuzu
