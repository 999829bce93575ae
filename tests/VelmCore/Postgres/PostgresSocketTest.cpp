/*
 * Exercises PostgresSocket without a PostgreSQL server: scripted peers on the loopback address
 * read what the client sends and answer with fixed bytes, silence or a TLS handshake. The tests
 * cover SSL negotiation, time-outs, refused connections, exact reads, TLS files and the separate
 * bound for a second connection, mostly by comparing whole failure sentences. Where a peer records
 * bytes, the order matters: the test closes the socket, which releases a peer waiting for that,
 * then joins the peer, and only then reads the record.
 */
#include "Postgres/PostgresSocket.h"

#include "Base/VelmError.h"

#include "Failure.h"
#include "LoopbackPeer.h"
#include "LoopbackTLS.h"
#include "TempFolder.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <system_error>

using namespace velm;
using velm::test::LoopbackPeer;
using namespace std::chrono_literals;

namespace {

// The SSLRequest message: length 8, then the code 80877103, whose halves are 1234 (04 D2) and 5679
// (16 2F). The explicit size keeps the leading zero bytes.
const std::string sslRequest("\x00\x00\x00\x08\x04\xD2\x16\x2F", 8);

// Sets no CA or client files, so a test that needs them adds them to the returned copy.
PostgresEndpoint endpointAt(std::uint16_t port, SSLMode mode, SSLNegotiation negotiation = SSLNegotiation::postgres) {
    PostgresEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = port;
    endpoint.sslMode = mode;
    endpoint.sslNegotiation = negotiation;
    endpoint.serverName = "127.0.0.1";
    return endpoint;
}

using test::failureOf;

// "The PostgreSQL connection to 127.0.0.1:<port> <what>"
std::string connectionTo(std::uint16_t port, const std::string& what) {
    return "The PostgreSQL connection to 127.0.0.1:" + std::to_string(port) + " " + what;
}

// The span only points into the text. A temporary string lives until the end of the full
// expression, so passing the result straight to send is fine, but storing it would leave it
// dangling.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What a scripted peer saw, read by the test after the peer finished.
struct Seen {
    // Guards add, which runs on the peer's side. The tests read bytes without the lock, which is
    // sound only after peer.join().
    std::mutex mutex;
    std::string bytes;
    void add(const std::string& more) {
        std::lock_guard lock(mutex);
        bytes += more;
    }
};

} // namespace

TEST(PostgresSocket, PlainModesSendNoSSLRequest) {
    for (SSLMode mode : {SSLMode::disable, SSLMode::allow}) {
        SCOPED_TRACE(rawValue(mode));
        Seen seen;
        LoopbackPeer peer([&](int fd) {
            char first[5];
            // Giving up here leaves the record empty, so the comparison at the end of the test
            // fails.
            if (!LoopbackPeer::readExactly(fd, first, 5)) return;
            // Had the client asked for SSL first, these five bytes would be 00 00 00 08 04 instead
            // of "hello".
            seen.add(std::string(first, 5));
            LoopbackPeer::writeAll(fd, "world");
            LoopbackPeer::waitForClose(fd);
        });
        PostgresSocket socket;
        EXPECT_FALSE(socket.connect(endpointAt(peer.port(), mode)));
        socket.send(bytesOf("hello"));
        EXPECT_EQ(textOf(socket.receive(5)), "world");
        EXPECT_FALSE(socket.usesTLS());
        // Must come before join, since the peer is still waiting for the client to close.
        socket.close();
        peer.join();
        EXPECT_EQ(seen.bytes, "hello");
    }
}

