#pragma once

#include "Base/Base64.h"
#include "Base/VelmError.h"
#include "Web/HTTP/WebJSON.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velm::test {

// The text of the VelmError that `action` throws, or "<no error>".
inline std::string errorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const VelmError& error) {
        return error.text();
    }
    return "<no error>";
}

// A fresh 2048-bit RSA private key in PKCS#8 PEM text; empty if OpenSSL fails.
inline std::string newPrivateKeyPEM() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return "";
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The bytes of one base64url segment of a token.
inline std::string fromBase64URL(std::string_view segment) {
    std::string text(segment);
    for (char& c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4 != 0)
        text += '=';
    auto bytes = base64::decode(text);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<not base64url>";
}

// The JSON in one base64url segment of a token.
inline nlohmann::json segmentJSON(std::string_view segment) {
    return nlohmann::json::parse(fromBase64URL(segment));
}

} // namespace velm::test

namespace velm::webjson {
inline void PrintTo(const TabularResult& result, std::ostream* out) {
    *out << ::testing::PrintToString(result.columns) << " " << ::testing::PrintToString(result.rows);
}
} // namespace velm::webjson
