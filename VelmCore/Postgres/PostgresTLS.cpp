/*
 * Turns the profile's key, certificate and CA paths into checked TLS material, and that material
 * plus an SSL mode into the options of a TLS client. Loading comes first and stops at the first
 * unusable file; configuring reads no files and only copies from the material, which stays with
 * its owner.
 */
#include "Postgres/PostgresTLS.h"

#include "Base/VelmError.h"

#include <stdexcept>

namespace velm {

std::vector<Certificate> loadCertificates(const std::string& path) {
    return parseCertificates(readWholeFile(path));
}

TLSMaterial loadTLSMaterial(const std::string& keyPath, const std::string& certPath, const std::string& caPath) {
    TLSMaterial material;
    if (!caPath.empty()) {
        material.roots = loadCertificates(caPath);
        // Trusting nothing would silently turn the file's anchors into the system's roots.
        if (material.roots.empty())
            throw VelmError::message("The CA file holds no readable certificate.");
    }
    // A key without its certificate, or the reverse, identifies nobody. Once this check has
    // passed, an empty key path means that both are empty, so the next test needs to look at one
    // only.
    if (keyPath.empty() != certPath.empty())
        throw VelmError::message("Choose both a client key and a client certificate.");
    if (keyPath.empty())
        return material;

    PrivateKey key = parsePrivateKey(readWholeFile(keyPath));
    if (!key)
        throw VelmError::message("Unable to read the client key.");
    std::vector<Certificate> certificates = loadCertificates(certPath);
    if (certificates.empty())
        throw VelmError::message("Unable to read the client certificate.");
    if (!keyMatchesCertificate(key, certificates.front()))
        throw VelmError::message("The client key does not match the client certificate.");
    material.clientKey = std::move(key);
    // Only the first certificate of the file is kept, the one the key was checked against; later
    // ones in the file are not sent along.
    material.clientCertificate = std::move(certificates.front());
    return material;
}

TLSClientOptions configureTLS(SSLMode sslMode, const TLSMaterial& material, bool offerPostgresALPN) {
    using Verification = TLSClientOptions::Verification;
    TLSClientOptions options;
    switch (sslMode) {
    case SSLMode::disable:
    case SSLMode::allow:
        throw std::logic_error("configureTLS is for SSL modes that use TLS");
    case SSLMode::prefer:
    case SSLMode::verifyCA:
        options.verification = Verification::chain;
        break;
    case SSLMode::require:
        options.verification = material.roots.empty() ? Verification::none : Verification::chain;
        break;
    case SSLMode::verifyFull:
        options.verification = Verification::chainAndName;
        break;
    }
    // With verification off, anchors would have nothing to check, so none are copied. An empty
    // list under chain verification means the system's roots.
    if (options.verification != Verification::none)
        for (const auto& root : material.roots)
            options.anchors.push_back(copyCertificate(root));
    if (material.hasIdentity()) {
        options.clientCertificate = copyCertificate(material.clientCertificate);
        options.clientKey = copyPrivateKey(material.clientKey);
    }
    if (offerPostgresALPN)
        options.alpn.push_back("postgresql");
    return options;
}

} // namespace velm
