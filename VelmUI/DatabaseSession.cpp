/*
 * Holds the opened connection of one profile, lends it to database calls and replaces it once it
 * is lost. current() supplies a usable connection or throws, while settle() records what a
 * finished or abandoned call did to it. They communicate through flags for an ended connection and
 * for a lost transaction the user has not heard of yet. The query and edit methods wrap one
 * adapter call each in call<T>() with a text describing it, and their lambdas capture arguments by
 * value so that work left running does not refer to the caller's stack.
 */
#include "VelmUI/DatabaseSession.h"

#include "Base/VelmError.h"
#include "Model/SQLIdentifier.h"

namespace velm::ui {

namespace {

// A cancel the engine confirmed, after which its transaction is gone too. Shown like any cancel, as a
// status and never as a failure.
class TransactionCancelled : public VelmError {
public:
    explicit TransactionCancelled(std::string text) : VelmError(Kind::cancelled, std::move(text), true) {}
};

} // namespace

DatabaseSession::DatabaseSession(SavedConnection connection, std::shared_ptr<OpenedDatabase> opened, Reopen reopen)
    : connection_(std::move(connection)), opened_(std::move(opened)), reopen_(std::move(reopen)) {}

DatabaseSession::~DatabaseSession() {
    close();
}

// Setting closed_ first makes current() refuse from now on instead of reopening. A second call,
// such as the destructor's after an explicit close, finds opened_ empty and does nothing more.
void DatabaseSession::close() {
    closed_ = true;
    if (opened_)
        opened_->close();
    opened_.reset();
}

// Returns a non-null connection or throws. Example: the connection drops inside a transaction and
// a read comes next. The read sets transactionLost_, reopens and proceeds; the user's next
// statement throws the loss message and clears the flag; the statement after that runs on the new
// connection.
std::shared_ptr<OpenedDatabase> DatabaseSession::current(Runs runs) {
    if (closed_)
        throw VelmError::message("The connection to " + connection_.name + " is closed.");
    if (opened_ && connectionLost()) {
        // The adapter keeps what the engine last said of its transaction after the connection went.
        if (opened_->database()->inTransaction())
            transactionLost_ = true;
        opened_->close();
        opened_.reset();
    }
    // Only the user's own statement hears of the lost transaction: a read that drops errors would
    // swallow the sentence, and the user's COMMIT would then succeed on a new connection.
    if (transactionLost_ && runs == Runs::usersSQL) {
        // Cleared before the throw, so the loss is reported once. The throw also comes before any
        // reopening, so if no connection is open, the next call makes one.
        transactionLost_ = false;
        throw VelmError::connectionLost("The connection to " + connection_.name +
                                        " was lost while a transaction was open; the server rolled it back. "
                                        "Run the transaction again.");
    }
    if (opened_)
        return opened_;
    // The flag described the dropped connection. If it stayed set, connectionLost() would call the
    // new connection lost too, and the next current() would close it again.
    endedByError_ = false;
    if (!reopen_)
        throw VelmError::message("The connection to " + connection_.name +
                                 " was lost. Open the connection again from the welcome window.");
    // When reopen_ throws or gives null, opened_ stays empty and a later call tries again. Null is
    // treated as the user cancelling.
    opened_ = reopen_();
    if (!opened_)
        DatabaseCall::throwCancelled();
    if (onNotice)
        onNotice("Reconnected to " + connection_.name + ".");
    return opened_;
}

VelmError DatabaseSession::cancelledWithTransaction() const {
    return TransactionCancelled("Cancelled. " + connection_.name +
                                " rolled back the open transaction with the statement.");
}

// `heldTransaction` says whether a transaction was open for the call. An abandoned call that held
// one sets both flags, stops the tunnel and drops opened_, so the user's next statement hears of
// the loss. With only connectionEnded set, opened_ stays until current() closes it.
void DatabaseSession::settle(const std::shared_ptr<OpenedDatabase>& opened, DatabaseCall::Ending ending,
                             bool heldTransaction, bool connectionEnded) {
    // A call may settle after the session has moved on to another connection or closed; its
    // outcome must not mark the newer connection as lost.
    if (opened != opened_)
        return;
    const bool abandoned = ending == DatabaseCall::Ending::abandoned;
    if (abandoned || connectionEnded) {
        endedByError_ = true;
        if (heldTransaction)
            transactionLost_ = true;
    }
    if (!abandoned)
        return;
    // The call still holds the adapter and ends it as it lets go of it; the tunnel under it goes now,
    // which also ends a call waiting on a server behind it.
    if (opened->tunnel())
        opened->tunnel()->stop();
    // Only the session's reference goes. close() is not called here, unlike in current(), because
    // the abandoned call is still using the adapter.
    opened_.reset();
}

// True also when no connection is held, which keeps the later tests from dereferencing null.
// endedByError_ carries what settle() learned, even if the adapter does not report a loss itself.
bool DatabaseSession::connectionLost() const noexcept {
    return !opened_ || endedByError_ || opened_->database()->connectionLost();
}

// A lost transaction counts as open until the user has been told of it, even if a new connection
// is already in place.
bool DatabaseSession::inTransaction() const noexcept {
    return transactionLost_ || (opened_ && opened_->database()->inTransaction());
}

// Without a connection there is no adapter that has to be waited for, so the answer is true.
bool DatabaseSession::canLeaveCallBehind() const noexcept {
    return !opened_ || opened_->database()->canLeaveCallBehind();
}

std::vector<SchemaObject> DatabaseSession::schemaObjects() {
    // Runs::read marks a call that is not the user's own SQL, so a lost transaction stays pending
    // for a statement that can report it.
    return call<std::vector<SchemaObject>>(
        "Reading the schema", [](SQLDatabase& database) { return database.schemaObjects(); }, Runs::read);
}

std::vector<TableColumn> DatabaseSession::columns(const std::string& table) {
    return call<std::vector<TableColumn>>(
        "Reading the columns of " + table, [table](SQLDatabase& database) { return database.columns(table); },
        Runs::read);
}

std::vector<StatementEffect> DatabaseSession::effects(const std::string& sql) {
    return call<std::vector<StatementEffect>>(sql, [sql](SQLDatabase& database) { return database.effects(sql); });
}

std::vector<StatementEffect> DatabaseSession::unjudgedEffects(const std::string& sql) {
    return call<std::vector<StatementEffect>>(
        sql, [sql](SQLDatabase& database) { return database.unjudgedEffects(sql); });
}

std::vector<QueryPage> DatabaseSession::execute(const std::string& sql, std::int64_t rowLimit) {
    return call<std::vector<QueryPage>>(
        sql, [sql, rowLimit](SQLDatabase& database) { return database.execute(sql, rowLimit); });
}

std::vector<QueryPage> DatabaseSession::executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                                        bool holdReads) {
    return call<std::vector<QueryPage>>(statement.sql, [statement, rowLimit, holdReads](SQLDatabase& database) {
        return database.executeStatement(statement, rowLimit, holdReads);
    });
}

