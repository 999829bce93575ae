/*
 * Speaks the Cassandra native protocol over one blocking stream, with or without TLS, one request
 * at a time. The constructor connects, starts the session, answers a password request and selects
 * the keyspace; query() then sends a statement and follows its paging state, gathering cells into
 * one answer. Each request takes a fresh stream id and waits for the reply bearing that id before
 * the next is sent. A server's ERROR reply to a query leaves the stream open, while other failures
 * during the exchange close it, because the position in the byte stream can no longer be relied
 * on.
 */
#include "Cassandra/CassandraConnection.h"

#include "Base/OutOfMemory.h"
#include "Base/VelmError.h"
#include "Cassandra/CassandraServerError.h"
#include "Cassandra/Protocol/CassandraFrame.h"
#include "Cassandra/Protocol/CassandraResponses.h"
#include "Cassandra/Protocol/CassandraValueText.h"
#include "Model/SQLIdentifier.h"
#include "Net/Certificates.h"
#include "Net/ConnectionFailure.h"
#include "Net/NetworkError.h"
#include "Net/StreamSocket.h"
#include "Net/TLSClientContext.h"

#include <algorithm>
#include <new>
#include <variant>

namespace velm {
namespace {

constexpr std::size_t receiveBufferSize = 64 * 1024;
constexpr std::string_view product = "Cassandra";
const char* const unexpectedText = "The Cassandra server sent an unexpected reply.";

TLSClientOptions tlsOptions(const CassandraSettings& settings) {
    using Verification = TLSClientOptions::Verification;
    TLSClientOptions options;
    options.verification = settings.sslMode == SSLMode::verifyFull ? Verification::chainAndName
                           : settings.sslMode == SSLMode::verifyCA ? Verification::chain
                                                                   : Verification::none;
    // The CA path counts only when the chain is verified: with allow, prefer or require the file
    // is not opened, so a bad path there causes no error.
    if (options.verification != Verification::none && !settings.caPath.empty()) {
        options.anchors = parseCertificates(readWholeFile(settings.caPath));
        // Trusting nothing would silently turn the file's anchors into the system's roots.
        if (options.anchors.empty())
            throw VelmError::message("The CA file holds no readable certificate.");
    }
    return options;
}

} // namespace

struct CassandraConnection::Impl {
    StreamSocket stream;
    // Keeps its state between reads, so a frame may arrive over several chunks and one chunk may
    // hold several frames.
    CassandraFrameDecoder decoder;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(receiveBufferSize);
    std::chrono::milliseconds timeout{};
    std::int16_t lastStream = 0;
    bool usedTLS = false;
    std::string endpoint; // "host:port", for messages

    // Counted from the moment of the call, so each send and each read gets the full timeout. A
    // long reply may therefore take longer than the timeout in total, as long as every chunk
    // arrives in time.
    Deadline nextDeadline() const { return std::chrono::steady_clock::now() + timeout; }

    std::int16_t nextStream() {
        // Ids run from 1 to 32767 and then start again at 1. Negative ids belong to the server in
        // this protocol, so the counter must not overflow into them.
        lastStream = static_cast<std::int16_t>(lastStream == 32767 ? 1 : lastStream + 1);
        return lastStream;
    }

    void send(const CassandraBytes& frame) { stream.writeAll(frame, nextDeadline()); }

    // The reply on `streamID`; frames of other streams (server events) are passed over.
    CassandraFrame receive(std::int16_t streamID) {
        for (;;) {
            // Frames already decoded are used up before the socket is read; otherwise a reply that
            // came with an earlier chunk would leave this waiting for bytes that never come. The
            // decoder's error is looked at only after them, so complete frames ahead of a
            // malformed one still count.
            while (auto frame = decoder.next())
                if (frame->stream == streamID)
                    return *frame;
            if (decoder.error())
                throw VelmError::message(decoder.error()->message);
            const std::size_t count = stream.readSome(buffer, nextDeadline());
            decoder.receive(std::span<const std::uint8_t>(buffer).first(count));
        }
    }

    CassandraFrame exchange(const CassandraBytes& request, std::int16_t streamID) {
        send(request);
        return receive(streamID);
    }

    [[noreturn]] static void throwServerError(const CassandraFrame& frame) {
        // The ERROR body has to be parsed itself. If it is malformed, a plain VelmError is thrown
        // instead of CassandraServerError, and query() then closes the connection rather than
        // keeping it.
        auto parsed = CassandraResponse::error(frame.body);
        if (auto* error = std::get_if<CassandraErrorResponse>(&parsed))
            throw CassandraServerError(error->code, error->message);
        throw VelmError::message(std::get<CassandraProtocolError>(parsed).message);
    }

