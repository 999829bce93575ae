#pragma once

#include "Databases/SQLDatabase.h"
#include "Web/BigQuery/BigQueryRESTClient.h"
#include "Web/HTTP/HTTPTransport.h"

#include <memory>
#include <string>

namespace velm {

// BigQuery over its REST API with a service-account key. Authenticates once, when created; holds no
// connection: every operation is one or more independent requests. Rows cannot be edited.
class BigQueryDatabase : public SQLDatabase {
public:
    // Reads the key file's text, runs every query in `projectID` (the key file's project when empty) and
    // asks for an access token: one request, whose failure creates no adapter. `endpoints` are the
    // service's own; tests alone point them at a loopback peer.
    BigQueryDatabase(const std::string& projectID, std::string dataset, const std::string& serviceAccountJSON,
                     std::shared_ptr<HTTPTransport> transport, BigQueryRESTClient::Endpoints endpoints = {});

    // One token request for `account`, with an assertion valid for an hour from now. A status other than
    // 200 fails with "BigQuery authentication failed (<status>) at host:port." and what to check, without
    // reading the body.
    static std::string fetchAccessToken(const BigQueryRESTClient::ServiceAccount& account, HTTPTransport& transport,
                                        const BigQueryRESTClient::Endpoints& endpoints = {});

    const std::string& projectID() const { return account_.projectID; }

    void close() override {}
    // The default dataset's tables and views, or the project's datasets when no dataset is set.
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
    // At most `maxResults` rows of one statement: waits for a job that is still running and reads further
    // pages until the rows are in. The token obtained at creation serves for the adapter's whole life.
    BigQueryRESTClient::TabularResult runQuery(const std::string& sql, std::int64_t maxResults);
    BigQueryRESTClient::QueryReply send(const HTTPRequest& request);
    std::vector<SchemaObject> listDatasets();
    std::vector<SchemaObject> listTables(const std::string& dataset);
    template <typename Parse> std::vector<SchemaObject> listObjects(const std::string& url, Parse parse);
    // "dataset.table" split at its first "."; a bare name belongs to the adapter's dataset.
    std::pair<std::string, std::string> splitTableName(const std::string& table) const;

    std::shared_ptr<HTTPTransport> transport_;
    BigQueryRESTClient::Endpoints endpoints_;
    BigQueryRESTClient::ServiceAccount account_;
    std::string dataset_;
    std::string accessToken_;
};

} // namespace velm
