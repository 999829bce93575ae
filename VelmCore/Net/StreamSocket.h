#pragma once

#include "Net/TLSClientContext.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct ssl_st;

namespace velm {

using Deadline = std::chrono::steady_clock::time_point;

// A blocking TCP stream with optional TLS, where every operation gives up at its deadline.
// Failures throw NetworkError; the stream stays open after them until `close()` (it is only
// usable again when the failure was a time-out the caller chose to survive).
// One calling thread at a time. Never raises SIGPIPE.
class StreamSocket {
public:
    StreamSocket() = default;
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Resolves `host` and tries each address in turn until one connects or the deadline passes.
    void connect(const std::string& host, std::uint16_t port, Deadline deadline);
    // Runs the TLS handshake over the connected stream. `serverName` is sent as SNI unless it is
    // an IP address, and checked against the certificate when the context verifies names.
    void startTLS(const TLSClientContext& context, const std::string& serverName, Deadline deadline);

    void writeAll(std::span<const std::uint8_t> bytes, Deadline deadline);
    // At least one byte; never more than `buffer.size()`. A peer that ended the stream gives
    // NetworkError::Kind::closed.
    std::size_t readSome(std::span<std::uint8_t> buffer, Deadline deadline);

    // Whether bytes (or the peer's end of the stream) wait to be read, without waiting for any.
    bool hasInput() const noexcept;

    void close() noexcept;
    bool isOpen() const noexcept { return fd_ >= 0; }
    bool usesTLS() const noexcept { return ssl_ != nullptr; }
    // The protocol the server chose from the offered ALPN list; empty when none.
    std::string negotiatedProtocol() const;

private:
    struct SSLDeleter {
        void operator()(ssl_st* ssl) const noexcept;
    };

    int fd_ = -1;
    std::unique_ptr<ssl_st, SSLDeleter> ssl_;
};

} // namespace velm
