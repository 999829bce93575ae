/*
 * Builds the requests for listing indices and running SQL, and turns reply bodies into names, rows
 * and cursors. The builders join an API path to the base URL through endpoint, and the SQL ones
 * send their body through jsonPost. Nothing is remembered between calls: the caller takes the
 * cursor out of one parsed page and passes it to the next request. The flavor selects both the
 * path of a request and the member names read from its reply.
 */
#include "Web/Search/SearchHTTPClient.h"

#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Web/HTTP/CurlURL.h"
#include "Web/HTTP/HTTPClient.h"
#include "Web/HTTP/WebJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace velm::SearchHTTPClient {
namespace {

using nlohmann::json;

using curlurl::CurlText;
using curlurl::URLHandle;

[[noreturn]] void invalidURL() {
    throw VelmError::message("The search cluster URL is not valid.");
}

// Gives null for text that does not parse or has another scheme, leaving the error to the caller.
// The scheme is compared in lower case, so HTTPS is accepted as well.
URLHandle parsedURL(const std::string& text) {
    URLHandle url = curlurl::parsed(text);
    if (!url)
        return nullptr;
    CurlText scheme;
    if (libcurl().curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK || !scheme.text)
        return nullptr;
    std::string lower = unicode::lowercased(scheme.text);
    if (lower != "http" && lower != "https")
        return nullptr;
    return url;
}

// The base URL with `path` appended to its path and `query` after its own query items.
std::string endpoint(const std::string& baseURL, std::string_view path, std::string_view query) {
    URLHandle url = parsedURL(baseURL);
    if (!url)
        invalidURL();
    std::string fullPath;
    {
        CurlText existing;
        if (libcurl().curl_url_get(url.get(), CURLUPART_PATH, &existing.text, 0) == CURLUE_OK && existing.text)
            fullPath = existing.text;
    }
    // Exactly one slash separates the two paths: a base path of "/es" with "_sql" gives
    // "/es/_sql", and a bare "/" gives "/_sql". The path argument must therefore not begin with a
    // slash.
    if (!fullPath.ends_with('/'))
        fullPath += '/';
    fullPath += path;
    std::string fullQuery;
    {
        CurlText existing;
        if (libcurl().curl_url_get(url.get(), CURLUPART_QUERY, &existing.text, 0) == CURLUE_OK && existing.text)
            fullQuery = existing.text;
    }
    // A query typed into the base URL is kept: "a=1" joined with "format=json" becomes
    // "a=1&format=json".
    if (!query.empty())
        fullQuery += (fullQuery.empty() ? "" : "&") + std::string(query);
    CurlText full;
    // Only path and query are replaced on the parsed handle, so host, port and any other part of
    // the base URL survive. A null query clears that part, which avoids a dangling question mark.
    if (libcurl().curl_url_set(url.get(), CURLUPART_PATH, fullPath.c_str(), 0) != CURLUE_OK ||
        libcurl().curl_url_set(url.get(), CURLUPART_QUERY, fullQuery.empty() ? nullptr : fullQuery.c_str(), 0) != CURLUE_OK ||
        libcurl().curl_url_get(url.get(), CURLUPART_URL, &full.text, 0) != CURLUE_OK)
        invalidURL();
    return full.text;
}

// The header is left out only when both values are empty; a user without a password, or the
// reverse, still sends one.
std::map<std::string, std::string> authorization(const std::string& user, const std::string& password) {
    if (user.empty() && password.empty())
        return {};
    return {{"Authorization", HTTPClient::basicAuthorization(user, password)}};
}

std::string sqlPath(Flavor flavor) {
    return flavor == Flavor::opensearch ? "_plugins/_sql" : "_sql";
}
// An empty result makes endpoint leave the base URL's own query as it is.
std::string sqlQuery(Flavor flavor) {
    return flavor == Flavor::opensearch ? "" : "format=json";
}

HTTPRequest jsonPost(const std::string& url, const json& body, const std::string& user, const std::string& password) {
    std::map<std::string, std::string> headers = authorization(user, password);
    headers["Content-Type"] = "application/json";
    std::string text;
    // nlohmann::json throws when a string is not valid UTF-8, which SQL text can be. The exception
    // is converted here so that callers meet only VelmError.
    try {
        text = body.dump();
    } catch (const json::exception& error) {
        throw VelmError::message(std::string("The request could not be written as JSON. (") + error.what() + ")");
    }
    return HTTPClient::request(url, "POST", headers, std::move(text));
}

} // namespace

std::string productName(Flavor flavor) {
    return flavor == Flavor::opensearch ? "OpenSearch" : "Elasticsearch";
}

