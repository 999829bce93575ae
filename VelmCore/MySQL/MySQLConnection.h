#pragma once

#include "Model/ResultRows.h"
#include "MySQL/MySQLCellText.h"
#include "Model/SavedConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct st_mysql;

namespace velm {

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
    std::chrono::seconds connectTimeout{15};
};

// One statement's result. A statement without a result set has no columns and no rows.
struct MySQLResult {
    std::vector<std::string> columns;
    ResultRows rows;
    bool truncated = false;   // more than `limit` rows arrived
    std::int64_t changes = 0; // rows affected by a statement without a result set
};

// One connection of MariaDB Connector/C, blocking. LOAD DATA LOCAL is off, a password is never sent in
// the clear, and every result of a statement (all those of a CALL) is read before the next one is sent.
// Not thread-safe: one caller at a time. Throws MySQLError for the library's and the server's failures.
class MySQLConnection {
public:
    // Each kept row's cells as the server sent them (a null pointer for NULL) with their columns' kinds.
    using RowTexts = std::function<void(std::span<char* const> cells, std::span<const unsigned long> lengths,
                                        std::span<const MySQLCellKind> kinds)>;

    explicit MySQLConnection(const MySQLLogin& login);
    ~MySQLConnection();
    MySQLConnection(const MySQLConnection&) = delete;
    MySQLConnection& operator=(const MySQLConnection&) = delete;

    // Sends one statement and reads every row of every result, keeping the first `limit` rows of the
    // first result set, streamed straight from the socket into the page.
    MySQLResult query(std::string_view sql, std::int64_t limit, const RowTexts& rowTexts = {});

    // Whether a backslash in a quoted string escapes the next character: false while the session
    // runs with NO_BACKSLASH_ESCAPES. Follows the server's status after every statement.
    bool backslashEscapes() const;
    bool usesTLS() const;
    void close() noexcept;

private:
    struct CloseHandle {
        void operator()(st_mysql* handle) const noexcept;
    };

    [[noreturn]] void fail() const;
    void readResult(MySQLResult& result, std::int64_t limit, const RowTexts& rowTexts);
    void drainResults() noexcept;

    std::unique_ptr<st_mysql, CloseHandle> handle_;
};

} // namespace velm
