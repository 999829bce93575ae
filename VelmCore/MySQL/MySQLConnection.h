#pragma once

#include "Model/ResultRows.h"
#include "MySQL/MySQLCellText.h"
#include "Model/SavedConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct st_mysql;

namespace velm {
namespace mysql_login {
struct LoginScope;
}

// Where and how to log in to a MySQL-family server.
struct MySQLLogin {
    std::string host;
    std::int64_t port = 3306;
    std::string user;
    std::optional<std::string> password;
    std::string database;
    // disable: plain text. Every other mode: TLS or no connection, with the chain verified against
    // `caPath` (the system's roots when empty) and the name against the host.
    SSLMode sslMode = SSLMode::prefer;
    std::string caPath;
    // The name the certificate must carry; empty for the host itself.
    std::string tlsServerName;
    // The PEM file of the server's RSA public key: without TLS, the only key a password is sent
    // encrypted with (caching_sha2_password's full login, sha256_password). Empty: such logins need TLS.
    std::string serverPublicKeyPath;
    std::chrono::seconds connectTimeout{15};
    // The bound of each wait for the server once connected; zero for none (a statement runs as long
    // as the server works on it).
    std::chrono::seconds readTimeout{0};
};

// One statement's result. A statement without a result set has no columns and no rows.
struct MySQLResult {
    std::vector<std::string> columns;
    ResultRows rows;
    bool truncated = false;   // more than `limit` rows arrived
    std::int64_t changes = 0; // rows affected by a statement without a result set
};

// One connection of MariaDB Connector/C, blocking. LOAD DATA LOCAL is off, a password is never sent where
// anyone but the server could read it, and every result of a statement (all those of a CALL) is read before the next
// one is sent. Not thread-safe: one caller at a time. Throws MySQLError for the library's and the server's failures.
class MySQLConnection {
public:
    explicit MySQLConnection(const MySQLLogin& login);
    ~MySQLConnection();
    MySQLConnection(const MySQLConnection&) = delete;
    MySQLConnection& operator=(const MySQLConnection&) = delete;

    // Asked once, when the first result of a statement passes the row limit: whether the statement may be
    // stopped there. Without one, or when it answers false, the rest of the result is read and dropped,
    // so the statement does all it does in the server's own client.
    using LimitStop = std::function<bool()>;

    // Sends one statement and reads every row of every result, keeping the first `limit` rows of the
    // first result set, streamed straight from the socket into the page. When `mayStopAtLimit` allows
    // it, a first result that goes past the limit is stopped on the server (KILL QUERY on the second
    // connection) instead of read to its end. cancel() reaches this statement and no other.
    MySQLResult query(std::string_view sql, std::int64_t limit, const LimitStop& mayStopAtLimit = {});
    // Runs a statement the adapter sends on its own behalf (the end of a transaction it opened): no
    // cancel reaches it, and it is sent only once a kill meant for the statement before it was answered.
    void runUncancellable(std::string_view sql);
    // Runs a catalogue question on the second connection, so that this session's state (its warnings,
    // FOUND_ROWS(), ROW_COUNT()) stays the user's; bounded by `cancelWait`. Any thread; throws on failure.
    MySQLResult askAside(std::string_view sql, std::int64_t limit);

    // Whether a backslash in a quoted string escapes the next character: false while the session
    // runs with NO_BACKSLASH_ESCAPES. Follows the server's status after every statement.
    bool backslashEscapes() const;
    // Whether a transaction is open on the session, as the server's status said after the last reply
    // read on a live connection; a lost connection keeps the value it had.
    bool inTransaction() const noexcept { return inTransaction_; }
    bool usesTLS() const;
    void close() noexcept;

    // Stops the statement query() runs with KILL QUERY on a second connection made with the same login
    // (bounded by `cancelWait`); the statement fails and this connection stays usable. Does nothing
    // when no query() statement runs. Any thread, while another one waits in query(); never fails.
    void cancel() noexcept;
    // Cuts the stream under a waiting query() on another thread, which fails; the connection is lost.
    void interrupt() noexcept;
    // Whether the connection is closed, was lost, or the server has ended it; seen without waiting.
    bool isLost() const noexcept;

    static constexpr std::chrono::seconds cancelWait{3};

private:
    struct CloseHandle {
        void operator()(st_mysql* handle) const noexcept;
    };

    // Throws the library's error; `readingRows` while rows of a result are read.
    [[noreturn]] void fail(bool readingRows = false) const;
    [[noreturn]] void failLogin(const mysql_login::LoginScope& scope) const;
    MySQLResult send(std::string_view sql, std::int64_t limit, const LimitStop& mayStopAtLimit, bool cancellable);
    void readResult(MySQLResult& result, std::int64_t limit, const LimitStop& mayStopAtLimit);
    // KILL QUERY for this connection's statement on the second connection; false when that failed.
    // Called with killerMutex_ held.
    bool killQuery() noexcept;
    // The second connection, made when first needed. Called with killerMutex_ held.
    MySQLConnection& killer();
    void drainResults() noexcept;
    void followServerStatus() noexcept;

    std::unique_ptr<st_mysql, CloseHandle> handle_;
    std::string endpoint_; // host:port, for error sentences
    MySQLLogin login_;
    unsigned long threadID_ = 0;
    // The handle's socket, for interrupt() on another thread; guarded against close().
    mutable std::mutex socketMutex_;
    int socket_ = -1;
    mutable bool lost_ = false;
    bool inTransaction_ = false;
    // Guards the second connection and which statement a kill may reach: a kill is sent only while a
    // query() statement is in flight, and a statement ends only once a kill sent for it was answered.
    std::mutex killerMutex_;
    std::unique_ptr<MySQLConnection> killer_;
    bool cancellableInFlight_ = false;
};

} // namespace velm
