#pragma once

#include "Base/VelmError.h"
#include "Web/HTTP/HTTPTransport.h"

#include <memory>
#include <optional>
#include <string>

namespace velm {

// A failure of the network layer (name resolution, connection, TLS, time-out), with libcurl's own
// description and code. The request's own connection is gone, but every request opens its own, so
// the adapter goes on (the error counts as survived).
class HTTPTransportError : public VelmError {
public:
    HTTPTransportError(int curlCode, std::string text, bool requestSent = false)
        : VelmError(curlCode == operationTimedOut ? Kind::timedOut : Kind::failed, std::move(text), true),
          curlCode(curlCode), requestSent(requestSent) {}
    int curlCode;
    // The request had gone out before the failure: the server may be acting on it.
    bool requestSent;

private:
    static constexpr int operationTimedOut = 28; // CURLE_OPERATION_TIMEDOUT
};

// HTTP and HTTPS through libcurl, one easy handle per request, blocking the calling thread until
// the answer is in or the request's time-out has passed. Certificates and host names are always
// verified; redirects are not followed (the 3xx answer comes back as it is), so credentials never
// travel to a host the caller did not name. Header values are never logged.
class CurlHTTPTransport : public HTTPTransport {
public:
    // Trusts the system's certificate store, or only the PEM certificates given.
    explicit CurlHTTPTransport(std::optional<std::string> trustedCertificatesPEM = std::nullopt);

    // The one instance the driver factory hands every web-service adapter (system trust store).
    static std::shared_ptr<HTTPTransport> shared();

    HTTPResult perform(const HTTPRequest& request) override;
    HTTPResult performStreaming(const HTTPRequest& request, const BodySink& sink) override;

private:
    HTTPResult transfer(const HTTPRequest& request, const BodySink* sink);

    std::optional<std::string> trustedCertificatesPEM_;
};

} // namespace velm
