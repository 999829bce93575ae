#pragma once

#include "Databases/CatalogRowCap.h"
#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"
#include "Model/SavedConnection.h"
#include "SQLServerDatabase/SQLServerWireProfile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zezuzu {
class TDSConnection;
class TDSConnectionConfiguration;
} // namespace zezuzu

namespace velm {

// The adapter of SQL Server and Azure SQL over the TDS library. Connects and logs in inside the
// constructor; every operation sends T-SQL on the one connection and blocks its caller until the
// answer is in. Pages are read-only and rows are never inserted. One caller at a time; every error
// is a VelmError, those of the server and the connection a SQLServerError.
class SQLServerDatabase : public SQLDatabase, public SQLDialectSource {
public:
    // `host` and `port` are where to dial: the profile's own, or a tunnel's local end. The login is
    // bounded by the connection's connect timeout.
    SQLServerDatabase(const SavedConnection& connection, const std::string& password, const std::string& host,
                      std::int64_t port);
    ~SQLServerDatabase() override;

    // The TDS configuration the constructor connects with. Throws VelmError when a TLS context
    // cannot be made.
    static zezuzu::TDSConnectionConfiguration configuration(const SavedConnection& connection,
                                                            const std::string& password, const std::string& host,
                                                            std::int64_t port);
    // A lookup name as schema and table: cut at the first "."; a bare name belongs to the schema
    // named like the profile's database.
    std::pair<std::string, std::string> splitTable(const std::string& table) const;

    const SQLServerWireProfile& profile() const { return profile_; }

    std::shared_ptr<const SQLDialect> sqlDialect() const override;
    void close() override;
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
    std::string insertDefaultRowStatement(const std::string& table) override;
    std::string deleteRowStatement(const std::string& rowID, const std::string& table) override;
    std::string updateCellStatement(const std::string& table, const std::string& column, const std::string& rowID,
                                    const SQLValue& value) override;
    // An attention stops the running batch and the connection stays; an interrupt closes the channel.
    void cancel() noexcept override;
    void interrupt() noexcept override;
    bool connectionLost() const noexcept override;
    bool inTransaction() const noexcept override;

private:
    // The rows of one query.
    struct QueryResult {
        std::vector<std::string> columns;
        ResultRows rows;
        bool truncated = false;
        std::int64_t changes = 0; // rows affected, from the server's DONE counts
    };

    // Sends one batch that only reads and reads the rows of its first result set, at most `rowLimit` of
    // them (at least one). When more are coming, the rest of the request is cancelled, unless a
    // transaction is open: there the rest is read and dropped, since an attention may end the
    // transaction (under XACT_ABORT ON the server rolls it back).
    QueryResult run(const std::string& sql, std::int64_t rowLimit);
    // Sends one batch and reads its whole answer: the first result set's rows (at most `rowLimit`),
    // the rows every statement without a result set affected, and any error the server raised,
    // also after the first result set.
    QueryResult runToTheEnd(const std::string& sql, std::int64_t rowLimit);
    std::vector<std::string> keyColumns(const std::string& schema, const std::string& table);

    std::shared_ptr<zezuzu::TDSConnection> connection_;
    SQLServerWireProfile profile_;
    bool loadSystemSchemas_ = false;
    std::string defaultDatabase_;
    // The profile's "host:port", naming the server in connection errors.
    std::string endpoint_;
    // Whether the session holds a transaction, as the server's ENVCHANGE tokens (begin, commit, rollback)
    // last said; set on the connection's event-loop thread, kept after the connection is lost.
    std::shared_ptr<std::atomic<bool>> transactionOpen_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace velm
