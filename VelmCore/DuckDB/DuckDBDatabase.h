#pragma once

#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"
#include "Databases/LocalCallStop.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _duckdb_database;
struct _duckdb_connection;
struct _duckdb_extracted_statements;

namespace velm {

// The adapter for DuckDB files and DuckDB's in-memory database (the path ":memory:"). Every value
// comes back as its text form or NULL. Rows can be added with their defaults but never edited or
// deleted, so pages are never editable and carry no row ids. Called from one thread at a time.
class DuckDBDatabase final : public SQLDatabase, public SQLDialectSource {
public:
    explicit DuckDBDatabase(std::string path);
    ~DuckDBDatabase() override;
    DuckDBDatabase(const DuckDBDatabase&) = delete;
    DuckDBDatabase& operator=(const DuckDBDatabase&) = delete;

    const std::string& path() const { return path_; }

    std::shared_ptr<const SQLDialect> sqlDialect() const override;
    void close() override;
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    // Classifies each statement by its first word; nothing is sent to the database.
    // DuckDB has no read-only mode for one statement on a writable file, so the verdict itself
    // refuses what writes inside a read: sequence steps and every PRAGMA but the reporting ones.
    std::vector<StatementEffect> effects(const std::string& sql) override;
    static bool isReadOnly(std::string_view statement);
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    using SQLDatabase::fetchTable;

    // Both interrupt the statement the call runs (duckdb_interrupt), and keep the rest of that call from
    // starting; the call fails with the library's interrupt error. Never a statement of a later call.
    void cancel() noexcept override;
    void interrupt() noexcept override;
    // As the transaction statements that ran say: the C interface does not tell whether one is open.
    bool inTransaction() const noexcept override { return inTransaction_; }
    bool canLeaveCallBehind() const noexcept override { return false; }
    // Whether a call runs on the database now; may be asked from any thread.
    bool runsCall() const noexcept { return stop_.runsCall(); }

private:
    struct DatabaseCloser {
        void operator()(_duckdb_database* database) const noexcept;
    };
    struct ConnectionCloser {
        void operator()(_duckdb_connection* connection) const noexcept;
    };
    struct Result {
        std::string sql;
        std::vector<std::string> columns;
        ResultRows rows;
        bool more = false; // rows past the limit exist
    };

    using Connection = std::unique_ptr<_duckdb_connection, ConnectionCloser>;

    struct Chunks;

    Connection connect();
    // Runs one SQL text and keeps at most rowLimit rows of its result, each value as text or null.
    Result runQuery(const std::string& sql, std::int64_t rowLimit);
    Chunks runStatement(_duckdb_extracted_statements* extracted, std::uint64_t index,
                        std::optional<std::int64_t> rowLimit);
    ResultRows textRows(const Chunks& result);

    std::string path_;
    std::unique_ptr<_duckdb_database, DatabaseCloser> database_;
    Connection connection_;
    // A second connection on the same database whose temporary table turns result values into text.
    Connection textConnection_;
    bool inTransaction_ = false;
    // Stops a call from another thread.
    LocalCallStop stop_;
};

} // namespace velm
