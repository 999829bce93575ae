#include "SQLite/SQLiteDatabase.h"

#include "Base/IntegerText.h"
#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/CatalogRowCap.h"
#include "Databases/NULInSQL.h"
#include "Databases/RemoteQueryPage.h"
#include "Databases/RowPredicateSQL.h"
#include "Databases/TableBrowse.h"
#include "Databases/SQLScript.h"
#include "Model/SQLIdentifier.h"
#include "SQLite/SQLiteCatalog.h"
#include "SQLite/SQLiteDialect.h"
#include "SQLite/SQLiteError.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <string_view>
#include <utility>

namespace velm {
namespace {

const char* const closedMessage = "Database is closed";
const char* const noPassphraseMessage = "This SQLite library does not support passphrases. Leave the passphrase empty.";
const char* const missingRowIDMessage = "Missing row id";
constexpr std::int64_t columnRowLimit = 10000;
// Writers holding the file's lock usually finish within a few seconds.
constexpr int busyTimeoutMilliseconds = 5000;

std::int64_t rowIDFrom(const std::string& rowID) {
    auto value = parseInt64(rowID);
    if (!value)
        throw VelmError::message(missingRowIDMessage);
    return *value;
}

void appendColumn(ResultRows& rows, sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        rows.appendInteger(sqlite3_column_int64(statement, index));
        return;
    case SQLITE_FLOAT:
        rows.appendReal(sqlite3_column_double(statement, index));
        return;
    case SQLITE_NULL:
        rows.appendNull();
        return;
    case SQLITE_BLOB: {
        auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
        int count = sqlite3_column_bytes(statement, index);
        if (!data && sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM)
            throw outOfMemoryError();
        if (!data || count <= 0)
            rows.appendBlob({});
        else
            rows.appendBlob(std::span(data, static_cast<std::size_t>(count)));
        return;
    }
    default: {
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        if (!text && sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM)
            throw outOfMemoryError();
        if (!text) {
            rows.appendNull();
            return;
        }
        // The whole stored text, NUL bytes included: cutting at the first one would show, and on a
        // later edit write back, a different value than the file holds.
        auto count = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
        rows.appendText(std::string_view(text, count));
        return;
    }
    }
}

// The catalogue rows read the same whether they came from this file or from a remote service.
RemoteQueryPage remotePage(QueryPage page) {
    RemoteQueryPage remote{std::move(page.sql), std::move(page.columns), {}};
    remote.rows.reserve(page.rows.size());
    for (RowView row : page.rows)
        remote.rows.push_back(row.toValues());
    return remote;
}

// Tells whether stock SQLite (which ignores PRAGMA key without a word) is in fact an encrypting build.
bool libraryEncrypts() {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> probe(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK || !probe)
        return false;
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(probe.get(), "PRAGMA cipher_version", -1, &rawStatement, nullptr) != SQLITE_OK)
        return false;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(rawStatement, sqlite3_finalize);
    return statement && sqlite3_step(statement.get()) == SQLITE_ROW;
}

} // namespace

void SQLiteDatabase::HandleCloser::operator()(sqlite3* handle) const noexcept {
    // Every statement is finalized before the call that made it returns, so this close always succeeds.
    sqlite3_close_v2(handle);
}

