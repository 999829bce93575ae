#pragma once

#include <optional>

#include "ZEZUZU/Channel/ChannelHandler.h"

namespace zezuzu {

// Carries the TLS handshake inside PRELOGIN packets, at the socket end in front of the TLS client
// handler: each chunk the TLS handler writes (one handshake flight) leaves as one PRELOGIN packet, and
// the data of each arriving packet goes to the TLS handler. Servers send their handshake packets
// typed PRELOGIN or tabular response; both are accepted. Once the TLS handler reports its handshake
// complete, the handler leaves the pipeline: the TLS records that follow travel bare.
class TDSPreloginTLSHandler final : public ChannelHandler {
public:
    struct PayloadResult {
        // The data of the packet at the front, a slice of the input; none while it is incomplete.
        std::optional<ByteBuffer> payload;
        std::optional<TDSPartialDecodingError> error;
    };
    // Takes one packet from the front of `from` (consuming it) and returns its data.
    static PayloadResult readPreloginPayload(ByteBuffer& from);

    void channelRead(ChannelHandlerContext& context, InboundMessage message) override;
    void write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) override;
    void triggerUserOutboundEvent(ChannelHandlerContext& context, OutboundEvent event, WritePromise promise) override;

private:
    // Leaves the pipeline and hands the kept bytes on as they are.
    void leave(ChannelHandlerContext& context);

    ByteBuffer kept_;
    bool isReading_ = false;
    bool isHandshakeCompleted_ = false;
    bool hasFailed_ = false;
};

} // namespace zezuzu
