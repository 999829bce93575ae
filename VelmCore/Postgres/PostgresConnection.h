#pragma once

#include "Postgres/PostgresPage.h"
#include "Postgres/Protocol/PostgresAuthenticationMachine.h"
#include "Postgres/Protocol/PostgresQueryMachine.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm {

class PostgresSocket;

// The PostgreSQL client over one connected socket: startup, login and simple queries. It drives the
// protocol machines and is the only code here that waits on the socket. One caller at a time.
// Fails with PostgresServerError for the server's errors and VelmError for everything else.
class PostgresConnection {
public:
    using RandomSource = std::function<void(std::span<std::uint8_t>)>;

    PostgresConnection(std::unique_ptr<PostgresSocket> socket, bool preferSCRAM);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Sends the startup message; reads nothing.
    void startup(const std::string& user, const std::string& database);
    // Answers the login requests until the server is ready for queries.
    void authenticate(const std::string& user, const std::string& password, const std::string& gs2Header);
    // Runs the whole text as one Query; one page per result. Rows beyond max(rowLimit, 1) per result are
    // read and dropped. When the server stays silent past the socket's bound, the statement is cancelled
    // on a second connection before the time-out is reported, so it cannot finish unseen.
    std::vector<PostgresPage> simpleQuery(const std::string& sql, std::int64_t rowLimit);

    PostgresSocket& socket() { return *socket_; }
    bool preferSCRAM() const { return preferSCRAM_; }
    // Whether a backslash in a plain '...' literal is an ordinary character (as the server last said).
    bool standardConformingStrings() const;
    const std::map<std::string, std::string>& parameters() const { return query_.parameters(); }
    const std::optional<PostgresBackendKey>& backendKey() const { return backendKey_; }

    // Replaces the secure random source of the SCRAM nonce; tests make the exchange repeatable.
    void setRandomSource(RandomSource source) { random_ = std::move(source); }
    void close() noexcept;

private:
    void sendAll(std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> receiveChunk();
    void cancelAfterTimeout() noexcept;

    std::unique_ptr<PostgresSocket> socket_;
    bool preferSCRAM_;
    PostgresQueryMachine query_;
    std::optional<PostgresBackendKey> backendKey_;
    std::vector<std::uint8_t> buffer_;
    RandomSource random_;
};

} // namespace velm
