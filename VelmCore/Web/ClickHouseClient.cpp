#include "Web/ClickHouseClient.h"

#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/SQLScript.h"
#include "Web/CurlURL.h"
#include "Web/HTTPClient.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cmath>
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

bool isWhole64(double value) {
    return std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
           value < 9223372036854775808.0;
}

void appendCell(ResultRows& rows, const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        rows.appendNull();
        break;
    case nlohmann::json::value_t::boolean:
        rows.appendInteger(value.get<bool>() ? 1 : 0);
        break;
    case nlohmann::json::value_t::number_integer:
        rows.appendInteger(value.get<std::int64_t>());
        break;
    case nlohmann::json::value_t::number_unsigned: {
        auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            rows.appendInteger(static_cast<std::int64_t>(number));
        else
            rows.appendReal(static_cast<double>(number));
        break;
    }
    case nlohmann::json::value_t::number_float: {
        double number = value.get<double>();
        if (isWhole64(number))
            rows.appendInteger(static_cast<std::int64_t>(number));
        else
            rows.appendReal(number);
        break;
    }
    case nlohmann::json::value_t::string:
        rows.appendText(value.get_ref<const std::string&>());
        break;
    default:
        rows.appendText(value.dump());
        break;
    }
}

bool isArrayOfObjects(const nlohmann::json* value) {
    if (!value || !value->is_array())
        return false;
    for (const auto& element : *value)
        if (!element.is_object())
            return false;
    return true;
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
    std::string statement = sql.find("FORMAT ") == std::string::npos && !isInsert(sql) ? sql + " FORMAT JSON" : sql;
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
    return HTTPClient::request(full.text, "POST", headers, std::nullopt);
}

ClickHouseClient::JSONResult ClickHouseClient::parseJSON(std::string_view body, std::int64_t rowLimit) {
    // Statements without a result (CREATE, INSERT, DROP ...) succeed with an empty body.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return {};
    nlohmann::json root = HTTPClient::decodeJSON(body);
    if (!root.is_object())
        throw VelmError::message("Unexpected ClickHouse response.");
    JSONResult result;
    try {
        auto meta = root.find("meta");
        if (meta != root.end() && isArrayOfObjects(&*meta))
            for (const auto& entry : *meta)
                if (auto name = entry.find("name"); name != entry.end() && name->is_string())
                    result.columns.push_back(name->get<std::string>());
        auto data = root.find("data");
        if (data == root.end() || !isArrayOfObjects(&*data))
            return result;
        std::int64_t kept = 0;
        for (const auto& object : *data) {
            if (kept >= rowLimit)
                break;
            for (const auto& column : result.columns) {
                auto value = object.find(column);
                if (value == object.end())
                    result.rows.appendNull();
                else
                    appendCell(result.rows, *value);
            }
            result.rows.finishRow();
            ++kept;
        }
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    }
    return result;
}

} // namespace velm
