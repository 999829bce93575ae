/*
 * Serves scripted HTTP replies to a client under test, one connection at a time on a single
 * background thread. The constructor sets up TLS if asked, binds the listener and starts serve(),
 * which hands each accepted connection to answer(); that reads one request, records it, asks the
 * responder and writes the reply. The recorded requests and the stop flag are shared with the
 * test's thread under mutex_. The destructor raises the flag, wakes the blocked accept and joins
 * the thread before it closes the descriptors.
 */
#include "LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

namespace velm::test {
namespace {

// Names of different length are unequal; otherwise they are compared character by character in
// lower case, so "content-length" matches "Content-Length".
bool sameName(const std::string& a, const std::string& b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Other codes get a placeholder: 503 is sent as "503 Status".
    default: return "Status";
    }
}

// Reads and writes through TLS when there is a session, else the plain socket.
struct Channel {
    int fd;
    SSL* ssl;
    // Returns the number of bytes read, which may be fewer than size; 0 or less means that the
    // connection ended or failed.
    long read(char* buffer, std::size_t size) {
        return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : ::read(fd, buffer, size);
    }
    bool write(const std::string& bytes) {
        std::size_t sent = 0;
        // A plain send may take only part of the data, so the loop goes on from the first unsent
        // byte. MSG_NOSIGNAL turns a vanished client into an error return; SSL_write has no such
        // flag and relies on the signal mask set in serve().
        while (sent < bytes.size()) {
            long n = ssl ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                         : ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
};

} // namespace

// Returns the first match when a header was sent more than once.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (sameName(key, name))
            return value;
    return std::nullopt;
}

struct LoopbackHTTPServer::TLS {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, &SSL_CTX_free};
};

LoopbackHTTPServer::LoopbackHTTPServer(Responder responder, std::optional<Identity> identity)
    : responder_(std::move(responder)) {
    if (identity) {
        tls_ = std::make_unique<TLS>();
        tls_->context.reset(SSL_CTX_new(TLS_server_method()));
        // The memory BIOs read straight from the PEM strings without copying them, so identity has
        // to outlive them.
        std::unique_ptr<BIO, decltype(&BIO_free)> certificateBIO(
            BIO_new_mem_buf(identity->certificatePEM.data(), static_cast<int>(identity->certificatePEM.size())),
            &BIO_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> keyBIO(
            BIO_new_mem_buf(identity->keyPEM.data(), static_cast<int>(identity->keyPEM.size())), &BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> certificate(
            PEM_read_bio_X509(certificateBIO.get(), nullptr, nullptr, nullptr), &X509_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            PEM_read_bio_PrivateKey(keyBIO.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        // A PEM text that does not parse leaves a null pointer, caught here before it is used. The
        // context takes its own references to the certificate and key, so the local owners may
        // release theirs.
        if (!tls_->context || !certificate || !key ||
            SSL_CTX_use_certificate(tls_->context.get(), certificate.get()) != 1 ||
            SSL_CTX_use_PrivateKey(tls_->context.get(), key.get()) != 1)
            throw std::runtime_error("cannot set up the loopback HTTPS server");
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname then reads back which
    // it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listener, the responder and the TLS context at once.
    // The socket already listens, so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    {
        // The flag is raised before the shutdown makes accept4 fail, so that serve() finds it set
        // and returns instead of trying again.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    // Waits for a reply still in progress. Only after the join may the listener be closed and
    // heldConnections_ be read without the lock, since the serving thread uses both.
    thread_.join();
    ::close(listener_);
    for (int fd : heldConnections_)
        ::close(fd);
}

std::string LoopbackHTTPServer::baseURL(const std::string& host) const {
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

// Returns a copy, so the caller can look through it while the server goes on recording.
std::vector<RecordedRequest> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHTTPServer::serve() {
    // Blocked for this thread only: a TLS write to a client that has left then fails with EPIPE
    // instead of ending the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A failed accept ends the loop only during destruction; otherwise the next connection
            // is awaited.
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            continue;
        }
        if (!responder_) {
            heldConnections_.push_back(fd); // silent: the client waits until its own time-out
            continue;
        }
        answer(fd);
        ::close(fd);
    }
}

void LoopbackHTTPServer::answer(int fd) {
    // Freed on every return from here, before serve() closes the descriptor: SSL_set_fd leaves
    // that to the caller.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
    if (tls_) {
        ssl.reset(SSL_new(tls_->context.get()));
        SSL_set_fd(ssl.get(), fd);
        bool accepted = SSL_accept(ssl.get()) == 1;
        // OpenSSL's error queue belongs to the thread, and this thread also serves the next
        // connection, so nothing is left in it.
        ERR_clear_error();
        if (!accepted)
            return; // the client refused the certificate
    }
    Channel channel{fd, ssl.get()};
    std::string received;
    char buffer[65536];
    std::size_t headerEnd;
    // The blank line may arrive split over several reads, so the whole text is searched again
    // after each. A client that leaves before it is neither recorded nor answered.
    while ((headerEnd = received.find("\r\n\r\n")) == std::string::npos) {
        long n = channel.read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    RecordedRequest request;
    std::string head = received.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    std::size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // The target lies between the first and the last space: in "GET /a?b HTTP/1.1" these are at 3
    // and 8, which gives 4 characters from position 4, "/a?b".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    std::size_t contentLength = 0;
    // at stands on the line break before each header, hence the + 2. The last header has no break
    // after it, so next is npos and ends the loop.
    for (std::size_t at = lineEnd; at != std::string::npos && at < head.size();) {
        std::size_t next = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        if (std::size_t colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(line.substr(0, colon), value);
            if (sameName(line.substr(0, colon), "Content-Length"))
                contentLength = std::stoul(value);
        }
        at = next;
    }
    // The last read may have brought the start of the body along; it begins after the 4 characters
    // of the blank line. Without a Content-Length nothing more is read.
    request.body = received.substr(headerEnd + 4);
    while (request.body.size() < contentLength) {
        long n = channel.read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
        // Recorded before the reply is made, so a client that has its answer finds the request in
        // requests(). The lock is released before the responder runs, which may therefore call
        // requests() itself.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    ScriptedReply reply = responder_(request);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    // These two headers are added to every reply, so a responder should not set them itself.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    channel.write(out);
    // Sends the TLS closing alert, so that the client can tell a finished reply from a cut one.
    if (ssl)
        SSL_shutdown(ssl.get());
}

} // namespace velm::test
