#pragma once

#include "Redis/Protocol/RedisReply.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm {

// Where and how a Redis connection is made.
struct RedisConfiguration {
    std::string host;
    std::int64_t port = 6379;
    // AUTH is sent when there is a password: with the user name when there is one (an ACL user).
    std::optional<std::string> username;
    std::optional<std::string> password;
    // SELECTed after AUTH; a negative index is refused before anything is sent.
    std::optional<std::int64_t> databaseIndex;
    // TLS when set: the name the certificate must carry (host name or IP address), also sent as SNI.
    // The chain is verified against the system's trusted roots.
    std::optional<std::string> tlsServerName;
    // The bound of every wait: the connect as a whole, each send, each chunk of a reply.
    std::chrono::milliseconds timeout{15000};
    // The bound of one whole reply, however it is cut into chunks: a server that drips a reply
    // slowly enough to meet each chunk's bound still ends here. Long enough for the largest
    // reply the parser accepts over a slow link.
    std::chrono::milliseconds replyTimeout{60000};
};

// The RESP2 client over one connection. It is authenticated and has its database selected before
// the constructor returns. An error reply fails its command with RedisServerError and leaves the
// connection usable; every other failure (network, TLS, time-out, a malformed reply) is a
// VelmError::message and closes the connection, since the next reply's start is then unknown.
// One calling thread at a time.
class RedisConnection {
public:
    explicit RedisConnection(const RedisConfiguration& configuration);
    ~RedisConnection(); // closes
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Sends one command of bulk strings and waits for its reply.
    RedisReply send(const std::vector<std::string>& arguments);
    // Sends the commands back to back and returns one reply per command, in order; an error reply
    // stays in the list as a reply of kind `error` instead of failing the call.
    std::vector<RedisReply> sendEach(const std::vector<std::vector<std::string>>& commands);

    // Never fails; a second call does nothing.
    void close() noexcept;
    bool isClosed() const noexcept;
    bool usesTLS() const noexcept;
    // Cuts the stream under a command waiting on another thread, which fails and closes the
    // connection. Any thread.
    void interrupt() noexcept;
    // Whether the connection is closed or the server has ended it, seen without waiting.
    bool isLost() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velm
