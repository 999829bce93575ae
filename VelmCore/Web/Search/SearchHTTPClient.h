#pragma once

#include "Model/ResultRows.h"
#include "Model/SavedConnection.h"
#include "Web/HTTP/HTTPTransport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The REST requests Velm sends to Elasticsearch and OpenSearch clusters (the index listing of
// "_cat" and the SQL interface) and the reading of their replies. No I/O. Elasticsearch answers SQL
// at "_sql?format=json" with "columns" and "rows"; OpenSearch at "_plugins/_sql" with "schema" and
// "datarows". Both hand out a "cursor" while more rows remain.
namespace velm::SearchHTTPClient {

enum class Flavor { elasticsearch, opensearch };

// "Elasticsearch" or "OpenSearch".
std::string productName(Flavor flavor);

struct TabularResult {
    std::vector<std::string> columns;
    ResultRows rows;

    friend bool operator==(const TabularResult&, const TabularResult&) = default;
};

// One answer of the SQL interface. A follow-up answer to a cursor carries rows but no columns.
struct SQLPage {
    TabularResult table;
    std::optional<std::string> cursor; // a non-empty string when more rows remain
};

// The override text trimmed when it is not empty, else the trimmed host and ":port" for a port of
// 1 or more; the SSL mode decides the scheme and refuses one that contradicts it (see
// HTTPClient::urlForSSLMode). Fails with "Enter a search cluster host." without either, and with
// "The search cluster URL is not valid." when the text is not an http or https URL.
std::string baseURL(std::string_view host, std::int64_t port, std::string_view overrideURL, SSLMode sslMode);

// GET "_cat/indices?format=json" below the base URL.
HTTPRequest indicesRequest(const std::string& baseURL, const std::string& user, const std::string& password);

// The statement with its fetch size, POSTed as JSON.
HTTPRequest sqlRequest(Flavor flavor, const std::string& baseURL, const std::string& sql, const std::string& user,
                       const std::string& password, std::int64_t fetchSize);
// The next answer of a cursor.
HTTPRequest cursorRequest(Flavor flavor, const std::string& baseURL, const std::string& cursor, const std::string& user,
                          const std::string& password);
// Lets the cluster free a cursor that will not be read to its end.
HTTPRequest closeCursorRequest(Flavor flavor, const std::string& baseURL, const std::string& cursor,
                               const std::string& user, const std::string& password);

// The "index" names of an array of objects, in code-point order, hidden ones (leading ".") too;
// any other JSON gives none.
std::vector<std::string> parseIndices(std::string_view body);

// Columns by their "name" (for OpenSearch the "alias" when not empty), rows of cells: null as
// null, whole numbers in range (and booleans) as integers, other numbers as reals, strings as
// text, arrays and objects as their compact JSON. Missing or malformed members give none. A reply
// with "error"."reason" fails with that reason.
SQLPage parseSQLResponse(Flavor flavor, std::string_view body);

} // namespace velm::SearchHTTPClient
