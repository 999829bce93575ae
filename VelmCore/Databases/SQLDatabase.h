#pragma once

#include "Model/QueryPage.h"
#include "Model/RowPredicate.h"
#include "Model/SchemaObject.h"
#include "Model/TableColumn.h"
#include "Model/TablePage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm {

// The one interface through which the rest of the system drives a database of any kind.
// Every operation is synchronous on the calling thread; all but close() and the three for stopping a
// call throw. The table argument is always a SchemaObject::lookupName() of an object the same adapter
// listed. Adapters are called from one thread at a time (cancel() and interrupt() aside).
class SQLDatabase {
public:
    virtual ~SQLDatabase() = default;

    // Ends the connection or file handle; never fails.
    virtual void close() = 0;
    virtual std::vector<SchemaObject> schemaObjects() = 0;
    virtual std::vector<TableColumn> columns(const std::string& table) = 0;
    // One effect per statement, telling whether it only reads; leaves the database unchanged. The
    // adapter cuts the text once, here: these pieces are what the safe-mode gate judges and what
    // executeStatement runs. Comments alone are no statement.
    virtual std::vector<StatementEffect> effects(const std::string& sql) = 0;
    // The statements of `sql` cut exactly as effects() cuts them, for a run no gate judges (the Silent
    // safe mode): an adapter whose judgement costs work (running a preview) skips it and marks a
    // statement a read only where its text alone shows that. The default is effects().
    virtual std::vector<StatementEffect> unjudgedEffects(const std::string& sql) { return effects(sql); }
    // One page per statement that ran; each page holds at most rowLimit rows.
    virtual std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) = 0;
    // Runs one statement exactly as effects() gave it. With `holdReads` set, a statement judged
    // read-only runs in the engine's read-only mode where the engine has one, so a write hidden in
    // it (a function that deletes, a sequence step) fails with the engine's own error instead of
    // passing; a transaction the user opened is never ended or changed by this. The default, for
    // engines without such a mode, runs the statement's text through execute().
    virtual std::vector<QueryPage> executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                                    bool holdReads);
    virtual TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                 const std::vector<RowPredicate>& filters) = 0;
    virtual void insertDefaultRow(const std::string& table) = 0;
    // rowID is always one this adapter put in a TablePage's rowIDs.
    virtual void deleteRow(const std::string& rowID, const std::string& table) = 0;
    virtual void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                            const SQLValue& value) = 0;
    virtual std::vector<DetailLine> relationDetails(const SchemaObject&) { return {}; }

    // The statement each table-tab edit sends, shown by the safe-mode gate before the edit is
    // made; an edit the adapter refuses throws the refusal here already. The defaults write the
    // edit in standard SQL; adapters that send other text return that text.
    virtual std::string insertDefaultRowStatement(const std::string& table);
    virtual std::string deleteRowStatement(const std::string& rowID, const std::string& table);
    virtual std::string updateCellStatement(const std::string& table, const std::string& column,
                                            const std::string& rowID, const SQLValue& value);

    // A literal in standard SQL as SQLite reads it: numbers as written, text in single quotes,
    // blobs as X'..', NaN as NULL and the infinities as 9e999 and -9e999.
    static std::string standardLiteral(const SQLValue& value);
    // The three below may be called from another thread while a call runs, and never fail.
    // Asks the running call to stop the way the engine stops a statement (a cancel request on a second
    // connection, a kill by query id, an interrupt of a local engine), leaving the connection usable.
    // May wait a few seconds for that second connection. Without such a way it does nothing. A cancel
    // never reaches another statement than the one running when it was asked, nor the clean-up the
    // adapter sends after that statement: when nothing of the user's runs, it does nothing.
    // After a cancel, a call that fails with an error after which its connection survived was stopped
    // by the engine; one that fails because its connection was cut, or that still runs, may still be
    // running on the server.
    virtual void cancel() noexcept {}
    // Ends the running call at once by cutting its connection; the call fails, and connectionLost()
    // is true afterwards. Without a connection of its own it does nothing.
    virtual void interrupt() noexcept {}
    // Whether the connection is gone (closed, cut, or ended by the server), so the next call would only
    // fail; seen without waiting. Called between calls, on the calling thread.
    virtual bool connectionLost() const noexcept { return false; }
    // Whether the session holds an open transaction (begun and not yet ended), as the engine last said.
    // It keeps that value after the connection is lost, so that the caller tells the user the server
    // rolled the transaction back instead of opening a new session silently. Called between calls, on
    // the calling thread.
    virtual bool inTransaction() const noexcept { return false; }
    // Whether a call still running after Cancel may be left behind while the caller goes on: true for a
    // session on a server, which a new connection replaces. A local file or in-memory database is never
    // opened a second time, or replaced, while its first handle still runs: its calls are waited for
    // until they stop.
    virtual bool canLeaveCallBehind() const noexcept { return true; }

    // Convenience for one text filter: a trimmed, non-empty filterText becomes one enabled
    // `contains` condition on filterColumn (or on any column when none is given).
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::optional<std::string>& filterColumn, const std::optional<std::string>& filterText);
};

} // namespace velm
