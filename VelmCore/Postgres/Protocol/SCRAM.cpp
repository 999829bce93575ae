/*
 * Computes the client's half of a SCRAM-SHA-256 login as pure functions over text, with OpenSSL
 * doing the hashing. A nonce from clientNonce goes into clientFirst, whose bare text is handed to
 * proof together with the server's challenge. That yields the final message to send and the
 * signature expected in return, which serverFinalMatches compares with the server's last message.
 * No state is kept between the steps, so the caller must carry these texts over unchanged.
 */
#include "Postgres/Protocol/SCRAM.h"

#include "Base/Base64.h"
#include "Base/IntegerText.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <limits>

namespace velm {
namespace {

using Digest = std::array<std::uint8_t, 32>;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Digest hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    Digest out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
    return out;
}

Digest sha256(std::span<const std::uint8_t> data) {
    Digest out{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

PostgresProtocolError incompleteChallenge() {
    return {"PostgreSQL sent an incomplete SCRAM challenge."};
}

} // namespace

std::string SCRAM::base64Encode(std::span<const std::uint8_t> bytes) {
    return base64::encode(bytes);
}

std::optional<std::vector<std::uint8_t>> SCRAM::base64Decode(std::string_view text) {
    return base64::decode(text);
}

// 18 bytes fill whole Base64 groups, so the encoded text holds no `=` padding that would have to
// be dropped too.
std::string SCRAM::clientNonce(std::span<const std::uint8_t, 18> randomBytes) {
    std::string encoded = base64Encode(randomBytes);
    std::string nonce;
    for (char c : encoded) {
        if (c != '+' && c != '/')
            nonce += c;
    }
    return nonce;
}

// A comma separates attributes and `=` starts an escape, so both are replaced in the name: `a=b,c`
// becomes `a=3Db=2Cc`. The single pass over the input keeps an inserted `=` from being escaped
// again.
SCRAM::ClientFirst SCRAM::clientFirst(std::string_view username, std::string_view nonce) {
    std::string escaped;
    for (char c : username) {
        if (c == '=')
            escaped += "=3D";
        else if (c == ',')
            escaped += "=2C";
        else
            escaped += c;
    }
    std::string bare = "n=" + escaped + ",r=" + std::string(nonce);
    return {bare, "n,," + bare};
}

std::map<std::string, std::string> SCRAM::attributes(std::string_view message) {
    std::map<std::string, std::string> map;
    std::size_t position = 0;
    while (position <= message.size()) {
        std::size_t comma = message.find(',', position);
        if (comma == std::string_view::npos)
            comma = message.size();
        std::string_view piece = message.substr(position, comma - position);
        position = comma + 1;
        // Only the first `=` splits the piece, so Base64 padding stays in the value: `s=QQ==`
        // gives `QQ==` under `s`.
        std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == piece.size())
            continue;
        map[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
    }
    return map;
}

PostgresResult<SCRAM::Proof> SCRAM::proof(std::string_view password, std::string_view clientFirstBare,
                                          std::string_view serverFirst, std::string_view gs2Header,
                                          std::int64_t maximumIterations) {
    auto server = attributes(serverFirst);
    auto nonce = server.find("r");
    auto salt = server.find("s");
    auto iterationsText = server.find("i");
    if (nonce == server.end() || salt == server.end() || iterationsText == server.end())
        return incompleteChallenge();
    auto iterations = parseInt64(iterationsText->second);
    if (!iterations)
        return incompleteChallenge();

    auto client = attributes(clientFirstBare);
    auto clientNonce = client.find("r");
    // The server's nonce must begin with the client's: for `abc`, `abcXYZ` passes and `abX` is
    // refused.
    if (clientNonce == client.end() || !nonce->second.starts_with(clientNonce->second))
        return PostgresProtocolError{"PostgreSQL sent a SCRAM nonce that does not continue the client's nonce."};

    auto saltBytes = base64Decode(salt->second);
    if (!saltBytes)
        return PostgresProtocolError{"PostgreSQL sent an invalid SCRAM salt."};
    // Checked before the key derivation, whose cost grows with the count. The maximum itself is
    // still allowed; counts below 1 are refused further down.
    if (*iterations > maximumIterations)
        return PostgresProtocolError{"PostgreSQL asked for " + std::to_string(*iterations) +
                                     " SCRAM iterations, more than the client allows (" +
                                     std::to_string(maximumIterations) + ")."};

    // `c` repeats the header in Base64, `biws` for `n,,`. The server signs the same three joined
    // parts, so serverFirst goes in exactly as received, and withoutProof is reused below as the
    // start of the message sent.
    std::string withoutProof = "c=" + base64Encode(bytesOf(gs2Header)) + ",r=" + nonce->second;
    std::string authMessage = std::string(clientFirstBare) + "," + std::string(serverFirst) + "," + withoutProof;

    Digest salted{};
    // The range tests come first, so the count is narrowed to int only when it fits.
    if (*iterations < 1 || *iterations > std::numeric_limits<int>::max() ||
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), saltBytes->data(),
                          static_cast<int>(saltBytes->size()), static_cast<int>(*iterations), EVP_sha256(),
                          static_cast<int>(salted.size()), salted.data()) != 1)
        return PostgresProtocolError{"Unable to derive the PostgreSQL password key."};

    Digest clientKey = hmac(salted, bytesOf("Client Key"));
    Digest storedKey = sha256(clientKey);
    Digest clientSignature = hmac(storedKey, bytesOf(authMessage));
    // The XOR hides the client key in the proof. A server holding only the stored key can rebuild
    // the signature, undo the XOR and compare the hash of the result.
    Digest clientProof{};
    for (std::size_t i = 0; i < clientProof.size(); ++i)
        clientProof[i] = clientKey[i] ^ clientSignature[i];
    // Derived from the same salted password under another label, so a matching reply shows that
    // the server knows a key made from this password.
    Digest serverKey = hmac(salted, bytesOf("Server Key"));
    Digest serverSignature = hmac(serverKey, bytesOf(authMessage));

    return Proof{std::string(clientFirstBare), withoutProof + ",p=" + base64Encode(clientProof),
                 base64Encode(serverSignature)};
}

// Compares the Base64 texts without decoding them. A final message without `v`, such as one
// carrying only an error, gives false.
bool SCRAM::serverFinalMatches(std::string_view serverFinal, std::string_view expectedSignature) {
    auto map = attributes(serverFinal);
    auto verifier = map.find("v");
    return verifier != map.end() && !verifier->second.empty() && !expectedSignature.empty() &&
           verifier->second == expectedSignature;
}

} // namespace velm
