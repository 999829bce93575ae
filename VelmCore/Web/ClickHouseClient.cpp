#include "Web/ClickHouseClient.h"

#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/SQLScript.h"
#include "Web/ClickHouseJSONReader.h"
#include "Web/CurlURL.h"
#include "Web/HTTPClient.h"

#include <curl/curl.h>

#include <memory>

namespace velm {
namespace {

using curlurl::CurlText;
using curlurl::URLHandle;

// The port written after the last ":", when that is all digits.
std::optional<std::int64_t> explicitPort(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoll(std::string(digits));
}

// The server reads a FORMAT after INSERT as the format of the inserted data, so an INSERT gets
// none: it answers with an empty body.
bool isInsert(std::string_view sql) {
    std::vector<std::string> words = keywordTokens(sql);
    return !words.empty() && unicode::uppercased(words.front()) == "INSERT";
}

} // namespace

std::string ClickHouseClient::baseURL(std::string_view text) {
    std::string address = unicode::trimmed(text);
    if (address.empty())
        throw VelmError::message("Enter the ClickHouse HTTP URL.");
    if (address.find("://") == std::string::npos) {
        std::string lower = unicode::lowercased(address);
        bool local = lower.starts_with("localhost") || lower.starts_with("127.0.0.1") || lower.starts_with("[::1]") ||
                     lower.starts_with("::1:") || lower == "::1" || explicitPort(address) == 8123;
        address = (local ? "http://" : "https://") + address;
    }
    if (!curlurl::parsed(address))
        throw VelmError::message("The ClickHouse URL is not valid.");
    return address;
}

HTTPRequest ClickHouseClient::queryRequest(const std::string& baseURL, const std::string& user,
                                           const std::string& password, const std::string& database,
                                           const std::string& sql) {
    URLHandle url = curlurl::parsed(baseURL);
    if (!url)
        throw VelmError::message("The ClickHouse URL is not valid.");
    std::string query;
    {
        CurlText existing;
        if (curl_url_get(url.get(), CURLUPART_QUERY, &existing.text, 0) == CURLUE_OK && existing.text &&
            *existing.text)
            query = std::string(existing.text) + "&";
    }
    // JSONCompact carries the values of JSON (same types, same quoting) as arrays, without each
    // row repeating the column names: less for the server to write and for us to read.
    std::string statement =
        sql.find("FORMAT ") == std::string::npos && !isInsert(sql) ? sql + " FORMAT JSONCompact" : sql;
    query += "query=" + HTTPClient::percentEncoded(statement);
    if (!database.empty())
        query += "&database=" + HTTPClient::percentEncoded(database);
    CurlText full;
    if (curl_url_set(url.get(), CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &full.text, 0) != CURLUE_OK)
        throw VelmError::message("The ClickHouse URL is not valid.");
    std::map<std::string, std::string> headers;
    if (!user.empty() || !password.empty())
        headers["Authorization"] = HTTPClient::basicAuthorization(user, password);
    HTTPRequest request = HTTPClient::request(full.text, "POST", headers, std::nullopt);
    // A statement runs as long as the server works on it; only reaching the server is bounded.
    request.timeout = std::chrono::milliseconds(0);
    request.connectTimeout = std::chrono::seconds(10);
    return request;
}

ClickHouseClient::JSONResult ClickHouseClient::parseJSON(std::string_view body, std::int64_t rowLimit) {
    ClickHouseJSONReader reader(rowLimit);
    reader.feed(body);
    reader.finish();
    return JSONResult{std::move(reader.columns()), std::move(reader.rows())};
}

} // namespace velm
