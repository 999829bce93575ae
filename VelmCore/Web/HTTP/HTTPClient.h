#pragma once

#include "Base/VelmError.h"
#include "Model/SavedConnection.h"
#include "Web/HTTP/HTTPTransport.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

// The pieces every web-service client shares: the standard request, JSON bodies, the verdict on
// a rejected status, Basic credentials and query-string encoding.
struct HTTPClient {
    HTTPClient() = delete;

    // A request with the 60-second time-out, the method as given, every header as given and the
    // body when there is one.
    static HTTPRequest request(const std::string& url, const std::string& method,
                               const std::map<std::string, std::string>& headers, std::optional<std::string> body);

    // Only an object or an array is accepted at the top level; anything else throws VelmError with
    // the parser's own message. Arrays and objects nested more than 512 deep are refused too: the
    // readers and printers of JSON values recurse, and a hostile reply must not exhaust the stack.
    static nlohmann::json decodeJSON(std::string_view bytes);

    // The error for a status the service rejected: the body as sent when it is UTF-8, else
    // "HTTP " and the status.
    static VelmError rejectedStatus(const HTTPResult& result);

    // "<what> failed (<status>) at host:port." and what to change: `credentials` (the sentence naming
    // them) for 401 and 403, else the address. The body is not read.
    static VelmError failedStatus(std::string_view what, const HTTPResult& result, std::string_view credentials);

    // "Basic " and the Base64 of "user:password".
    static std::string basicAuthorization(std::string_view user, std::string_view password);

    // The profile's SSL mode decides the scheme: a URL without one gets https, or http when the mode
    // allows a connection without TLS (disable, allow). A URL whose scheme contradicts the mode (http
    // with require, verify-ca or verify-full; https with disable) is refused before any request, so
    // credentials never travel in clear text against the profile's word.
    static std::string urlForSSLMode(std::string_view url, SSLMode mode);

    // Percent-encodes everything but letters, digits and "-._~", so "+", "&" and "=" arrive as
    // typed in a query string.
    static std::string percentEncoded(std::string_view text);
};

} // namespace velm
