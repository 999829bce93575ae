#pragma once

#include "Model/ResultRows.h"
#include "Model/SavedConnection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velm {

// Where and how a Cassandra connection is made, and who logs in.
struct CassandraSettings {
    std::string host;
    std::uint16_t port = 9042;
    // disable: plain TCP. allow, prefer, require: TLS without verification. verifyCA: the chain, to
    // the CA file's certificates when one is given, else to the system's roots. verifyFull: the chain
    // and the server name.
    SSLMode sslMode = SSLMode::disable;
    std::string caPath;
    std::string serverName; // sent in the TLS handshake and checked in verifyFull
    std::string user;       // empty: no credentials are offered
    std::string password;
    std::string keyspace; // empty: none is chosen
    // The bound of every wait: the connection, each send and each received chunk.
    std::chrono::milliseconds timeout{12000};
};

// The rows a statement answered, with its own column names.
struct CassandraRowsAnswer {
    std::vector<std::string> columns;
    ResultRows rows;
    // Rows past the limit exist, or the server kept sending pages without rows and reading stopped
    // with the rows so far.
    bool more = false;
};

// One connection of the native protocol v4: STARTUP, a SASL PLAIN login when the server asks for
// one, USE of the keyspace, then QUERY after QUERY. Blocking on the caller's thread; one caller at a
// time. Errors: CassandraServerError for the server's ERROR frames, VelmError::message for the
// network, TLS and malformed replies (which also close the connection), std::system_error when the
// CA file cannot be read.
class CassandraConnection {
public:
    // Connects and logs in; a failure closes what was opened.
    explicit CassandraConnection(const CassandraSettings& settings);
    ~CassandraConnection();
    CassandraConnection(const CassandraConnection&) = delete;
    CassandraConnection& operator=(const CassandraConnection&) = delete;

    // Runs one statement without bound values at LOCAL_ONE and keeps at most `limit` rows (limit >= 0),
    // asking for pages no larger than the rows still wanted and following the server's pages until
    // the limit is reached or the last page is read.
    CassandraRowsAnswer query(const std::string& cql, std::int64_t limit);

    void close() noexcept;
    // Cuts the stream under a query waiting on another thread, which fails. Any thread.
    void interrupt() noexcept;
    // Whether the connection is closed or the server has ended it, seen without waiting.
    bool isLost() const noexcept;
    bool isOpen() const noexcept;
    bool usesTLS() const noexcept;

    // The largest page asked for at once.
    static constexpr std::int32_t maximumPageSize = 5000;
    // How many pages without rows one query follows before it stops with what it has.
    static constexpr int maximumEmptyPages = 100;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velm
