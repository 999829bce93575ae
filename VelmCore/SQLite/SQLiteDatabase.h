#pragma once

#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"
#include "Databases/LocalCallStop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace velm {

// The adapter for local SQLite files. Scripts are walked with the library's own tail pointer, and
// rows are addressed for editing by their rowid. Called from one thread at a time (cancel() and
// interrupt() aside); every statement it prepares is finalized before the call returns.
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
    // is certain (autocommit, every database journaled) and within the time limit. Once a statement
    // that was not run may have set up a later one (a table it creates, a database it attaches), a later
    // statement that cannot be prepared or fails is where the judgement stops: it and the rest of the
    // script count as writes.
    std::vector<StatementEffect> effects(const std::string& sql) override;
    // The same pieces without running anything: a statement that prepares is judged as effects() judges
    // a statement it does not run; from the first one that does not prepare on, all count as writes.
    std::vector<StatementEffect> unjudgedEffects(const std::string& sql) override;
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

    // Both interrupt the statement the call runs (sqlite3_interrupt), and keep the rest of that call from
    // starting; the call fails with the library's "interrupted". Never a statement of a later call, nor
    // the clean-up that restores the connection's settings after a statement.
    void cancel() noexcept override;
    void interrupt() noexcept override;
    bool inTransaction() const noexcept override;
    bool canLeaveCallBehind() const noexcept override { return false; }
    // Whether a call runs on the handle now; may be asked from any thread.
    bool runsCall() const noexcept { return stop_.runsCall(); }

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
    // which `keepGoing` said stop, or of one that did not prepare while `stopAtUnprepared` said stop
    // (without it, such a statement fails the walk).
    std::size_t forEachStatement(const std::string& sql, const StepFunction& step,
                                 const std::function<bool()>& keepGoing = {},
                                 const std::function<bool()>& stopAtUnprepared = {});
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

    // Stops a call from another thread.
    LocalCallStop stop_;
};

} // namespace velm