SQLiteDatabase::SQLiteDatabase(std::string path, const std::string& passphrase)
    : path_(std::move(path)), stop_(
                                  [this] {
                                      if (handle_)
                                          sqlite3_interrupt(handle_.get());
                                  },
                                  [] { throw SQLiteError(SQLITE_INTERRUPT, sqlite3_errstr(SQLITE_INTERRUPT)); }) {
    // Checked before the file is touched, so a refused passphrase leaves no new file behind.
    if (!passphrase.empty() && !libraryEncrypts())
        throw VelmError::message(noPassphraseMessage);

    // The system library reads names beginning with "file:" as URIs even without SQLITE_OPEN_URI
    // ("file:x?mode=memory" would open no file at all); "./" keeps such a relative name a plain file.
    // An empty name would open a private temporary database that vanishes with every change on close;
    // as the current folder it fails with the library's own message instead.
    std::string fileName = path_.empty() ? "." : path_.rfind("file:", 0) == 0 ? "./" + path_ : path_;
    // One thread at a time uses the connection, so it needs none of the library's per-call locking,
    // which would be taken and released for every column of every row read.
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(fileName.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    std::unique_ptr<sqlite3, HandleCloser> opened(raw);
    if (rc != SQLITE_OK || !opened) {
        if (opened)
            throw SQLiteError(rc, sqlite3_errmsg(opened.get()));
        throw VelmError::message("Unable to open database");
    }
    handle_ = std::move(opened);
    // Another connection's write lock is waited for rather than failing at once.
    sqlite3_busy_timeout(handle_.get(), busyTimeoutMilliseconds);
    // A failure below releases the handle with the half-built object.
    if (!passphrase.empty())
        applyPassphrase(passphrase);
    forEachStatement("PRAGMA foreign_keys = ON",
                     [this](sqlite3_stmt* statement, const std::string& text) { readPage(statement, text, 1); });
}

SQLiteDatabase::~SQLiteDatabase() = default;

void SQLiteDatabase::test(const std::string& path, const std::string& passphrase) {
    SQLiteDatabase database(path, passphrase);
    database.query("SELECT count(*) FROM sqlite_master", {}, 1);
    database.close();
}

void SQLiteDatabase::applyPassphrase(const std::string& passphrase) {
    auto dropPage = [this](sqlite3_stmt* statement, const std::string& text) { readPage(statement, text, 1); };
    try {
        forEachStatement("PRAGMA key = " + SQLIdentifier::quoteText(passphrase), dropPage);
        // A wrong key only shows when the file is read.
        forEachStatement("SELECT count(*) FROM sqlite_master", dropPage);
    } catch (const std::exception& error) {
        std::string text = unicode::lowercased(error.what());
        bool unsupported = text.find("pragma") != std::string::npos ||
                           (text.find("no such") != std::string::npos && text.find("key") != std::string::npos);
        if (unsupported)
            throw VelmError::message(noPassphraseMessage);
        throw;
    }
}

sqlite3* SQLiteDatabase::liveHandle() const {
    if (!handle_)
        throw VelmError::message(closedMessage);
    return handle_.get();
}

bool SQLiteDatabase::readsOnly(sqlite3_stmt* statement, const std::string& text) {
    return sqlite3_stmt_readonly(statement) != 0 && !SQLScript::holdsSemicolon(text);
}

void SQLiteDatabase::failWithLibraryMessage(int code) const {
    sqlite3* handle = liveHandle();
    if ((code & 0xff) == SQLITE_NOMEM)
        throw outOfMemoryError();
    throw SQLiteError(code, sqlite3_errmsg(handle));
}

void SQLiteDatabase::close() {
    stop_.excluding([this] { handle_.reset(); });
}

// The handle is interrupted only while a statement of the call is prepared or stepping. The clean-up
// after a statement (restoring query_only, ending the preview's savepoint) runs through exec(), outside
// every such statement: an interrupt asked for while the statement ran is forgotten by the library as
// the clean-up is prepared, since no statement runs then.
void SQLiteDatabase::cancel() noexcept { stop_.stop(); }

// The handle is the process's own: there is no connection to cut, so this stops the call as cancel() does.
void SQLiteDatabase::interrupt() noexcept { stop_.stop(); }

bool SQLiteDatabase::inTransaction() const noexcept {
    return handle_ && sqlite3_get_autocommit(handle_.get()) == 0;
}

void SQLiteDatabase::exec(const std::string& sql) {
    sqlite3* handle = liveHandle();
    char* message = nullptr;
    int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(handle);
        sqlite3_free(message);
        if ((rc & 0xff) == SQLITE_NOMEM)
            throw outOfMemoryError();
        throw SQLiteError(rc, text);
    }
}