std::string baseURL(std::string_view host, std::int64_t port, std::string_view overrideURL, SSLMode sslMode) {
    std::string text = unicode::trimmed(overrideURL);
    // A non-empty override replaces host and port together; the port is not added to it. Otherwise
    // host "search.local" with port 9200 gives "search.local:9200", and port 0 leaves the host
    // alone.
    if (text.empty()) {
        text = unicode::trimmed(host);
        if (text.empty())
            throw VelmError::message("Enter a search cluster host.");
        if (port >= 1)
            text += ":" + std::to_string(port);
    }
    text = HTTPClient::urlForSSLMode(text, sslMode);
    // Runs after the SSL mode has settled the scheme, since parsedURL rejects text without a
    // usable one. The parsed handle serves only as a check; the text itself is returned and parsed
    // again by endpoint for each request.
    if (!parsedURL(text))
        invalidURL();
    return text;
}

HTTPRequest indicesRequest(const std::string& baseURL, const std::string& user, const std::string& password) {
    return HTTPClient::request(endpoint(baseURL, "_cat/indices", "format=json"), "GET", authorization(user, password),
                               std::nullopt);
}

HTTPRequest sqlRequest(Flavor flavor, const std::string& baseURL, const std::string& sql, const std::string& user,
                       const std::string& password, std::int64_t fetchSize) {
    // A braced list of pairs that start with a string becomes a JSON object, here one with the
    // members "query" and "fetch_size".
    return jsonPost(endpoint(baseURL, sqlPath(flavor), sqlQuery(flavor)), {{"query", sql}, {"fetch_size", fetchSize}},
                    user, password);
}

HTTPRequest cursorRequest(Flavor flavor, const std::string& baseURL, const std::string& cursor, const std::string& user,
                          const std::string& password) {
    // The statement is not repeated, as the cursor alone identifies the result to continue. The
    // outer braces matter: they make an object with one member instead of an array of two strings.
    return jsonPost(endpoint(baseURL, sqlPath(flavor), sqlQuery(flavor)), {{"cursor", cursor}}, user, password);
}

HTTPRequest closeCursorRequest(Flavor flavor, const std::string& baseURL, const std::string& cursor,
                               const std::string& user, const std::string& password) {
    // The suffix belongs to the path, so it is added before endpoint attaches the query:
    // "_sql/close?format=json" for Elasticsearch.
    return jsonPost(endpoint(baseURL, sqlPath(flavor) + "/close", sqlQuery(flavor)), {{"cursor", cursor}}, user,
                    password);
}

std::vector<std::string> parseIndices(std::string_view body) {
    json root = HTTPClient::decodeJSON(body);
    std::vector<std::string> names;
    // A single entry that is not an object empties the whole list, whereas an object without a
    // usable "index" is skipped on its own below.
    if (!root.is_array() || !std::ranges::all_of(root, [](const json& entry) { return entry.is_object(); }))
        return names;
    for (const json& entry : root)
        if (const std::string* name = webjson::stringMember(entry, "index"))
            names.push_back(*name);
    // Comparing UTF-8 strings byte by byte gives code-point order, independent of locale.
    std::ranges::sort(names);
    return names;
}

SQLPage parseSQLResponse(Flavor flavor, std::string_view body) {
    json root = HTTPClient::decodeJSON(body);
    SQLPage page;
    if (!root.is_object())
        return page;
    // Looked at before the rows, so that a reply carrying a reason fails with it instead of
    // appearing as an empty result.
    if (auto error = root.find("error"); error != root.end())
        if (const std::string* reason = webjson::stringMember(*error, "reason"))
            throw VelmError::message(*reason);
    bool open = flavor == Flavor::opensearch;
    try {
        if (const json* columns = webjson::arrayMember(root, open ? "schema" : "columns", json::value_t::object))
            for (const json& column : *columns) {
                // OpenSearch names a column by its expression and gives the name the statement
                // chose as "alias".
                const std::string* alias = open ? webjson::stringMember(column, "alias") : nullptr;
                // For SELECT a AS b, OpenSearch sends name "a" and alias "b", and the column is
                // called "b". An empty alias falls back to the name.
                if (const std::string* name = webjson::stringMember(column, "name"))
                    page.table.columns.push_back(alias && !alias->empty() ? *alias : *name);
            }
        if (const json* rows = webjson::arrayMember(root, open ? "datarows" : "rows", json::value_t::array)) {
            page.table.rows.reserve(static_cast<std::int64_t>(rows->size()));
            // Rows keep the number of cells they arrived with and are not compared with the
            // columns; SearchDatabase evens out the width when it collects them.
            for (const json& row : *rows) {
                for (const json& cell : row)
                    page.table.rows.append(webjson::cellValue(cell));
                page.table.rows.finishRow();
            }
        }
    } catch (const std::bad_alloc&) {
        // Copying a large reply can exhaust memory; this turns that into the program's own error.
        throw outOfMemoryError();
    }
    // An empty cursor counts as the end of the rows. Passing it on would make the caller send
    // another request and mark the result as truncated.
    if (const std::string* cursor = webjson::stringMember(root, "cursor"); cursor && !cursor->empty())
        page.cursor = *cursor;
    return page;
}

} // namespace velm::SearchHTTPClient
