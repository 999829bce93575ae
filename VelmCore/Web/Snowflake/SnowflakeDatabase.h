#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"
#include "Web/HTTP/HTTPTransport.h"
#include "Web/Snowflake/SnowflakeSQLAPIClient.h"

#include <memory>
#include <optional>
#include <string>

namespace velm {

// Snowflake over its SQL API. Every statement is an independent request carrying the whole context
// (warehouse, role, database, schema) and the bearer token obtained at creation. Rows cannot be edited.
class SnowflakeDatabase : public SQLDatabase {
public:
    // Reads the account, user and context from the profile. With a private key the bearer token is a
    // key-pair token signed here and nothing is sent; otherwise one password login request is sent.
    // `serviceURL` replaces "https://" + the account host for tests against a loopback peer; production
    // code never passes it, so credentials go only to the account the profile names.
    SnowflakeDatabase(const SavedConnection& connection, const std::string& password, const std::string& privateKeyPEM,
                      std::shared_ptr<HTTPTransport> transport, std::optional<std::string> serviceURL = std::nullopt);

    const std::string& accountHost() const { return accountHost_; }
    const std::string& accountName() const { return accountName_; }
    const SnowflakeSQLAPIClient::QueryContext& context() const { return context_; }

    void close() override {}
    // The tables and views of the context's database.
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

    // The text sent for `statement`: a read-only SELECT or WITH without the word "limit" anywhere gets
    // " LIMIT <rowLimit>" appended; every other statement goes as it is.
    static std::string limitedStatement(const std::string& statement, std::int64_t rowLimit);

private:
    // At most `rowLimit` rows of one statement, reading further partitions of its result while the
    // rows are fewer. The bearer token is never renewed: once it has expired, the service's refusal
    // is what a statement reports.
    SnowflakeSQLAPIClient::TabularResult runStatement(const std::string& statement, std::int64_t rowLimit);
    HTTPResult perform(const HTTPRequest& request);
    // "schema.table" split at its first "."; a bare name belongs to the context's schema.
    std::pair<std::string, std::string> splitTableName(const std::string& table) const;

    std::shared_ptr<HTTPTransport> transport_;
    std::string accountHost_;
    std::string accountName_;
    std::string serviceURL_;
    SnowflakeSQLAPIClient::QueryContext context_;
    std::string bearerToken_;
};

} // namespace velm
