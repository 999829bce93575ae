/*
 * Connects the Cassandra driver to a local test peer over TLS and checks which certificates each
 * SSL mode accepts. One set of test certificates serves both sides: the peer presents the server
 * certificate, and the CA files written to a temporary folder are what the driver trusts. Each
 * case starts its own peer, fills a connection profile, and expects either a working query or a
 * failure from the driver's constructor. A second test gives unusable CA files and expects the
 * failure to be about the file.
 */
#include "Cassandra/CassandraDriverDatabase.h"

#include "CassandraPeer.h"
#include "Failure.h"
#include "TempFolder.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace velm;
using velm::test::CassandraPeer;
using velm::test::failureOf;
namespace cql = velm::test::cql;

// A CA with a server certificate for 127.0.0.1 and localhost, and an unrelated CA.
struct Certificates {
    // Declaration order matters: members are initialised top to bottom, and server is signed with
    // ca, so ca must stay above it.
    velm::test::TestIdentity ca = velm::test::makeCertificateAuthority("Cassandra Test CA");
    velm::test::TestIdentity server = velm::test::makeServerCertificate("localhost", ca, "DNS:localhost,IP:127.0.0.1");
    velm::test::TestIdentity other = velm::test::makeCertificateAuthority("Unrelated CA");
};

// Made on first use and kept for the whole run, so the certificate the peer presents and the CA
// written to disk belong to the same chain.
const Certificates& certificates() {
    static const Certificates made;
    return made;
}

// The peer is set up for one connection and no login, so a peer cannot be shared between cases.
CassandraPeer::Options tlsPeer() {
    return {.login = std::nullopt,
            .tls = std::make_pair(certificates().server.certificatePEM, certificates().server.keyPEM),
            .connections = 1};
}

CassandraPeer::Reply oneRow(const cql::Query&) {
    return CassandraPeer::rows(cql::textRowsBody({"v"}, {{"over TLS"}}));
}

struct TLSCase {
    const char* name;
    SSLMode mode;
    const char* caFile; // "ca", "other" or "" for none
    const char* serverName;
    bool connects;
};

TEST(CassandraTLS, VerifyingModesCheckTheChainAndVerifyFullTheName) {
    velm::test::TempFolder folder;
    std::ofstream(folder / "ca.pem") << certificates().ca.certificatePEM;
    std::ofstream(folder / "other.pem") << certificates().other.certificatePEM;
    const TLSCase cases[] = {
        {"verifyFull with the right CA and name", SSLMode::verifyFull, "ca", "", true},
        {"verifyFull with localhost as name", SSLMode::verifyFull, "ca", "localhost", true},
        {"verifyFull with a wrong CA", SSLMode::verifyFull, "other", "", false},
        {"verifyFull with a wrong name", SSLMode::verifyFull, "ca", "db.example.com", false},
        {"verifyFull without a CA: system roots", SSLMode::verifyFull, "", "", false},
        {"verifyCA with a wrong name", SSLMode::verifyCA, "ca", "db.example.com", true},
        {"verifyCA with a wrong CA", SSLMode::verifyCA, "other", "", false},
        {"require verifies nothing", SSLMode::require, "other", "db.example.com", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CassandraPeer peer(tlsPeer(), oneRow);
        SavedConnection profile;
        profile.driver = DatabaseDriver::cassandra;
        profile.sslMode = c.mode;
        // The short name becomes a file in the folder, "ca" giving ca.pem, while "" leaves the
        // path empty so that no CA file is configured.
        profile.sslCAPath = *c.caFile ? (folder / (std::string(c.caFile) + ".pem")).string() : "";
        profile.tlsServerName = c.serverName;
        if (!c.connects) {
            // failureOf gives "(no failure)" when nothing was thrown. The exact message is left
            // open because it depends on which check refused the certificate.
            EXPECT_NE(failureOf([&] {
                          CassandraDriverDatabase(profile, "", "127.0.0.1", peer.port(),
                                                  std::chrono::milliseconds(3000));
                      }),
                      "(no failure)");
            continue;
        }
        CassandraDriverDatabase database(profile, "", "127.0.0.1", peer.port(), std::chrono::milliseconds(3000));
        EXPECT_TRUE(database.usesTLS());
        EXPECT_EQ(database.execute("SELECT v FROM t", 10).at(0).rows[0][0].displayText(), "over TLS");
    }
}

TEST(CassandraTLS, AnUnreadableOrEmptyCAFileFailsBeforeConnecting) {
    velm::test::TempFolder folder;
    std::ofstream(folder / "empty.pem") << "no certificate here";
    SavedConnection profile;
    profile.driver = DatabaseDriver::cassandra;
    profile.sslMode = SSLMode::verifyCA;
    profile.sslCAPath = (folder / "empty.pem").string();
    // Getting the message about the file, and not one about connecting to port 1, shows that the
    // CA is loaded first.
    EXPECT_EQ(failureOf([&] { CassandraDriverDatabase(profile, "", "127.0.0.1", 1, std::chrono::milliseconds(300)); }),
              "The CA file holds no readable certificate.");
    profile.sslCAPath = (folder / "missing.pem").string();
    EXPECT_NE(failureOf([&] {
                  CassandraDriverDatabase(profile, "", "127.0.0.1", 1, std::chrono::milliseconds(300));
              }).find("missing.pem"),
              std::string::npos);
}

} // namespace
