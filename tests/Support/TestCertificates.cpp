/*
 * Makes P-256 keys and X.509 certificates in memory with OpenSSL. The public functions differ only
 * in the arguments they give to make(), which fills in a certificate, signs it with its own key or
 * the issuer's, and writes both out in each form a TestIdentity holds. An issuer is itself a
 * TestIdentity whose PEM texts are read back, so a CA has to be made before the leaves it signs.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace velm::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Takes over the BIO and frees it, so the caller must not use it again. The data pointer belongs
// to the BIO, hence the copy first; the explicit length keeps zero bytes in DER output.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

// The BIO reads the bytes of pem without copying them. Text that holds no readable key gives a
// null Key.
Key keyFromPEM(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), &EVP_PKEY_free);
    BIO_free(bio);
    return key;
}

Cert certificateFromPEM(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Cert certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), &X509_free);
    BIO_free(bio);
    return certificate;
}

TestIdentity make(const std::string& commonName, bool isCA, const TestIdentity* issuer,
                  const std::string& altNames = {}) {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Cert certificate(X509_new(), &X509_free);
    if (!key || !certificate) throw std::runtime_error("cannot make a test certificate");
    // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(certificate.get(), 2);
    // Shared by all certificates of the process, so two from the same issuer get different serial
    // numbers.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    // Starting an hour back lets a peer whose clock is slightly behind accept the certificate; it
    // ends 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_pubkey(certificate.get(), key.get());

    Key issuerKey(nullptr, &EVP_PKEY_free);
    Cert issuerCertificate(nullptr, &X509_free);
    if (issuer) {
        issuerKey = keyFromPEM(issuer->keyPEM);
        issuerCertificate = certificateFromPEM(issuer->certificatePEM);
        // Chain building matches a leaf's issuer name with the CA's subject name, so it is copied
        // from the issuer's certificate.
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate.get()));
    } else {
        X509_set_issuer_name(certificate.get(), name);
    }
    X509V3_CTX context;
    // A self-signed certificate is its own issuer, so it fills both places in the context.
    X509V3_set_ctx(&context, issuer ? issuerCertificate.get() : certificate.get(), certificate.get(), nullptr, nullptr, 0);
    const char* constraints = isCA ? "critical,CA:TRUE" : "CA:FALSE";
    if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_basic_constraints, constraints)) {
        // The certificate stores a copy, so the extension is still ours to free.
        X509_add_ext(certificate.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (!altNames.empty()) {
        if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, altNames.c_str())) {
            X509_add_ext(certificate.get(), extension, -1);
            X509_EXTENSION_free(extension);
        }
    }
    // Signing comes after all fields and extensions, because the signature covers them and a later
    // change would break it.
    X509_sign(certificate.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256());

    TestIdentity identity;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    identity.keyPEM = bioText(bio);
    bio = BIO_new(BIO_s_mem());
    i2d_PrivateKey_bio(bio, key.get());
    identity.keyDER = bioText(bio);
    bio = BIO_new(BIO_s_mem());
    // The 6 is the length of the passphrase, so the two have to change together.
    PEM_write_bio_PKCS8PrivateKey(bio, key.get(), EVP_aes_128_cbc(), "secret", 6, nullptr, nullptr);
    identity.keyEncryptedPEM = bioText(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate.get());
    identity.certificatePEM = bioText(bio);
    bio = BIO_new(BIO_s_mem());
    i2d_X509_bio(bio, certificate.get());
    identity.certificateDER = bioText(bio);
    return identity;
}

} // namespace

TestIdentity makeCertificateAuthority(const std::string& commonName) { return make(commonName, true, nullptr); }

TestIdentity makeLeafCertificate(const std::string& commonName, const TestIdentity& issuer) {
    return make(commonName, false, &issuer);
}

TestIdentity makeServerCertificate(const std::string& commonName, const TestIdentity& issuer, const std::string& names) {
    return make(commonName, false, &issuer, names);
}

} // namespace velm::test
