#pragma once

#include "Postgres/PostgresPage.h"
#include "Postgres/Protocol/PostgresAuthenticationMachine.h"
#include "Postgres/Protocol/PostgresQueryMachine.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

    // The longest wait for the second connection that cancels a statement, TLS handshake included.
    static constexpr std::chrono::milliseconds maximumCancelWait{3000};

    // Sends the startup message; reads nothing. The login, from here to the server's ReadyForQuery,
    // takes at most the socket's timeout as a whole, however steadily the server keeps talking.
    void startup(const std::string& user, const std::string& database);
    // Answers the login requests until the server is ready for queries.
    void authenticate(const std::string& user, const std::string& password, const std::string& gs2Header);
    // Runs the whole text as one Query; one page per result. Rows beyond max(rowLimit, 1) per result are
    // read and dropped. When the server stays silent past the socket's bound (if it has one), the
    // statement is cancelled on a second connection before the time-out is reported, so it cannot
    // finish unseen.
    // Any failure while the reply is read, a server error aside, closes the connection: the rest of
    // the reply would otherwise be taken for the next query's. Running out of memory is reported as
    // outOfMemoryError(). `notAfter` bounds the whole exchange besides each wait (for the opening's queries).
    // With `stopAtLimit` (for a single statement that only reads) and bounded reads on, the statement
    // goes through the extended protocol and asks for one row past the limit: the server makes no more,
    // which leaves the database as the same statement with a LIMIT would, and the page keeps the rows
    // up to the limit, marked truncated. Without bounded reads the rows past the limit are read and
    // dropped as for any statement: a cancel there would abort the statement and undo what it did.
    // A cancel() while it runs reaches it.
    std::vector<PostgresPage> simpleQuery(const std::string& sql, std::int64_t rowLimit,
                                          std::optional<std::chrono::steady_clock::time_point> notAfter = std::nullopt,
                                          bool stopAtLimit = false);
    // Runs the adapter's own transaction control around a statement (BEGIN READ ONLY, COMMIT,
    // ROLLBACK) as simpleQuery() does, except that no cancel() reaches it.
    void controlQuery(const std::string& sql);

    // 'I' outside a transaction block, 'T' inside one, 'E' inside a failed one (the last ReadyForQuery;
    // it stays after the connection is closed, cut or ended by the server).
    char transactionStatus() const { return query_.transactionStatus(); }
    PostgresSocket& socket() { return *socket_; }
    bool preferSCRAM() const { return preferSCRAM_; }
    // For servers whose extended protocol stops an Execute at a row count (PostgreSQL itself).
    void setBoundedReads(bool on) { boundedReads_ = on; }
    bool boundedReads() const { return boundedReads_; }
    // Whether a backslash in a plain '...' literal is an ordinary character (as the server last said).
    bool standardConformingStrings() const;
    const std::map<std::string, std::string>& parameters() const { return query_.parameters(); }
    const std::optional<PostgresBackendKey>& backendKey() const { return backendKey_; }

    // Replaces the secure random source of the SCRAM nonce; tests make the exchange repeatable.
    void setRandomSource(RandomSource source) { random_ = std::move(source); }
    void close() noexcept;

    // Asks the server, on a second connection, to cancel the simpleQuery() that runs; the statement
    // then fails with the server's "canceling statement due to user request" and the connection stays
    // usable. When no simpleQuery() runs (between queries, or during a controlQuery()) it does nothing.
    // The query that runs does not end before the cancel request was passed on, and the server drops a
    // cancel that finds it idle: a cancel never reaches a later query.
    // Any thread, while another one waits in simpleQuery(); returns within maximumCancelWait and never
    // fails (a server that cannot be reached simply goes on).
    void cancel() noexcept;
    // Ends the stream under a waiting simpleQuery() on another thread, which fails and closes the
    // connection. Any thread.
    void interrupt() noexcept;
    // Whether the connection was closed or the server has ended it, seen without waiting.
    bool isLost() const noexcept;

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    void sendAll(std::span<const std::uint8_t> bytes, std::optional<TimePoint> notAfter = std::nullopt);
    std::span<const std::uint8_t> receiveChunk(std::optional<TimePoint> notAfter = std::nullopt);
    std::vector<PostgresPage> run(const std::string& sql, std::int64_t rowLimit, std::optional<TimePoint> notAfter,
                                  bool stopAtLimit, bool cancellable);
    // Reads the reply of the query just started to its end; a server error there is left in `serverFailure`.
    std::vector<PostgresPage> readReply(std::int64_t rowLimit, std::optional<TimePoint> notAfter,
                                        std::optional<PostgresErrorFields>& serverFailure);
    // The CancelRequest itself, for whatever runs.
    void sendCancelRequest() noexcept;

    std::unique_ptr<PostgresSocket> socket_;
    bool boundedReads_ = false;
    bool preferSCRAM_;
    PostgresQueryMachine query_;
    std::optional<PostgresBackendKey> backendKey_;
    std::optional<TimePoint> loginDeadline_;
    std::vector<std::uint8_t> buffer_;
    RandomSource random_;
    // Held while a cancel request is sent and while a query starts or ends being cancellable, so
    // that a cancel and the queries around its statement exclude each other.
    std::mutex cancelMutex_;
    bool cancellable_ = false;
};

} // namespace velm
