#pragma once

#include <memory>

#include "ZEZUZU/Channel/ChannelHandler.h"
#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"

namespace zezuzu {

// The byte-to-message stage in front of the channel handler: gathers the bytes of successive reads
// and hands each decoded batch of server messages on as one read. A decoding error goes on as an
// error; the stage then drops all later input, since the byte stream can no longer be trusted.
class TDSBackendMessageDecoderHandler final : public ChannelHandler {
public:
    explicit TDSBackendMessageDecoderHandler(TDSBackendMessageDecoder decoder) : decoder_(std::move(decoder)) {}

    void channelRead(ChannelHandlerContext& context, InboundMessage message) override;
    // The end of input: whatever the kept bytes still complete is handed on first.
    void channelInactive(ChannelHandlerContext& context) override;

    const TDSBackendMessageDecoder& decoder() const { return decoder_; }

private:
    void forward(ChannelHandlerContext& context, TDSBackendMessageDecoder::Step step);

    TDSBackendMessageDecoder decoder_;
    ByteBuffer cumulation_;
    bool hasFailed_ = false;
};

} // namespace zezuzu
