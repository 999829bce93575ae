#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm {

// What one answer's body may bring before the transfer is stopped with a sentence: a data reply
// (rows, a catalogue) is kept whole in memory and parsed, so its bound is what a page can use;
// an error reply is shown as text, and a megabyte of it is already more than anyone reads.
inline constexpr std::size_t maxDataReplyBytes = std::size_t{256} << 20;
inline constexpr std::size_t maxErrorReplyBytes = std::size_t{1} << 20;

// A host and port to open a connection to.
struct HTTPEndpoint {
    std::string host;
    std::int64_t port = 0;

    friend bool operator==(const HTTPEndpoint&, const HTTPEndpoint&) = default;
};

// One HTTP request, built whole before it is sent (HTTPClient::request builds the standard one).
struct HTTPRequest {
    std::string url;
    std::string method = "GET";
    // Names and values as given; a name appears at most once, compared without regard to case.
    std::vector<std::pair<std::string, std::string>> headers;
    // None sends no body; a POST without one still says Content-Length: 0.
    std::optional<std::string> body;
    // Bounds the whole exchange, connecting included; zero for no bound (with `connectTimeout`).
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // When not zero, bounds the connect alone (a statement may then run as long as the server works).
    std::chrono::milliseconds connectTimeout{0};
    // When set, another thread may make it true to end the transfer at once; the request then fails.
    std::shared_ptr<const std::atomic<bool>> abandon;
    // Where to connect instead of the URL's host and port (an SSH tunnel's local end, say). The URL's
    // host still names the server: TLS verifies the certificate against it and it fills "Host".
    std::optional<HTTPEndpoint> connectTo;
    // The most body bytes a 2xx answer may bring, kept or handed to a sink; other statuses are
    // held to maxErrorReplyBytes.
    std::size_t maxBodyBytes = maxDataReplyBytes;

    // The value of a header field, found without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// What came back: the status, the header fields as received and the URL answered.
struct HTTPResponse {
    std::int64_t statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::string url;

    std::optional<std::string> header(std::string_view name) const;
};

struct HTTPResult {
    std::string body; // empty when the server sent none
    HTTPResponse response;
};

// Sends a request and waits for the whole answer. Any status comes back as it is: callers judge
// 4xx and 5xx themselves. Network, TLS and time-out failures, and a body past its bound, throw
// VelmError. Shared by every
// adapter; one call at a time per calling thread, and implementations keep no per-request state.
class HTTPTransport {
public:
    // Takes the next piece of a body as it arrives; returns false once it needs no more of it.
    using BodySink = std::function<bool(std::string_view piece)>;

    virtual ~HTTPTransport() = default;
    virtual HTTPResult perform(const HTTPRequest& request) = 0;

    // Like perform(), but the body of a 2xx answer goes to `sink` piece by piece instead of being
    // kept (the result's body stays empty); any other status comes back with its body whole. When
    // the sink returns false the transfer ends there as a success; what the sink throws ends the
    // request and comes out of this call. This default hands over the whole body in one piece.
    virtual HTTPResult performStreaming(const HTTPRequest& request, const BodySink& sink) {
        HTTPResult result = perform(request);
        if (result.response.statusCode >= 200 && result.response.statusCode <= 299) {
            if (!result.body.empty())
                sink(result.body);
            result.body.clear();
        }
        return result;
    }
};

} // namespace velm