TablePage DatabaseSession::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                      const std::vector<RowPredicate>& filters) {
    // The describing text leaves out limit, offset and filters; the adapter gets them through the
    // lambda.
    return call<TablePage>(
        "SELECT * FROM " + SQLIdentifier::quote(table),
        [table, limit, offset, filters](SQLDatabase& database) {
            return database.fetchTable(table, limit, offset, filters);
        },
        Runs::read);
}

void DatabaseSession::insertDefaultRow(const std::string& table) {
    call<bool>("INSERT INTO " + SQLIdentifier::quote(table) + " DEFAULT VALUES", [table](SQLDatabase& database) {
        database.insertDefaultRow(table);
        // The adapter method's result is not used, but call<T>() needs a value to deliver, so the
        // lambda returns a bool that is then discarded. The other two edits do the same.
        return true;
    });
}

void DatabaseSession::deleteRow(const std::string& rowID, const std::string& table) {
    call<bool>("DELETE FROM " + SQLIdentifier::quote(table), [rowID, table](SQLDatabase& database) {
        database.deleteRow(rowID, table);
        return true;
    });
}

void DatabaseSession::updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                                 const SQLValue& value) {
    // The text names the table and column but neither the row nor the new value, so it is a
    // description and not the complete statement.
    call<bool>("UPDATE " + SQLIdentifier::quote(table) + " SET " + SQLIdentifier::quote(column),
               [table, column, rowID, value](SQLDatabase& database) {
                   database.updateCell(table, column, rowID, value);
                   return true;
               });
}

std::vector<DetailLine> DatabaseSession::relationDetails(const SchemaObject& object) {
    return call<std::vector<DetailLine>>(
        "Reading the details of " + object.name,
        [object](SQLDatabase& database) { return database.relationDetails(object); }, Runs::read);
}

// Writing an edit's statement may ask the server (a Redis key's type, say), so it waits like any call.
std::string DatabaseSession::insertDefaultRowStatement(const std::string& table) {
    return call<std::string>("Preparing the new row of " + table,
                             [table](SQLDatabase& database) { return database.insertDefaultRowStatement(table); });
}

std::string DatabaseSession::deleteRowStatement(const std::string& rowID, const std::string& table) {
    return call<std::string>("Preparing the deletion in " + table, [rowID, table](SQLDatabase& database) {
        return database.deleteRowStatement(rowID, table);
    });
}

std::string DatabaseSession::updateCellStatement(const std::string& table, const std::string& column,
                                                 const std::string& rowID, const SQLValue& value) {
    return call<std::string>("Preparing the change of " + column + " in " + table,
                             [table, column, rowID, value](SQLDatabase& database) {
                                 return database.updateCellStatement(table, column, rowID, value);
                             });
}

// Asks the adapter directly, without reopening a lost connection. Callers must expect null, both
// when no connection is held and when the adapter is not an SQLDialectSource.
std::shared_ptr<const SQLDialect> DatabaseSession::sqlDialect() const {
    if (!opened_)
        return nullptr;
    auto* source = dynamic_cast<const SQLDialectSource*>(opened_->database().get());
    return source ? source->sqlDialect() : nullptr;
}

} // namespace velm::ui
