/*
 * Signs JSON Web Tokens with an RSA private key and derives the fingerprint of that key's public
 * half, using OpenSSL. Both paths begin alike: the PEM text is decoded to DER, held in a buffer
 * that wipes itself, and imported as an RSA key. A token is then built by serialising header and
 * claims, signing their base64url text and appending the signature. Failures met on the key path
 * leave through one helper that clears OpenSSL's error queue before throwing.
 */
#include "Web/HTTP/RS256JWT.h"

#include "Base/Base64.h"
#include "Base/VelmError.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <memory>

namespace velm::RS256JWT {
namespace {

constexpr const char* invalidBase64 = "The PEM private key is not valid Base64.";
constexpr const char* unableToLoad = "Unable to load the RSA private key.";
constexpr const char* cannotSign = "This RSA key cannot sign SHA-256 JWTs.";
constexpr const char* signingFailed = "JWT signing failed.";
constexpr const char* noFingerprint = "Unable to derive the Snowflake public key fingerprint.";

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Private-key bytes are wiped when they go out of scope.
struct SecretBytes {
    Bytes bytes;
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away.
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Throws `failure` after dropping OpenSSL's queued errors, so they reach no later caller.
[[noreturn]] void fail(const char* failure) {
    ERR_clear_error();
    throw VelmError::message(failure);
}

// The private key of PKCS#1 or PKCS#8 DER bytes; none unless it is an RSA key.
Key importKey(const Bytes& der) {
    // The d2i call advances the pointer it is given, so it gets this copy and not the buffer's own
    // start.
    const unsigned char* cursor = der.data();
    Key key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())));
    // Trying one DER form after another queues errors even when a later form succeeds.
    ERR_clear_error();
    // RSA-PSS keys are let through as well, so a fingerprint can be made for them. In sign,
    // OpenSSL refuses PKCS#1 v1.5 padding for such a key, which ends in cannotSign.
    if (!key || !(EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_is_a(key.get(), "RSA-PSS")))
        return nullptr;
    return key;
}

std::string_view text(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The platform serialiser's compact form, with every solidus escaped. A "/" can only stand inside a
// string in compact JSON, so replacing it everywhere is safe.
std::string json(const nlohmann::json& value) {
    std::string compact = value.dump();
    std::string out;
    out.reserve(compact.size());
    // The text a/b comes out as a\/b, which a JSON reader turns back into a/b.
    for (char c : compact) {
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

namespace detail {

Bytes decodePEM(std::string_view pem) {
    std::string body;
    std::size_t start = 0;
    // The bound is inclusive so that a last line without a newline is still read; start then moves
    // past the size and ends the loop. Empty text gives one empty line, which is dropped.
    while (start <= pem.size()) {
        auto end = pem.find('\n', start);
        if (end == std::string_view::npos)
            end = pem.size();
        std::string line;
        for (char c : pem.substr(start, end - start))
            if (c != '\r')
                line += c;
        if (!line.empty() && !line.starts_with("-----"))
            body += line;
        start = end + 1;
    }
    auto der = base64::decode(body);
    // Wiped before the result is checked, because fail throws and would otherwise leave the joined
    // key text in freed memory.
    OPENSSL_cleanse(body.data(), body.size());
    if (!der)
        fail(invalidBase64);
    return std::move(*der);
}

Bytes sign(std::string_view message, std::string_view rsaPrivateKeyPEM) {
    SecretBytes der{decodePEM(rsaPrivateKeyPEM)};
    Key key = importKey(der.bytes);
    if (!key)
        fail(unableToLoad);
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    // The digest context owns this one and frees it with itself, so it has no deleter of its own.
    EVP_PKEY_CTX* keyContext = nullptr;
    if (!context || EVP_DigestSignInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1)
        fail(cannotSign);
    std::size_t length = 0;
    auto input = reinterpret_cast<const unsigned char*>(message.data());
    // With no output buffer the call only reports the largest size a signature can take. The
    // second call writes it and sets length to the bytes really used, hence the resize; a 2048-bit
    // key gives 256 bytes.
    if (EVP_DigestSign(context.get(), nullptr, &length, input, message.size()) != 1)
        fail(signingFailed);
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, input, message.size()) != 1 || length == 0)
        fail(signingFailed);
    signature.resize(length);
    return signature;
}

// Standard Base64 is rewritten for URLs: the bytes FB FF encode to "+/8=" and leave here as "-_8".
std::string base64URL(std::string_view bytes) {
    std::string out = base64::encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    std::erase(out, '=');
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

} // namespace detail

std::string encode(const std::map<std::string, std::string>& header,
                   const std::map<std::string, nlohmann::json>& claims, std::string_view rsaPrivateKeyPEM) {
    // Both arguments are sorted maps, so members are written in key order: "alg" comes before
    // "typ" however the caller listed them.
    std::string headerJSON = json(nlohmann::json(header));
    std::string claimsJSON = json(nlohmann::json(claims));
    // The signature covers this exact text, dot included, and the same string is returned, so what
    // a verifier checks is byte for byte what was signed.
    std::string signingInput = detail::base64URL(headerJSON) + "." + detail::base64URL(claimsJSON);
    Bytes signature = detail::sign(signingInput, rsaPrivateKeyPEM);
    return signingInput + "." + detail::base64URL(text(signature));
}

std::string snowflakePublicKeyFingerprint(std::string_view pem) {
    SecretBytes der{detail::decodePEM(pem)};
    Key key = importKey(der.bytes);
    if (!key)
        fail(noFingerprint);
    // Starting from null makes OpenSSL allocate the buffer, which must go back through
    // OPENSSL_free.
    unsigned char* publicDER = nullptr;
    int length = i2d_PUBKEY(key.get(), &publicDER);
    if (length <= 0)
        fail(noFingerprint);
    // The array has room for the largest digest OpenSSL knows; SHA-256 fills 32 bytes, and
    // digestLength keeps the unused rest out of the Base64.
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    int digested =
        EVP_Digest(publicDER, static_cast<std::size_t>(length), digest.data(), &digestLength, EVP_sha256(), nullptr);
    // Freed ahead of the check so that a failed digest does not leak it.
    OPENSSL_free(publicDER);
    if (digested != 1)
        fail(noFingerprint);
    return "SHA256:" + base64::encode({digest.data(), digestLength});
}

} // namespace velm::RS256JWT
