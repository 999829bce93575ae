#pragma once

#include "Model/SavedConnection.h"
#include "Net/Certificates.h"
#include "Net/TLSClientContext.h"

#include <string>
#include <vector>

namespace velm {

// The TLS material of one PostgreSQL connection: the trust anchors of the CA file and the client
// identity. It lives in memory only and is freed with the socket that loaded it, so no copy of the
// client key outlives the connection.
struct TLSMaterial {
    std::vector<Certificate> roots;
    Certificate clientCertificate;
    PrivateKey clientKey;

    bool hasIdentity() const noexcept { return clientCertificate && clientKey; }
};

// Loads the profile's TLS files (empty paths for none). Fails with VelmError::message, or with
// std::system_error when a file cannot be read.
TLSMaterial loadTLSMaterial(const std::string& keyPath, const std::string& certPath, const std::string& caPath);

// The certificates of a CA or certificate file: one DER certificate, or every PEM certificate block
// in file order (blocks that do not decode are skipped). Throws std::system_error when unreadable.
std::vector<Certificate> loadCertificates(const std::string& path);

// The TLS settings of an SSL mode that uses TLS (not `disable` or `allow`):
//   prefer, verifyCA   the chain, to the CA file's anchors only, else to the system's roots
//   require            nothing without a CA file; with one, the chain to its anchors only
//   verifyFull         the chain as above, and the server name
// `offerPostgresALPN` offers "postgresql", which servers that take TLS from the first byte require.
TLSClientOptions configureTLS(SSLMode sslMode, const TLSMaterial& material, bool offerPostgresALPN);

} // namespace velm
