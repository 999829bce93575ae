/*
 * Splits outgoing byte buffers into packets for the next handler, while other messages pass
 * unchanged. The size comes from the processor and changes when a `PacketSizeChanged` event
 * arrives.
 */
#include "ZEZUZU/Channel/TDSFrontendMessagePostProcessorHandler.h"

#include "ZEZUZU/Channel/Channel.h"

namespace zezuzu {

void TDSFrontendMessagePostProcessorHandler::write(ChannelHandlerContext& context, OutboundMessage message,
                                                   WritePromise promise) {
    auto* bytes = std::get_if<ByteBuffer>(&message);
    if (!bytes) {
        context.write(std::move(message), std::move(promise));
        return;
    }
    // A message that fits one packet goes on as the encoder's own buffer.
    if (bytes->readableBytes() <= processor_.packetLength) {
        context.writeAndFlush(std::move(*bytes), std::move(promise));
        return;
    }
    auto view = bytes->readableBytesView();
    auto packets = processor_.packets(Bytes(view.begin(), view.end()));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        bool isLast = i + 1 == packets.size();
        // The earlier packets carry no promise; it is moved away, so it can be handed over only
        // once.
        context.writeAndFlush(ByteBuffer(std::move(packets[i])), isLast ? std::move(promise) : std::nullopt);
    }
}

void TDSFrontendMessagePostProcessorHandler::triggerUserOutboundEvent(ChannelHandlerContext& context,
                                                                      OutboundEvent event, WritePromise promise) {
    if (auto* sqlEvent = std::get_if<TDSSQLEvent>(&event)) {
        if (auto* changed = std::get_if<TDSSQLEvent::PacketSizeChanged>(&sqlEvent->value)) {
            // The event ends here: the new size applies from the next write, and the promise
            // succeeds at once because nothing is sent.
            processor_.packetSizeChanged(changed->size);
            if (promise)
                promise->succeed();
            return;
        }
    }
    context.triggerUserOutboundEvent(std::move(event), std::move(promise));
}

} // namespace zezuzu
