#pragma once

#include "Base/Bytes.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>

// Compact JSON Web Tokens signed with RSASSA-PKCS1-v1_5 and SHA-256 ("RS256"), for the OAuth assertion of
// a service account and the key-pair login token. The key arrives as PEM text, PKCS#1 or unencrypted
// PKCS#8, and is decoded afresh on every call: nothing is cached. Errors never contain key material.
namespace velm::RS256JWT {

// Header "." claims "." signature, each base64url without padding. Throws VelmError with
// "The PEM private key is not valid Base64.", "Unable to load the RSA private key.",
// "This RSA key cannot sign SHA-256 JWTs." or "JWT signing failed."; a value that cannot be written as
// JSON throws the serialiser's error. The key is decoded only after both parts are serialised.
std::string encode(const std::map<std::string, std::string>& header,
                   const std::map<std::string, nlohmann::json>& claims, std::string_view rsaPrivateKeyPEM);

// "SHA256:" followed by the Base64 of the SHA-256 digest of the DER SubjectPublicKeyInfo of the key's
// public half: the form in which the key-pair login names its key. Throws VelmError with the Base64
// error above or "Unable to derive the Snowflake public key fingerprint.".
std::string snowflakePublicKeyFingerprint(std::string_view pem);

namespace detail {
// The DER bytes between the armour lines: carriage returns removed, empty lines and every line that
// begins with "-----" dropped, the rest joined and decoded as strict padded Base64.
Bytes decodePEM(std::string_view pem);
// The RS256 signature of `message`.
Bytes sign(std::string_view message, std::string_view rsaPrivateKeyPEM);
std::string base64URL(std::string_view bytes);
} // namespace detail

} // namespace velm::RS256JWT