TEST(PostgresSocket, AnswersToTheSSLRequest) {
    struct Case {
        SSLMode mode;
        std::string answer; // sent at once, followed by the peer closing when the client does
        std::string failure; // empty: connect goes on in plain text
    };
    const std::vector<Case> cases = {
        // The byte after "N" belongs to the plain session and must not be swallowed by the negotiation.
        {SSLMode::prefer, "Nafter", ""},
        {SSLMode::require, "N", "The PostgreSQL server refused SSL."},
        {SSLMode::verifyCA, "N", "The PostgreSQL server refused SSL."},
        {SSLMode::verifyFull, "N", "The PostgreSQL server refused SSL."},
        // Servers too old for the SSL request answer with an ErrorResponse.
        {SSLMode::prefer, std::string("E\x00\x00\x00\x08xxxx", 9), "The PostgreSQL server sent an unexpected SSL response."},
        {SSLMode::require, std::string(1, '\0'), "The PostgreSQL server sent an unexpected SSL response."},
        {SSLMode::require, "", "closed."}, // the sentence naming the peer
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(rawValue(testCase.mode)) + " answered with \"" + testCase.answer + "\"");
        Seen seen;
        LoopbackPeer peer([&](int fd) {
            // Exactly the size of an SSLRequest, so the answer goes out only once the whole
            // request has arrived.
            char request[8];
            if (!LoopbackPeer::readExactly(fd, request, 8)) return;
            seen.add(std::string(request, 8));
            // Leaving without a word ends the peer's side, which the client must report as a
            // closed connection, not as a refusal of SSL.
            if (testCase.answer.empty()) return;
            LoopbackPeer::writeAll(fd, testCase.answer);
            LoopbackPeer::waitForClose(fd);
        });
        PostgresSocket socket;
        if (testCase.failure.empty()) {
            EXPECT_FALSE(socket.connect(endpointAt(peer.port(), testCase.mode)));
            // Of "Nafter" the negotiation may take one byte, the "N". Reading ahead would lose the
            // start of "after", and this receive would not get its five bytes.
            EXPECT_EQ(textOf(socket.receive(5)), "after");
        } else {
            // The word "closed." in the table marks the full sentence with host and port, because
            // the port is known only once the peer exists.
            EXPECT_EQ(failureOf([&] { socket.connect(endpointAt(peer.port(), testCase.mode)); }),
                      testCase.failure == "closed." ? connectionTo(peer.port(), "closed.") : testCase.failure);
            EXPECT_TRUE(socket.isClosed());
        }
        socket.close();
        peer.join();
        EXPECT_EQ(seen.bytes, sslRequest);
    }
}

TEST(PostgresSocket, ASilentServerTimesOutAndClosesTheSocket) {
    struct Case {
        const char* name;
        SSLMode mode;
        SSLNegotiation negotiation;
    };
    const Case cases[] = {
        {"no answer to the SSL request", SSLMode::require, SSLNegotiation::postgres},
        {"no answer to the TLS client hello", SSLMode::require, SSLNegotiation::direct},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A peer without a script: the TCP connection is established, but no byte ever comes back.
        LoopbackPeer silent;
        PostgresSocket socket;
        socket.setTimeout(100ms);
        EXPECT_EQ(failureOf([&] { socket.connect(endpointAt(silent.port(), testCase.mode, testCase.negotiation)); }),
                  connectionTo(silent.port(), "timed out."));
        EXPECT_TRUE(socket.isClosed());
        // After the time-out the socket no longer names the peer. Further calls fail at once with
        // the general sentence instead of waiting another 100 ms.
        EXPECT_EQ(failureOf([&] { socket.send(bytesOf("x")); }), "The PostgreSQL connection is closed.");
    }

    LoopbackPeer silent;
    PostgresSocket socket;
    socket.setTimeout(100ms);
    // Plain mode has no handshake to wait for, so connecting to a silent server succeeds and the
    // time-out shows up only in the first receive.
    EXPECT_FALSE(socket.connect(endpointAt(silent.port(), SSLMode::disable)));
    EXPECT_EQ(failureOf([&] { socket.receive(1); }), connectionTo(silent.port(), "timed out."));
    EXPECT_TRUE(socket.isClosed());
    EXPECT_EQ(failureOf([&] { socket.receive(1); }), "The PostgreSQL connection is closed.");
}

TEST(PostgresSocket, RefusedConnectionFailsWithTheSystemTextAndTheServer) {
    // Both modes give the same sentence, because the refusal comes before any SSL negotiation
    // could start.
    for (SSLMode mode : {SSLMode::disable, SSLMode::require}) {
        SCOPED_TRACE(rawValue(mode));
        PostgresSocket socket;
        const std::uint16_t port = velm::test::closedPort();
        EXPECT_EQ(failureOf([&] { socket.connect(endpointAt(port, mode)); }),
                  connectionTo(port, "failed: Connection refused."));
        EXPECT_TRUE(socket.isClosed());
    }
    // Through a tunnel the dialled address is its local end: the sentence names the profile's server.
    SavedConnection profile;
    profile.host = "db.example";
    profile.port = 5433;
    profile.sslMode = SSLMode::disable;
    profile.ssh.enabled = true;
    PostgresSocket tunnelled;
    EXPECT_EQ(failureOf([&] { tunnelled.connect("127.0.0.1", velm::test::closedPort(), profile); }),
              "The PostgreSQL connection to db.example:5433 failed: Connection refused.");
}

