/*
 * Joins incoming byte buffers into one cumulation, runs the decoder over it and sends the
 * resulting step to the next handler. Reads and the end of input share `forward`, so both treat
 * batches and errors alike.
 */
#include "ZEZUZU/Channel/TDSBackendMessageDecoderHandler.h"

#include "ZEZUZU/Channel/Channel.h"

namespace zezuzu {

void TDSBackendMessageDecoderHandler::channelRead(ChannelHandlerContext& context, InboundMessage message) {
    auto* bytes = std::get_if<ByteBuffer>(&message);
    if (!bytes) {
        context.fireChannelRead(std::move(message));
        return;
    }
    if (hasFailed_)
        return;
    if (cumulation_.readableBytes() == 0)
        cumulation_ = std::move(*bytes);
    else
        cumulation_.writeBuffer(*bytes);
    forward(context, decoder_.decode(cumulation_));
}

void TDSBackendMessageDecoderHandler::channelInactive(ChannelHandlerContext& context) {
    if (!hasFailed_ && cumulation_.readableBytes() > 0)
        forward(context, decoder_.decodeLast(cumulation_));
    context.fireChannelInactive();
}

void TDSBackendMessageDecoderHandler::forward(ChannelHandlerContext& context, TDSBackendMessageDecoder::Step step) {
    // A step can carry both a batch and an error; the batch goes first, ahead of the error that
    // ends decoding.
    if (step.batch)
        context.fireChannelRead(std::move(*step.batch));
    if (step.error) {
        hasFailed_ = true;
        cumulation_.clear();
        context.fireErrorCaught(std::move(*step.error));
    }
}

} // namespace zezuzu
