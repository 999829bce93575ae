#pragma once

#include "Base/Date.h"
#include "Web/HTTP/HTTPTransport.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Signs requests to the AWS JSON APIs with Signature Version 4 (HMAC-SHA-256). Pure functions: the
// signing time is passed in, so the same inputs always give the same signature.
namespace velm::AWSSigV4 {

struct Credentials {
    std::string accessKeyID;
    std::string secretAccessKey; // never sent: only HMAC values derived from it leave the process
    std::optional<std::string> sessionToken;

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The header fields of the signed request, to be sent with `body` to `url` by `method`: the given
// `headers`, then "host", "content-type", "x-amz-date", "x-amz-target", "x-amz-security-token" (only
// for a non-empty session token) and "x-amz-content-sha256" (each replacing a given field of exactly
// that name), and last "Authorization". The canonical query string is always empty and the path is
// signed as it stands, so `url` must have no query and need no percent-encoding.
HeaderFields signedHeaders(std::string_view url, std::string_view method, std::string_view service,
                           std::string_view region, const Credentials& credentials,
                           const std::map<std::string, std::string>& headers, std::string_view body,
                           std::string_view amzTarget, Date now);

// The standard request (60-second time-out) of `method` to `url` carrying `body` and the fields of
// signedHeaders, in that order.
HTTPRequest signedRequest(std::string_view url, std::string_view method, std::string_view service,
                          std::string_view region, const Credentials& credentials,
                          const std::map<std::string, std::string>& headers, std::string_view body,
                          std::string_view amzTarget, Date now);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

namespace detail {
// The host (without port and brackets) and the path ("/" when empty) of an absolute URL.
std::pair<std::string, std::string> hostAndPath(std::string_view url);
// "yyyyMMdd'T'HHmmss'Z'" in UTC.
std::string requestDate(Date now);
} // namespace detail

} // namespace velm::AWSSigV4
