/*
 * Turns a set of TLS options into one OpenSSL context, from which StreamSocket::startTLS() makes
 * its connections. The constructor sets up verification, then the client identity, then the
 * protocols to offer, and throws NetworkError at the first step that fails. The two functions
 * before it tell whether a verification failure means an untrusted chain, by result code or by
 * text, from one shared table.
 */
#include "Net/TLSClientContext.h"

#include "Net/NetworkError.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <iterator>

namespace velm {

namespace {

// Failures to reach a trusted certificate. An expired certificate or a wrong name is not among
// them, so startTLS() reports those with its general text.
constexpr long untrustedChainResults[] = {
    X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT,
    X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,       X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
    X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE,   X509_V_ERR_CERT_UNTRUSTED,
};

[[noreturn]] void failWithLibraryError(const char* fallback) {
    const unsigned long code = ERR_peek_last_error();
    std::string text = fallback;
    if (code != 0) {
        if (const char* reason = ERR_reason_error_string(code)) text = reason;
    }
    ERR_clear_error();
    throw NetworkError(NetworkError::Kind::failed, text, static_cast<int>(code));
}

} // namespace

bool isUntrustedChain(long verifyResult) {
    return std::find(std::begin(untrustedChainResults), std::end(untrustedChainResults), verifyResult) !=
           std::end(untrustedChainResults);
}

// For callers that hold only the text. It must be OpenSSL's bare reason: with a prefix, as
// tlsFailureText() builds it, nothing matches.
bool isUntrustedChainReason(std::string_view reason) {
    return std::any_of(std::begin(untrustedChainResults), std::end(untrustedChainResults),
                       [reason](long result) { return reason == X509_verify_cert_error_string(result); });
}

TLSClientContext::TLSClientContext(const TLSClientOptions& options) : verification_(options.verification) {
    context_.reset(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context_)
        failWithLibraryError("Unable to create a TLS context.");
    SSL_CTX* ctx = context_.get();
    // The peers speak length-prefixed protocols, so a missing close_notify cannot truncate a message
    // unnoticed; treat it as the end of the stream.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Lets a write be retried from another address with the same contents; otherwise OpenSSL
    // rejects the moved buffer as a bad retry.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    if (options.verification == TLSClientOptions::Verification::none) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    } else {
        // This checks the chain only. The name check is set per connection in startTLS(), when the
        // verification is chainAndName.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (options.anchors.empty()) {
            if (SSL_CTX_set_default_verify_paths(ctx) != 1)
                failWithLibraryError("Unable to load the system's trusted certificates.");
        } else {
            // A new store replaces the context's own, so given anchors are trusted instead of the
            // system's certificates, not besides them.
            X509_STORE* store = X509_STORE_new();
            if (!store)
                failWithLibraryError("Unable to create a certificate store.");
            SSL_CTX_set_cert_store(ctx, store); // the context owns it from here
            for (const auto& anchor : options.anchors)
                if (X509_STORE_add_cert(store, anchor.get()) != 1) {
                    // The same certificate twice in a file is harmless.
                    ERR_clear_error();
                }
            // An anchor ends a chain even when it is an intermediate, not a self-signed root.
            X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
        }
    }

    if (options.clientCertificate || options.clientKey) {
        if (!options.clientCertificate || !options.clientKey)
            throw NetworkError(NetworkError::Kind::failed, "A client identity needs both a certificate and a key.");
        // The last call catches a key that does not belong to the certificate.
        if (SSL_CTX_use_certificate(ctx, options.clientCertificate.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, options.clientKey.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
            failWithLibraryError("Unable to use the client certificate.");
    }

    if (!options.alpn.empty()) {
        std::vector<unsigned char> wire;
        for (const auto& protocol : options.alpn) {
            if (protocol.empty() || protocol.size() > 255)
                throw NetworkError(NetworkError::Kind::failed, "An application protocol name must have 1 to 255 bytes.");
            // ALPN puts one length byte before each name, hence the limit of 255. `h2` and
            // `http/1.1` become 2, h2, 8, http/1.1: 3 + 9 = 12 bytes.
            wire.push_back(static_cast<unsigned char>(protocol.size()));
            wire.insert(wire.end(), protocol.begin(), protocol.end());
        }
        // Unlike most OpenSSL calls, 0 means success here.
        if (SSL_CTX_set_alpn_protos(ctx, wire.data(), static_cast<unsigned>(wire.size())) != 0)
            failWithLibraryError("Unable to offer the application protocol.");
    }
}

} // namespace velm
