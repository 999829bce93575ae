#include "Postgres/PostgresSocket.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Net/ConnectionFailure.h"
#include "Net/NetworkError.h"
#include "Net/StreamSocket.h"
#include "Postgres/PostgresTLS.h"

#include <algorithm>
#include <array>
#include <optional>

namespace velm {

namespace {

// Length 8, then the code 80877103 that asks the server whether it takes TLS.
constexpr std::array<std::uint8_t, 8> sslRequest{0x00, 0x00, 0x00, 0x08, 0x04, 0xD2, 0x16, 0x2F};

constexpr std::string_view product = "PostgreSQL";

} // namespace

PostgresEndpoint PostgresEndpoint::from(const SavedConnection& profile, const std::string& host, std::int64_t port) {
    PostgresEndpoint endpoint;
    endpoint.host = host;
    endpoint.port = port;
    endpoint.sslMode = profile.sslMode;
    endpoint.sslNegotiation = profile.sslNegotiation;
    endpoint.serverName = unicode::trimmed(profile.tlsServerName);
    if (endpoint.serverName.empty()) endpoint.serverName = host;
    endpoint.keyPath = profile.sslKeyPath;
    endpoint.certPath = profile.sslCertPath;
    endpoint.caPath = profile.sslCAPath;
    if (profile.ssh.enabled)
        endpoint.shownAs = endpointText(profile.host, profile.port);
    return endpoint;
}

struct PostgresSocket::Impl {
    StreamSocket stream;
    PostgresEndpoint endpoint;
    std::optional<TLSMaterial> material;
    std::chrono::milliseconds timeout = defaultTimeout;
    bool connectStarted = false;
    bool connected = false;
    bool closed = false;
    bool usedTLS = false;

    // A bound on a whole exchange holds also while the peer keeps the socket full: a read or write
    // that would not have to wait still fails once the exchange is past its bound.
    Deadline nextDeadline(std::optional<Deadline> notAfter = std::nullopt) const {
        if (notAfter && std::chrono::steady_clock::now() >= *notAfter)
            throw NetworkError(NetworkError::Kind::timedOut, "The exchange ran past its time bound.");
        const Deadline next =
            timeout.count() > 0 ? std::chrono::steady_clock::now() + timeout : Deadline::max();
        return notAfter ? std::min(next, *notAfter) : next;
    }

