/*
 * Runs the curl transport over real sockets against servers on the loopback address. A
 * LoopbackHTTPServer answers through its handler and records the requests it got, and with a null
 * handler it stays silent; a HostilePeer sends replies without end. The tests fix the contract of
 * perform and performStreaming: a reply with an error status is a result, while broken, cut off or
 * refused transfers throw. Several of them also look at the server's record, to tell a request
 * that was refused before sending from one that went out.
 */
#include "Web/HTTP/CurlHTTPTransport.h"
#include "Web/HTTP/HTTPClient.h"

#include "Failure.h"
#include "HostilePeer.h"
#include "LoopbackHTTPServer.h"
#include "LoopbackPeer.h"
#include "TempFolder.h"
#include "TestCertificates.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velm {
namespace {

using test::LoopbackHTTPServer;
using test::RecordedRequest;
using test::ScriptedReply;

// An error status must not throw here: the caller needs the server's body to word the failure.
// Then the recorded requests are compared with what was built.
TEST(CurlHTTPTransport, ReturnsErrorStatusesWithTheirBodyAndSendsTheRequestAsBuilt) {
    LoopbackHTTPServer server([](const RecordedRequest& request) {
        if (request.target == "/empty")
            return ScriptedReply{204, "", {}};
        return ScriptedReply{500, "server said no", {{"X-Answer", "42"}}};
    });
    CurlHTTPTransport transport;
    HTTPResult failed = transport.perform(HTTPClient::request(
        server.baseURL() + "/run?x=1", "POST", {{"Authorization", "Basic abc"}, {"Content-Type", "application/json"}},
        std::string("{\"a\":1}")));
    EXPECT_EQ(failed.response.statusCode, 500);
    EXPECT_EQ(failed.body, "server said no");
    // The server sent "X-Answer", so the lookup has to ignore letter case.
    EXPECT_EQ(failed.response.header("x-answer"), "42");

    // nullopt means no body at all. Left alone, libcurl would label a POST as a form.
    HTTPResult empty = transport.perform(HTTPClient::request(server.baseURL() + "/empty", "POST", {}, std::nullopt));
    EXPECT_EQ(empty.response.statusCode, 204);
    EXPECT_TRUE(empty.body.empty());

    std::vector<RecordedRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/run?x=1");
    EXPECT_EQ(seen[0].header("Authorization"), "Basic abc");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body, "{\"a\":1}");
    // libcurl can add "Expect: 100-continue" on its own and then wait for the server's go-ahead.
    EXPECT_FALSE(seen[0].header("Expect"));
    // A POST without a body still states its length, and carries no content type of its own.
    EXPECT_EQ(seen[1].header("Content-Length"), "0");
    EXPECT_FALSE(seen[1].header("Content-Type"));
}

