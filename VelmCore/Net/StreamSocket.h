#pragma once

#include "Net/TLSClientContext.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

struct ssl_st;

namespace velm {

using Deadline = std::chrono::steady_clock::time_point;

// Turns on TCP keep-alive probes for a connected socket of any client.
void enableKeepAlive(int fd) noexcept;
// Whether the peer of a connected socket has ended its side or reset it, without reading or waiting.
bool socketPeerHasClosed(int fd) noexcept;

// A blocking TCP stream with optional TLS, where every operation gives up at its deadline.
// Failures throw NetworkError; the stream stays open after them until `close()` (it is only
// usable again when the failure was a time-out the caller chose to survive).
// One calling thread at a time, except `interrupt()`, which any thread may call while another one
// waits. Never raises SIGPIPE. Connected streams send TCP keep-alive probes, so a peer that vanished
// ends a wait without a deadline too.
class StreamSocket {
public:
    // How long a server may stay silent after the TLS client hello.
    static constexpr std::chrono::milliseconds tlsAnswerWait{2000};

    StreamSocket() = default;
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Resolves `host` and tries each address in turn until one connects or the deadline passes.
    void connect(const std::string& host, std::uint16_t port, Deadline deadline);
    // Runs the TLS handshake over the connected stream. `serverName` is sent as SNI unless it is
    // an IP address, and checked against the certificate when the context verifies names. A server
    // that sends nothing for `tlsAnswerWait`, or sends bytes that are no TLS, fails with a sentence
    // telling to turn TLS off; a chain to no trusted root, with one telling to choose the CA file.
    void startTLS(const TLSClientContext& context, const std::string& serverName, Deadline deadline);

    void writeAll(std::span<const std::uint8_t> bytes, Deadline deadline);
    // At least one byte; never more than `buffer.size()`. A peer that ended the stream gives
    // NetworkError::Kind::closed.
    std::size_t readSome(std::span<std::uint8_t> buffer, Deadline deadline);

    // Whether bytes (or the peer's end of the stream) wait to be read, without waiting for any.
    bool hasInput() const noexcept;

    void close() noexcept;
    // Ends the stream in both directions without closing it: a wait on another thread returns at once
    // (the stream reads as closed by the peer), and so does every later operation. Any thread.
    void interrupt() noexcept;
    // Whether the peer has ended its side or reset the stream, seen without reading or waiting. A
    // stream that only has bytes waiting is not ended.
    bool peerHasClosed() const noexcept;
    bool isOpen() const noexcept { return fd_ >= 0; }
    bool usesTLS() const noexcept { return ssl_ != nullptr; }
    // The protocol the server chose from the offered ALPN list; empty when none.
    std::string negotiatedProtocol() const;

private:
    struct SSLDeleter {
        void operator()(ssl_st* ssl) const noexcept;
    };

    std::string peerName_; // HOST:PORT, for the sentences
    // Guards fd_ against close() and connect() while interrupt() uses it from another thread.
    mutable std::mutex fdMutex_;
    int fd_ = -1;
    std::unique_ptr<ssl_st, SSLDeleter> ssl_;
};

} // namespace velm