TEST(PostgresSocket, ReceivesExactlyAcrossChunks) {
    LoopbackPeer whole([](int fd) {
        // TCP keeps no message boundaries, so these 3 + 3 + 4 bytes may arrive in one piece or
        // several, perhaps together with "tail". receive(10) must gather exactly ten and leave the
        // other four for the next call.
        for (const char* chunk : {"abc", "def", "ghij"}) LoopbackPeer::writeAll(fd, chunk);
        LoopbackPeer::writeAll(fd, "tail");
        LoopbackPeer::waitForClose(fd);
    });
    PostgresSocket socket;
    socket.connect(endpointAt(whole.port(), SSLMode::disable));
    EXPECT_EQ(textOf(socket.receive(10)), "abcdefghij");
    EXPECT_EQ(textOf(socket.receive(4)), "tail");
    socket.close();

    // Sends six bytes and ends. A receive of ten must then fail rather than hand back the six that
    // came.
    LoopbackPeer shortReply([](int fd) { LoopbackPeer::writeAll(fd, "abcdef"); });
    PostgresSocket cut;
    cut.connect(endpointAt(shortReply.port(), SSLMode::disable));
    EXPECT_EQ(failureOf([&] { cut.receive(10); }), connectionTo(shortReply.port(), "closed."));
    // Only a time-out closes the socket; other failures leave that to the caller.
    EXPECT_FALSE(cut.isClosed());
}

TEST(PostgresSocket, AClosedOrUnconnectedSocketRefusesWork) {
    PostgresSocket socket;
    EXPECT_EQ(failureOf([&] { socket.send(bytesOf("x")); }), "The PostgreSQL connection is closed.");
    EXPECT_EQ(failureOf([&] { socket.receive(1); }), "The PostgreSQL connection is closed.");
    // Closing twice is allowed, also on a socket that never connected.
    socket.close();
    socket.close();
    EXPECT_EQ(failureOf([&] { socket.receive(1); }), "The PostgreSQL connection is closed.");
    // A closed socket cannot be connected again. The sentence is the general one, not a refusal
    // naming port 1, so nothing was dialled.
    EXPECT_EQ(failureOf([&] { socket.connect(endpointAt(1, SSLMode::disable)); }), "The PostgreSQL connection is closed.");
}

TEST(PostgresSocket, BadTLSFilesFailBeforeAnyNetworkActivity) {
    velm::test::TempFolder folder;
    // Both leaf certificates come from this one CA, so the case with the wrong key can fail only
    // because key and certificate do not belong together.
    const auto ca = velm::test::makeCertificateAuthority("Files CA");
    const auto client = velm::test::makeLeafCertificate("client", ca);
    const auto other = velm::test::makeLeafCertificate("other", ca);
    const auto write = [&](const char* name, const std::string& contents) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its path is handed out.
        std::ofstream(folder / name, std::ios::binary) << contents;
        return (folder / name).string();
    };
    const std::string caFile = write("ca.pem", ca.certificatePEM);
    const std::string keyFile = write("client.key", client.keyPEM);
    const std::string certFile = write("client.crt", client.certificatePEM);
    const std::string otherKey = write("other.key", other.keyPEM);
    const std::string encryptedKey = write("encrypted.key", client.keyEncryptedPEM);

    struct Case {
        const char* name;
        std::string key, cert, ca;
        std::string failure;
    };
    // Several rows put a valid PEM file of the wrong kind in a slot, such as a key where the CA
    // belongs. The file can be opened, so the failure must come from looking at its contents.
    const std::vector<Case> cases = {
        {"certificate without key", "", certFile, "", "Choose both a client key and a client certificate."},
        {"key without certificate", keyFile, "", caFile, "Choose both a client key and a client certificate."},
        {"CA file without certificates", "", "", keyFile, "The CA file holds no readable certificate."},
        {"key file holding a certificate", certFile, certFile, "", "Unable to read the client key."},
        {"encrypted key", encryptedKey, certFile, "", "Unable to read the client key."},
        {"certificate file holding a key", keyFile, keyFile, "", "Unable to read the client certificate."},
        {"key of another certificate", otherKey, certFile, caFile, "The client key does not match the client certificate."},
    };
    // Nothing listens there: reaching the network would fail with "Connection refused" instead.
    const std::uint16_t port = velm::test::closedPort();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto endpoint = endpointAt(port, SSLMode::verifyFull);
        endpoint.keyPath = testCase.key;
        endpoint.certPath = testCase.cert;
        endpoint.caPath = testCase.ca;
        PostgresSocket socket;
        EXPECT_EQ(failureOf([&] { socket.connect(endpoint); }), testCase.failure);
        EXPECT_TRUE(socket.isClosed());
    }

    auto missing = endpointAt(port, SSLMode::require);
    missing.caPath = (folder / "missing.pem").string();
    PostgresSocket socket;
    // A path that does not exist surfaces as std::system_error, so the test checks the type and
    // not a sentence.
    EXPECT_THROW(socket.connect(missing), std::system_error);

    // Plain modes never read the TLS files.
    auto plain = endpointAt(port, SSLMode::allow);
    plain.caPath = missing.caPath;
    PostgresSocket plainSocket;
    // Getting as far as the refused connection shows that the missing path was passed over; the
    // same path made require throw above.
    EXPECT_EQ(failureOf([&] { plainSocket.connect(plain); }), connectionTo(port, "failed: Connection refused."));
}

