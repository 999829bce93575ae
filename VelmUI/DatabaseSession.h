#pragma once

#include "Base/VelmError.h"
#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"
#include "Model/SavedConnection.h"
#include "Opening/OpenedDatabase.h"
#include "VelmUI/DatabaseCall.h"

#include <functional>
#include <memory>
#include <string>

namespace velm::ui {

// What the windows of one opened profile call instead of its adapter: every call goes through
// DatabaseCall to the adapter of the profile's current opening. Before a call, a connection that is
// gone (closed, cut by Cancel, ended by the server) is opened again through `reopen`, which gathers
// the secrets as the first opening did, and `onNotice` tells the window; the call that was running
// when the connection went is never sent again by itself. A connection that went while it held an
// open transaction is not replaced silently: the next call of the user's SQL (a statement or a grid
// edit) fails, saying the server rolled the transaction back, and only the call after it runs. Reads
// of the catalogue or of a table, whose errors completion and the sidebar drop, open a new connection
// as they need one and leave that sentence to the user's next statement, so a COMMIT never succeeds
// on a connection without the transaction. Main thread only.
class DatabaseSession : public SQLDatabase, public SQLDialectSource {
public:
    // Opens the profile again (on the main thread; it may prompt and wait through a DatabaseCall).
    using Reopen = std::function<std::shared_ptr<OpenedDatabase>()>;

    DatabaseSession(SavedConnection connection, std::shared_ptr<OpenedDatabase> opened, Reopen reopen);
    ~DatabaseSession() override;

    // A sentence for the status line, after the connection was opened again.
    std::function<void(const std::string&)> onNotice;

    // The opening in use; none after a cancel left its call behind, until the next call reopens.
    const std::shared_ptr<OpenedDatabase>& opened() const { return opened_; }
    const SavedConnection& connection() const { return connection_; }
    void setReopen(Reopen reopen) { reopen_ = std::move(reopen); }

    // Closes the current opening, adapter and tunnel, for good: later calls fail.
    void close() override;
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    std::vector<StatementEffect> effects(const std::string& sql) override;
    std::vector<StatementEffect> unjudgedEffects(const std::string& sql) override;
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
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
    // The current adapter's dialect; none for adapters that do not speak SQL, or while no opening is held.
    std::shared_ptr<const SQLDialect> sqlDialect() const override;
    bool connectionLost() const noexcept override;
    // Also true after a connection that held a transaction went, until a call of the user's SQL said so.
    bool inTransaction() const noexcept override;
    bool canLeaveCallBehind() const noexcept override;

    // What a call runs, which decides whether it hears of a transaction lost with its connection.
    enum class Runs {
        usersSQL, // a statement or grid edit of the user's: fails with the sentence instead of running
        read,     // a read of the catalogue or of a table: runs, leaving the sentence to the next usersSQL
    };

    // Runs `work` on the current adapter through a DatabaseCall showing `statement`.
    template <class T>
    T call(const std::string& statement, std::function<T(SQLDatabase&)> work, Runs runs = Runs::usersSQL) {
        std::shared_ptr<OpenedDatabase> opened = current(runs);
        std::shared_ptr<SQLDatabase> database = opened->database();
        // Read here, while no call runs on the adapter: after a cancel left the call behind, this is
        // all that is known of its transaction.
        const bool heldTransaction = database->inTransaction();
        DatabaseCall::Ending ending = DatabaseCall::Ending::finished;
        try {
            return DatabaseCall::value<T>(
                connection_.name, statement, [database, work = std::move(work)] { return work(*database); },
                DatabaseCall::stopping(database), &ending);
        } catch (const VelmError& error) {
            // An error that ended the connection says so, whether or not the adapter tracks it.
            settle(opened, ending, heldTransaction, !error.connectionSurvived());
            // Some engines (SQLite) roll the open transaction back with the statement they stopped.
            if (ending == DatabaseCall::Ending::cancelled && heldTransaction && !database->inTransaction())
                throw cancelledWithTransaction();
            throw;
        } catch (...) {
            settle(opened, ending, heldTransaction, false);
            throw;
        }
    }

private:
    std::shared_ptr<OpenedDatabase> current(Runs runs);
    // The cancel of a statement that took the open transaction with it.
    VelmError cancelledWithTransaction() const;
    // After a failed or cancelled call: a connection left behind, cut or ended by the error is
    // replaced at the next call, and a transaction it held is remembered as lost.
    void settle(const std::shared_ptr<OpenedDatabase>& opened, DatabaseCall::Ending ending, bool heldTransaction,
                bool connectionEnded);

    SavedConnection connection_;
    std::shared_ptr<OpenedDatabase> opened_;
    Reopen reopen_;
    bool closed_ = false;
    // The last call failed with an error after which its connection cannot be used.
    bool endedByError_ = false;
    // The connection went while it held a transaction; the next call of the user's SQL says so
    // instead of running.
    bool transactionLost_ = false;
};

} // namespace velm::ui
