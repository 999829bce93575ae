#include "Postgres/PostgresConnection.h"

#include "Base/OutOfMemory.h"
#include "Base/VelmError.h"
#include "Net/ConnectionFailure.h"
#include "Postgres/PostgresServerError.h"
#include "Postgres/PostgresSocket.h"
#include "Postgres/Protocol/SCRAM.h"

#include <openssl/rand.h>

#include <algorithm>
#include <new>

namespace velm {
namespace {

constexpr std::size_t receiveBufferSize = 256 * 1024;

PostgresServerError serverError(const PostgresErrorFields& fields) {
    return PostgresServerError(fields.message, fields.severity, fields.sqlState);
}

void secureRandom(std::span<std::uint8_t> bytes) {
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw VelmError::message("Unable to generate a random SCRAM nonce.");
}

} // namespace

PostgresConnection::PostgresConnection(std::unique_ptr<PostgresSocket> socket, bool preferSCRAM)
    : socket_(std::move(socket)), preferSCRAM_(preferSCRAM), buffer_(receiveBufferSize), random_(secureRandom) {}

PostgresConnection::~PostgresConnection() {
    close();
}

void PostgresConnection::close() noexcept {
    // A cancel request on its way still reads the socket's endpoint and TLS settings.
    std::lock_guard lock(cancelMutex_);
    if (socket_)
        socket_->close();
}

bool PostgresConnection::standardConformingStrings() const {
    auto found = query_.parameters().find("standard_conforming_strings");
    return found == query_.parameters().end() || found->second != "off";
}

void PostgresConnection::sendAll(std::span<const std::uint8_t> bytes, std::optional<TimePoint> notAfter) {
    if (!bytes.empty())
        socket_->send(bytes, notAfter);
}

std::span<const std::uint8_t> PostgresConnection::receiveChunk(std::optional<TimePoint> notAfter) {
    std::size_t count = socket_->receiveSome(buffer_, notAfter);
    return std::span<const std::uint8_t>(buffer_).first(count);
}

void PostgresConnection::startup(const std::string& user, const std::string& database) {
    loginDeadline_ = std::chrono::steady_clock::now() + socket_->timeout();
    auto message = PostgresFrontend::startupMessage(user, database);
    if (!message)
        throw VelmError::message(message.error().message);
    sendAll(message.value(), loginDeadline_);
}

void PostgresConnection::authenticate(const std::string& user, const std::string& password,
                                      const std::string& gs2Header) {
    std::array<std::uint8_t, 18> nonceBytes{};
    random_(nonceBytes);
    PostgresAuthenticationSettings settings;
    settings.user = user;
    settings.password = password;
    settings.gs2Header = gs2Header;
    settings.preferSCRAM = preferSCRAM_;
    settings.encrypted = socket_->usesTLS();
    settings.clientNonce = SCRAM::clientNonce(nonceBytes);
    PostgresAuthenticationMachine machine(std::move(settings));
    if (!loginDeadline_)
        loginDeadline_ = std::chrono::steady_clock::now() + socket_->timeout();
    for (;;) {
        auto state = machine.advance();
        auto output = machine.pendingOutput();
        sendAll(output, loginDeadline_);
        machine.markSent(output.size());
        if (state == PostgresAuthenticationMachine::State::ready)
            break;
        if (state == PostgresAuthenticationMachine::State::failed) {
            // The server ends its side after refusing a login; nothing is left to read.
            close();
            if (machine.serverError())
                throw serverError(*machine.serverError());
            throw VelmError::message(machine.protocolError()->message);
        }
        machine.receive(receiveChunk(loginDeadline_));
    }
    loginDeadline_.reset();
    backendKey_ = machine.backendKey();
    query_.parameters() = machine.parameters();
    query_.receive(machine.unprocessedBytes());
}

std::vector<PostgresPage> PostgresConnection::simpleQuery(const std::string& sql, std::int64_t rowLimit,
                                                          std::optional<TimePoint> notAfter, bool stopAtLimit) {
    return run(sql, rowLimit, notAfter, stopAtLimit, true);
}

void PostgresConnection::controlQuery(const std::string& sql) {
    run(sql, 1, std::nullopt, false, false);
}

std::vector<PostgresPage> PostgresConnection::run(const std::string& sql, std::int64_t rowLimit,
                                                  std::optional<TimePoint> notAfter, bool stopAtLimit,
                                                  bool cancellable) {
    if (socket_->isClosed())
        throw closedConnection("PostgreSQL");
    if (auto refused = query_.start(sql, rowLimit, stopAtLimit && boundedReads_))
        throw VelmError::message(refused->message);

    // Ending the cancellable stretch waits for a cancel request on its way, so that it lands while
    // this query still runs or finds the backend idle, never on the query after.
    struct CancellableStretch {
        PostgresConnection& connection;
        bool on;
        CancellableStretch(PostgresConnection& c, bool cancellable) : connection(c), on(cancellable) {
            if (on) {
                std::lock_guard lock(connection.cancelMutex_);
                connection.cancellable_ = true;
            }
        }
        ~CancellableStretch() {
            if (on) {
                std::lock_guard lock(connection.cancelMutex_);
                connection.cancellable_ = false;
            }
        }
    };
    std::vector<PostgresPage> pages;
    std::optional<PostgresErrorFields> serverFailure;
    try {
        CancellableStretch stretch(*this, cancellable);
        pages = readReply(rowLimit, notAfter, serverFailure);
    } catch (const std::bad_alloc&) {
        // The pages read so far were freed on the way here, so the sentence has room.
        close();
        throw outOfMemoryError();
    } catch (const VelmError& error) {
        if (error.isTimedOut())
            sendCancelRequest();
        close();
        if (error.isCancelled() || !error.connectionSurvived())
            throw;
        throw error.withConnectionClosed();
    } catch (...) {
        close();
        throw;
    }
    // The reply was read to its ReadyForQuery: the connection stays usable after the server's error.
    if (serverFailure)
        throw serverError(*serverFailure);
    return pages;
}

std::vector<PostgresPage> PostgresConnection::readReply(std::int64_t rowLimit, std::optional<TimePoint> notAfter,
                                                        std::optional<PostgresErrorFields>& serverFailure) {
    std::vector<PostgresPage> pages;
    PostgresPage current;
    for (;;) {
        auto event = query_.nextEvent();
        switch (event.kind) {
        case PostgresQueryEvent::Kind::needMore: {
            // The Query message, and a CopyFail queued while the reply was read.
            auto output = query_.pendingOutput();
            sendAll(output, notAfter);
            query_.markSent(output.size());
            query_.receive(receiveChunk(notAfter));
            break;
        }
        case PostgresQueryEvent::Kind::columns:
            current.columns = std::move(event.columns);
            current.rows.clear();
            break;
        case PostgresQueryEvent::Kind::row: {
            if (current.rows.empty())
                current.rows.reserve(rowLimit);
            for (const auto& field : *event.fields) {
                if (field)
                    current.rows.appendText(*field);
                else
                    current.rows.appendNull();
            }
            current.rows.finishRow();
            break;
        }
        case PostgresQueryEvent::Kind::result:
            current.command = std::move(event.tag);
            current.changes = event.changes;
            current.truncated = event.truncated;
            pages.push_back(std::move(current));
            current = PostgresPage{};
            break;
        case PostgresQueryEvent::Kind::placeholder:
            pages.push_back(PostgresPage{{}, {}, std::move(event.tag), false, 0});
            break;
        case PostgresQueryEvent::Kind::done:
            return pages;
        case PostgresQueryEvent::Kind::failed:
            if (event.serverError) {
                serverFailure = std::move(event.serverError);
                return {};
            }
            throw VelmError::message(event.protocolError->message);
        }
    }
}

void PostgresConnection::interrupt() noexcept {
    socket_->interrupt();
}

bool PostgresConnection::isLost() const noexcept {
    return socket_->peerHasClosed();
}

void PostgresConnection::cancel() noexcept {
    std::lock_guard lock(cancelMutex_);
    if (cancellable_)
        sendCancelRequest();
}

void PostgresConnection::sendCancelRequest() noexcept {
    if (!backendKey_)
        return;
    try {
        // The cancel has its own short bound, so that a time-out is reported soon after it happened,
        // not after a second full wait for a connection and its TLS handshake.
        const auto bound = socket_->timeout();
        const auto wait = bound.count() > 0 ? std::min(bound, maximumCancelWait) : maximumCancelWait;
        const auto notAfter = std::chrono::steady_clock::now() + wait;
        auto other = socket_->connectAnother(wait);
        other->send(PostgresFrontend::cancelRequest(backendKey_->processID, backendKey_->secretKey), notAfter);
        // The server closes the cancel's connection once it has passed the cancel on; waiting for that
        // keeps a late cancel from meeting the next statement (a backend drops one that finds it idle).
        std::uint8_t ignored = 0;
        for (;;)
            other->receiveSome(std::span(&ignored, 1), notAfter);
    } catch (...) {
        // The time-out is what the caller hears about; a failed cancel adds nothing it can act on.
    }
}

} // namespace velm