TEST(PostgresSocket, TakesTheServerNameFromTheProfileOrTheHost) {
    SavedConnection profile;
    profile.sslMode = SSLMode::verifyFull;
    profile.sslNegotiation = SSLNegotiation::direct;
    profile.sslCAPath = "ca.pem";
    // Blanks and the line break around the name must be trimmed, or it would never match a
    // certificate.
    profile.tlsServerName = "  db.example.com\n";
    // Host and port come from the arguments, the address really dialled, while the name to verify
    // comes from the profile. The two differ when a tunnel's local end is dialled.
    const auto named = PostgresEndpoint::from(profile, "127.0.0.1", 6543);
    EXPECT_EQ(named.serverName, "db.example.com");
    EXPECT_EQ(named.host, "127.0.0.1");
    EXPECT_EQ(named.port, 6543);
    EXPECT_EQ(named.sslNegotiation, SSLNegotiation::direct);
    EXPECT_EQ(named.caPath, "ca.pem");
    // Only blanks count as no name, so the dialled host is used instead.
    profile.tlsServerName = "   ";
    EXPECT_EQ(PostgresEndpoint::from(profile, "db.internal", 5432).serverName, "db.internal");
}

TEST(PostgresSocket, DirectTLSNeedsTheServerToSelectPostgresql) {
    struct Case {
        const char* name;
        // What the server picks through ALPN, the TLS extension that agrees on a protocol; nullopt
        // means it picks nothing.
        std::optional<std::string> selected;
        bool connects;
    };
    const Case cases[] = {
        {"selects postgresql", "postgresql", true},
        // A server of another protocol behind the port, or a TLS front that forwards anything.
        {"ignores ALPN", std::nullopt, false},
        {"selects another protocol", "http/1.1", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Seen seen;
        LoopbackPeer peer([&](int fd) {
            velm::test::LoopbackTLS tls(fd, testCase.selected);
            if (!tls.handshake())
                return;
            char startup[4];
            // False when the client closes without sending, which leaves the record empty as the
            // refusing cases expect.
            if (tls.readExactly(startup, 4))
                seen.add(std::string(startup, 4));
            tls.waitForClose();
        });
        PostgresSocket socket;
        const auto endpoint = endpointAt(peer.port(), SSLMode::require, SSLNegotiation::direct);
        if (testCase.connects) {
            EXPECT_TRUE(socket.connect(endpoint));
            socket.send(bytesOf("user"));
        } else {
            // "(no failure)" is the text for a connect that did not throw. The loop accepts any
            // other text, since the two bad servers need not fail with the same words.
            EXPECT_NE(failureOf([&] { socket.connect(endpoint); }), "(no failure)");
            EXPECT_TRUE(socket.isClosed());
        }
        socket.close();
        peer.join();
        // Nothing of the login reaches a server that did not agree to speak PostgreSQL.
        EXPECT_EQ(seen.bytes, testCase.connects ? "user" : "");
    }

    // Repeats the case without ALPN to fix its exact sentence: here the handshake can complete,
    // and the client must refuse on its own account.
    LoopbackPeer ignoring([](int fd) {
        velm::test::LoopbackTLS tls(fd, std::nullopt);
        if (tls.handshake())
            tls.waitForClose();
    });
    PostgresSocket socket;
    EXPECT_EQ(failureOf([&] { socket.connect(endpointAt(ignoring.port(), SSLMode::require, SSLNegotiation::direct)); }),
              "The server did not agree to speak PostgreSQL over direct TLS.");
}

TEST(PostgresSocket, TheCancelConnectionHasItsOwnBound) {
    // The first connection completes its handshake; the second waits in the listener's queue and its
    // TLS client hello is never answered.
    LoopbackPeer peer([](int fd) {
        velm::test::LoopbackTLS tls(fd, "postgresql");
        if (tls.handshake())
            tls.waitForClose();
    });
    PostgresSocket socket;
    // Far longer than the 50 ms below. If the second connection took over this limit, the test
    // would hang instead of failing quickly.
    socket.setTimeout(std::chrono::hours(1));
    ASSERT_TRUE(socket.connect(endpointAt(peer.port(), SSLMode::require, SSLNegotiation::direct)));
    std::unique_ptr<PostgresSocket> other;
    EXPECT_EQ(failureOf([&] { other = socket.connectAnother(50ms); }), connectionTo(peer.port(), "timed out."));
    // The time-out belongs to the second connection alone and must not close the one it was opened
    // from.
    EXPECT_FALSE(socket.isClosed());
    // Lets the peer's waitForClose return, so that its script can end.
    socket.close();
}