// Covers the four ways a streamed transfer can end: complete, stopped by the sink, broken by an
// exception from the sink, or answered with an error status.
TEST(CurlHTTPTransport, StreamsSuccessfulBodiesToTheSinkAndStopsWhenItHasEnough) {
    // 3 MiB is far more than curl hands over at once, so the sink runs repeatedly and can stop
    // partway. The server's handler holds a reference to this string, which is why it is declared
    // first.
    const std::string big(3 << 20, 'x');
    LoopbackHTTPServer server([&](const RecordedRequest& request) {
        if (request.target == "/fail")
            return ScriptedReply{500, "server said no", {}};
        return ScriptedReply{200, big, {}};
    });
    CurlHTTPTransport transport;
    auto request = [&](const std::string& path) {
        return HTTPClient::request(server.baseURL() + path, "GET", {}, std::nullopt);
    };

    std::string received;
    std::size_t pieces = 0;
    // Returning true asks for more. Pieces may be split anywhere, so only their sum can be
    // compared with the body.
    HTTPResult whole = transport.performStreaming(request("/"), [&](std::string_view piece) {
        received += piece;
        ++pieces;
        return true;
    });
    EXPECT_EQ(whole.response.statusCode, 200);
    // Streamed data is not kept a second time in the result.
    EXPECT_TRUE(whole.body.empty());
    EXPECT_EQ(received, big);
    EXPECT_GT(pieces, 1u);

    // A sink that has enough ends the transfer as a success.
    std::size_t taken = 0;
    // Returning false on the first piece ends the transfer. curl would call that a write error,
    // but the caller gets the status 200 as usual.
    HTTPResult stopped = transport.performStreaming(request("/"), [&](std::string_view piece) {
        taken += piece.size();
        return false;
    });
    EXPECT_EQ(stopped.response.statusCode, 200);
    EXPECT_LT(taken, big.size());

    // What the sink throws comes out of the call; a failed status keeps its body for the caller.
    EXPECT_THROW(transport.performStreaming(request("/"),
                                            [](std::string_view) -> bool { throw VelmError::message("bad piece"); }),
                 VelmError);
    bool called = false;
    // The lambda assigns and returns true, so "called" records whether the sink ever ran. An error
    // body must bypass it, or it would be read as data.
    HTTPResult failed = transport.performStreaming(request("/fail"), [&](std::string_view) { return called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(failed.response.statusCode, 500);
    EXPECT_EQ(failed.body, "server said no");
}

// A server that never ends its body is cut off at the bound: a data reply at the request's bound
// (kept or streamed), an error reply at a megabyte.
TEST(CurlHTTPTransport, StopsABodyThatPassesItsBound) {
    // One peer sends an endless body as a data reply, the other as an error reply with status 500.
    // Since neither ever finishes, only the transport's bound can end these calls.
    test::HostilePeer endless("http_peer.py", {"--mode", "endless"});
    test::HostilePeer endlessError("http_peer.py", {"--mode", "endless-error"});
    const std::string server = "127.0.0.1:" + std::to_string(endless.port());
    const std::string errorServer = "127.0.0.1:" + std::to_string(endlessError.port());
    CurlHTTPTransport transport;
    auto request = [](int port, std::size_t bound) {
        HTTPRequest request =
            HTTPClient::request("http://127.0.0.1:" + std::to_string(port) + "/", "GET", {}, std::nullopt);
        // Sets the bound for data replies; error replies have a smaller one of their own.
        request.maxBodyBytes = bound;
        return request;
    };
    const std::string tooLarge = " is larger than ";
    const std::string stopped = ", the most Velm reads in one reply, so the transfer was stopped. Ask for fewer rows, or "
                                "check the server.";
    // The bound appears in the message in MiB: maxDataReplyBytes reads as 256 MiB, and 8 << 20 =
    // 8388608 bytes below as 8 MiB.
    EXPECT_EQ(test::failureOf([&] { transport.perform(request(endless.port(), maxDataReplyBytes)); }),
              "The reply from " + server + tooLarge + "256 MiB" + stopped);
    std::size_t streamed = 0;
    // The sink always asks for more, so it is not what stops the transfer.
    EXPECT_EQ(test::failureOf([&] {
                  transport.performStreaming(request(endless.port(), std::size_t{8} << 20), [&](std::string_view piece) {
                      streamed += piece.size();
                      return true;
                  });
              }),
              "The reply from " + server + tooLarge + "8 MiB" + stopped);
    // The sink may have received data before the failure, but never more than the bound.
    EXPECT_LE(streamed, std::size_t{8} << 20);
    // The request allows 256 MiB, yet an error reply stops at 1 MiB, whether the caller streams or
    // not, because error bodies are kept in memory in both cases.
    for (bool isStreaming : {false, true}) {
        SCOPED_TRACE(isStreaming ? "streaming" : "kept");
        EXPECT_EQ(test::failureOf([&] {
                      if (isStreaming)
                          transport.performStreaming(request(endlessError.port(), maxDataReplyBytes),
                                                     [](std::string_view) { return true; });
                      else
                          transport.perform(request(endlessError.port(), maxDataReplyBytes));
                  }),
                  "The error reply (HTTP 500) from " + errorServer +
                      " is larger than 1 MiB, so the transfer was stopped. Check the server at " + errorServer + ".");
    }
}

// The server takes the request but never answers, so only the request's own time limit can end the
// call.
TEST(CurlHTTPTransport, GivesUpOnASilentServerAtTheRequestsTimeOut) {
    LoopbackHTTPServer silent(nullptr);
    HTTPRequest request = HTTPClient::request(silent.baseURL() + "/", "GET", {}, std::nullopt);
    request.timeout = std::chrono::milliseconds(300);
    try {
        CurlHTTPTransport().perform(request);
        // Reached only if perform returns. FAIL records the failure and leaves the test without
        // throwing, so the handler below can't swallow it.
        FAIL() << "a silent server answered";
    } catch (const HTTPTransportError& error) {
        EXPECT_EQ(error.curlCode, CURLE_OPERATION_TIMEDOUT);
        EXPECT_NE(error.text().find("timed out"), std::string::npos) << error.text();
        // The server had the request: it may be acting on it.
        EXPECT_TRUE(error.requestSent);
    }
}

// Cancelling works through a flag that the request and another thread share, and it has to take
// effect while the transfer is waiting for data.
TEST(CurlHTTPTransport, AnAbandonedTransferEndsWithoutABound) {
    // No bound on the exchange, only on the connect: the flag from another thread ends the wait.
    LoopbackHTTPServer silent(nullptr);
    HTTPRequest request = HTTPClient::request(silent.baseURL() + "/", "GET", {}, std::nullopt);
    // Zero switches the overall limit off; with a limit set, a time-out could end the call in
    // place of the flag.
    request.timeout = std::chrono::milliseconds(0);
    request.connectTimeout = std::chrono::seconds(5);
    auto abandon = std::make_shared<std::atomic<bool>>(false);
    request.abandon = abandon;
    // The delay gives the request time to reach its wait for the reply, so the flag is seen in a
    // running transfer and not before it starts.
    std::thread giveUp([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abandon->store(true);
    });
    try {
        CurlHTTPTransport().perform(request);
        // FAIL would return from the test here and skip the join below; destroying a thread that
        // is still joinable ends the whole program.
        ADD_FAILURE() << "a silent server answered";
    } catch (const HTTPTransportError& error) {
        EXPECT_EQ(error.text(), "The HTTP request was cancelled.");
    }
    giveUp.join();
}

// Nothing listens on the port, so no byte of the request can have left. requestSent is false here,
// in contrast to the time-out above, and tells a caller that the server can't have acted on it.
TEST(CurlHTTPTransport, ReportsARefusedConnection) {
    HTTPRequest request =
        HTTPClient::request("http://127.0.0.1:" + std::to_string(test::closedPort()) + "/", "GET", {}, std::nullopt);
    try {
        CurlHTTPTransport().perform(request);
        FAIL() << "a closed port answered";
    } catch (const HTTPTransportError& error) {
        EXPECT_FALSE(error.requestSent);
    }
}

TEST(CurlHTTPTransport, RefusesHeaderFieldsThatWouldSplitTheRequest) {
    LoopbackHTTPServer server([](const RecordedRequest&) { return ScriptedReply{}; });
    // A line break in a value or name would start a new header line, and a colon in a name would
    // move the border between name and value.
    for (auto field : std::vector<std::pair<std::string, std::string>>{
             {"Authorization", "Bearer a\r\nX-Injected: 1"}, {"X-A\nB", "v"}, {"X:Y", "v"}}) {
        SCOPED_TRACE(field.first);
        HTTPRequest request = HTTPClient::request(server.baseURL(), "GET", {}, std::nullopt);
        // Set directly on the finished request, so the check under test is the one made by
        // perform.
        request.headers = {field};
        EXPECT_THROW(CurlHTTPTransport().perform(request), VelmError);
    }
    // The refusal has to come before sending: the server must not have seen even one request.
    EXPECT_TRUE(server.requests().empty());
}

// Checks both halves of verification: the chain must lead to a trusted CA, and the certificate
// must name the host in the URL.
TEST(CurlHTTPTransport, VerifiesTheServersCertificateChainAndName) {
    VELM_REQUIRE_ENV(caFile, "VELM_TEST_CA", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(otherCAFile, "VELM_TEST_OTHER_CA", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(certificateFile, "VELM_TEST_SERVER_CERT", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(keyFile, "VELM_TEST_SERVER_KEY", "the shared test CA is made by scripts/test");
    const std::string ca = test::readFile(caFile);
    LoopbackHTTPServer server([](const RecordedRequest&) { return ScriptedReply{200, "[]", {}}; },
                              LoopbackHTTPServer::Identity{test::readFile(certificateFile), test::readFile(keyFile)});
    auto get = [](CurlHTTPTransport& transport, const std::string& url) {
        return transport.perform(HTTPClient::request(url, "GET", {}, std::nullopt));
    };

    // A certificate of a CA that is not in the system's store is refused, as is one of another CA.
    CurlHTTPTransport system;
    EXPECT_THROW(get(system, server.baseURL() + "/"), HTTPTransportError);
    CurlHTTPTransport other(test::readFile(otherCAFile));
    EXPECT_THROW(get(other, server.baseURL() + "/"), HTTPTransportError);
    // With its CA given, by IP address and by name.
    CurlHTTPTransport trusting(ca);
    EXPECT_EQ(get(trusting, server.baseURL() + "/").body, "[]");
    EXPECT_EQ(get(trusting, server.baseURL("localhost") + "/").body, "[]");

    // A chain that verifies but names another host is refused.
    test::TestIdentity fixtureCA = test::makeCertificateAuthority("Fixture CA");
    test::TestIdentity wrongName = test::makeLeafCertificate("wrong.example", fixtureCA);
    LoopbackHTTPServer misnamed([](const RecordedRequest&) { return ScriptedReply{200, "[]", {}}; },
                                LoopbackHTTPServer::Identity{wrongName.certificatePEM, wrongName.keyPEM});
    CurlHTTPTransport fixtureTrust(fixtureCA.certificatePEM);
    EXPECT_THROW(get(fixtureTrust, misnamed.baseURL() + "/"), HTTPTransportError);
    // Only the two trusting calls became requests. The refused ones ended in the TLS handshake,
    // before any HTTP was sent.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(misnamed.requests().empty());
}

TEST(CurlHTTPTransport, RefusesASelfSignedServerUnlessItsCertificateIsTrusted) {
    // The CA certificate doubles as the server's own. It is named after the address, so the name
    // check passes and trust alone decides.
    test::TestIdentity selfSigned = test::makeCertificateAuthority("127.0.0.1");
    LoopbackHTTPServer server([](const RecordedRequest&) { return ScriptedReply{200, "{}", {}}; },
                              LoopbackHTTPServer::Identity{selfSigned.certificatePEM, selfSigned.keyPEM});
    HTTPRequest request = HTTPClient::request(server.baseURL() + "/", "GET", {}, std::nullopt);
    // The shared transport was not given this certificate, so the same request fails here and
    // succeeds below.
    EXPECT_THROW(CurlHTTPTransport::shared()->perform(request), HTTPTransportError);
    EXPECT_EQ(CurlHTTPTransport(selfSigned.certificatePEM).perform(request).body, "{}");
}

} // namespace
} // namespace velm
