#pragma once

#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace velm {

// The adapter for local SQLite files. Scripts are walked with the library's own tail pointer, and
// rows are addressed for editing by their rowid. Called from one thread at a time; every statement
// it prepares is finalized before the call returns, and no transaction outlives a call.
class SQLiteDatabase final : public SQLDatabase, public SQLDialectSource {
public:
    // Opens (creating when missing) the file at `path`. A non-empty passphrase needs a library with
    // encryption; stock SQLite has none, which fails before the file is created.
    SQLiteDatabase(std::string path, const std::string& passphrase);
    ~SQLiteDatabase() override;
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Opens a throw-away instance, counts sqlite_master and closes it again.
    static void test(const std::string& path, const std::string& passphrase);

    const std::string& path() const { return path_; }
    // How long the preview may run statements; what is left when it runs out is reported as writes.
    void setPreviewTimeLimit(std::chrono::milliseconds limit) { previewTimeLimit_ = limit; }

    std::shared_ptr<const SQLDialect> sqlDialect() const override;
    void close() override;
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    // Runs the script's writes inside a savepoint that is rolled back, so each sees the ones before it.
    // Read-only statements and PRAGMAs never run; statements that would end or open a transaction, attach
    // or detach databases, or set a PRAGMA are reported as writes. Writes run only while their rollback
    // is certain (autocommit, every database journaled) and within the time limit.
    std::vector<StatementEffect> effects(const std::string& sql) override;
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    // A read runs with PRAGMA query_only on, which holds inside an open transaction too; the
    // connection's own setting comes back afterwards.
    std::vector<QueryPage> executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                            bool holdReads) override;
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    // The edits bind their values; the statements show them as literals.
    std::string insertDefaultRowStatement(const std::string& table) override;
    std::string deleteRowStatement(const std::string& rowID, const std::string& table) override;
    std::string updateCellStatement(const std::string& table, const std::string& column, const std::string& rowID,
                                    const SQLValue& value) override;
    using SQLDatabase::fetchTable;

private:
    struct HandleCloser {
        void operator()(sqlite3* handle) const noexcept;
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;
    using StepFunction = std::function<void(sqlite3_stmt*, const std::string&)>;

    void exec(const std::string& sql);
    // Returns the offset in `sql` where the walk ended: its size, or the start of the statement before
    // which `keepGoing` said stop.
    std::size_t forEachStatement(const std::string& sql, const StepFunction& step,
                                 const std::function<bool()>& keepGoing = {});
    QueryPage readPage(sqlite3_stmt* statement, const std::string& sql, std::int64_t rowLimit);
    void bind(const std::vector<SQLValue>& values, sqlite3_stmt* statement);
    Statement prepareBound(const std::string& sql, const std::vector<SQLValue>& bindings);
    QueryPage query(const std::string& sql, const std::vector<SQLValue>& bindings, std::int64_t rowLimit);
    void run(const std::string& sql, const std::vector<SQLValue>& bindings);
    bool hasRowID(const std::string& table, const std::string& keyword);
    std::string editableRowIDKeyword(const std::string& table);
    void applyPassphrase(const std::string& passphrase);
    bool keepsRollbackJournals();
    void endPreview();

    sqlite3* liveHandle() const;
    [[noreturn]] void failWithLibraryMessage(int code) const;
    // The library's verdict for one statement. A text holding a second ";" is never read-only, on
    // every engine alike, so the safe-mode gate never rests on one lexer's reading of such a text.
    static bool readsOnly(sqlite3_stmt* statement, const std::string& text);

    std::string path_;
    std::unique_ptr<sqlite3, HandleCloser> handle_;
    const std::string rowIDColumn_ = "velm_rowid";
    std::chrono::milliseconds previewTimeLimit_{3000};
};

} // namespace velm