std::size_t SQLiteDatabase::forEachStatement(const std::string& sql, const StepFunction& step,
                                             const std::function<bool()>& keepGoing,
                                             const std::function<bool()>& stopAtUnprepared) {
    LocalCallStop::Call call(stop_);
    std::string buffer;
    try {
        buffer = sql; // NUL-terminated and stable while the tail pointer walks it
    } catch (const std::bad_alloc&) {
        throw VelmError::message("Unable to copy SQL");
    }
    if (buffer.empty())
        return 0;
    refuseNULInSQL(buffer);
    const char* cursor = buffer.c_str();
    const char* end = cursor + buffer.size();
    for (;;) {
        if (keepGoing && !keepGoing())
            return static_cast<std::size_t>(cursor - buffer.c_str());
        LocalCallStop::Statement running(stop_);
        sqlite3* handle = liveHandle();
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(handle, cursor, -1, &raw, &tail);
        Statement statement(raw);
        if (rc != SQLITE_OK) {
            int primary = rc & 0xff;
            if (primary != SQLITE_INTERRUPT && primary != SQLITE_NOMEM && stopAtUnprepared && stopAtUnprepared())
                return static_cast<std::size_t>(cursor - buffer.c_str());
            failWithLibraryMessage(rc);
        }
        if (!statement)
            return buffer.size(); // only white space or comments were left
        const char* kept = sqlite3_sql(statement.get());
        std::string text = kept ? kept : "";
        if (!unicode::isBlank(text))
            step(statement.get(), text);
        statement.reset();
        if (!tail || tail >= end || *tail == '\0')
            return buffer.size();
        cursor = tail;
    }
}

// The rows are the one part of a call that grows with the data, so running out of memory shows here.
QueryPage SQLiteDatabase::readPage(sqlite3_stmt* statement, const std::string& sql, std::int64_t rowLimit) try {
    sqlite3* handle = liveHandle();
    QueryPage page;
    page.sql = sql;
    int columnCount = sqlite3_column_count(statement);
    page.columns.reserve(static_cast<std::size_t>(columnCount));
    for (int i = 0; i < columnCount; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        page.columns.emplace_back(name ? name : "");
    }
    for (;;) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            if (static_cast<std::int64_t>(page.rows.size()) >= rowLimit) {
                page.truncated = true;
                break;
            }
            if (page.rows.empty())
                page.rows.reserve(rowLimit);
            for (int i = 0; i < columnCount; ++i)
                appendColumn(page.rows, statement, i);
            page.rows.finishRow();
        } else if (rc == SQLITE_DONE) {
            break;
        } else {
            failWithLibraryMessage(rc);
        }
    }
    page.readOnly = readsOnly(statement, sql);
    page.changes = sqlite3_changes(handle);
    return page;
} catch (const std::bad_alloc&) {
    throw outOfMemoryError();
}

