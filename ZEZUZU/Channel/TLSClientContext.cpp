/*
 * Builds the OpenSSL client context that connections share, with TLS 1.2 as the lowest version.
 * One factory turns peer verification on, loads the trusted certificates and returns failures as
 * an error value; the other turns verification off and returns null on failure. Both keep the raw
 * context in a unique_ptr until the finished object takes it over, so an early return frees it.
 */
#include "ZEZUZU/Channel/TLSClientContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "ZEZUZU/Channel/OpenSSLError.h"

namespace zezuzu {

namespace {

std::string lastOpenSSLError() {
    std::string reason = detail::takeOpenSSLError();
    return reason.empty() ? "unknown error" : reason;
}

} // namespace

void TLSClientContext::Deleter::operator()(ssl_ctx_st* context) const {
    SSL_CTX_free(context);
}

std::variant<std::shared_ptr<const TLSClientContext>, TLSError>
TLSClientContext::verifying(const std::optional<std::string>& caFile) {
    // OpenSSL queues errors per thread; an entry left by earlier work would otherwise be reported
    // as the reason for a failure below.
    ERR_clear_error();
    std::unique_ptr<ssl_ctx_st, Deleter> context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return TLSError{"Could not create a TLS context: " + lastOpenSSLError() + "."};
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    int loaded = caFile ? SSL_CTX_load_verify_locations(context.get(), caFile->c_str(), nullptr)
                        : SSL_CTX_set_default_verify_paths(context.get());
    if (loaded != 1) {
        return TLSError{caFile ? "Could not read the CA certificates in " + *caFile + ": " + lastOpenSSLError() + "."
                               : "Could not load the system's CA certificates: " + lastOpenSSLError() + "."};
    }
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<const TLSClientContext>(new TLSClientContext(std::move(context), true));
}

std::shared_ptr<const TLSClientContext> TLSClientContext::withoutVerification() {
    std::unique_ptr<ssl_ctx_st, Deleter> context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return nullptr;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    return std::shared_ptr<const TLSClientContext>(new TLSClientContext(std::move(context), false));
}

TLSClientContext::~TLSClientContext() = default;

} // namespace zezuzu
