#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"
#include "Web/HTTP/HTTPTransport.h"
#include "Web/Search/SearchHTTPClient.h"
#include "Web/HTTP/StatementRows.h"

#include <memory>
#include <optional>
#include <string>

namespace velm {

// An Elasticsearch or OpenSearch cluster through its SQL interface, read-only: indices are listed
// as tables under the schema "indices", statements run as SQL, table pages are plain SELECTs.
// Holds no connection; every operation is one or more independent requests.
class SearchDatabase : public SQLDatabase {
public:
    // A statement stops following cursors after this many requests.
    static constexpr int maxRequests = 100;

    // The base URL comes from the profile's httpURL, else its host and port, over https for the SSL
    // modes from `prefer` on. With `tunnel` (an SSH tunnel's local end) every request connects there
    // while the URL's host still names the cluster for TLS. Nothing is sent.
    SearchDatabase(const SavedConnection& connection, std::string password, std::shared_ptr<HTTPTransport> transport,
                   std::optional<HTTPEndpoint> tunnel = std::nullopt);

    const std::string& baseURL() const { return baseURL_; }
    SearchHTTPClient::Flavor flavor() const { return flavor_; }

    void close() override {}
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    std::vector<StatementEffect> effects(const std::string& sql) override;
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    using SQLDatabase::fetchTable;

private:
    HTTPResult perform(HTTPRequest request);
    // Sends the statement with `limit` as fetch size and follows the cursor until `limit` rows are
    // in, the rows end or maxRequests is reached; a cursor left open is closed. Keeps at most
    // `limit` rows, each as wide as the columns.
    StatementRows runSQL(const std::string& sql, std::int64_t limit);
    SearchHTTPClient::SQLPage sendForPage(HTTPRequest request);

    std::shared_ptr<HTTPTransport> transport_;
    std::string baseURL_;
    std::string user_;
    std::string password_;
    SearchHTTPClient::Flavor flavor_;
    std::optional<HTTPEndpoint> tunnel_;
};

} // namespace velm
