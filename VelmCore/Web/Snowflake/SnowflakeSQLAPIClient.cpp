/*
 * Builds Snowflake requests and reads the replies without sending anything itself. An account text
 * becomes a host and then a service URL, on which the login, statement and partition requests are
 * based. Credentials become a bearer token either through makeJWT or through makeLoginRequest
 * followed by parseLoginToken. parseStatementReply yields the first rows with a handle and a
 * partition count; the handle goes into makePartitionRequest, and the reply to that into
 * parsePartition. No state is kept between calls, so the caller carries token and handle along.
 */
#include "Web/Snowflake/SnowflakeSQLAPIClient.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Web/HTTP/HTTPClient.h"
#include "Web/HTTP/RS256JWT.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace velm::SnowflakeSQLAPIClient {
namespace {

using nlohmann::json;

// The leading dot makes the suffix test in accountHost match at a label boundary only.
constexpr std::string_view accountDomain = ".snowflakecomputing.com";

// "data" when it is an array of arrays: one row per inner array, each cell by its JSON type.
std::vector<std::vector<SQLValue>> rowsOf(const json& reply) {
    std::vector<std::vector<SQLValue>> rows;
    // arrayMember wants every element to be an array, so a single other element leaves the result
    // without rows, just as a missing "data" does.
    if (const json* data = webjson::arrayMember(reply, "data", json::value_t::array)) {
        for (const json& row : *data) {
            std::vector<SQLValue> cells;
            for (const json& cell : row)
                cells.push_back(webjson::cellValue(cell));
            rows.push_back(std::move(cells));
        }
    }
    return rows;
}

std::map<std::string, std::string> statementHeaders(std::string_view bearerToken) {
    return {{"Content-Type", "application/json"},
            {"Authorization", "Bearer " + std::string(bearerToken)},
            {"Accept", "application/json"}};
}

} // namespace

std::string accountHost(std::string_view account) {
    std::string host = unicode::trimmed(account);
    // Testing first gives "xy12345" and "xy12345.snowflakecomputing.com" the same host.
    if (!host.ends_with(accountDomain))
        host += accountDomain;
    return host;
}

// makeLoginRequest spells the same path again, starting from a service URL instead of a host; the
// two must stay alike.
std::string loginRequestURL(std::string_view accountHost) {
    return "https://" + std::string(accountHost) + "/session/v1/login-request";
}

std::string statementsURL(std::string_view accountHost) {
    return "https://" + std::string(accountHost) + "/api/v2/statements";
}

std::string serviceURL(std::string_view accountHost) {
    return "https://" + std::string(accountHost);
}

std::string makeJWT(std::string_view account, std::string_view user, std::string_view privateKeyPEM,
                    std::chrono::duration<double> lifetime, Date now) {
    std::string fingerprint = RS256JWT::snowflakePublicKeyFingerprint(privateKeyPEM);
    // Account "xy12345" and user "ann" give the subject "XY12345.ANN", and the issuer is that plus
    // a dot and the fingerprint.
    std::string qualifiedUser = unicode::uppercased(account) + "." + unicode::uppercased(user);
    std::int64_t issuedAt = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Claims hold whole seconds, so a fraction of the lifetime is cut: issued at 1000 with 3600.9
    // seconds, the token expires at 4600.
    auto expiresAt = issuedAt + static_cast<std::int64_t>(std::trunc(lifetime.count()));
    std::map<std::string, json> claims{
        {"iss", qualifiedUser + "." + fingerprint}, {"sub", qualifiedUser}, {"iat", issuedAt}, {"exp", expiresAt}};
    return RS256JWT::encode({{"alg", "RS256"}, {"typ", "JWT"}}, claims, privateKeyPEM);
}

std::string loginRequestBody(std::string_view accountName, std::string_view user, std::string_view password) {
    // Building the body as JSON escapes quotes and backslashes in the password. dump throws on
    // text that is not valid UTF-8.
    return json{{"data", {{"ACCOUNT_NAME", accountName}, {"LOGIN_NAME", user}, {"PASSWORD", password}}}}.dump();
}

