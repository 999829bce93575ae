/*
 * Builds the requests that web-service clients send, and turns the replies into JSON values or
 * errors worded for the user. Nothing here touches the network: a caller settles the URL against
 * the SSL mode, builds a request, hands it to a transport, and then passes the body to the JSON
 * decoder or the whole result to one of the two status functions. The functions share no state, so
 * they can be called in any order.
 */
#include "Web/HTTP/HTTPClient.h"

#include "Base/Base64.h"
#include "Base/OutOfMemory.h"
#include "Base/PercentEncoding.h"
#include "Base/Unicode.h"
#include "Web/HTTP/CurlURL.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

namespace velm {
namespace {

// Names of different length are never equal. The casts matter because std::tolower is undefined
// for a negative char, which a byte above 0x7F can be.
bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The first match wins when a reply repeats a field. No value means the field is absent, which
// differs from a field that is present but empty.
std::optional<std::string> findHeader(const std::vector<std::pair<std::string, std::string>>& fields,
                                      std::string_view name) {
    for (const auto& [key, value] : fields)
        if (sameName(key, name))
            return value;
    return std::nullopt;
}

// How deep arrays and objects nest in JSON text, strings skipped; the text need not be valid.
std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    // A backslash inside a string skips the next character, so an escaped quote does not end the
    // string. For [{"a":"]"}] the result is 2: the bracket in quotes is not counted.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth check keeps a stray closing bracket from wrapping the unsigned counter
            // below zero.
            --depth;
        }
    }
    return deepest;
}

} // namespace

std::optional<std::string> HTTPRequest::header(std::string_view name) const { return findHeader(headers, name); }

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
    return findHeader(headerFields, name);
}

HTTPRequest HTTPClient::request(const std::string& url, const std::string& method,
                                const std::map<std::string, std::string>& headers, std::optional<std::string> body) {
    HTTPRequest request;
    request.url = url;
    request.method = method;
    // The map tells "Accept" from "accept", but a request may hold a name only once. When both are
    // given, the one later in map order replaces the value, and the spelling of the first stays.
    for (const auto& [name, value] : headers) {
        auto same = std::ranges::find_if(request.headers, [&](const auto& field) { return sameName(field.first, name); });
        if (same != request.headers.end())
            same->second = value;
        else
            request.headers.emplace_back(name, value);
    }
    request.body = std::move(body);
    request.timeout = std::chrono::seconds(60);
    return request;
}

nlohmann::json HTTPClient::decodeJSON(std::string_view bytes) {
    // Measured on the raw text, before any value is built: 512 levels pass, 513 throw.
    if (nestingDepth(bytes) > 512)
        throw VelmError::message(
            "The data couldn't be read because it isn't in the correct format. (It is nested too deeply.)");
    nlohmann::json value;
    try {
        // Running out of memory is reported as such and not as malformed data, so it is caught
        // apart from the parser's own exceptions.
        value = nlohmann::json::parse(bytes);
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    } catch (const nlohmann::json::exception& error) {
        throw VelmError::message(std::string("The data couldn't be read because it isn't in the correct format. (") +
                                 error.what() + ")");
    }
    // A bare 42 or "ok" is valid JSON and gets past the parser, so it has to be refused here.
    if (!value.is_object() && !value.is_array())
        throw VelmError::message(
            "The data couldn't be read because it isn't in the correct format. (The top level is not an object or an "
            "array.)");
    return value;
}

// The order of the cases decides the message: a redirect is explained even when it carries a body,
// a blank or non-UTF-8 body gets a general sentence, and only then does the server's own text
// become the error.
VelmError HTTPClient::rejectedStatus(const HTTPResult& result) {
    const std::int64_t status = result.response.statusCode;
    const std::string server = "The server at " + curlurl::endpointText(result.response.url);
    // Redirects are not followed: credentials go only to the host the profile names.
    if (status >= 300 && status <= 399) {
        // The target is quoted only when it is non-empty, valid UTF-8; otherwise the message below
        // does without it.
        std::optional<std::string> target = result.response.header("Location");
        if (target && !target->empty() && unicode::isValidUTF8(*target))
            return VelmError::message(server + " answered HTTP " + std::to_string(status) + ", a redirect to " +
                                      *target + ", which Velm does not follow. Put that address into the connection's "
                                                "URL.");
        return VelmError::message(server + " answered HTTP " + std::to_string(status) +
                                  ", a redirect, which Velm does not follow. Check the connection's URL.");
    }
    // A body of white space alone counts as no text. Trimming serves only this test: the error
    // keeps the body as received.
    if (unicode::trimmed(result.body).empty() || !unicode::isValidUTF8(result.body))
        return VelmError::message(server + " answered HTTP " + std::to_string(status) +
                                  " without an error text. Check the connection's URL and the server's log.");
    return VelmError::message(result.body);
}

VelmError HTTPClient::failedStatus(std::string_view what, const HTTPResult& result, std::string_view credentials) {
    const std::int64_t status = result.response.statusCode;
    std::string sentence = std::string(what) + " failed (" + std::to_string(status) + ") at " +
                           curlurl::endpointText(result.response.url) + ". ";
    if (status == 401 || status == 403)
        sentence += credentials;
    else
        sentence += "Check the connection's address, and the service's log for the reason.";
    return VelmError::message(std::move(sentence));
}

std::string HTTPClient::basicAuthorization(std::string_view user, std::string_view password) {
    std::string plain;
    // Reserving the full length up front keeps the appends from reallocating, which would leave a
    // copy of the password in freed memory that the wipe below does not reach.
    plain.reserve(user.size() + 1 + password.size());
    plain.append(user).append(":").append(password);
    std::string header = "Basic " + base64::encode({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
    // The joined text holds the password in the clear; wipe it before its memory is freed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return header;
}

std::string HTTPClient::urlForSSLMode(std::string_view url, SSLMode mode) {
    const bool plainAllowed = mode == SSLMode::disable || mode == SSLMode::allow || mode == SSLMode::prefer;
    const std::size_t end = url.find("://");
    if (end == std::string_view::npos)
        return std::string(mode == SSLMode::disable || mode == SSLMode::allow ? "http://" : "https://") +
               std::string(url);
    const std::string scheme = unicode::lowercased(url.substr(0, end));
    if (scheme == "http" && !plainAllowed)
        throw VelmError::message("The URL uses http, but the SSL mode requires TLS.");
    if (scheme == "https" && mode == SSLMode::disable)
        throw VelmError::message("The URL uses https, but the SSL mode disables TLS. Choose another SSL mode or an "
                                 "http URL.");
    return std::string(url);
}

std::string HTTPClient::percentEncoded(std::string_view text) {
    std::string out;
    appendPercentEncoded(out, text);
    return out;
}

} // namespace velm
