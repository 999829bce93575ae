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

    // Sends one statement and reads every row of every result, keeping the first `limit` rows of the
    // first result set, streamed straight from the socket into the page. With `stopAtLimit` (for a
    // statement that only reads) a first result that goes past the limit is stopped on the server
    // (KILL QUERY on a second connection, kept for the next time) instead of read to its end.
    MySQLResult query(std::string_view sql, std::int64_t limit, bool stopAtLimit = false);

    // Whether a backslash in a quoted string escapes the next character: false while the session
    // runs with NO_BACKSLASH_ESCAPES. Follows the server's status after every statement.
    bool backslashEscapes() const;
    // Whether a transaction is open on the session (the server's status after the last statement).
    bool inTransaction() const;
    bool usesTLS() const;
    void close() noexcept;

    // Stops the statement this connection runs with KILL QUERY on a second connection made with the
    // same login (bounded by `cancelWait`); the statement fails and this connection stays usable. Any
    // thread, while another one waits in query(); never fails.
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
    void readResult(MySQLResult& result, std::int64_t limit, bool stopAtLimit);
    // KILL QUERY for this connection's statement on the second connection, made when first needed;
    // false when that failed.
    bool killQuery() noexcept;
    void drainResults() noexcept;

    std::unique_ptr<st_mysql, CloseHandle> handle_;
    std::string endpoint_; // host:port, for error sentences
    MySQLLogin login_;
    unsigned long threadID_ = 0;
    // The handle's socket, for interrupt() on another thread; guarded against close().
    mutable std::mutex socketMutex_;
    int socket_ = -1;
    mutable bool lost_ = false;
    std::mutex killerMutex_;
    std::unique_ptr<MySQLConnection> killer_;
};

} // namespace velm