HTTPRequest makeLoginRequest(std::string_view serviceURL, std::string_view accountName, std::string_view user,
                             std::string_view password) {
    return HTTPClient::request(std::string(serviceURL) + "/session/v1/login-request", "POST",
                               {{"Content-Type", "application/json"}},
                               loginRequestBody(accountName, user, password));
}

std::string parseLoginToken(std::string_view body) {
    json reply = webjson::parsedSecret(body);
    // An empty token counts as missing. Whatever shape the reply has, the failure ends in the one
    // fixed message below, which repeats nothing from the body.
    if (reply.is_object())
        if (auto data = reply.find("data"); data != reply.end())
            if (const std::string* token = webjson::stringMember(*data, "token"); token && !token->empty())
                return *token;
    throw VelmError::message("Snowflake login did not return a session token.");
}

std::string statementRequestBody(std::string_view sql, const QueryContext& context) {
    json body{{"statement", sql}};
    // The pairs hold pointers, so the context is not copied. With only the database set, the body
    // has just "database" and "statement".
    for (const auto& [name, value] : {std::pair{"warehouse", &context.warehouse}, std::pair{"role", &context.role},
                                      std::pair{"database", &context.database}, std::pair{"schema", &context.schema}})
        if (!value->empty())
            body[name] = *value;
    return body.dump();
}

HTTPRequest makeStatementRequest(std::string_view serviceURL, std::string_view sql, const QueryContext& context,
                                 std::string_view bearerToken) {
    return HTTPClient::request(std::string(serviceURL) + "/api/v2/statements", "POST", statementHeaders(bearerToken),
                               statementRequestBody(sql, context));
}

HTTPRequest makePartitionRequest(std::string_view serviceURL, std::string_view statementHandle,
                                 std::int64_t partition, std::string_view bearerToken) {
    std::map<std::string, std::string> headers = statementHeaders(bearerToken);
    // A GET carries no body, so it declares no content type.
    headers.erase("Content-Type");
    // The handle comes from a reply and is encoded to stay one path segment. Handle "01ab" and
    // partition 2 end the URL with "/01ab?partition=2".
    return HTTPClient::request(std::string(serviceURL) + "/api/v2/statements/" +
                                   HTTPClient::percentEncoded(statementHandle) +
                                   "?partition=" + std::to_string(partition),
                               "GET", headers, std::nullopt);
}

// Drops the handle and the partition count, so it suits callers content with the first partition.
TabularResult parseStatementResponse(std::string_view body) {
    return parseStatementReply(body).result;
}

StatementReply parseStatementReply(std::string_view body) {
    json reply = webjson::parsedReply(body);
    StatementReply statement;
    // The default reply has no rows and a partition count of 1, so runStatement asks for nothing
    // more.
    if (!reply.is_object())
        return statement;
    auto metadata = reply.find("resultSetMetaData");
    if (metadata == reply.end() || !metadata->is_object()) {
        // "message" is read as an error only when the metadata is missing; beside metadata it is
        // ignored.
        if (const std::string* message = webjson::stringMember(reply, "message"))
            throw VelmError::message(*message);
        return statement;
    }
    if (const json* rowType = webjson::arrayMember(*metadata, "rowType", json::value_t::object))
        for (const json& column : *rowType)
            if (const std::string* name = webjson::stringMember(column, "name"))
                statement.result.columns.push_back(*name);
    statement.result.rows = rowsOf(reply);
    if (const std::string* handle = webjson::stringMember(reply, "statementHandle"))
        statement.statementHandle = *handle;
    // Three entries give a count of 3, and runStatement then fetches partitions 1 and 2. An empty
    // list still counts as 1 because the reply itself is the first.
    if (auto partitions = metadata->find("partitionInfo"); partitions != metadata->end() && partitions->is_array())
        statement.partitionCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(partitions->size()));
    return statement;
}

// A "message" is not looked at here: a body without "data" gives no rows, which runStatement
// reports as a failure.
std::vector<std::vector<SQLValue>> parsePartition(std::string_view body) {
    return rowsOf(webjson::parsedReply(body));
}

} // namespace velm::SnowflakeSQLAPIClient
