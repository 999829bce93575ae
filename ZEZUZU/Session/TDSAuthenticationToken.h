#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Session/ConnectionErrors.h"

namespace zezuzu {

// The answer of the holder of the credentials to a TDSAuthenticationChallenge. Tokens are secrets:
// the descriptions below give their sizes, never their bytes.
namespace TDSAuthenticationTokenCase {

// The client's SSPI token.
struct SSPI {
    Bytes token;
    friend bool operator==(const SSPI&, const SSPI&) = default;
    void hash(Hasher& hasher) const { hasher.combine(token); }
};

struct Federated {
    // The length a nonce must have: the echo of the server's 32-byte nonce.
    static constexpr std::size_t nonceLength = 32;

    Bytes token;
    std::optional<Bytes> nonce;

    // False when a nonce is present and not exactly nonceLength bytes long.
    bool hasValidNonce() const { return !nonce || nonce->size() == nonceLength; }

    friend bool operator==(const Federated&, const Federated&) = default;
    void hash(Hasher& hasher) const {
        hasher.combine(token);
        hasher.combine(nonce);
    }
};

} // namespace TDSAuthenticationTokenCase

using TDSAuthenticationToken = std::variant<TDSAuthenticationTokenCase::SSPI, TDSAuthenticationTokenCase::Federated>;

// A federated token whose nonce is not 32 bytes long is refused before anything is sent.
class InvalidFederatedAuthenticationNonceLength : public detail::FixedTextError {
public:
    explicit InvalidFederatedAuthenticationNonceLength(std::size_t length)
        : FixedTextError("Federated authentication nonce must be 32 bytes long, not " + std::to_string(length) + "."),
          length(length) {}
    std::size_t length;
};

// By case, then by fields.
std::size_t hashValue(const TDSAuthenticationToken& token);

// Text safe for logs and test output: the case and byte counts, the token and nonce masked.
std::string description(const TDSAuthenticationToken& token);

namespace TDSAuthenticationTokenCase {
void PrintTo(const SSPI& token, std::ostream* out);
void PrintTo(const Federated& token, std::ostream* out);
} // namespace TDSAuthenticationTokenCase

} // namespace zezuzu
