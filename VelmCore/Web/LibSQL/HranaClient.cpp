/*
 * Translates between SQL statements and the libSQL pipeline protocol, leaving the sending to the
 * caller. The typed URL is turned into the endpoint address, the statements into one JSON body,
 * and both into a POST request. The reply is decoded into one table per statement result, with
 * cells converted by value. Nothing is kept between calls.
 */
#include "Web/LibSQL/HranaClient.h"

#include "Base/Base64.h"
#include "Base/IntegerText.h"
#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Web/HTTP/CurlLibrary.h"
#include "Web/HTTP/CurlURL.h"
#include "Web/HTTP/HTTPClient.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace velm {
namespace {

using nlohmann::json;

using curlurl::CurlText;

[[noreturn]] void invalidURL() { throw VelmError::message("The libSQL URL is not valid."); }

// The whole text as a double, read the same in every locale; an optional "+" is allowed as the C
// library allows it, a blank anywhere is not.
std::optional<double> wholeDouble(std::string_view text) {
    // std::from_chars accepts no leading plus, so it is removed first. The check for a minus then
    // refuses "+-5", which would otherwise read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt;
    }
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Both tests are needed: "1e999" is out of range, while "1.5x" converts but stops before the
    // end of the text.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

} // namespace

std::string HranaClient::PipelineRequest::encoded() const {
    // Starting from an explicit array makes an empty pipeline come out as [] and not null.
    json list = json::array();
    // The JSON library reads a list of string-led pairs as an object. The doubled braces around
    // "sql" matter: with single ones, stmt would become the array ["sql", ...].
    for (const ExecuteRequest& request : requests)
        list.push_back({{"type", "execute"}, {"stmt", {{"sql", request.sql}}}});
    try {
        return json{{"requests", std::move(list)}}.dump();
    } catch (const json::type_error& error) {
        // Text that is not UTF-8 cannot be written as JSON.
        throw VelmError::message(std::string("The data couldn't be written because it isn't in the correct format. (") +
                                 error.what() + ")");
    }
}

std::string HranaClient::pipelineURL(std::string_view baseURL) {
    std::string text = unicode::trimmed(baseURL);
    if (text.empty())
        throw VelmError::message("Enter the libSQL URL.");
    // Added before parsing, so "db.example" is read as a host.
    if (text.find("://") == std::string::npos)
        text = "https://" + text;
    curlurl::URLHandle url = curlurl::parsed(text);
    if (!url)
        invalidURL();
    std::string path;
    {
        CurlText current;
        if (libcurl().curl_url_get(url.get(), CURLUPART_PATH, &current.text, 0) == CURLUE_OK && current.text)
            path = current.text;
    }
    static constexpr std::string_view endpoint = "/v3/pipeline";
    if (path.empty() || path == "/") {
        path = endpoint;
    } else if (!path.ends_with(endpoint)) {
        // For "/org/db/" the positions are 1 and 6, which cuts out "org/db" and gives
        // "/org/db/v3/pipeline". A path that already ends in the endpoint is left alone.
        std::size_t first = path.find_first_not_of('/');
        std::size_t last = path.find_last_not_of('/');
        path = "/" + path.substr(first, last - first + 1) + std::string(endpoint);
    }
    CurlText full;
    // Only the path is replaced in the parsed URL, so its other parts, such as the port, carry
    // over into the text read back.
    if (libcurl().curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        libcurl().curl_url_get(url.get(), CURLUPART_URL, &full.text, 0) != CURLUE_OK || !full.text)
        invalidURL();
    return full.text;
}

HTTPRequest HranaClient::makeRequest(const std::string& url, const std::string& authToken, std::string body) {
    std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
    // An empty token sends no Authorization field at all, instead of a bearer scheme with nothing
    // after it.
    if (!authToken.empty())
        headers["Authorization"] = "Bearer " + authToken;
    return HTTPClient::request(url, "POST", headers, std::move(body));
}

SQLValue HranaClient::value(const json& object) {
    const std::string* type = webjson::stringMember(object, "type");
    const std::string* text = webjson::stringMember(object, "value");
    if (!type)
        return SQLValue::text(text ? *text : "");
    if (*type == "null")
        return SQLValue::null();
    // The protocol carries integers as strings, since many JSON readers would round large 64-bit
    // numbers. A value that is missing or not a string gives 0.
    if (*type == "integer")
        return SQLValue::integer(text ? parseInt64(*text).value_or(0) : 0);
    if (*type == "float" || *type == "real") {
        // Calling find directly is possible because type was found, which proves object is a JSON
        // object. Both 1.5 and "1.5" give the real 1.5.
        auto payload = object.find("value");
        if (payload != object.end() && payload->is_number())
            return SQLValue::real(payload->get<double>());
        return SQLValue::real(text ? wholeDouble(*text).value_or(0.0) : 0.0);
    }
    if (*type == "blob") {
        const std::string* encoded = webjson::stringMember(object, "base64");
        auto bytes = encoded ? base64::decode(*encoded) : std::nullopt;
        // Missing or undecodable Base64 gives an empty blob, not null, so the cell keeps its type.
        return bytes ? SQLValue::blob(*bytes) : SQLValue::blob(std::span<const std::uint8_t>());
    }
    return SQLValue::text(text ? *text : "");
}

std::vector<HranaClient::QueryPage> HranaClient::parsePipelineResponse(std::string_view body) {
    json root = HTTPClient::decodeJSON(body);
    // The pointer leads into root, which must outlive the loop. One element that is not an object
    // rejects the whole reply, while an empty list gives no pages.
    const json* results = webjson::arrayMember(root, "results", json::value_t::object);
    if (!results)
        throw VelmError::message("Unexpected libSQL response.");
    std::vector<QueryPage> pages;
    try {
        for (const json& result : *results) {
            auto error = result.find("error");
            // Throwing here discards the pages gathered so far. An error without a string message
            // does not throw, and the result is then read like the others.
            if (error != result.end())
                if (const std::string* message = webjson::stringMember(*error, "message"))
                    throw VelmError::message(*message);
            auto response = result.find("response");
            // Results without a statement result are skipped and leave no empty page, so a page's
            // position need not match that of its request.
            if (response == result.end() || !response->is_object())
                continue;
            auto statement = response->find("result");
            if (statement == response->end() || !statement->is_object())
                continue;
            QueryPage page;
            if (auto cols = statement->find("cols"); cols != statement->end() && cols->is_array())
                for (const json& column : *cols)
                    if (const std::string* name = webjson::stringMember(column, "name"))
                        page.columns.push_back(*name);
            page.rows = webjson::arrayRows(*statement, "rows", value);
            pages.push_back(std::move(page));
        }
    } catch (const std::bad_alloc&) {
        // Only memory exhaustion is translated; the server's error thrown above passes through
        // this handler untouched.
        throw outOfMemoryError();
    }
    return pages;
}

} // namespace velm
