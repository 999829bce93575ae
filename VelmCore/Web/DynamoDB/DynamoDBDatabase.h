#pragma once

#include "Base/Date.h"
#include "Databases/SQLDatabase.h"
#include "Web/DynamoDB/AWSSigV4.h"
#include "Web/DynamoDB/DynamoDBAPIClient.h"
#include "Web/HTTP/HTTPTransport.h"
#include "Web/HTTP/StatementRows.h"

#include <functional>
#include <memory>
#include <string>

namespace velm {

// DynamoDB as a read-only database queried with PartiQL. Holds no connection: every operation is
// one or more independent signed requests. Tables are listed under the schema "default"; their
// columns are sampled from one item.
class DynamoDBDatabase : public SQLDatabase {
public:
    using Clock = std::function<Date()>;

    // A statement or listing stops following continuation tokens after this many requests.
    static constexpr int maxRequests = 100;

    // The region is trimmed and must name an endpoint; the access key ID is kept as given and must
    // not be empty; the secret is not checked. Nothing is sent. `clock` gives each request's
    // signing time.
    DynamoDBDatabase(
        std::string_view region, std::string accessKeyID, std::string secretAccessKey,
        std::shared_ptr<HTTPTransport> transport, Clock clock = [] { return std::chrono::system_clock::now(); });

    const std::string& region() const { return region_; }
    const AWSSigV4::Credentials& credentials() const { return credentials_; }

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
    // Sends the statement unchanged and follows NextToken until `limit` rows are in, the answers
    // end or maxRequests is reached; reads carry the rows still wanted as "Limit". Keeps at most
    // `limit` rows.
    StatementRows runStatement(const std::string& statement, std::int64_t limit);
    // "SELECT * FROM" the table named by a lookup name ("default." and the name, or the bare name).
    static std::string selectAllFrom(const std::string& table);

    std::shared_ptr<HTTPTransport> transport_;
    std::string region_;
    AWSSigV4::Credentials credentials_;
    Clock clock_;
};

} // namespace velm
