#pragma once

#include <exception>
#include <string>
#include <variant>

#include "ZEZUZU/Protocol/TDSMessageDecodingError.h"
#include "ZEZUZU/Protocol/TDSPartialDecodingError.h"
#include "ZEZUZU/Session/TDSSQLError.h"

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

// An error raised above the channel layer that a promise carries: a request's server error, a
// consumer's own exception, a cancellation. Rethrow it to read it.
struct RaisedError {
    std::exception_ptr error;
    friend bool operator==(const RaisedError&, const RaisedError&) = default;
};

// Every error that travels through a channel's pipeline or fails one of its promises.
// A TDSSQLError is how the connection engine reports a failed connection to the handlers behind it.
using ChannelError = std::variant<TransportError, TLSError, TDSPartialDecodingError, TDSMessageDecodingError,
                                  TDSSQLError, RaisedError>;

// One English sentence naming what failed.
std::string description(const ChannelError& error);

} // namespace zezuzu
