/*
 * Hashes an authentication token and renders it as text without its bytes. Both dispatch on the
 * variant's current case, and the description and the PrintTo overloads share the describe
 * functions, so masking is done in one place.
 */
#include "ZEZUZU/Session/TDSAuthenticationToken.h"

namespace zezuzu {

namespace {

std::string masked(const Bytes& bytes) {
    return "<" + std::to_string(bytes.size()) + " bytes masked>";
}

std::string describe(const TDSAuthenticationTokenCase::SSPI& token) {
    return "sspi(" + masked(token.token) + ")";
}

std::string describe(const TDSAuthenticationTokenCase::Federated& token) {
    // An absent nonce reads "none", while a present but empty one reads "<0 bytes masked>".
    return "federated(token: " + masked(token.token) + ", nonce: " + (token.nonce ? masked(*token.nonce) : "none") +
           ")";
}

} // namespace

std::size_t hashValue(const TDSAuthenticationToken& token) {
    Hasher hasher;
    // The case index goes in first, so the two cases feed the hasher different input even when
    // their token bytes are equal.
    hasher.combine(static_cast<std::uint64_t>(token.index()));
    std::visit([&](const auto& value) { hasher.combine(value); }, token);
    return hasher.finalize();
}

std::string description(const TDSAuthenticationToken& token) {
    return std::visit([](const auto& value) { return describe(value); }, token);
}

namespace TDSAuthenticationTokenCase {

void PrintTo(const SSPI& token, std::ostream* out) {
    *out << describe(token);
}

void PrintTo(const Federated& token, std::ostream* out) {
    *out << describe(token);
}

} // namespace TDSAuthenticationTokenCase

} // namespace zezuzu
