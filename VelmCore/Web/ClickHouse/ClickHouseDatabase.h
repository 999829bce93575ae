#pragma once

#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"
#include "Web/ClickHouse/ClickHouseClient.h"
#include "Web/HTTP/HTTPTransport.h"

#include <memory>
#include <optional>
#include <string>

namespace velm {

// ClickHouse over its HTTP interface. Holds no connection: every operation is one or more
// independent requests; the catalogue comes from system.tables and system.columns. Rows cannot
// be edited.
class ClickHouseDatabase : public SQLDatabase, public SQLDialectSource {
public:
    // `baseURL` is the saved address (normalised here, its scheme checked against `sslMode`); user,
    // password and database are kept as given.
    ClickHouseDatabase(const std::string& baseURL, std::string user, std::string password, std::string database,
                       std::shared_ptr<HTTPTransport> transport, SSLMode sslMode = SSLMode::prefer);

    const std::string& baseURL() const { return baseURL_; }

    std::shared_ptr<const SQLDialect> sqlDialect() const override;
    void close() override {}
    // The transfer of the running statement ends at once (ClickHouse has no cancel of its own here).
    void interrupt() noexcept override { stop_->store(true); }
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    std::vector<StatementEffect> effects(const std::string& sql) override;
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    // A read goes with the readonly setting on its request.
    std::vector<QueryPage> executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                            bool holdReads) override;
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    using SQLDatabase::fetchTable;

    // The catalogue statement for a table's columns. Nullability is read from the type, since
    // system.columns does not report it.
    static std::string columnsSQL(const std::string& database, const std::string& table);

private:
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    // With `native`, a statement that may (ClickHouseClient::readsInNative) is read in the Native
    // format first, and again in the text format when a value in it is not rendered exactly.
    ClickHouseClient::JSONResult runQuery(const std::string& sql, std::int64_t rowLimit, bool readOnly = false,
                                          bool native = false);
    // The Native reading of runQuery; none when the text format must be asked instead.
    std::optional<ClickHouseClient::JSONResult> runNative(const std::string& sql, std::int64_t rowLimit, bool readOnly);
    // Whether the server writes times in UTC, asked once; false when it could not be told.
    bool serverZoneIsUTC();
    std::vector<QueryPage> pagesOf(const std::string& sql, std::int64_t rowLimit, bool readOnly);
    // "db.table" split at its first "."; a bare name belongs to the adapter's database or "default".
    std::pair<std::string, std::string> splitName(const std::string& table) const;

    std::string baseURL_;
    std::string user_;
    std::string password_;
    std::string database_;
    std::shared_ptr<HTTPTransport> transport_;
    std::optional<bool> serverZoneIsUTC_;
};

} // namespace velm
