#pragma once

#include "Base/Bytes.h"
#include "Model/SavedConnection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velm {

// Where and how a PostgreSQL socket connects. Paths are empty for none.
struct PostgresEndpoint {
    std::string host;
    std::int64_t port = 5432;
    SSLMode sslMode = SSLMode::prefer;
    SSLNegotiation sslNegotiation = SSLNegotiation::postgres;
    std::string serverName; // announced to TLS and checked in verifyFull
    std::string keyPath;
    std::string certPath;
    std::string caPath;
    // HOST:PORT of the server in sentences; through a tunnel, whose local end is dialled, the profile's.
    // Empty: `host` and `port`.
    std::string shownAs;

    // The profile's SSL settings for `host` and `port` (which may be a tunnel's local end); the
    // server name is the profile's trimmed tlsServerName, or else `host`.
    static PostgresEndpoint from(const SavedConnection& profile, const std::string& host, std::int64_t port);
};

// The byte stream under the PostgreSQL client: one connection to one server over plain TCP, TLS after
// the SSL request, or TLS from the first byte. Every wait (the connect as a whole, each send, each
// received chunk) is bounded by `timeout()`, unless that is zero: then only TCP keep-alive ends a wait
// on a peer that is gone. Errors are `VelmError::message` with the texts the user
// sees, or a file-reading `std::system_error` from loading the TLS files.
// One calling thread at a time.
class PostgresSocket {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    PostgresSocket();
    ~PostgresSocket(); // closes
    PostgresSocket(const PostgresSocket&) = delete;
    PostgresSocket& operator=(const PostgresSocket&) = delete;

    // Connects once; returns whether the connection carries TLS. A failure closes the socket.
    bool connect(const PostgresEndpoint& endpoint);
    bool connect(const std::string& host, std::int64_t port, const SavedConnection& profile) {
        return connect(PostgresEndpoint::from(profile, host, port));
    }

    using Clock = std::chrono::steady_clock;

    // Returns when every byte was handed to the network. `notAfter` bounds an exchange made of several
    // waits (a login, a cancel) as a whole; missing it is a time-out like any other.
    void send(std::span<const std::uint8_t> bytes, std::optional<Clock::time_point> notAfter = std::nullopt);
    // Returns exactly `count` bytes (count > 0), chunk by chunk, each chunk within the timeout.
    Bytes receive(std::size_t exactly);
    // Waits for at least one byte and returns how many were stored in `buffer` (never 0; a peer that
    // ended the stream fails with "The PostgreSQL connection closed.").
    std::size_t receiveSome(std::span<std::uint8_t> buffer, std::optional<Clock::time_point> notAfter = std::nullopt);

    // Never fails; a second call does nothing. No Terminate message is sent.
    void close() noexcept;
    // Ends the stream under a wait on another thread, which then fails as if the server had closed
    // it. Any thread; the socket stays to be closed by its owner.
    void interrupt() noexcept;
    // Whether the server has ended the connection (or it was closed), seen without waiting.
    bool peerHasClosed() const noexcept;
    bool isClosed() const noexcept;
    bool usesTLS() const noexcept;

    // The bound of every wait (zero: none); tests shorten it. Applies from the next operation on.
    void setTimeout(std::chrono::milliseconds timeout) noexcept;
    std::chrono::milliseconds timeout() const noexcept;

    // A second connection to the same endpoint with the same SSL settings, connected within `timeout`
    // (which also becomes its own timeout), for a CancelRequest while this one is busy. Fails like `connect`.
    std::unique_ptr<PostgresSocket> connectAnother(std::chrono::milliseconds timeout) const;

    const PostgresEndpoint& endpoint() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velm
