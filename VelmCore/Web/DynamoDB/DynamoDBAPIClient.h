#pragma once

#include "Base/Date.h"
#include "Model/ResultRows.h"
#include "Web/DynamoDB/AWSSigV4.h"
#include "Web/HTTP/HTTPTransport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The two requests of the DynamoDB JSON 1.0 API that Velm sends, ExecuteStatement (PartiQL) and
// ListTables, signed with Signature Version 4, and the reading of their replies. No I/O: the signing
// time is passed in. JSON parser errors pass on as VelmError with the parser's text.
namespace velm::DynamoDBAPIClient {

struct TabularResult {
    std::vector<std::string> columns;
    ResultRows rows;

    friend bool operator==(const TabularResult&, const TabularResult&) = default;
};

// One answer to ExecuteStatement: its items as sent and the token for the next answer, if any.
struct StatementPage {
    std::vector<nlohmann::json> items;
    std::optional<std::string> nextToken;
};

// One answer to ListTables.
struct TablesPage {
    std::vector<std::string> tableNames;
    std::optional<std::string> lastEvaluatedTableName;
};

// Whether `region` can stand in a host name: letters, digits and "-", not empty.
bool isValidRegion(std::string_view region);

// The public regional endpoint over HTTPS, path "/" (".amazonaws.com.cn" for the China regions).
std::string endpointURL(std::string_view region);

// ExecuteStatement with the statement unchanged; `limit` becomes the "Limit" member (how many items
// the service reads at most), `nextToken` the "NextToken" member of a follow-up request.
HTTPRequest makeExecuteStatementRequest(std::string_view region, const AWSSigV4::Credentials& credentials,
                                        std::string_view statement, std::optional<std::int64_t> limit,
                                        const std::optional<std::string>& nextToken, Date now);

// ListTables, from the first table or after `exclusiveStartTableName`.
HTTPRequest makeListTablesRequest(std::string_view region, const AWSSigV4::Credentials& credentials, Date now,
                                  const std::optional<std::string>& exclusiveStartTableName = std::nullopt);

// The items of a 200 answer ("Items" when it is an array of objects, else none) and its "NextToken"
// when that is a non-empty string. An answer with a string "__type" is a failure: throws its
// "message" (or "Message"), else the type. A top-level array is an empty answer.
StatementPage parseStatementPage(std::string_view body);

// Columns are the distinct attribute names of all items in code-point order; one row per item, an
// attribute the item lacks as null. Attribute values: "S" as text, "N" as real when it reads wholly
// as a number (a whole number too long for a double stays text, so no digit is lost), "BOOL" as
// the text "true" or "false", "NULL" as null, any other type as the compact JSON of the attribute.
TabularResult tabulate(const std::vector<nlohmann::json>& items);

// parseStatementPage and tabulate in one: the rows of a single answer.
TabularResult parseExecuteStatement(std::string_view body);

// "TableNames" when it is an array of strings, else none, and "LastEvaluatedTableName" when it is
// a non-empty string. Error answers are not recognised: callers judge the status first.
TablesPage parseListTables(std::string_view body);

// One attribute value as a cell.
SQLValue attributeValue(const nlohmann::json& attribute);

} // namespace velm::DynamoDBAPIClient
