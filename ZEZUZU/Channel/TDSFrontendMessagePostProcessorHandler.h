#pragma once

#include "ZEZUZU/Channel/ChannelHandler.h"
#include "ZEZUZU/Protocol/TDSFrontendMessagePostProcessor.h"

namespace zezuzu {

// The outbound stage that cuts each whole encoded message into packets of the negotiated size and
// flushes every packet as it goes. It takes the packet-size event; every other event passes on.
class TDSFrontendMessagePostProcessorHandler final : public ChannelHandler {
public:
    explicit TDSFrontendMessagePostProcessorHandler(TDSFrontendMessagePostProcessor processor)
        : processor_(processor) {}

    // The write's promise goes with the last packet only.
    void write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) override;
    void triggerUserOutboundEvent(ChannelHandlerContext& context, OutboundEvent event, WritePromise promise) override;

    std::size_t packetLength() const { return processor_.packetLength; }

private:
    TDSFrontendMessagePostProcessor processor_;
};

} // namespace zezuzu
