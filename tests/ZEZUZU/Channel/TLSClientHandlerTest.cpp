/*
 * Runs the client's TLS handler in an embedded channel against an OpenSSL server that works on
 * memory buffers, so no socket is involved. A client pipeline is built first, then the handshake
 * loop carries flights across: the client's packets are stripped of their headers and handed to
 * the server, whose reply is framed again and written inbound. Once the handshake is over, the
 * tests exchange bare records or plain packets and look at the channel's events, errors and open
 * state. A server object holds the state of one connection, so each case that needs one makes its
 * own.
 */
#include "ZEZUZU/Channel/TLSClientHandler.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "../Support/TDSTestBytes.h"
#include "ZEZUZU/Channel/EmbeddedChannel.h"
#include "ZEZUZU/Channel/TDSPreloginTLSHandler.h"

namespace zezuzu {
namespace {

using test::contents;
using test::join;
using test::packet;

// The shared test CA's files, exported by scripts/test. Empty (and the test skipped, or failed under
// CI) when they are missing.
std::string testFile(const char* variable) {
    // getenv returns null for an unset variable, and a std::string must not be built from null, so
    // null becomes an empty string.
    const char* value = std::getenv(variable);
    return value ? value : "";
}

// This is a macro because FAIL and GTEST_SKIP return from the function they stand in. Inside a
// helper function they would leave only the helper and the test would run on, so use it directly
// in a test body, before anything that loads the certificates.
#define REQUIRE_TEST_CA()                                                                                              \
    do {                                                                                                               \
        if (testFile("VELM_TEST_CA").empty() || testFile("VELM_TEST_SERVER_CERT").empty()) {                           \
            if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")                                         \
                FAIL() << "VELM_TEST_CA and VELM_TEST_SERVER_CERT/KEY are missing";                                    \
            GTEST_SKIP() << "VELM_TEST_CA is not set: the shared test CA is made by scripts/test";                     \
        }                                                                                                              \
    } while (false)

// The server's side of TLS over memory buffers, as a TDS server runs it: handshake flights travel in
// PRELOGIN-framed packets, everything after as bare records.
class MemoryTLSServer {
public:
    MemoryTLSServer() {
        context_.reset(SSL_CTX_new(TLS_server_method()));
        // The ASSERT macros return from the function and cannot be used in a constructor. A
        // certificate or key that fails to load is therefore recorded as a failure while
        // construction goes on.
        EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context_.get(), testFile("VELM_TEST_SERVER_CERT").c_str()), 1);
        EXPECT_EQ(
            SSL_CTX_use_PrivateKey_file(context_.get(), testFile("VELM_TEST_SERVER_KEY").c_str(), SSL_FILETYPE_PEM), 1);
        ssl_.reset(SSL_new(context_.get()));
        // The first BIO is what the server reads from, the second what it writes to. SSL_set_bio
        // takes ownership of both, so SSL_free releases them and nothing here may free them again.
        SSL_set_bio(ssl_.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        // SSL_do_handshake needs to know its role beforehand; this makes it wait for a client
        // hello.
        SSL_set_accept_state(ssl_.get());
    }

    // Feeds the client's bytes in and returns what the server has to send back (possibly nothing).
    Bytes exchange(const Bytes& fromClient) {
        if (!fromClient.empty())
            BIO_write(SSL_get_rbio(ssl_.get()), fromClient.data(), static_cast<int>(fromClient.size()));
        // The result is ignored on purpose of the flow: over memory buffers the call stops with an
        // error code whenever it needs the client's next flight. Whatever it produced up to then,
        // an alert included, is waiting in the write BIO for drain.
        if (!SSL_is_init_finished(ssl_.get()))
            SSL_do_handshake(ssl_.get());
        return drain();
    }
    Bytes decrypt(const Bytes& records) {
        BIO_write(SSL_get_rbio(ssl_.get()), records.data(), static_cast<int>(records.size()));
        // One SSL_read yields the data of at most one record, which is limited to 16 KB of
        // plaintext, so the buffer is large enough. A failed read returns zero or less and becomes
        // an empty result.
        Bytes plaintext(64 * 1024);
        int count = SSL_read(ssl_.get(), plaintext.data(), static_cast<int>(plaintext.size()));
        plaintext.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return plaintext;
    }
    Bytes encrypt(const Bytes& plaintext) {
        SSL_write(ssl_.get(), plaintext.data(), static_cast<int>(plaintext.size()));
        return drain();
    }
    bool isHandshakeDone() const { return SSL_is_init_finished(ssl_.get()); }
    int version() const { return SSL_version(ssl_.get()); }

private:
    Bytes drain() {
        // Sized by the bytes pending, so a single read empties the BIO and the next call returns
        // only newer output.
        Bytes out(BIO_ctrl_pending(SSL_get_wbio(ssl_.get())));
        if (!out.empty())
            BIO_read(SSL_get_wbio(ssl_.get()), out.data(), static_cast<int>(out.size()));
        return out;
    }

    // The overloads choose the OpenSSL function by pointer type, which lets one deleter serve both
    // members below.
    struct Free {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
        void operator()(SSL* s) const { SSL_free(s); }
    };
    // Members are destroyed in reverse order, so the SSL object goes before the context it was
    // made from.
    std::unique_ptr<SSL_CTX, Free> context_;
    std::unique_ptr<SSL, Free> ssl_;
};

// The shared pointers keep both handlers alive after the pipeline has dropped them, so a test can
// still ask whether a removed handler is in the pipeline.
struct ClientPipeline {
    std::shared_ptr<EmbeddedChannel> channel = EmbeddedChannel::make();
    std::shared_ptr<TDSPreloginTLSHandler> prelogin = std::make_shared<TDSPreloginTLSHandler>();
    std::shared_ptr<TLSClientHandler> tls;
};

ClientPipeline makeClient(const std::string& caFile, const std::string& serverName) {
    ClientPipeline client;
    // The factories return either the object or an error. std::get throws on the error
    // alternative, so a bad CA file ends the test here rather than later with a null handler.
    auto context = std::get<std::shared_ptr<const TLSClientContext>>(TLSClientContext::verifying(caFile));
    auto made = TLSClientHandler::make(context, serverName, TLSClientHandler::MaximumVersion::tls1_2);
    client.tls = std::get<std::shared_ptr<TLSClientHandler>>(made);
    client.channel->run([&](ChannelPipeline& pipeline) {
        // The order matters: inbound bytes lose their packet header in the first handler before
        // TLS sees them, and outbound TLS bytes get their header there after leaving the second
        // one.
        pipeline.addLast(client.prelogin);
        pipeline.addLast(client.tls);
    });
    return client;
}

// Every PRELOGIN packet the client wrote since the last call, as (status, data) pairs.
std::vector<std::pair<std::uint8_t, Bytes>> clientPackets(EmbeddedChannel& channel) {
    // The buffers are joined before parsing, so the result does not depend on how the client split
    // its packets into writes.
    Bytes all;
    while (auto written = channel.readOutbound()) {
        Bytes bytes = contents(*written);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::pair<std::uint8_t, Bytes>> packets;
    for (std::size_t at = 0; at + 8 <= all.size();) {
        EXPECT_EQ(all[at], 0x12);
        // The length is big-endian and includes the header: bytes 0x01 0x2C give 300, so 292 bytes
        // of data are copied and the next packet is looked for 300 bytes on.
        std::size_t length = static_cast<std::size_t>(all[at + 2] << 8 | all[at + 3]);
        packets.emplace_back(all[at + 1], Bytes(all.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                                all.begin() + static_cast<std::ptrdiff_t>(at + length)));
        at += length;
    }
    return packets;
}

// Runs the handshake flights back and forth; the server frames its flights with `serverPacketType`.
void runHandshake(ClientPipeline& client, MemoryTLSServer& server, std::uint8_t serverPacketType = 0x12) {
    client.channel->activate();
    // A full TLS 1.2 handshake takes two client flights, so four rounds leave room and still stop
    // a handshake that makes no progress. The ASSERT in the loop leaves only this helper, so
    // callers check for completion themselves.
    for (int flight = 0; flight < 4 && !client.tls->isHandshakeCompleted() && client.channel->isActive(); ++flight) {
        auto packets = clientPackets(*client.channel);
        ASSERT_EQ(packets.size(), 1u) << "one PRELOGIN packet per flight";
        EXPECT_EQ(packets[0].first, 0x01);
        Bytes answer = server.exchange(packets[0].second);
        if (!answer.empty())
            client.channel->writeInbound(ByteBuffer(packet(serverPacketType, 0x01, answer)));
    }
}

TEST(TLSClientHandler, VerifiesTheServerInsidePreloginPacketsThenSendsBareRecords) {
    REQUIRE_TEST_CA();
    // The client must accept the server's flights under either packet type.
    for (std::uint8_t serverPacketType : {0x12, 0x04}) {
        SCOPED_TRACE(int(serverPacketType));
        MemoryTLSServer server;
        auto client = makeClient(testFile("VELM_TEST_CA"), "localhost");
        runHandshake(client, server, serverPacketType);
        ASSERT_TRUE(client.tls->isHandshakeCompleted());
        EXPECT_TRUE(server.isHandshakeDone());
        EXPECT_EQ(server.version(), TLS1_2_VERSION) << "TLS inside PRELOGIN stays at 1.2";
        EXPECT_EQ(client.channel->readInboundEvent(), InboundEvent(TLSHandshakeCompleted{}));
        // The framing is needed for the handshake only, so by now the handler that did it has left
        // the pipeline.
        EXPECT_FALSE(client.channel->pipeline().contains(*client.prelogin));

        // LOGIN7 leaves as a bare TLS application-data record.
        Bytes login = packet(0x10, 0x01, Bytes(300, 'L'));
        auto written = client.channel->writeOutbound(ByteBuffer(login));
        EXPECT_TRUE(written.isCompleted());
        Bytes record = contents(*client.channel->readOutbound());
        EXPECT_EQ(record[0], 0x17);
        EXPECT_EQ(server.decrypt(record), login);

        // With TLS for the whole connection the server's answer comes back decrypted.
        Bytes answer = packet(0x04, 0x01, {0xFD, 0, 0});
        client.channel->writeInbound(ByteBuffer(server.encrypt(answer)));
        auto read = client.channel->readInbound();
        ASSERT_TRUE(read);
        EXPECT_EQ(contents(std::get<ByteBuffer>(*read)), answer);
        EXPECT_FALSE(client.channel->readError());
    }
}

TEST(TLSClientHandler, CanBeRemovedRightAfterLoginSoTheRestRunsInTheClear) {
    REQUIRE_TEST_CA();
    MemoryTLSServer server;
    auto client = makeClient(testFile("VELM_TEST_CA"), "127.0.0.1");
    runHandshake(client, server);
    ASSERT_TRUE(client.tls->isHandshakeCompleted());

    Bytes login = packet(0x10, 0x01, Bytes(40, 'L'));
    // Write and removal happen in one run, with no chance for the channel to do other work between
    // them. The login must already be encrypted when the handler goes, which the decryption below
    // confirms.
    client.channel->run([&](ChannelPipeline& pipeline) {
        pipeline.writeAndFlush(ByteBuffer(login));
        pipeline.remove(*client.tls);
    });
    EXPECT_EQ(server.decrypt(contents(*client.channel->readOutbound())), login);

    Bytes answer = packet(0x04, 0x01, {0xAD, 1, 0});
    // From here on bytes pass unchanged in both directions: the answer is fed in unencrypted and
    // the batch has to leave exactly as written.
    client.channel->writeInbound(ByteBuffer(answer));
    EXPECT_EQ(contents(std::get<ByteBuffer>(*client.channel->readInbound())), answer);
    Bytes batch = packet(0x01, 0x01, {'s', 0});
    client.channel->writeOutbound(ByteBuffer(batch));
    EXPECT_EQ(contents(*client.channel->readOutbound()), batch);
    EXPECT_FALSE(client.channel->readError());
    EXPECT_TRUE(client.channel->isActive());
}

TEST(TLSClientHandler, RefusesAServerTheClientCannotVerify) {
    REQUIRE_TEST_CA();
    struct Case {
        std::string caFile;
        std::string serverName;
    };
    // First a CA that did not issue the server's certificate, then the right CA with a name and an
    // address the certificate does not cover.
    const Case cases[] = {
        {testFile("VELM_TEST_OTHER_CA"), "localhost"},
        {testFile("VELM_TEST_CA"), "wrong.example"},
        {testFile("VELM_TEST_CA"), "10.9.9.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caFile + " " + c.serverName);
        MemoryTLSServer server;
        auto client = makeClient(c.caFile, c.serverName);
        // Written before the channel is activated, so the login has to wait for a handshake that
        // is going to fail.
        auto login = client.channel->writeOutbound(ByteBuffer(Bytes{0x10, 0x01}));
        runHandshake(client, server);
        EXPECT_FALSE(client.tls->isHandshakeCompleted());
        auto error = client.channel->readError();
        ASSERT_TRUE(error);
        EXPECT_NE(description(*error).find("certificate was refused"), std::string::npos) << description(*error);
        EXPECT_TRUE(client.channel->wasClosed());
        EXPECT_FALSE(client.channel->readInboundEvent());
        ASSERT_TRUE(login.isCompleted()) << "a login written early never goes out unencrypted";
        // The callback may be queued on the channel's loop, so the pending tasks are run
        // afterwards; otherwise the expectation inside might not be evaluated.
        login.whenComplete([](const Outcome<void>& outcome) { EXPECT_FALSE(outcome.isSuccess()); });
        client.channel->runPendingTasks();
    }
}

TEST(TLSClientHandler, AHostileOrVanishingServerEndsTheHandshakeWithAnError) {
    REQUIRE_TEST_CA();
    struct Case {
        const char* name;
        // Stands in for the server: it gets the channel once the client hello is out and does one
        // thing to it.
        std::function<void(EmbeddedChannel&)> serverAnswer;
        std::string error;
    };
    const Case cases[] = {
        {"garbage inside a PRELOGIN packet",
         [](EmbeddedChannel& channel) { channel.writeInbound(ByteBuffer(packet(0x12, 0x01, Bytes(64, 0x41)))); },
         "The TLS handshake failed"},
        {"a packet that is not PRELOGIN",
         [](EmbeddedChannel& channel) { channel.writeInbound(ByteBuffer(packet(0x05, 0x01, {1}))); },
         "Received a message with messageID '5'."},
        {"closed mid-handshake", [](EmbeddedChannel& channel) { channel.closeFromPeer(); },
         "The server closed the connection during the TLS handshake."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = makeClient(testFile("VELM_TEST_CA"), "localhost");
        client.channel->activate();
        ASSERT_EQ(clientPackets(*client.channel).size(), 1u) << "the client hello";
        c.serverAnswer(*client.channel);
        auto error = client.channel->readError();
        ASSERT_TRUE(error);
        // rfind with position 0 can match only at the start, so this is a prefix check and further
        // detail may follow the expected text.
        EXPECT_EQ(description(*error).rfind(c.error, 0), 0u) << description(*error);
        EXPECT_FALSE(client.channel->isActive());
        EXPECT_FALSE(client.tls->isHandshakeCompleted());
    }
}

TEST(TLSClientHandler, AVerifyingContextNeedsANameToCheck) {
    // No handshake is run here, only the factories are called, so the test does not need the
    // certificate files.
    auto context = std::get<std::shared_ptr<const TLSClientContext>>(TLSClientContext::verifying());
    // An absent name and an empty one are refused alike, since neither gives the certificate check
    // anything to compare.
    for (const std::optional<std::string>& name : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto made = TLSClientHandler::make(context, name);
        ASSERT_TRUE(std::holds_alternative<TLSError>(made));
        EXPECT_EQ(std::get<TLSError>(made).message, "A verified TLS connection needs the server's name or address.");
    }
    EXPECT_TRUE(std::holds_alternative<TLSError>(TLSClientContext::verifying("/nonexistent/ca.pem")));
    // Without verification no name is compared, so leaving it out is accepted.
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<TLSClientHandler>>(
        TLSClientHandler::make(TLSClientContext::withoutVerification(), std::nullopt)));
}

} // namespace
} // namespace zezuzu
