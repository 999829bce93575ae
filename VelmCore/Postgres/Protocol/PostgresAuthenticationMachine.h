#pragma once

#include "Postgres/Protocol/PostgresBackendMessages.h"
#include "Postgres/Protocol/PostgresFrontendMessages.h"
#include "Postgres/Protocol/PostgresMessageDecoder.h"

#include <map>
#include <optional>
#include <span>
#include <string>

namespace velm {

struct PostgresAuthenticationSettings {
    std::string user;
    std::string password;
    // "y,," (the client could bind the channel but thinks the server cannot) or "n,,".
    std::string gs2Header = "n,,";
    bool preferSCRAM = true;
    // Whether the connection runs in TLS. Without it the clear-text and MD5 requests are refused: the
    // first hands the password to whoever answers, the second a hash that logs in to that server.
    bool encrypted = false;
    std::string clientNonce; // SCRAM::clientNonce of fresh random bytes
    std::int64_t maximumIterations = 1'000'000;
};

// "md5" and the 32 hex digits of md5(md5(password + user) + salt).
std::string md5Password(std::string_view user, std::string_view password, std::span<const std::uint8_t> salt);

// Answers the server's authentication requests after the startup message until it is ready for
// queries. Bytes in, bytes out; no I/O. A failure is final.
class PostgresAuthenticationMachine {
public:
    enum class State {
        running, // send pendingOutput(), then receive more
        ready,   // the server sent ReadyForQuery
        failed,
    };

    explicit PostgresAuthenticationMachine(PostgresAuthenticationSettings settings);

    void receive(std::span<const std::uint8_t> bytes);
    // Handles every whole message received so far.
    State advance();

    std::span<const std::uint8_t> pendingOutput() const;
    void markSent(std::size_t count);

    State state() const { return state_; }
    // Set when the server refused with an ErrorResponse.
    const std::optional<PostgresErrorFields>& serverError() const { return serverError_; }
    // Set for every other failure.
    const std::optional<PostgresProtocolError>& protocolError() const { return protocolError_; }

    // What the server told about itself on the way.
    const std::optional<PostgresBackendKey>& backendKey() const { return backendKey_; }
    const std::map<std::string, std::string>& parameters() const { return parameters_; }
    // Bytes after the ReadyForQuery, which belong to whatever reads the stream next.
    std::span<const std::uint8_t> unprocessedBytes() const { return decoder_.unprocessedBytes(); }
    // The header actually sent in the client-first message (after looking at the mechanisms).
    const std::string& gs2HeaderSent() const { return gs2HeaderSent_; }

private:
    void handle(const PostgresBackendMessage& message);
    void handleRequest(const PostgresAuthenticationRequest& request);
    void fail(std::string message);
    void send(PostgresBytes bytes);

    PostgresAuthenticationSettings settings_;
    PostgresMessageDecoder decoder_;
    PostgresBytes output_;
    std::size_t outputSent_ = 0;
    State state_ = State::running;
    std::optional<PostgresErrorFields> serverError_;
    std::optional<PostgresProtocolError> protocolError_;
    std::optional<PostgresBackendKey> backendKey_;
    std::map<std::string, std::string> parameters_;

    std::string clientFirstBare_;
    std::string gs2HeaderSent_;
    std::string expectedSignature_;
    bool saslStarted_ = false;
    bool serverProved_ = false;
};

} // namespace velm
