#pragma once

#include <string>

namespace velm::test {

// A key and a certificate made on the fly (P-256), in PEM and DER, for tests of certificate files.
struct TestIdentity {
    std::string keyPEM;
    std::string keyDER;
    std::string keyEncryptedPEM; // PKCS#8 under the passphrase "secret"
    std::string certificatePEM;
    std::string certificateDER;
};

// A self-signed CA named `commonName`.
TestIdentity makeCertificateAuthority(const std::string& commonName);
// A leaf named `commonName` signed by `issuer`.
TestIdentity makeLeafCertificate(const std::string& commonName, const TestIdentity& issuer);
// A server leaf signed by `issuer` whose subjectAltName is `names` ("DNS:localhost,IP:127.0.0.1").
TestIdentity makeServerCertificate(const std::string& commonName, const TestIdentity& issuer, const std::string& names);

} // namespace velm::test
