#pragma once

#include <string>
#include <variant>

#include "ZEZUZU/Connection/TDSSQLError.h"
#include "ZEZUZU/Protocol/TDSMessageDecodingError.h"
#include "ZEZUZU/Protocol/TDSPartialDecodingError.h"

namespace zezuzu {

// The socket failed, or the connection is closed.
struct TransportError {
    std::string message;
    friend bool operator==(const TransportError&, const TransportError&) = default;
};

// TLS could not be set up, the handshake failed or the server's certificate was refused.
struct TLSError {
    std::string message;
    friend bool operator==(const TLSError&, const TLSError&) = default;
};

// Every error that travels through a channel's pipeline or fails one of its promises; a TDS
// connection's requests fail with a TDSSQLError.
using ChannelError =
    std::variant<TransportError, TLSError, TDSPartialDecodingError, TDSMessageDecodingError, TDSSQLError>;

// One English sentence naming what failed.
std::string description(const ChannelError& error);

} // namespace zezuzu
