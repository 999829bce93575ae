/*
 * Puts the server side of a TLS session on a connected socket that the caller owns. Both
 * constructors end in setUp(), which builds the context from a PEM certificate and key and ties a
 * session to the descriptor; handshake() then runs the exchange, and the other methods read and
 * write through it. The calls block, and they belong on the thread that constructed the object,
 * because setUp() changes that thread's signal mask.
 */
#include "LoopbackTLS.h"

#include "TestCertificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <csignal>
#include <pthread.h>
#include <stdexcept>

namespace velm::test {

namespace {

// Answers the client's ALPN offer with the configured protocol without looking at the list it
// offered, so a test can also select one the client did not name. The result points into the
// string held by Impl, and its length must fit one byte: "h2" gives 2.
int selectConfigured(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char*, unsigned,
                     void* argument) {
    const auto* protocol = static_cast<const std::string*>(argument);
    *out = reinterpret_cast<const unsigned char*>(protocol->data());
    *outLength = static_cast<unsigned char>(protocol->size());
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

// Members are destroyed in reverse order: the session, then the context, then the protocol string
// to which the context's callback holds a pointer.
struct LoopbackTLS::Impl {
    std::optional<std::string> protocol;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, &SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, &SSL_free};
};

LoopbackTLS::LoopbackTLS(int fd, std::optional<std::string> selectedProtocol) : impl_(std::make_unique<Impl>()) {
    // Stored before setUp(), which installs the ALPN callback only when a protocol is present.
    impl_->protocol = std::move(selectedProtocol);
    const TestIdentity identity = makeCertificateAuthority("Loopback TLS peer");
    setUp(fd, identity.certificatePEM, identity.keyPEM);
}

// Leaves the protocol unset, so no ALPN callback is installed and no protocol is selected.
LoopbackTLS::LoopbackTLS(int fd, const std::string& certificatePEM, const std::string& keyPEM)
    : impl_(std::make_unique<Impl>()) {
    setUp(fd, certificatePEM, keyPEM);
}

void LoopbackTLS::setUp(int fd, const std::string& certificatePEM, const std::string& keyPEM) {
    // OpenSSL writes with write(2): a client that left would raise SIGPIPE. Blocked on the peer's
    // thread, the write fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    impl_->context.reset(SSL_CTX_new(TLS_server_method()));
    // The BIOs read from the caller's strings without a copy, which is enough because parsing is
    // finished before this method returns.
    std::unique_ptr<BIO, decltype(&BIO_free)> certificateBIO(
        BIO_new_mem_buf(certificatePEM.data(), static_cast<int>(certificatePEM.size())), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBIO(BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size())),
                                                     &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificateBIO.get(), nullptr, nullptr, nullptr), &X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBIO.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // Unparsable PEM shows up as a null certificate or key. The context takes its own references,
    // so the local owners can go at the end of the method.
    if (!impl_->context || !certificate || !key ||
        SSL_CTX_use_certificate(impl_->context.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(impl_->context.get(), key.get()) != 1)
        throw std::runtime_error("cannot set up the loopback TLS server");
    // Set before SSL_new, since a session takes its settings from the context when it is made.
    if (impl_->protocol)
        SSL_CTX_set_alpn_select_cb(impl_->context.get(), selectConfigured, &*impl_->protocol);
    impl_->ssl.reset(SSL_new(impl_->context.get()));
    SSL_set_fd(impl_->ssl.get(), fd);
}

// Defined here because Impl is complete only in this file. Freeing the session leaves the socket
// open for its owner.
LoopbackTLS::~LoopbackTLS() = default;

// Returns false when the client refuses the certificate or leaves. The thread's error queue is
// emptied, so a failure here does not show up in later OpenSSL calls.
bool LoopbackTLS::handshake() {
    const bool done = SSL_accept(impl_->ssl.get()) == 1;
    ERR_clear_error();
    return done;
}

bool LoopbackTLS::readExactly(void* buffer, std::size_t count) {
    auto* bytes = static_cast<char*>(buffer);
    // One SSL_read returns data from at most one TLS record, so a larger count takes several
    // rounds.
    while (count > 0) {
        const int n = SSL_read(impl_->ssl.get(), bytes, static_cast<int>(count));
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool LoopbackTLS::writeAll(const std::string& bytes) {
    // Nothing to write counts as success, since SSL_write is not meant for a length of 0. One call
    // is enough for the rest: without partial-write mode it returns success only once all bytes
    // are written.
    return bytes.empty() || SSL_write(impl_->ssl.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
}

void LoopbackTLS::waitForClose() {
    char buffer[4096];
    // Ends at the client's closing alert, at a plain end of the connection or at an error; the
    // last two can leave entries in the error queue, which is why it is cleared.
    while (SSL_read(impl_->ssl.get(), buffer, sizeof buffer) > 0) {
    }
    ERR_clear_error();
}

} // namespace velm::test
