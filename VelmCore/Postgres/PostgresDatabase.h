#pragma once

#include "Databases/CatalogRowCap.h"
#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"
#include "Model/SavedConnection.h"
#include "Postgres/PostgresWireProfile.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

class PostgresConnection;
struct PostgresPage;

// The adapter of the PostgreSQL family (PostgreSQL, CockroachDB, Redshift, Greenplum, Vertica) over the
// system's own wire client. Connects and logs in inside the constructor. One caller at a time.
class PostgresDatabase : public SQLDatabase, public SQLDialectSource {
public:
    // `timeout` bounds every wait of the connect, the login and the opening's queries; tests shorten
    // it. Statements after that wait as long as the server works.
    PostgresDatabase(const SavedConnection& connection, const std::string& password, const std::string& host,
                     std::int64_t port, PostgresWireProfile profile,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
    ~PostgresDatabase() override;

    // The server's answer to "SELECT version()", absent when that failed.
    const std::optional<std::string>& serverVersion() const { return serverVersion_; }
    const PostgresWireProfile& profile() const { return profile_; }
    // Whether the socket carries TLS.
    bool usesTLS() const { return usesTLS_; }

    std::shared_ptr<const SQLDialect> sqlDialect() const override;
    void close() override;
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    std::vector<StatementEffect> effects(const std::string& sql) override;
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    // A read held read-only runs in a READ ONLY transaction (or savepoint) that is kept afterwards; one
    // the server refuses as a write fails with ReadRefusedAsWriteError, unrepeated (as a plain error,
    // the connection closed, when what it began could not be undone).
    std::vector<QueryPage> executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                            bool holdReads) override;
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    using SQLDatabase::fetchTable;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    std::vector<DetailLine> relationDetails(const SchemaObject& object) override;
    std::string insertDefaultRowStatement(const std::string& table) override;
    std::string deleteRowStatement(const std::string& rowID, const std::string& table) override;
    std::string updateCellStatement(const std::string& table, const std::string& column, const std::string& rowID,
                                    const SQLValue& value) override;
    void cancel() noexcept override;
    void interrupt() noexcept override;
    bool connectionLost() const noexcept override;
    bool inTransaction() const noexcept override;

    // The SQL literal of a value; see postgresTextLiteral for `standardConformingStrings`.
    static std::string postgresLiteral(const SQLValue& value, bool standardConformingStrings = true);
    // "schema"."table" with quotes doubled; a name without "." belongs to the schema public.
    static std::string quotedTableName(const std::string& table);
    // A catalogue row of columns(in:) as a column, or none when the row does not fit.
    static std::optional<TableColumn> tableColumn(const SQLRow& row);

private:
    static bool onlyReads(std::string_view statement);
    bool stopsUnchangedAtLimit(const std::string& statement);
    std::vector<QueryPage> pagesOf(const std::string& sql, std::int64_t rowLimit);
    std::vector<QueryPage> heldRead(const std::string& sql, std::int64_t rowLimit);
    bool endHeldRead(const std::string& end) noexcept;
    TablePage tablePage(const std::string& table, std::int64_t limit, std::int64_t offset,
                        const std::vector<RowPredicate>& filters);
    bool conformingStrings() const;
    // Whether the relation has ctid, the location of each row, by which a keyless table's pages are ordered.
    bool hasRowLocation(const std::string& table);

    std::unique_ptr<PostgresConnection> connection_;
    PostgresWireProfile profile_;
    bool loadSystemSchemas_ = false;
    bool usesTLS_ = false;
    std::optional<std::string> serverVersion_;
    // The server is PostgreSQL or Greenplum (by the profile and by its own version text).
    bool postgresCore_ = false;
    // The transaction status before a held read began, until the read ended; kept when its end failed.
    std::optional<char> wrappedFrom_;
};

} // namespace velm
