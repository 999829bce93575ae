/*
 * Carries a byte stream over TCP, and over TLS once startTLS() has succeeded, on a non-blocking
 * socket whose waits end at a deadline. connect() resolves the name on a helper thread and keeps
 * the first socket that connects; startTLS() then lays an SSL object over it through a small
 * custom BIO. Reads and writes try the operation first, call waitFor() when it would block, and
 * try again. interrupt() may come from another thread, so a mutex guards fd_ there, while ssl_
 * belongs to the calling thread.
 */
#include "Net/StreamSocket.h"

#include "Net/ConnectionFailure.h"
#include "Net/NetworkError.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velm {

namespace {

using Kind = NetworkError::Kind;

std::string systemText(int error) { return std::strerror(error); }

[[noreturn]] void failWithErrno(int error) { throw NetworkError(Kind::failed, systemText(error), error); }

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out.
bool waitFor(int fd, short events, Deadline deadline) {
    // The time left is computed anew each round, so a poll cut short by a signal or by the
    // 60-second cap goes on with the remainder: 90 s become a wait of 60 s and one of about 30 s.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // One last look without waiting: the bytes may be there already.
            pollfd probe{fd, events, 0};
            return ::poll(&probe, 1, 0) > 0;
        }
        pollfd entry{fd, events, 0};
        // Round up so a wait never ends a little before its deadline.
        const int result = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
        // A socket in error counts as ready too, since poll reports POLLERR and POLLHUP unasked;
        // the caller's next operation learns the error.
        if (result > 0) return true;
        if (result < 0 && errno != EINTR) failWithErrno(errno);
    }
}

struct addrinfoDeleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, addrinfoDeleter>;

// getaddrinfo has no deadline of its own, so it runs on a helper thread that the caller stops waiting
// for at the deadline; a late answer is freed by the helper.
AddressList resolve(const std::string& host, std::uint16_t port, Deadline deadline) {
    // Shared by the caller and the detached helper, so it lives until the later of them lets go.
    // The mutex settles who owns `list`: the helper frees it if `abandoned` was set first,
    // otherwise the caller takes it.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        int status = 0;
        int error = 0;
        addrinfo* list = nullptr;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* list = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        // errno belongs to each thread, so the helper saves its own; it matters for EAI_SYSTEM.
        const int error = errno;
        std::lock_guard lock(lookup->mutex);
        if (lookup->abandoned) {
            if (list) freeaddrinfo(list);
            return;
        }
        lookup->finished = true;
        lookup->status = status;
        lookup->error = error;
        lookup->list = list;
        lookup->done.notify_one();
    }).detach();

    std::unique_lock lock(lookup->mutex);
    // The predicate is checked once more at the deadline, so an answer that came just in time is
    // used. `abandoned` is set with the mutex held again.
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
        lookup->abandoned = true;
        throw NetworkError(Kind::timedOut, "Resolving " + host + " timed out.");
    }
    AddressList list(lookup->list);
    if (lookup->status == EAI_SYSTEM)
        failWithErrno(lookup->error);
    if (lookup->status != 0)
        throw NetworkError(Kind::failed, ::gai_strerror(lookup->status), lookup->status);
    return list;
}

// A BIO over the socket that writes with MSG_NOSIGNAL, so a peer that went away gives EPIPE
// instead of killing the process, and that reports the end of the stream to the TLS layer.
struct SocketBIOState {
    // Borrowed: bioDestroy() deletes this state but leaves the descriptor open for StreamSocket to
    // close.
    int fd;
    // Set when recv returns 0 and reported through BIO_CTRL_EOF, by which OpenSSL tells the end of
    // the stream from a failed read.
    bool atEnd = false;
    bool received = false; // any byte from the peer yet
};

