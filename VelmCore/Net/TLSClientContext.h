#pragma once

#include "Net/Certificates.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ssl_ctx_st;

namespace velm {

// What a TLS client trusts and shows. Built once per connection attempt; shared by the sockets
// made from it.
struct TLSClientOptions {
    enum class Verification {
        none,         // any certificate is accepted
        chain,        // the chain must end at a trusted root; the name is not checked
        chainAndName, // the chain, and the server name (host name or IP address) in the certificate
    };
    Verification verification = Verification::chainAndName;
    // Trusted exclusively when not empty (any of them may end a chain); else the system's roots.
    std::vector<Certificate> anchors;
    // The client identity, both or neither.
    Certificate clientCertificate;
    PrivateKey clientKey;
    // Application protocols offered in the handshake, in order of preference.
    std::vector<std::string> alpn;
};

// Whether a certificate check's result (an X509_V_ERR_ code) means the chain leads to no root the
// client trusts, as opposed to a certificate for another name or one out of its dates.
bool isUntrustedChain(long verifyResult);
// The same for the TLS library's text of such a result, as client libraries pass it on.
bool isUntrustedChainReason(std::string_view reason);

class TLSClientContext {
public:
    // Throws NetworkError (failed) when the library refuses the settings.
    explicit TLSClientContext(const TLSClientOptions& options);

    TLSClientOptions::Verification verification() const noexcept { return verification_; }
    ssl_ctx_st* handle() const noexcept { return context_.get(); }

private:
    std::shared_ptr<ssl_ctx_st> context_;
    TLSClientOptions::Verification verification_;
};

} // namespace velm
