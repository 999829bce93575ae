#pragma once

#include "Postgres/Protocol/PostgresBackendMessages.h"
#include "Postgres/Protocol/PostgresFrontendMessages.h"
#include "Postgres/Protocol/PostgresMessageDecoder.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// One step of a simple query's reply, as the edge assembles it into pages.
struct PostgresQueryEvent {
    enum class Kind {
        needMore,    // send pendingOutput(), then receive more bytes
        columns,     // a result with rows begins: `columns`
        row,         // one row within the cap: `fields`, views valid until the next receive()
        result,      // a result ends: `tag`, `changes`, `truncated`
        placeholder, // the reply held no result at all: one page named by the SQL text (`tag`)
        done,        // the server is ready again; the query succeeded
        failed,      // `serverError` (connection still usable) or `protocolError` (connection lost)
    };

    Kind kind = Kind::needMore;
    std::vector<std::string> columns;
    const std::vector<std::optional<std::string_view>>* fields = nullptr;
    std::string tag;
    std::int64_t changes = 0;
    bool truncated = false;
    std::optional<PostgresErrorFields> serverError;
    std::optional<PostgresProtocolError> protocolError;
};

// Runs simple queries on a logged-in connection: one Query message for the whole text, then the
// server's reply read to its ReadyForQuery, so the connection stays in step even after an error.
// A COPY that waits for data from the client is answered with CopyFail at once: new output may
// appear while the reply is read, so the edge sends pendingOutput() before every receive.
// Bytes in, events out; no I/O. One machine serves every query of a connection.
class PostgresQueryMachine {
public:
    explicit PostgresQueryMachine(std::size_t maximumMessageLength = PostgresMessageDecoder::defaultMaximumLength)
        : decoder_(maximumMessageLength) {}

    // Queues the Query message. Rows past max(rowLimit, 1) of each result are counted but not decoded.
    // Refused while the previous reply is unread: its rest would be taken for the new query's answer.
    // `bounded` runs the text, which must be one statement, through the extended protocol instead,
    // asking the server for one row past the cap: the server makes no more, and a result it suspended
    // there ends truncated. The reply looks the same to the caller either way.
    std::optional<PostgresProtocolError> start(std::string_view sql, std::int64_t rowLimit, bool bounded = false);

    void receive(std::span<const std::uint8_t> bytes);
    PostgresQueryEvent nextEvent();

    std::span<const std::uint8_t> pendingOutput() const;
    void markSent(std::size_t count);

    // After a protocol error the byte stream is out of step and the connection must be dropped.
    bool isBroken() const { return broken_; }
    bool isIdle() const { return phase_ == Phase::idle; }
    // The transaction status of the last ReadyForQuery: 'I' outside a transaction block, 'T' inside
    // one, 'E' inside a failed one. It stays when the stream breaks or the connection is cut.
    char transactionStatus() const { return transactionStatus_; }

    // Server parameters, seeded from the login and updated by ParameterStatus messages.
    std::map<std::string, std::string>& parameters() { return parameters_; }
    const std::map<std::string, std::string>& parameters() const { return parameters_; }

private:
    enum class Phase { idle, reading, draining };

    PostgresQueryEvent handle(const PostgresBackendMessage& message, bool& produced);
    PostgresQueryEvent breakWith(std::string message);

    PostgresMessageDecoder decoder_;
    PostgresBytes output_;
    std::size_t outputSent_ = 0;
    Phase phase_ = Phase::idle;
    bool broken_ = false;
    char transactionStatus_ = 'I';

    std::string sql_;
    std::int64_t rowCap_ = 1;
    std::int64_t rowsInResult_ = 0;
    std::optional<std::size_t> columnCount_; // of the current result's RowDescription
    bool truncated_ = false;
    bool anyResult_ = false;
    bool doneDue_ = false;
    std::optional<PostgresErrorFields> firstError_;
    std::vector<std::optional<std::string_view>> fields_;
    std::map<std::string, std::string> parameters_;
};

} // namespace velm