// A full send buffer or a signal marks the BIO for retry, which SSL_get_error turns into
// SSL_ERROR_WANT_WRITE. Without the mark, the same -1 would count as a fatal failure.
int bioWrite(BIO* bio, const char* data, int length) {
    auto* state = static_cast<SocketBIOState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(state->fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int length) {
    auto* state = static_cast<SocketBIOState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(state->fd, data, static_cast<std::size_t>(length), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    if (n == 0)
        state->atEnd = true;
    if (n > 0)
        state->received = true;
    return static_cast<int>(n);
}

long bioControl(BIO* bio, int command, long, void*) {
    auto* state = static_cast<SocketBIOState*>(BIO_get_data(bio));
    switch (command) {
    // Nothing is buffered here, so a flush has nothing to do. The handshake flushes its messages
    // and would fail on 0.
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return state && state->atEnd ? 1 : 0;
    default:
        return 0;
    }
}

int bioDestroy(BIO* bio) {
    delete static_cast<SocketBIOState*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* socketBIOMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velm socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_destroy(m, bioDestroy);
        BIO_meth_set_create(m, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

bool isIPAddress(const std::string& name) {
    // Large enough for either family; only the parse result matters. `::1` passes, `localhost` and
    // `[::1]` do not.
    in6_addr buffer{};
    return ::inet_pton(AF_INET, name.c_str(), &buffer) == 1 || ::inet_pton(AF_INET6, name.c_str(), &buffer) == 1;
}

// The TLS library's description of what just failed, with the certificate check's reason when
// verification was the cause.
std::string tlsFailureText(SSL* ssl, int sslError, int savedErrno) {
    // errno comes in as an argument because calls made since the failure may have changed it. An
    // empty result means that no source gave a reason; startTLS() takes that for a closed
    // connection.
    std::string text;
    const unsigned long code = ERR_peek_last_error();
    if (code != 0) {
        if (const char* reason = ERR_reason_error_string(code)) text = reason;
    }
    ERR_clear_error();
    const long verifyResult = SSL_get_verify_result(ssl);
    if (code != 0 && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED && verifyResult != X509_V_OK)
        text += std::string(": ") + X509_verify_cert_error_string(verifyResult);
    if (text.empty() && sslError == SSL_ERROR_SYSCALL && savedErrno != 0)
        text = systemText(savedErrno);
    return text;
}

} // namespace

// Probes start after 60 s of silence and 6 may go unanswered, 10 s apart: 60 + 6 × 10 = 120 s.
// Results are ignored, so a refused option does not fail the connection.
void enableKeepAlive(int fd) noexcept {
    // A statement may rightly run for hours with nothing on the wire; the probes tell such a wait
    // from one on a peer that is gone (after about two minutes of silence and unanswered probes).
    const int on = 1, idle = 60, interval = 10, count = 6;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// poll skips negative descriptors, so those are answered first. POLLRDHUP must be asked for and
// shows a peer that ended its sending side, even while bytes wait unread; the other three come
// unasked.
bool socketPeerHasClosed(int fd) noexcept {
    if (fd < 0)
        return true;
    pollfd probe{fd, POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) <= 0)
        return false;
    return (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// SSL_free also releases the BIO, and bioDestroy() then frees the SocketBIOState.
void StreamSocket::SSLDeleter::operator()(ssl_st* ssl) const noexcept { SSL_free(ssl); }

StreamSocket::~StreamSocket() { close(); }

// The TLS object goes first, while the descriptor its BIO uses is still open. Closing fd_ and
// setting it to -1 under one lock keeps interrupt() from shutting down a number the system has
// already given to another file.
void StreamSocket::close() noexcept {
    ssl_.reset(); // no close_notify: the stream is abandoned, not ended politely
    std::lock_guard lock(fdMutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// shutdown wakes the waiting thread but keeps the descriptor number taken, so that thread never
// works on a reused one. ssl_ is left alone, as that thread may be using it.
void StreamSocket::interrupt() noexcept {
    std::lock_guard lock(fdMutex_);
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

bool StreamSocket::peerHasClosed() const noexcept {
    std::lock_guard lock(fdMutex_);
    return socketPeerHasClosed(fd_);
}

// One deadline covers the lookup and the attempts together. A refused address gives way to the
// next, but a time-out ends the call, as no time is left; if none connects, the last error is
// thrown.
void StreamSocket::connect(const std::string& host, std::uint16_t port, Deadline deadline) {
    close();
    peerName_ = endpointText(host, port);
    const AddressList addresses = resolve(host, port, deadline);
    int lastError = ECONNREFUSED;
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        // Non-blocking, so that waitFor() does the waiting and can keep the deadline;
        // close-on-exec, so that child programs do not inherit the connection.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
        if (result < 0 && errno == EINPROGRESS) {
            bool ready = false;
            try {
                ready = waitFor(fd, POLLOUT, deadline);
            } catch (...) {
                ::close(fd);
                throw;
            }
            if (!ready) {
                ::close(fd);
                throw NetworkError(Kind::timedOut, "Connecting to " + host + " timed out.");
            }
            // POLLOUT says only that the attempt has ended; SO_ERROR tells how. Its value goes
            // into errno for the shared failure branch below.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                errno = error;
                result = -1;
            } else {
                result = 0;
            }
        }
        if (result < 0) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        // Protocol messages are small and answered one by one: send them at once.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        enableKeepAlive(fd);
        std::lock_guard lock(fdMutex_);
        fd_ = fd;
        return;
    }
    failWithErrno(lastError);
}

// Needs a stream that connect() has opened. The SSL object stays local until the handshake
// succeeds, so a failure frees it and leaves ssl_ unset, while the TCP socket stays open until
// close().
void StreamSocket::startTLS(const TLSClientContext& context, const std::string& serverName, Deadline deadline) {
    if (fd_ < 0)
        throw NetworkError(Kind::failed, "The connection is closed.");
    std::unique_ptr<ssl_st, SSLDeleter> ssl(SSL_new(context.handle()));
    BIO* bio = ssl ? BIO_new(socketBIOMethod()) : nullptr;
    if (!bio) {
        ERR_clear_error();
        throw NetworkError(Kind::failed, "Unable to start TLS.");
    }
    auto* state = new SocketBIOState{fd_};
    BIO_set_data(bio, state);
    SSL_set_bio(ssl.get(), bio, bio); // the SSL object owns the BIO

    const bool isAddress = isIPAddress(serverName);
    // An IP address is not a valid SNI name; it is still checked against the certificate below.
    if (!serverName.empty() && !isAddress)
        SSL_set_tlsext_host_name(ssl.get(), serverName.c_str());
    if (context.verification() == TLSClientOptions::Verification::chainAndName) {
        // Without a name set, OpenSSL would check the chain alone, so an empty name is refused.
        if (serverName.empty())
            throw NetworkError(Kind::failed, "There is no server name to verify the certificate against.");
        X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl.get());
        // Refuses a pattern such as `db*.example.com`; `*.example.com` can still match one whole
        // label.
        X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(parameters, serverName.c_str())
                                  : X509_VERIFY_PARAM_set1_host(parameters, serverName.c_str(), serverName.size());
        if (set != 1) {
            ERR_clear_error();
            throw NetworkError(Kind::failed, "Unable to check the certificate against " + serverName + ".");
        }
    }

    // A server without TLS takes the client hello for a request of its own protocol and mostly waits
    // for the rest of it: the first answer has a short bound of its own.
    const Deadline answerBy = std::min(deadline, std::chrono::steady_clock::now() + tlsAnswerWait);
    const std::string doesNotSpeakTLS = "The server at " + peerName_ +
                                        " does not speak TLS. Set SSL mode to Disable for a server without TLS.";
    for (;;) {
        // SSL_get_error also reads this thread's error queue, so a leftover entry would distort
        // its answer. errno starts at 0 so that a 0 afterwards means no system call reported an
        // error.
        ERR_clear_error();
        errno = 0;
        const int result = SSL_connect(ssl.get());
        if (result == 1) break;
        const int savedErrno = errno;
        const int error = SSL_get_error(ssl.get(), result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            const bool answered = state->received;
            if (!waitFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, answered ? deadline : answerBy)) {
                // With 10 s to the deadline, answerBy lies 2 s ahead and silence is blamed on
                // missing TLS. With 1 s, both are the same moment and the failure is a time-out.
                if (!answered && answerBy < deadline)
                    throw NetworkError(Kind::failed, doesNotSpeakTLS, 0, NetworkError::Cause::noTLS);
                throw NetworkError(Kind::timedOut, "The TLS handshake timed out.");
            }
            continue;
        }
        const unsigned long code = ERR_peek_last_error();
        if (code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL &&
            (ERR_GET_REASON(code) == SSL_R_WRONG_VERSION_NUMBER || ERR_GET_REASON(code) == SSL_R_PACKET_LENGTH_TOO_LONG ||
             ERR_GET_REASON(code) == SSL_R_HTTP_REQUEST)) {
            // Bytes that are no TLS record: the server speaks its protocol in the clear.
            ERR_clear_error();
            throw NetworkError(Kind::failed, doesNotSpeakTLS, error, NetworkError::Cause::noTLS);
        }
        const long verifyResult = SSL_get_verify_result(ssl.get());
        // Other verification failures, such as an expired certificate or a wrong name, go on to
        // the general text below.
        if (code != 0 && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED && isUntrustedChain(verifyResult)) {
            ERR_clear_error();
            throw NetworkError(Kind::failed,
                               untrustedCertificateText(peerName_, X509_verify_cert_error_string(verifyResult)),
                               error, NetworkError::Cause::untrustedCertificate);
        }
        std::string text = tlsFailureText(ssl.get(), error, savedErrno);
        if (text.empty())
            throw NetworkError(Kind::closed, "The server closed the connection during the TLS handshake.");
        throw NetworkError(Kind::failed, text, error);
    }
    ssl_ = std::move(ssl);
}

// An empty span returns at once. The deadline counts only when the socket would block. After a
// time-out, part of the bytes may have been sent, and how many is not reported.
void StreamSocket::writeAll(std::span<const std::uint8_t> bytes, Deadline deadline) {
    if (fd_ < 0)
        throw NetworkError(Kind::failed, "The connection is closed.");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const std::uint8_t* data = bytes.data() + written;
        const std::size_t left = bytes.size() - written;
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            std::size_t count = 0;
            // After a would-block, OpenSSL expects the same data again; `written` has not moved,
            // so the next round passes the same pointer and length.
            const int result = SSL_write_ex(ssl_.get(), data, left, &count);
            if (result == 1) {
                written += count;
                continue;
            }
            const int savedErrno = errno;
            const int error = SSL_get_error(ssl_.get(), result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                // A TLS write may have to read first, so the event comes from the error, not from
                // the call's direction.
                if (!waitFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                    throw NetworkError(Kind::timedOut, "Sending timed out.");
                continue;
            }
            if (error == SSL_ERROR_ZERO_RETURN)
                throw NetworkError(Kind::closed, "The peer closed the connection.");
            throw NetworkError(Kind::failed, tlsFailureText(ssl_.get(), error, savedErrno), error);
        }
        const ssize_t n = ::send(fd_, data, left, MSG_NOSIGNAL);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) failWithErrno(errno);
        if (!waitFor(fd_, POLLOUT, deadline))
            throw NetworkError(Kind::timedOut, "Sending timed out.");
    }
}

bool StreamSocket::hasInput() const noexcept {
    if (fd_ < 0)
        return false;
    // Bytes already decrypted have left the socket, so poll would miss them.
    if (ssl_ && SSL_pending(ssl_.get()) > 0)
        return true;
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0;
}

std::size_t StreamSocket::readSome(std::span<std::uint8_t> buffer, Deadline deadline) {
    if (fd_ < 0)
        throw NetworkError(Kind::failed, "The connection is closed.");
    // recv with length 0 returns 0, which would be taken below for the end of the stream.
    if (buffer.empty())
        return 0;
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            std::size_t count = 0;
            const int result = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &count);
            if (result == 1) return count;
            const int savedErrno = errno;
            const int error = SSL_get_error(ssl_.get(), result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                    throw NetworkError(Kind::timedOut, "Receiving timed out.");
                continue;
            }
            // A close_notify gives SSL_ERROR_ZERO_RETURN. A system-call error with errno still 0
            // and an empty queue is a stream that ended without one, hence the clearing before
            // each read.
            if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && savedErrno == 0 && ERR_peek_error() == 0))
                throw NetworkError(Kind::closed, "The peer closed the connection.");
            throw NetworkError(Kind::failed, tlsFailureText(ssl_.get(), error, savedErrno), error);
        }
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) throw NetworkError(Kind::closed, "The peer closed the connection.");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) failWithErrno(errno);
        if (!waitFor(fd_, POLLIN, deadline))
            throw NetworkError(Kind::timedOut, "Receiving timed out.");
    }
}

std::string StreamSocket::negotiatedProtocol() const {
    if (!ssl_) return {};
    const unsigned char* data = nullptr;
    unsigned length = 0;
    // `data` points into the SSL object and has no ending zero, so it is copied by length.
    SSL_get0_alpn_selected(ssl_.get(), &data, &length);
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

} // namespace velm
