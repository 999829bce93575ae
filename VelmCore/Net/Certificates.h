#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct x509_st;
struct evp_pkey_st;

namespace velm {

struct X509Deleter {
    void operator()(x509_st* certificate) const noexcept;
};
struct PrivateKeyDeleter {
    void operator()(evp_pkey_st* key) const noexcept;
};
using Certificate = std::unique_ptr<x509_st, X509Deleter>;
using PrivateKey = std::unique_ptr<evp_pkey_st, PrivateKeyDeleter>;

// Reads a whole file after expanding a leading "~" (expandingTilde). A reading failure throws
// std::system_error with the path and the system's text.
std::vector<std::uint8_t> readWholeFile(const std::string& path);

// One DER certificate, or every PEM "CERTIFICATE" block in file order; text around and between the
// blocks (comments, key blocks) is ignored, and a block that does not decode is skipped.
std::vector<Certificate> parseCertificates(std::span<const std::uint8_t> bytes);
// A private key in PEM (PKCS#8 or traditional) or DER; null when the bytes hold none. Encrypted keys
// are not opened: no passphrase is ever asked for.
PrivateKey parsePrivateKey(std::span<const std::uint8_t> bytes);

bool keyMatchesCertificate(const PrivateKey& key, const Certificate& certificate);
Certificate copyCertificate(const Certificate& certificate);
PrivateKey copyPrivateKey(const PrivateKey& key);
// The certificate's subject in one line, for tests and logs.
std::string subjectLine(const Certificate& certificate);

} // namespace velm
