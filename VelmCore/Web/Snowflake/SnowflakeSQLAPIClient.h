#pragma once

#include "Base/Date.h"
#include "Web/HTTP/HTTPTransport.h"
#include "Web/HTTP/WebJSON.h"

#include <chrono>
#include <string>
#include <string_view>

// The wire side of Snowflake without I/O: the account host, the key-pair token, the password login, the
// statement request of SQL API v2 and the parsing of its reply. Serialiser errors pass on unchanged; every
// other failure, a reply that is not JSON included, is a VelmError (one that never quotes a login reply).
namespace velm::SnowflakeSQLAPIClient {

struct Session {
    std::string accountHost;
    std::string token; // not read by the statement request: the bearer token travels separately

    friend bool operator==(const Session&, const Session&) = default;
};

// Where statements run; an empty field is not sent.
struct QueryContext {
    std::string warehouse;
    std::string role;
    std::string database;
    std::string schema;

    friend bool operator==(const QueryContext&, const QueryContext&) = default;
};

using TabularResult = webjson::TabularResult;

// The trimmed account text, followed by the account domain unless it already holds it.
std::string accountHost(std::string_view account);
std::string loginRequestURL(std::string_view accountHost);
std::string statementsURL(std::string_view accountHost);
// "https://" and the account host: where every request of the account goes.
std::string serviceURL(std::string_view accountHost);

// The key-pair token: issuer "<ACCOUNT>.<USER>." + the key's fingerprint ("SHA256:..."), subject
// "<ACCOUNT>.<USER>", valid from `now` for `lifetime`. Throws the key errors of RS256JWT.
std::string makeJWT(std::string_view account, std::string_view user, std::string_view privateKeyPEM,
                    std::chrono::duration<double> lifetime, Date now);

// The JSON body of the password login (POST to loginRequestURL, "application/json").
std::string loginRequestBody(std::string_view accountName, std::string_view user, std::string_view password);
HTTPRequest makeLoginRequest(std::string_view serviceURL, std::string_view accountName, std::string_view user,
                             std::string_view password);

// "data"."token" of a login reply; else "Snowflake login did not return a session token.".
std::string parseLoginToken(std::string_view body);

// The JSON body of a statement (POST to statementsURL with "Bearer " + the token, accepting JSON).
std::string statementRequestBody(std::string_view sql, const QueryContext& context);
HTTPRequest makeStatementRequest(std::string_view serviceURL, std::string_view sql, const QueryContext& context,
                                 std::string_view bearerToken);
// GET of one further partition (counted from 0) of a statement's result.
HTTPRequest makePartitionRequest(std::string_view serviceURL, std::string_view statementHandle,
                                 std::int64_t partition, std::string_view bearerToken);

// Columns from "resultSetMetaData"."rowType" and rows from "data"; a reply without result metadata but
// with a "message" fails with that text.
TabularResult parseStatementResponse(std::string_view body);

// A statement's reply with what it says of the rest of the result.
struct StatementReply {
    TabularResult result;
    std::string statementHandle;
    // Partitions of the result: "resultSetMetaData"."partitionInfo" counted, at least 1. The reply
    // carries the first.
    std::int64_t partitionCount = 1;
};
StatementReply parseStatementReply(std::string_view body);

// The rows of a further partition: "data" as in a statement's reply.
std::vector<std::vector<SQLValue>> parsePartition(std::string_view body);

} // namespace velm::SnowflakeSQLAPIClient
