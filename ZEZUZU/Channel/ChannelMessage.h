#pragma once

#include <variant>

#include "ZEZUZU/Base/ByteBuffer.h"
#include "ZEZUZU/Channel/TDSSQLEvent.h"
#include "ZEZUZU/Connection/TDSTask.h"
#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"
#include "ZEZUZU/Session/TDSAuthenticationChallenge.h"
#include "ZEZUZU/Session/TDSAuthenticationToken.h"
#include "ZEZUZU/Session/TDSEnvChangeMessage.h"
#include "ZEZUZU/Session/TDSServerMessage.h"
#include "ZEZUZU/Session/TDSSessionStateMessage.h"

namespace zezuzu {

// The TLS client handler finished its handshake. It sends this inbound to the handlers behind it, and
// outbound to the handlers on the socket side, which may change their framing from then on.
struct TLSHandshakeCompleted {
    friend bool operator==(const TLSHandshakeCompleted&, const TLSHandshakeCompleted&) = default;
};

// What a pipeline carries. The sets are closed: a handler switches over every case it may meet.
// Inbound: bytes from the socket (plain or TLS), then the decoder's batches of server messages.
using InboundMessage = std::variant<ByteBuffer, TDSBackendMessageDecoder::Batch>;
// Outbound: the caller's tasks, which the connection's channel handler turns into bytes towards the socket.
using OutboundMessage = std::variant<ByteBuffer, TDSTask>;
// Inbound events also carry the server's public messages and authentication challenges to the handlers
// behind the connection's channel handler; outbound ones the caller's answers to those challenges.
using InboundEvent = std::variant<TLSHandshakeCompleted, TDSSQLEvent, TDSInfoMessage, TDSErrorMessage,
                                  TDSEnvChangeMessage, TDSSessionStateMessage, TDSAuthenticationChallenge>;
using OutboundEvent = std::variant<TLSHandshakeCompleted, TDSSQLEvent, TDSAuthenticationToken>;

} // namespace zezuzu
