#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ZEZUZU/Channel/ChannelError.h"

struct ssl_ctx_st;

namespace zezuzu {

// The TLS settings shared by a client's connections: whom to trust. A verifying context checks the
// server's chain and, per connection, its name or address; only a context made with
// withoutVerification() accepts any certificate.
class TLSClientContext {
public:
    // Trusts the PEM certificates in `caFile`, or the system's roots when none is given. Fails when
    // the file cannot be read or holds no certificate.
    static std::variant<std::shared_ptr<const TLSClientContext>, TLSError>
    verifying(const std::optional<std::string>& caFile = std::nullopt);
    // For connections whose user chose to run without verification.
    static std::shared_ptr<const TLSClientContext> withoutVerification();

    ~TLSClientContext();
    TLSClientContext(const TLSClientContext&) = delete;
    TLSClientContext& operator=(const TLSClientContext&) = delete;

    bool verifiesPeer() const { return verifiesPeer_; }
    ssl_ctx_st* nativeHandle() const { return context_.get(); }

private:
    struct Deleter {
        void operator()(ssl_ctx_st* context) const;
    };
    TLSClientContext(std::unique_ptr<ssl_ctx_st, Deleter> context, bool verifiesPeer)
        : context_(std::move(context)), verifiesPeer_(verifiesPeer) {}

    std::unique_ptr<ssl_ctx_st, Deleter> context_;
    bool verifiesPeer_;
};

} // namespace zezuzu
