/*
 * Signs a request by building one canonical text from method, path, headers and body hash, hashing
 * it, and keying an HMAC over the result with a key derived from the secret. signedRequest builds
 * the request and takes its headers from signedHeaders, which does the signing with the small hash
 * and text helpers here. Everything signed has to be sent as it was signed: changing the body,
 * path or a signed header afterwards makes the signature invalid.
 */
#include "Web/DynamoDB/AWSSigV4.h"

#include "Base/HexDigit.h"
#include "Web/HTTP/HTTPClient.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace velm::AWSSigV4 {
namespace {

using Digest = std::array<unsigned char, 32>;

// An HMAC-SHA-256 is always 32 bytes, which fills the Digest exactly, so the reported length is
// not needed. The result stays raw bytes because the key derivation feeds it in as the next key.
Digest hmac(std::string_view key, std::string_view message) {
    Digest out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out.data(), &length);
    return out;
}

// Borrows the digest's bytes, so the view must not outlive it.
std::string_view view(const Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string hex(const Digest& digest) {
    return hexString(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    // Taken as unsigned char because tolower is undefined for negative values other than EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Outer spaces and tabs go; runs inside the value stay as they are.
std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

namespace detail {

// Cuts the URL by position, without decoding: "u@host:8000/a?b" gives "host" and "/a".
std::pair<std::string, std::string> hostAndPath(std::string_view url) {
    auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view afterAuthority =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // User info goes before the port is looked for; in "u:p@host" the last colon would otherwise
    // cut inside it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 address has colons of its own, so its end is the bracket, not the last
    // colon.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        host = close == std::string_view::npos ? authority.substr(1) : authority.substr(1, close - 1);
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
    }
    std::string_view path = afterAuthority.substr(0, afterAuthority.find_first_of("?#"));
    return {std::string(host), path.empty() ? "/" : std::string(path)};
}

std::string requestDate(Date now) {
    // The ISO 8601 basic form of the extended one.
    std::string date = iso8601String(now);
    std::erase_if(date, [](char c) { return c == '-' || c == ':'; });
    return date;
}

} // namespace detail

std::string sha256Hex(std::string_view bytes) {
    Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return hex(digest);
}

HeaderFields signedHeaders(std::string_view url, std::string_view method, std::string_view service,
                           std::string_view region, const Credentials& credentials,
                           const std::map<std::string, std::string>& headers, std::string_view body,
                           std::string_view amzTarget, Date now) {
    std::string date = detail::requestDate(now);
    // The first eight characters, yyyyMMdd, are the day used in both the scope and the key. Taking
    // them from the same string keeps them in step with x-amz-date.
    std::string dateStamp = date.substr(0, 8);
    auto [host, path] = detail::hostAndPath(url);

    std::map<std::string, std::string> fields = headers;
    fields["host"] = host;
    fields["content-type"] = "application/x-amz-json-1.0";
    fields["x-amz-date"] = date;
    fields["x-amz-target"] = std::string(amzTarget);
    // Added before the canonical list is built, so the token is covered by the signature too.
    if (credentials.sessionToken && !credentials.sessionToken->empty())
        fields["x-amz-security-token"] = *credentials.sessionToken;
    std::string payloadHash = sha256Hex(body);
    fields["x-amz-content-sha256"] = payloadHash;

    // The values are views into `fields`, which must stay unchanged until canonicalHeaders is
    // built.
    std::vector<std::pair<std::string, std::string_view>> canonical;
    for (const auto& [name, value] : fields)
        canonical.emplace_back(lowercased(name), trimmed(value));
    // The map is ordered by the names as given, where "X-B" comes before "a"; in lower case "a"
    // comes first, so the list is sorted again.
    std::stable_sort(canonical.begin(), canonical.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string canonicalHeaders;
    std::string signedNames;
    for (const auto& [name, value] : canonical) {
        canonicalHeaders.append(name).append(":").append(value).append("\n");
        signedNames.append(signedNames.empty() ? "" : ";").append(name);
    }

    // The second line feed after the path closes the empty query line. Each header line ends with
    // its own, so the one after canonicalHeaders makes the blank line before the signed names.
    std::string canonicalRequest =
        std::string(method) + "\n" + path + "\n\n" + canonicalHeaders + "\n" + signedNames + "\n" + payloadHash;
    std::string scope = dateStamp + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
    std::string stringToSign = "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + sha256Hex(canonicalRequest);

    // Each HMAC is the key of the next, in the order of the scope: day, region, service,
    // "aws4_request". A change to one has to be made in the other. The view of the old key is used
    // up before the new digest replaces it.
    Digest key = hmac("AWS4" + credentials.secretAccessKey, dateStamp);
    key = hmac(view(key), region);
    key = hmac(view(key), service);
    key = hmac(view(key), "aws4_request");
    std::string signature = hex(hmac(view(key), stringToSign));

    // Authorization comes last and outside the signed names, since it holds the signature itself.
    HeaderFields out(fields.begin(), fields.end());
    out.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyID + "/" + scope +
                                          ", SignedHeaders=" + signedNames + ", Signature=" + signature);
    return out;
}

HTTPRequest signedRequest(std::string_view url, std::string_view method, std::string_view service,
                          std::string_view region, const Credentials& credentials,
                          const std::map<std::string, std::string>& headers, std::string_view body,
                          std::string_view amzTarget, Date now) {
    // No headers are passed here because the next line replaces the whole list. The same body goes
    // to both calls, so the signed hash matches what is sent.
    HTTPRequest request = HTTPClient::request(std::string(url), std::string(method), {}, std::string(body));
    request.headers = signedHeaders(url, method, service, region, credentials, headers, body, amzTarget, now);
    return request;
}

} // namespace velm::AWSSigV4
