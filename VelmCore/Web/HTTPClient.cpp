/*
 * Holds the parts of HTTP work that need no connection: building requests, looking up headers,
 * decoding JSON replies and wording refused statuses. Header names are compared through one
 * case-blind test, both when a request is built and when a field is read. JSON text passes a
 * nesting check before it is parsed and a check of its top level after. The remaining helpers
 * encode credentials and URL text.
 */
#include "Web/HTTPClient.h"

#include "Base/Base64.h"
#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>

namespace velm {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // The casts matter because tolower is undefined for negative values, which a plain char
        // above 127 may have.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<std::string> findHeader(const std::vector<std::pair<std::string, std::string>>& fields,
                                      std::string_view name) {
    // The first match wins when a response repeats a field.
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
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skipping the byte after a backslash keeps an escaped quote from ending the string.
            // Brackets inside strings do not count, so {"a":"]["} has depth 1.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // For [[1],{"b":[]}] the depth runs 1, 2, 1, 2, 3, so the answer is 3. The test for
            // depth above 0 in the closing branch keeps a stray bracket from wrapping the unsigned
            // counter.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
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
    for (const auto& [name, value] : headers) {
        // The map tells "Accept" and "accept" apart, but a request may hold only one. The later
        // key in map order sets the value, while the spelling of the first stays.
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
    // 512 levels pass and 513 fail, before the parser builds anything.
    if (nestingDepth(bytes) > 512)
        throw VelmError::message(
            "The data couldn't be read because it isn't in the correct format. (It is nested too deeply.)");
    nlohmann::json value;
    try {
        // Running out of memory is not one of the library's own exceptions, so it has a separate
        // handler.
        value = nlohmann::json::parse(bytes);
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    } catch (const nlohmann::json::exception& error) {
        throw VelmError::message(std::string("The data couldn't be read because it isn't in the correct format. (") +
                                 error.what() + ")");
    }
    // A bare 42 or null is valid JSON but is refused here, so callers receive an object or an
    // array.
    if (!value.is_object() && !value.is_array())
        throw VelmError::message(
            "The data couldn't be read because it isn't in the correct format. (The top level is not an object or an "
            "array.)");
    return value;
}

// Does not look at whether the status is a failure; the caller decides that. A body that is not
// UTF-8 cannot serve as a message, so a 503 then reads "HTTP 503".
VelmError HTTPClient::rejectedStatus(const HTTPResult& result) {
    if (unicode::isValidUTF8(result.body))
        return VelmError::message(result.body);
    return VelmError::message("HTTP " + std::to_string(result.response.statusCode));
}

std::string HTTPClient::basicAuthorization(std::string_view user, std::string_view password) {
    std::string plain;
    // The exact size is reserved so that appending never reallocates and leaves an unwiped copy of
    // the password behind. User ab with password c gives "ab:c", sent as "Basic YWI6Yw==".
    plain.reserve(user.size() + 1 + password.size());
    plain.append(user).append(":").append(password);
    std::string header = "Basic " + base64::encode({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
    // The joined text holds the password in the clear; wipe it before its memory is freed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return header;
}

std::string HTTPClient::percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        // Without the unsigned type a byte above 127 could be negative and index outside the
        // table. Byte C3 splits into 12 and 3 and is written %C3; a space becomes %20.
        auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

} // namespace velm
