#pragma once

#include <variant>

#include "ZEZUZU/Base/ByteBuffer.h"
#include "ZEZUZU/Channel/TDSSQLEvent.h"
#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"

namespace zezuzu {

// The TLS client handler finished its handshake. It sends this inbound to the handlers behind it, and
// outbound to the handlers on the socket side, which may change their framing from then on.
struct TLSHandshakeCompleted {
    friend bool operator==(const TLSHandshakeCompleted&, const TLSHandshakeCompleted&) = default;
};

// What a pipeline carries. The sets are closed: a handler switches over every case it may meet.
// Inbound: bytes from the socket (plain or TLS), then the decoder's batches of server messages.
using InboundMessage = std::variant<ByteBuffer, TDSBackendMessageDecoder::Batch>;
// Outbound: bytes towards the socket.
using OutboundMessage = std::variant<ByteBuffer>;
using InboundEvent = std::variant<TLSHandshakeCompleted, TDSSQLEvent>;
using OutboundEvent = std::variant<TLSHandshakeCompleted, TDSSQLEvent>;

} // namespace zezuzu