    void connect(const CassandraSettings& settings);
    void login(const CassandraSettings& settings);
    CassandraResult runQuery(const std::string& cql, std::int32_t pageSize, const std::vector<std::uint8_t>& state);
    bool appendRows(const CassandraRows& rows, std::int64_t limit, ResultRows& out);
};

void CassandraConnection::Impl::connect(const CassandraSettings& settings) {
    // One deadline covers both the TCP connection and the TLS handshake, so time spent on the
    // first is taken from the second.
    const Deadline deadline = nextDeadline();
    if (settings.sslMode == SSLMode::disable) {
        stream.connect(settings.host, settings.port, deadline);
        return;
    }
    // The CA file is read before any network activity, so a bad path fails without a connection.
    const TLSClientContext context(tlsOptions(settings));
    stream.connect(settings.host, settings.port, deadline);
    stream.startTLS(context, settings.serverName.empty() ? settings.host : settings.serverName, deadline);
    // Set only once the handshake has succeeded, and not reset by close().
    usedTLS = true;
}

void CassandraConnection::Impl::login(const CassandraSettings& settings) {
    std::int16_t id = nextStream();
    CassandraFrame reply = exchange(CassandraRequest::startup(id), id);
    if (reply.opcode == CassandraOpcode::error)
        throwServerError(reply);
    // STARTUP has two good outcomes: READY, when no login is needed, and AUTHENTICATE, which must
    // be answered before any query. Credentials are sent only in the second case, so a configured
    // user is ignored by a server that does not ask.
    if (reply.opcode == CassandraOpcode::authenticate) {
        auto authenticator = CassandraResponse::authenticate(reply.body);
        if (auto* failure = std::get_if<CassandraProtocolError>(&authenticator))
            throw VelmError::message(failure->message);
        if (settings.user.empty())
            throw VelmError::message("The Cassandra server asks for a login. Enter a user name and a password.");
        id = nextStream();
        reply = exchange(CassandraRequest::plainAuthResponse(id, settings.user, settings.password), id);
        if (reply.opcode == CassandraOpcode::error)
            throwServerError(reply);
        // Only a single-step login is supported: a challenge after the credentials ends the
        // attempt.
        if (reply.opcode == CassandraOpcode::authChallenge)
            throw VelmError::message("The Cassandra server asked for more than a user name and a password.");
        if (reply.opcode != CassandraOpcode::authSuccess)
            throw VelmError::message(unexpectedText);
    } else if (reply.opcode != CassandraOpcode::ready) {
        throw VelmError::message(unexpectedText);
    }
    if (settings.keyspace.empty())
        return;
    // Quoted, so the keyspace is taken exactly as the catalogue names it and can only ever be a name.
    runQuery("USE " + SQLIdentifier::quote(settings.keyspace), 1, {});
}

// Fetches one page. An empty `state` asks for the first page; a later page needs the same
// statement again with the state the previous page returned.
CassandraResult CassandraConnection::Impl::runQuery(const std::string& cql, std::int32_t pageSize,
                                                    const std::vector<std::uint8_t>& state) {
    const std::int16_t id = nextStream();
    CassandraFrame reply =
        exchange(CassandraRequest::query(id, cql, CassandraConsistency::localOne, pageSize, state), id);
    if (reply.opcode == CassandraOpcode::error)
        throwServerError(reply);
    if (reply.opcode != CassandraOpcode::result)
        throw VelmError::message(unexpectedText);
    auto parsed = CassandraResponse::result(reply.body);
    if (auto* failure = std::get_if<CassandraProtocolError>(&parsed))
        throw VelmError::message(failure->message);
    return std::get<CassandraResult>(std::move(parsed));
}

// Appends rows until `limit` rows are held; false when a row is cut short.
bool CassandraConnection::Impl::appendRows(const CassandraRows& rows, std::int64_t limit, ResultRows& out) {
    CassandraRowReader reader(rows);
    std::vector<std::optional<std::span<const std::uint8_t>>> values;
    std::string scratch;
    // Rows beyond the limit are left undecoded, so a malformed one among them goes unnoticed. The
    // limit counts the rows of earlier pages too, because `out` is shared by all pages of a query.
    while (reader.hasRow() && static_cast<std::int64_t>(out.size()) < limit) {
        if (!reader.readRow(values))
            return false;
        for (std::size_t column = 0; column < values.size(); ++column) {
            // The scratch string is reused from cell to cell, so each cell is appended to `out`
            // before the next one is converted.
            const CassandraCell cell = cassandraCell(rows.columns[column].type, values[column], scratch);
            switch (cell.kind) {
            case CassandraCell::Kind::null:
                out.appendNull();
                break;
            case CassandraCell::Kind::integer:
                out.appendInteger(cell.integer);
                break;
            case CassandraCell::Kind::text:
                out.appendText(cell.text);
                break;
            }
        }
        out.finishRow();
    }
    return true;
}

CassandraConnection::CassandraConnection(const CassandraSettings& settings) : impl_(std::make_unique<Impl>()) {
    impl_->timeout = settings.timeout;
    impl_->endpoint = endpointText(settings.host, settings.port);
    try {
        impl_->connect(settings);
        impl_->login(settings);
    } catch (const NetworkError& error) {
        // The destructor does not run when a constructor throws, so the stream is closed here.
        close();
        throw connectionFailure(error, product, impl_->endpoint);
    } catch (...) {
        close();
        throw;
    }
}

CassandraConnection::~CassandraConnection() {
    close();
}

CassandraRowsAnswer CassandraConnection::query(const std::string& cql, std::int64_t limit) {
    if (!isOpen())
        throw closedConnection(product);
    // A negative limit becomes 0. The statement is still sent, with a page size of 1, but no row
    // is kept.
    limit = std::max<std::int64_t>(limit, 0);
    CassandraRowsAnswer answer;
    try {
        std::vector<std::uint8_t> state;
        bool first = true;
        int emptyPagesFollowed = 0;
        do {
            // One row past the limit is asked for, so a result of exactly `limit` rows reads as whole.
            const std::int64_t wanted = limit - static_cast<std::int64_t>(answer.rows.size());
            // With a limit of 12000 the pages asked for are 5000, 5000 and then 2001 rows: 2000
            // still wanted and one to show whether more exist.
            const auto pageSize =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted + 1, 1, maximumPageSize));
            CassandraResult result = impl_->runQuery(cql, pageSize, state);
            // A statement that yields no rows, such as an INSERT or a USE, ends here with no
            // columns.
            if (result.kind != CassandraResult::Kind::rows)
                return answer;
            if (first) {
                for (const auto& column : result.rows.columns)
                    answer.columns.push_back(column.name);
                answer.rows.reserve(std::min<std::int64_t>(limit, result.rows.rowCount));
                first = false;
            } else if (result.rows.columns.size() != answer.columns.size()) {
                // Rows of later pages are stored under the first page's columns, so a page of
                // another width cannot be joined to them.
                throw VelmError::message(unexpectedText);
            }
            if (!impl_->appendRows(result.rows, limit, answer.rows))
                throw VelmError::message("The Cassandra server sent a malformed row.");
            // With a limit of 100, a page of 101 rows keeps 100 and sets this. If exactly 100 come
            // with a paging state, the loop goes round again with `wanted` at 0 and a page size of
            // 1, and a single further row sets it.
            answer.more = result.rows.rowCount > wanted;
            state = std::move(result.rows.pagingState);
            // A server may send pages without rows (filtered ones, say), but one that never sends a row
            // again would be asked for ever: past this many, the rows so far are the answer.
            if (result.rows.rowCount == 0 && !state.empty() && ++emptyPagesFollowed > maximumEmptyPages) {
                answer.more = true;
                break;
            }
        } while (!state.empty() && !answer.more);
    } catch (const CassandraServerError&) {
        // The whole reply was read: the connection is still in step.
        throw;
    } catch (const NetworkError& error) {
        close();
        throw connectionFailure(error, product, impl_->endpoint);
    } catch (const std::bad_alloc&) {
        // Memory may have run out halfway through a reply, leaving unread bytes that the next
        // query would take for its own.
        close();
        answer.rows.clear();
        throw outOfMemoryError();
    } catch (...) {
        close();
        throw;
    }
    return answer;
}

void CassandraConnection::close() noexcept {
    if (impl_)
        impl_->stream.close();
}

void CassandraConnection::interrupt() noexcept {
    // Leaves the stream for the interrupted query to close: its wait fails and the handlers in
    // query() do the rest.
    impl_->stream.interrupt();
}

bool CassandraConnection::isLost() const noexcept {
    // Covers both ends: a stream closed by this side and one the server has ended. isOpen() does
    // not ask about the server's end.
    return !impl_->stream.isOpen() || impl_->stream.peerHasClosed();
}

bool CassandraConnection::isOpen() const noexcept {
    return impl_->stream.isOpen();
}

bool CassandraConnection::usesTLS() const noexcept {
    return impl_->usedTLS;
}

} // namespace velm