void SQLiteDatabase::bind(const std::vector<SQLValue>& values, sqlite3_stmt* statement) {
    int position = 1;
    for (const SQLValue& value : values) {
        int rc = SQLITE_OK;
        switch (value.valueCase()) {
        case SQLValue::Case::integer:
            rc = sqlite3_bind_int64(statement, position, value.integerValue());
            break;
        case SQLValue::Case::real:
            rc = sqlite3_bind_double(statement, position, value.realValue());
            break;
        case SQLValue::Case::text: {
            // With its byte count, so a NUL inside the text is stored rather than ending it there.
            std::string_view text = value.textValue();
            rc = sqlite3_bind_text64(statement, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case SQLValue::Case::blob: {
            auto bytes = value.blobValue();
            // The 64-bit form lets the library refuse an oversized blob with its own message.
            rc = bytes.empty() ? sqlite3_bind_zeroblob(statement, position, 0)
                               : sqlite3_bind_blob64(statement, position, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
            break;
        }
        case SQLValue::Case::null:
            rc = sqlite3_bind_null(statement, position);
            break;
        }
        if (rc != SQLITE_OK)
            failWithLibraryMessage(rc);
        ++position;
    }
}

void SQLiteDatabase::StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

// Prepares `sql` as one statement and binds `bindings` to it.
SQLiteDatabase::Statement SQLiteDatabase::prepareBound(const std::string& sql, const std::vector<SQLValue>& bindings) {
    sqlite3* handle = liveHandle();
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql.c_str(), -1, &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK || !statement)
        failWithLibraryMessage(rc);
    bind(bindings, statement.get());
    return statement;
}

QueryPage SQLiteDatabase::query(const std::string& sql, const std::vector<SQLValue>& bindings,
                                std::int64_t rowLimit) {
    LocalCallStop::Statement running(stop_);
    Statement statement = prepareBound(sql, bindings);
    return readPage(statement.get(), sql, rowLimit);
}

void SQLiteDatabase::run(const std::string& sql, const std::vector<SQLValue>& bindings) {
    LocalCallStop::Statement running(stop_);
    Statement statement = prepareBound(sql, bindings);
    int rc = sqlite3_step(statement.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        failWithLibraryMessage(rc);
}

bool SQLiteDatabase::hasRowID(const std::string& table, const std::string& keyword) {
    sqlite3* handle = liveHandle();
    std::string sql = "SELECT " + keyword + " FROM " + SQLIdentifier::quote(table) + " LIMIT 0";
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql.c_str(), -1, &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK || !statement)
        return false;
    // Views also answer to rowid in this library, but their rows cannot be edited through it.
    QueryPage kind = query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                           {SQLValue::text(table)}, 1);
    return !kind.rows.empty();
}

std::string SQLiteDatabase::editableRowIDKeyword(const std::string& table) {
    liveHandle();
    return SQLiteRemoteCatalog::editableRowIDName(columns(table));
}

std::vector<SchemaObject> SQLiteDatabase::schemaObjects() {
    std::optional<RemoteQueryPage> catalog;
    forEachStatement(SQLiteRemoteCatalog::schemaQuery,
                     [&](sqlite3_stmt* statement, const std::string& text) {
                         catalog = remotePage(readPage(statement, text, catalogRowCap));
                     });
    return SQLiteRemoteCatalog::schemaObjects(catalog);
}

std::vector<TableColumn> SQLiteDatabase::columns(const std::string& table) {
    std::optional<RemoteQueryPage> info;
    forEachStatement(SQLiteRemoteCatalog::columnsQuery(table),
                     [&](sqlite3_stmt* statement, const std::string& text) {
                         info = remotePage(readPage(statement, text, columnRowLimit));
                     });
    return SQLiteRemoteCatalog::columns(info);
}

bool SQLiteDatabase::keepsRollbackJournals() {
    QueryPage schemas = query("PRAGMA database_list", {}, columnRowLimit);
    for (std::size_t r = 0; r < schemas.rows.size(); ++r) {
        if (schemas.rows[r].size() < 2 || schemas.rows[r][1].valueCase() != SQLValue::Case::text)
            continue;
        std::string schema(schemas.rows[r][1].textValue());
        QueryPage mode = query("PRAGMA " + SQLIdentifier::quote(schema) + ".journal_mode", {}, 1);
        if (!mode.rows.empty() && !mode.rows[0].empty() && mode.rows[0][0].valueCase() == SQLValue::Case::text &&
            unicode::lowercased(mode.rows[0][0].textValue()) == "off")
            return false;
    }
    return true;
}

std::vector<QueryPage> SQLiteDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    LocalCallStop::Call call(stop_);
    std::int64_t limit = std::max<std::int64_t>(rowLimit, 1);
    std::vector<QueryPage> pages;
    forEachStatement(sql, [&](sqlite3_stmt* statement, const std::string& text) {
        pages.push_back(readPage(statement, text, limit));
    });
    return pages;
}

