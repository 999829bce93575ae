#pragma once

#include "Databases/CatalogRowCap.h"
#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"
#include "Model/SavedConnection.h"
#include "MySQL/MySQLWireProfile.h"

#include <memory>
#include <optional>
#include <string>

namespace velm {

class MySQLConnection;

// The adapter of the MySQL family (MySQL, MariaDB, SingleStore) on MariaDB Connector/C. Connects and
// logs in inside the constructor; every call blocks until the server has answered. One caller at a time.
class MySQLDriverDatabase : public SQLDatabase, public SQLDialectSource {
public:
    MySQLDriverDatabase(const SavedConnection& connection, const std::string& password, const std::string& host,
                        std::int64_t port);
    ~MySQLDriverDatabase() override;

    // The server's answer to "SELECT VERSION()", absent when it gave no value.
    const std::optional<std::string>& serverVersion() const { return serverVersion_; }
    MySQLServerFlavor flavor() const { return flavor_; }
    const MySQLWireProfile& profile() const { return profile_; }
    bool usesTLS() const;

    std::shared_ptr<const SQLDialect> sqlDialect() const override;
    void close() override;
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    std::vector<StatementEffect> effects(const std::string& sql) override;
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    // A read runs in START TRANSACTION READ ONLY ... COMMIT; one the server refuses as a write fails
    // with ReadRefusedAsWriteError. Inside a transaction the user opened that would commit theirs, so
    // there reads are judged as changes and never held here.
    std::vector<QueryPage> executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                            bool holdReads) override;
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    using SQLDatabase::fetchTable;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    void cancel() noexcept override;
    void interrupt() noexcept override;
    bool connectionLost() const noexcept override;
    bool inTransaction() const noexcept override;

    // `schema`.`table`; a name without "." belongs to `defaultSchema`, and stands alone when that is empty.
    static std::string quotedTableName(const std::string& table, const std::string& defaultSchema);
    // A catalogue row of columns() as a column, or none when the row does not fit.
    static std::optional<TableColumn> tableColumn(const RowView& row);

    std::string insertDefaultRowStatement(const std::string& table) override;
    std::string deleteRowStatement(const std::string& rowID, const std::string& table) override;
    std::string updateCellStatement(const std::string& table, const std::string& column, const std::string& rowID,
                                    const SQLValue& value) override;

private:
    std::pair<std::string, std::string> splitTable(const std::string& table) const;
    TablePage tablePage(const std::string& table, std::int64_t limit, std::int64_t offset,
                        const std::vector<RowPredicate>& filters);
    void run(const std::string& sql);
    // Whether a statement judged a read surely writes nothing, so that a stop at the row limit changes
    // only the rows shown. Asked on the second connection when a result first passes the limit.
    bool writesNothing(const std::string& statement) noexcept;
    // Ends the read-only transaction executeStatement opened; a failure closes the connection, so that
    // no session goes on in a transaction its user did not open.
    void endHeldRead();

    std::unique_ptr<MySQLConnection> connection_;
    // While a read is held in a read-only transaction of the adapter's own, and after a connection was
    // lost in one: the session holds no transaction of the user's.
    bool holdingRead_ = false;
    MySQLWireProfile profile_;
    bool loadSystemSchemas_ = false;
    std::string defaultSchema_;
    std::optional<std::string> serverVersion_;
    MySQLServerFlavor flavor_ = MySQLServerFlavor::unknown;
};

} // namespace velm
