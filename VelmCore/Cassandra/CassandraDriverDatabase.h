#pragma once

#include "Cassandra/CassandraConnection.h"
#include "Cassandra/CassandraWireProfile.h"
#include "Databases/CatalogRowCap.h"
#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"

#include <chrono>
#include <memory>
#include <string>

namespace velm {

// The adapter of Apache Cassandra and ScyllaDB over the system's own native-protocol client. It lists
// one keyspace's tables and views, describes columns from system_schema, runs CQL statements one by
// one and shows the first rows of a table; it neither inserts rows nor edits cells. Connects and logs
// in inside the constructor; a connection lost later is made again by the next operation, until close().
// One caller at a time.
class CassandraDriverDatabase : public SQLDatabase {
public:
    // `timeout` bounds every wait of the connection; tests shorten it.
    CassandraDriverDatabase(const SavedConnection& connection, const std::string& password, const std::string& host,
                            std::int64_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(12000));
    ~CassandraDriverDatabase() override;

    const CassandraWireProfile& profile() const { return profile_; }
    const std::string& keyspace() const { return settings_.keyspace; }
    bool usesTLS() const { return connection_ && connection_->usesTLS(); }

    void close() override;
    // Cassandra has no way to stop a statement here but cutting its connection.
    void interrupt() noexcept override;
    bool connectionLost() const noexcept override;
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    std::vector<StatementEffect> effects(const std::string& sql) override;
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    using SQLDatabase::fetchTable;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;

    // The catalogue queries, with each text a literal whose single quotes are doubled.
    static std::string tablesCQL(const std::string& keyspace);
    static std::string viewsCQL(const std::string& keyspace);
    static std::string columnsCQL(const std::string& keyspace, const std::string& table);
    // The table argument as "keyspace"."table" (or "table" with no keyspace), split at its first "."
    // and falling back to the adapter's keyspace; identifiers in double quotes, inner ones doubled.
    std::string qualifiedTableName(const std::string& table) const;

private:
    CassandraConnection& connection();
    CassandraRowsAnswer queryRows(const std::string& cql, std::int64_t limit);

    CassandraSettings settings_;
    CassandraWireProfile profile_;
    std::unique_ptr<CassandraConnection> connection_;
    bool closed_ = false;
};

} // namespace velm