    void connectStream(Deadline deadline);
    VelmError failure(const NetworkError& error) const {
        return connectionFailure(error, product,
                                 endpoint.shownAs.empty() ? endpointText(endpoint.host, endpoint.port) : endpoint.shownAs);
    }
};

PostgresSocket::PostgresSocket() : impl_(std::make_unique<Impl>()) {}

PostgresSocket::~PostgresSocket() { close(); }

void PostgresSocket::Impl::connectStream(Deadline deadline) {
    if (endpoint.port < 1 || endpoint.port > 65535)
        throw VelmError::message("The PostgreSQL port must be between 1 and 65535.");
    const auto port = static_cast<std::uint16_t>(endpoint.port);
    if (endpoint.sslMode == SSLMode::disable || endpoint.sslMode == SSLMode::allow) {
        // `allow` never tries TLS: no SSL request is sent.
        stream.connect(endpoint.host, port, deadline);
        return;
    }
    // The files are read before any network activity, so a bad path fails without a connection.
    material = loadTLSMaterial(endpoint.keyPath, endpoint.certPath, endpoint.caPath);
    const bool direct = endpoint.sslNegotiation == SSLNegotiation::direct;
    const TLSClientContext context(configureTLS(endpoint.sslMode, *material, direct));
    stream.connect(endpoint.host, port, deadline);
    if (!direct) {
        stream.writeAll(sslRequest, deadline);
        // Exactly one byte: anything the server sends after it belongs to the TLS handshake (or to
        // the plain session), never to this answer.
        std::uint8_t answer = 0;
        stream.readSome(std::span(&answer, 1), deadline);
        if (answer == 'N') {
            if (endpoint.sslMode != SSLMode::prefer)
                throw VelmError::message("The PostgreSQL server refused SSL.");
            return;
        }
        if (answer != 'S')
            throw VelmError::message("The PostgreSQL server sent an unexpected SSL response.");
    }
    stream.startTLS(context, endpoint.serverName, deadline);
    // Without the server's agreement on "postgresql" the TLS session may end at a server of another
    // protocol that would take the startup (and the password after it) for its own.
    if (direct && stream.negotiatedProtocol() != "postgresql")
        throw VelmError::message("The server did not agree to speak PostgreSQL over direct TLS.");
    usedTLS = true;
}

bool PostgresSocket::connect(const PostgresEndpoint& endpoint) {
    if (impl_->closed || impl_->connectStarted)
        throw VelmError::message(impl_->closed ? closedConnectionText(product)
                                               : "The PostgreSQL connection is already open.");
    impl_->connectStarted = true;
    impl_->endpoint = endpoint;
    const Deadline deadline = impl_->nextDeadline();
    try {
        impl_->connectStream(deadline);
    } catch (const NetworkError& error) {
        close();
        throw impl_->failure(error);
    } catch (...) {
        close();
        throw;
    }
    impl_->connected = true;
    return impl_->usedTLS;
}

void PostgresSocket::send(std::span<const std::uint8_t> bytes, std::optional<Clock::time_point> notAfter) {
    if (!impl_->connected || impl_->closed)
        throw closedConnection(product);
    try {
        impl_->stream.writeAll(bytes, impl_->nextDeadline(notAfter));
    } catch (const NetworkError& error) {
        if (error.kind() == NetworkError::Kind::timedOut)
            close();
        throw impl_->failure(error);
    }
}

std::size_t PostgresSocket::receiveSome(std::span<std::uint8_t> buffer, std::optional<Clock::time_point> notAfter) {
    if (!impl_->connected || impl_->closed)
        throw closedConnection(product);
    if (buffer.empty())
        return 0;
    try {
        return impl_->stream.readSome(buffer, impl_->nextDeadline(notAfter));
    } catch (const NetworkError& error) {
        if (error.kind() == NetworkError::Kind::timedOut)
            close();
        throw impl_->failure(error);
    }
}

Bytes PostgresSocket::receive(std::size_t exactly) {
    if (!impl_->connected || impl_->closed)
        throw closedConnection(product);
    // Sized by the caller's request, which a decoded length reaches only after the codec's cap.
    Bytes buffer(exactly);
    std::size_t filled = 0;
    while (filled < exactly)
        filled += receiveSome(std::span(buffer).subspan(filled));
    return buffer;
}

void PostgresSocket::close() noexcept {
    if (!impl_ || impl_->closed)
        return;
    impl_->closed = true;
    impl_->stream.close();
    impl_->material.reset();
}

bool PostgresSocket::isClosed() const noexcept { return impl_->closed; }

void PostgresSocket::interrupt() noexcept { impl_->stream.interrupt(); }

bool PostgresSocket::peerHasClosed() const noexcept { return impl_->closed || impl_->stream.peerHasClosed(); }

bool PostgresSocket::usesTLS() const noexcept { return impl_->usedTLS; }

void PostgresSocket::setTimeout(std::chrono::milliseconds timeout) noexcept { impl_->timeout = timeout; }

std::chrono::milliseconds PostgresSocket::timeout() const noexcept { return impl_->timeout; }

const PostgresEndpoint& PostgresSocket::endpoint() const noexcept { return impl_->endpoint; }

std::unique_ptr<PostgresSocket> PostgresSocket::connectAnother(std::chrono::milliseconds timeout) const {
    auto other = std::make_unique<PostgresSocket>();
    other->setTimeout(timeout);
    other->connect(impl_->endpoint);
    return other;
}

} // namespace velm
