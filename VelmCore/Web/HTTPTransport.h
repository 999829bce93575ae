#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velm {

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
    // Bounds the whole exchange, connecting included.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Where to connect instead of the URL's host and port (an SSH tunnel's local end, say). The URL's
    // host still names the server: TLS verifies the certificate against it and it fills "Host".
    std::optional<HTTPEndpoint> connectTo;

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
// 4xx and 5xx themselves. Network, TLS and time-out failures throw VelmError. Shared by every
// adapter; one call at a time per calling thread, and implementations keep no per-request state.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    virtual HTTPResult perform(const HTTPRequest& request) = 0;
};

} // namespace velm