std::vector<QueryPage> SQLiteDatabase::executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                                        bool holdReads) {
    LocalCallStop::Call call(stop_);
    if (!holdReads || !statement.readOnly)
        return execute(statement.sql, rowLimit);
    QueryPage setting = query("PRAGMA query_only", {}, 1);
    const bool wasQueryOnly = !setting.rows.empty() && !setting.rows[0].empty() &&
                              setting.rows[0][0].valueCase() == SQLValue::Case::integer &&
                              setting.rows[0][0].integerValue() != 0;
    if (wasQueryOnly)
        return execute(statement.sql, rowLimit);
    exec("PRAGMA query_only = ON");
    std::vector<QueryPage> pages;
    try {
        pages = execute(statement.sql, rowLimit);
    } catch (...) {
        try {
            exec("PRAGMA query_only = OFF");
        } catch (const std::exception&) {
        }
        throw;
    }
    exec("PRAGMA query_only = OFF");
    return pages;
}

TablePage SQLiteDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                     const std::vector<RowPredicate>& filters) {
    LocalCallStop::Call call(stop_);
    liveHandle();
    std::vector<TableColumn> tableColumns = columns(table);
    std::optional<std::string> keyword = SQLiteRemoteCatalog::rowIDName(tableColumns);
    TableBrowse browse = TableBrowse::of(tableColumns, filters, limit, offset);
    browse.source = SQLIdentifier::quote(table);
    // Rows are edited by rowid; a table without one (WITHOUT ROWID, or every alias taken by a
    // column) is read only.
    if (keyword && hasRowID(table, *keyword)) {
        browse.fallbackOrder = *keyword;
        browse.locator = *keyword;
        browse.locatorName = rowIDColumn_;
        browse.identity = [](std::span<const CellView> cells) -> std::optional<std::string> {
            if (cells.empty() || cells[0].valueCase() != SQLValue::Case::integer)
                return std::nullopt;
            return std::to_string(cells[0].integerValue());
        };
    }
    return browse.fetch(SQLiteDialect(true), [&](const TableBrowse::Statement& statement, std::int64_t rowLimit) {
        QueryPage data = query(statement.sql, statement.bindings, rowLimit);
        return TableBrowse::Rows{std::move(data.columns), std::move(data.rows)};
    });
}

std::string SQLiteDatabase::insertDefaultRowStatement(const std::string& table) {
    return "INSERT INTO " + SQLIdentifier::quote(table) + " DEFAULT VALUES";
}

std::string SQLiteDatabase::deleteRowStatement(const std::string& rowID, const std::string& table) {
    return "DELETE FROM " + SQLIdentifier::quote(table) + " WHERE " + editableRowIDKeyword(table) + " = " +
           std::to_string(rowIDFrom(rowID));
}

std::string SQLiteDatabase::updateCellStatement(const std::string& table, const std::string& column,
                                                const std::string& rowID, const SQLValue& value) {
    return "UPDATE " + SQLIdentifier::quote(table) + " SET " + SQLIdentifier::quote(column) + " = " +
           standardLiteral(value) + " WHERE " + editableRowIDKeyword(table) + " = " + std::to_string(rowIDFrom(rowID));
}

void SQLiteDatabase::insertDefaultRow(const std::string& table) {
    forEachStatement("INSERT INTO " + SQLIdentifier::quote(table) + " DEFAULT VALUES",
                     [this](sqlite3_stmt* statement, const std::string& text) { readPage(statement, text, 1); });
}

void SQLiteDatabase::deleteRow(const std::string& rowID, const std::string& table) {
    LocalCallStop::Call call(stop_);
    std::int64_t id = rowIDFrom(rowID);
    std::string keyword = editableRowIDKeyword(table);
    run("DELETE FROM " + SQLIdentifier::quote(table) + " WHERE " + keyword + " = ?", {SQLValue::integer(id)});
}

void SQLiteDatabase::updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                                const SQLValue& value) {
    LocalCallStop::Call call(stop_);
    std::int64_t id = rowIDFrom(rowID);
    std::string keyword = editableRowIDKeyword(table);
    run("UPDATE " + SQLIdentifier::quote(table) + " SET " + SQLIdentifier::quote(column) + " = ? WHERE " + keyword +
            " = ?",
        {value, SQLValue::integer(id)});
}

std::shared_ptr<const SQLDialect> SQLiteDatabase::sqlDialect() const {
    return std::make_shared<SQLiteDialect>(true);
}

} // namespace velm
