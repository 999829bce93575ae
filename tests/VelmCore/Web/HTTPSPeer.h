#pragma once

#include "MockHTTPTransport.h"
#include "Web/HTTP/CurlHTTPTransport.h"

#include "LoopbackHTTPServer.h"
#include "TestCertificates.h"
#include "WebTestSupport.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm::test {

// Answers the n-th request (counted from 0) with `reply(n)`; the server thread calls it.
inline LoopbackHTTPServer::Responder numberedReplies(std::function<ScriptedReply(std::size_t)> reply) {
    auto count = std::make_shared<std::atomic<std::size_t>>(0);
    return [count, reply](const RecordedRequest&) { return reply((*count)++); };
}

// Answers requests with `replies` in order; a request past the script gets 500 "script ended".
inline LoopbackHTTPServer::Responder scriptedReplies(std::vector<ScriptedReply> replies) {
    return numberedReplies([replies](std::size_t n) {
        return n < replies.size() ? replies[n] : ScriptedReply{500, "script ended", {}};
    });
}

// A loopback HTTPS server with a certificate for 127.0.0.1 and localhost from a CA made for it, and a
// transport that trusts that CA alone and verifies as the production one does.
struct HTTPSPeer {
    explicit HTTPSPeer(LoopbackHTTPServer::Responder responder, const std::string& names = "DNS:localhost,IP:127.0.0.1")
        : ca(makeCertificateAuthority("Peer CA")), identity(makeServerCertificate("peer", ca, names)),
          server(std::move(responder), LoopbackHTTPServer::Identity{identity.certificatePEM, identity.keyPEM}),
          transport(std::make_shared<CurlHTTPTransport>(ca.certificatePEM)) {}

    std::string url() const { return server.baseURL(); }

    TestIdentity ca;
    TestIdentity identity;
    LoopbackHTTPServer server;
    std::shared_ptr<HTTPTransport> transport;
};

// A mock transport that records each request its queued answers reply to.
struct RecordingMock {
    RecordingMock() = default;
    RecordingMock(const RecordingMock&) = delete; // the queued answers point back here
    RecordingMock& operator=(const RecordingMock&) = delete;

    void answer(std::vector<std::pair<std::int64_t, std::string>> replies) {
        for (auto& reply : replies)
            transport->handlers.push_back([this, reply](const HTTPRequest& request) {
                sent.push_back(request);
                return reply;
            });
    }

    std::shared_ptr<MockHTTPTransport> transport = std::make_shared<MockHTTPTransport>();
    std::vector<HTTPRequest> sent;
};

// A reply of a given status and body, and the error text it should end in.
struct ReplyCase {
    const char* name;
    std::int64_t status;
    std::string body;
    std::string error;
};

// A peer that answers the sign-in, then every later request with `reply` (counted from 0 after the
// sign-in); the adapter should send `expectedRequests` of those and end with `error`.
struct HostileCase {
    const char* name;
    std::function<ScriptedReply(std::size_t)> reply;
    std::size_t expectedRequests;
    std::string error;
};

// Whether the last segment of `token` is a valid RS256 signature of the first two under the public
// half of `privateKeyPEM`.
inline bool verifiesRS256(std::string_view token, const std::string& privateKeyPEM) {
    auto lastDot = token.rfind('.');
    if (lastDot == std::string_view::npos)
        return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(privateKeyPEM.data(), static_cast<int>(privateKeyPEM.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    std::string signature = fromBase64URL(token.substr(lastDot + 1));
    std::string_view signedPart = token.substr(0, lastDot);
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1;
}

} // namespace velm::test
