/*
 * Builds the texts a BigQuery session sends and reads the texts it gets back; the caller does the
 * sending. A key file goes through ServiceAccount::parse, and accessTokenRequestBody turns the
 * account into a signed form for tokenURL(). parseAccessToken takes the bearer token from that
 * reply, queryRequestBody then describes the statement, and parseQueryResponse turns the answer
 * into columns and rows. The functions share no state beyond the constants below, so the order of
 * calls comes only from what each one needs as input.
 */
#include "Web/BigQueryRESTClient.h"

#include "Base/VelmError.h"
#include "Web/RS256JWT.h"
#include "Web/WebJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

namespace velm::BigQueryRESTClient {
namespace {

using nlohmann::json;
using webjson::stringMember;

// Null means there is nothing to read; parseQueryResponse then leaves that part of the result
// empty instead of failing.
const json* arrayOfObjects(const json& object, const char* name) {
    return webjson::arrayMember(object, name, json::value_t::object);
}

constexpr const char* tokenEndpoint = "https://oauth2.googleapis.com/token";
constexpr const char* scope = "https://www.googleapis.com/auth/bigquery";
constexpr const char* apiRoot = "https://bigquery.googleapis.com";
constexpr const char* grantType = "urn:ietf:params:oauth:grant-type:jwt-bearer";
// In seconds, the unit of "iat" and "exp": a token issued at 1000 expires at 4600.
constexpr std::int64_t tokenLifetime = 3600;

// The bytes formEncode copies as they are. "%" is absent, so a literal percent sign becomes "%25"
// and cannot be taken for an escape. The parameter is unsigned because std::isalnum is undefined
// for negative values other than EOF.
bool stays(unsigned char c) {
    return std::isalnum(c) || std::string_view("-._~:/@?!$'()*,;").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

ServiceAccount ServiceAccount::parse(std::string_view text) {
    json key = json::parse(text);
    const std::string* email = stringMember(key, "client_email");
    const std::string* privateKey = stringMember(key, "private_key");
    const std::string* project = stringMember(key, "project_id");
    if (!email || !privateKey || !project)
        throw VelmError::message("The service account JSON is missing required fields.");
    return {*email, *privateKey, *project};
}

std::string tokenURL() {
    return tokenEndpoint;
}

std::string datasetsURL(std::string_view projectID) {
    return std::string(apiRoot) + "/bigquery/v2/projects/" + std::string(projectID) + "/datasets";
}

std::string tablesURL(std::string_view projectID, std::string_view dataset) {
    return datasetsURL(projectID) + "/" + std::string(dataset) + "/tables";
}

std::string queryURL(std::string_view projectID) {
    return std::string(apiRoot) + "/bigquery/v2/projects/" + std::string(projectID) + "/queries";
}

// Only values are encoded; names go out as given, so they must already be fit for a form. {"a", "x
// y"} becomes "a=x%20y".
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const auto& [name, value] : pairs) {
        // The "=" written for each pair makes the output non-empty after the first one, even when
        // its name and value are both empty.
        if (!out.empty())
            out += '&';
        out += name;
        out += '=';
        for (unsigned char c : value) {
            if (stays(c)) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                // The high four bits, then the low four: "=" is 0x3D, so digits[3] and digits[13]
                // give "%3D".
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        }
    }
    return out;
}

std::string accessTokenRequestBody(const ServiceAccount& account, Date now) {
    std::int64_t issuedAt = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // "aud" has to name the endpoint that receives the assertion, so it shares its constant with
    // tokenURL().
    std::map<std::string, json> claims{{"iss", account.clientEmail},
                                       {"scope", scope},
                                       {"aud", tokenEndpoint},
                                       {"iat", issuedAt},
                                       {"exp", issuedAt + tokenLifetime}};
    std::string assertion = RS256JWT::encode({{"alg", "RS256"}, {"typ", "JWT"}}, claims, account.privateKeyPEM);
    return formEncode({{"grant_type", grantType}, {"assertion", assertion}});
}

std::string parseAccessToken(std::string_view body) {
    json reply = json::parse(body);
    // An empty token counts as none, so the caller gets an error instead of a blank bearer token.
    if (const std::string* token = stringMember(reply, "access_token"); token && !token->empty())
        return *token;
    if (const std::string* description = stringMember(reply, "error_description"))
        throw VelmError::message(*description);
    throw VelmError::message("BigQuery token request failed.");
}

std::string queryRequestBody(std::string_view projectID, std::string_view dataset, std::string_view sql,
                             std::int64_t maxResults) {
    // "useLegacySql" is sent explicitly because the API takes a missing value as true.
    json body{{"query", sql}, {"useLegacySql", false}, {"maxResults", maxResults}};
    if (!dataset.empty())
        body["defaultDataset"] = {{"datasetId", dataset}, {"projectId", projectID}};
    // dump() throws when a string is not valid UTF-8, so such a statement fails here, before any
    // request.
    return body.dump();
}

TabularResult parseQueryResponse(std::string_view body) {
    json reply = json::parse(body);
    TabularResult result;
    if (!reply.is_object())
        return result;
    // Checked before schema and rows, so a reply with an error message never yields a partial
    // result.
    if (auto error = reply.find("error"); error != reply.end())
        if (const std::string* message = stringMember(*error, "message"))
            throw VelmError::message(*message);
    if (auto schema = reply.find("schema"); schema != reply.end())
        if (const json* fields = arrayOfObjects(*schema, "fields"))
            for (const json& field : *fields)
                if (const std::string* name = stringMember(field, "name"))
                    result.columns.push_back(*name);
    if (const json* rows = arrayOfObjects(reply, "rows")) {
        for (const json& row : *rows) {
            std::vector<SQLValue> cells;
            // The contains() test must come first: operator[] on a const json may not be used with
            // a missing key. A cell without "v" becomes null and keeps its place, so later cells
            // stay under their columns.
            if (const json* f = arrayOfObjects(row, "f"))
                for (const json& cell : *f)
                    cells.push_back(cell.contains("v") ? webjson::cellValue(cell["v"]) : SQLValue::null());
            result.rows.push_back(std::move(cells));
        }
    }
    return result;
}

} // namespace velm::BigQueryRESTClient
