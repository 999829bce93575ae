#include "Postgres/PostgresConnection.h"

#include "Base/VelmError.h"
#include "Postgres/PostgresServerError.h"
#include "Postgres/PostgresSocket.h"
#include "Postgres/Protocol/SCRAM.h"

#include <openssl/rand.h>

namespace velm {
namespace {

constexpr std::size_t receiveBufferSize = 256 * 1024;
const char* const timedOutText = "The PostgreSQL connection timed out.";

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

PostgresConnection::~PostgresConnection() { close(); }

void PostgresConnection::close() noexcept {
    if (socket_)
        socket_->close();
}

bool PostgresConnection::standardConformingStrings() const {
    auto found = query_.parameters().find("standard_conforming_strings");
    return found == query_.parameters().end() || found->second != "off";
}

void PostgresConnection::sendAll(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty())
        socket_->send(bytes);
}

std::span<const std::uint8_t> PostgresConnection::receiveChunk() {
    std::size_t count = socket_->receiveSome(buffer_);
    return std::span<const std::uint8_t>(buffer_).first(count);
}

void PostgresConnection::startup(const std::string& user, const std::string& database) {
    auto message = PostgresFrontend::startupMessage(user, database);
    if (!message)
        throw VelmError::message(message.error().message);
    sendAll(message.value());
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
    settings.clientNonce = SCRAM::clientNonce(nonceBytes);
    PostgresAuthenticationMachine machine(std::move(settings));
    for (;;) {
        auto state = machine.advance();
        auto output = machine.pendingOutput();
        sendAll(output);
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
        machine.receive(receiveChunk());
    }
    backendKey_ = machine.backendKey();
    query_.parameters() = machine.parameters();
    query_.receive(machine.unprocessedBytes());
}

std::vector<PostgresPage> PostgresConnection::simpleQuery(const std::string& sql, std::int64_t rowLimit) {
    if (socket_->isClosed())
        throw VelmError::message("The PostgreSQL connection is closed.");
    if (auto refused = query_.start(sql, rowLimit))
        throw VelmError::message(refused->message);

    std::vector<PostgresPage> pages;
    PostgresPage current;
    try {
        auto output = query_.pendingOutput();
        sendAll(output);
        query_.markSent(output.size());
        for (;;) {
            auto event = query_.nextEvent();
            switch (event.kind) {
            case PostgresQueryEvent::Kind::needMore:
                query_.receive(receiveChunk());
                break;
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
                if (event.serverError)
                    throw serverError(*event.serverError);
                close();
                throw VelmError::message(event.protocolError->message);
            }
        }
    } catch (const VelmError& error) {
        if (error.text() == timedOutText)
            cancelAfterTimeout();
        // Part of a reply may be unread: the stream is out of step, so the connection cannot serve
        // another query.
        close();
        throw;
    }
}

void PostgresConnection::cancelAfterTimeout() noexcept {
    if (!backendKey_)
        return;
    try {
        auto other = socket_->connectAnother();
        other->send(PostgresFrontend::cancelRequest(backendKey_->processID, backendKey_->secretKey));
        other->close();
    } catch (...) {
        // The time-out is what the caller hears about; a failed cancel adds nothing it can act on.
    }
}

} // namespace velm
