/*
 * Runs SQLite operations over HTTP, one request per statement. All traffic passes through
 * runStatement, which has the subclass build the request, sends it, checks the status and has the
 * subclass read the reply. Browsing and editing write identifiers and values straight into the SQL
 * text, so quoting them is part of building each statement. Deletes and updates first ask the
 * server for the table's columns, to learn which name of the rowid is usable.
 */
#include "Web/RemoteSQLite/RemoteSQLiteDatabase.h"

#include "Base/Unicode.h"
#include "Databases/CatalogRowCap.h"
#include "Databases/TableBrowse.h"
#include "SQLite/SQLiteCatalog.h"
#include "SQLite/SQLiteDialect.h"
#include "Databases/SQLScript.h"
#include "Model/SQLIdentifier.h"
#include "Web/HTTP/HTTPClient.h"

#include <algorithm>
#include <cmath>

namespace velm {
namespace {

// Callers send a single statement and want its single page. Returning nullopt keeps a reply
// without a page distinct from a page without rows.
std::optional<RemoteQueryPage> firstPage(std::vector<RemoteQueryPage> pages) {
    if (pages.empty())
        return std::nullopt;
    return std::move(pages.front());
}

// A server may leave a column without a name; values that have no name to go with are dropped so
// every row matches the column list.
void appendNamedValues(ResultRows& rows, const std::vector<SQLValue>& values, std::size_t columnCount) {
    for (std::size_t i = 0; i < values.size() && i < columnCount; ++i)
        rows.append(values[i]);
    rows.finishRow();
}

} // namespace

std::string RemoteSQLiteDatabase::literal(const SQLValue& value) {
    return SQLiteDialect().valueLiteral(value);
}

// The row limit is applied after the reply has been received and parsed, so it bounds what is
// kept, not what the server sends.
std::vector<RemoteQueryPage> RemoteSQLiteDatabase::runStatement(const std::string& sql, std::int64_t rowLimit) {
    HTTPResult result = transport_->perform(statementRequest(sql));
    if (result.response.statusCode < 200 || result.response.statusCode > 299)
        throw HTTPClient::rejectedStatus(result);
    std::vector<RemoteQueryPage> pages;
    auto keep = static_cast<std::size_t>(std::max<std::int64_t>(rowLimit, 0));
    for (webjson::TabularResult& page : parseReply(result.body)) {
        // With a limit of 2, a page of 3 rows keeps two and is marked truncated, while a page of
        // exactly 2 is not. A negative limit has become 0, so a single row is then enough to mark
        // the page truncated.
        bool truncated = page.rows.size() > keep;
        if (truncated)
            page.rows.resize(keep);
        pages.push_back(RemoteQueryPage{sql, std::move(page.columns), std::move(page.rows), truncated});
    }
    return pages;
}

std::vector<SchemaObject> RemoteSQLiteDatabase::schemaObjects() {
    return SQLiteRemoteCatalog::schemaObjects(firstPage(runStatement(SQLiteRemoteCatalog::schemaQuery, catalogRowCap)));
}

std::vector<TableColumn> RemoteSQLiteDatabase::columns(const std::string& table) {
    return SQLiteRemoteCatalog::columns(
        firstPage(runStatement(SQLiteRemoteCatalog::columnsQuery(table), 10000)));
}

bool RemoteSQLiteDatabase::isReadOnly(std::string_view statement) {
    if (!SQLScript::isReadOnly(statement))
        return false;
    std::string_view text = SQLScript::withoutLeadingComments(statement);
    std::vector<std::string> words = keywordTokens(text);
    if (words.empty() || unicode::uppercased(words.front()) != "PRAGMA")
        return true;
    // A pragma with a value or an argument sets something (user_version=99, journal_mode=OFF); a
    // few act without either, under any quoting of their name ("optimize", [main].'optimize').
    if (text.find_first_of("=(") != std::string_view::npos)
        return false;
    return !SQLScript::mentionsWord(text, {"OPTIMIZE", "WAL_CHECKPOINT", "INCREMENTAL_VACUUM", "SHRINK_MEMORY"});
}

std::vector<StatementEffect> RemoteSQLiteDatabase::effects(const std::string& sql) {
    std::vector<StatementEffect> effects;
    for (std::string& statement : SQLScript::statements(sql)) {
        // The verdict is taken before the text is moved into the effect; afterwards the string
        // could no longer be examined.
        bool readOnly = isReadOnly(statement);
        effects.push_back(StatementEffect{std::move(statement), readOnly});
    }
    return effects;
}

// Statements run in script order, and each gets the full row limit for itself instead of sharing
// one across the script.
std::vector<QueryPage> RemoteSQLiteDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    std::int64_t limit = std::max<std::int64_t>(rowLimit, 0);
    std::vector<QueryPage> pages;
    for (std::string& statement : SQLScript::statements(sql)) {
        std::vector<RemoteQueryPage> results = runStatement(statement, limit);
        bool readOnly = isReadOnly(statement);
        // A statement without a result page still adds an empty one, so a script of three
        // statements gives at least three pages and each can be matched to its text.
        if (results.empty()) {
            pages.push_back(QueryPage{statement, {}, {}, false, readOnly, 0});
            continue;
        }
        for (RemoteQueryPage& result : results) {
            QueryPage page;
            page.sql = statement;
            page.truncated = result.truncated;
            page.readOnly = readOnly;
            page.rows.reserve(static_cast<std::int64_t>(result.rows.size()));
            // Rows are copied before the column names are moved out, because the number of names
            // decides how many values of each row are kept.
            for (const auto& row : result.rows)
                appendNamedValues(page.rows, row, result.columns.size());
            page.columns = std::move(result.columns);
            pages.push_back(std::move(page));
        }
    }
    return pages;
}

bool RemoteSQLiteDatabase::isWithoutRowID(const std::string& table) {
    // PRAGMA table_list gives "wr" = 1 for a table declared WITHOUT ROWID; views and other tables have 0.
    std::optional<RemoteQueryPage> list =
        firstPage(runStatement("PRAGMA table_list(" + SQLIdentifier::quote(table) + ")", 100));
    if (!list)
        return false;
    // Columns are looked up by name, so their order in the reply does not matter. Without "wr" the
    // table is treated as having rowids.
    auto schemaAt = std::find(list->columns.begin(), list->columns.end(), "schema");
    auto wrAt = std::find(list->columns.begin(), list->columns.end(), "wr");
    if (wrAt == list->columns.end())
        return false;
    auto wr = static_cast<std::size_t>(wrAt - list->columns.begin());
    auto schema = static_cast<std::size_t>(schemaAt - list->columns.begin());
    for (const auto& row : list->rows) {
        // The same table name can exist in more than one schema, such as temp, and only the row
        // for main may decide. If the reply has no schema column, each row is taken as main; the
        // index computed from the end iterator is then not used.
        bool isMain = schemaAt == list->columns.end() ||
                      (schema < row.size() && row[schema].valueCase() == SQLValue::Case::text &&
                       row[schema].textValue() == "main");
        if (isMain && wr < row.size() && row[wr] == SQLValue::integer(1))
            return true;
    }
    return false;
}

// Reads the columns first, because the rowid name, the filters and the page layout depend on them,
// then checks for WITHOUT ROWID only if some rowid name is still free. Each of these steps is a
// request of its own, sent before the page itself is fetched.
TablePage RemoteSQLiteDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                           const std::vector<RowPredicate>& filters) {
    std::vector<TableColumn> tableColumns = columns(table);
    std::optional<std::string> rowIDName = SQLiteRemoteCatalog::rowIDName(tableColumns);
    TableBrowse browse = TableBrowse::of(tableColumns, filters, limit, offset);
    browse.source = SQLIdentifier::quote(table);
    // Rows are edited by rowid; a table without rowids (WITHOUT ROWID, or every name of the rowid
    // taken by a column) is read only, as in a local file.
    if (rowIDName && !isWithoutRowID(table)) {
        // The locator is set only in this branch. Without it the rows carry no identity and so
        // cannot be addressed by deleteRow or updateCell.
        browse.fallbackOrder = *rowIDName;
        browse.locator = *rowIDName;
        browse.locatorName = rowIDColumn;
        // The rowid is taken from the first cell handed in and converted to the text form used as
        // row id; no cells means no id.
        browse.identity = [](std::span<const CellView> cells) -> std::optional<std::string> {
            if (cells.empty())
                return std::nullopt;
            return SQLiteRemoteRowID::storedID(cells[0].toValue());
        };
    }
    // The callback connects the browse logic to runStatement. A reply without a page becomes empty
    // Rows, and as in execute the names are moved only after the values have been cut to their
    // count.
    return browse.fetch(SQLiteDialect(), [&](const TableBrowse::Statement& statement, std::int64_t rowLimit) {
        TableBrowse::Rows rows;
        std::optional<RemoteQueryPage> page = firstPage(runStatement(statement.sql, rowLimit));
        if (!page)
            return rows;
        rows.rows.reserve(static_cast<std::int64_t>(page->rows.size()));
        for (const auto& row : page->rows)
            appendNamedValues(rows.rows, row, page->columns.size());
        rows.columns = std::move(page->columns);
        return rows;
    });
}

std::string RemoteSQLiteDatabase::insertDefaultRowStatement(const std::string& table) {
    return "INSERT INTO " + SQLIdentifier::quote(table) + " DEFAULT VALUES";
}

// Builds the condition twice. The first result is thrown away and serves only to reject a bad id;
// the second uses the rowid name found through columns(). The methods that merely return statement
// text can therefore send a request, and fail with it.
std::string RemoteSQLiteDatabase::rowIDCondition(const std::string& rowID, const std::string& table) {
    // A row id that does not read fails before anything is sent.
    SQLiteRemoteRowID::whereClause(rowID);
    return SQLiteRemoteRowID::whereClause(rowID, SQLiteRemoteCatalog::editableRowIDName(columns(table)));
}

std::string RemoteSQLiteDatabase::deleteRowStatement(const std::string& rowID, const std::string& table) {
    return "DELETE FROM " + SQLIdentifier::quote(table) + " WHERE " + rowIDCondition(rowID, table);
}

// The value is written into the text, not bound as a parameter. Setting column a of table t to
// it's gives UPDATE "t" SET "a" = 'it''s' followed by the rowid condition.
std::string RemoteSQLiteDatabase::updateCellStatement(const std::string& table, const std::string& column,
                                                      const std::string& rowID, const SQLValue& value) {
    return "UPDATE " + SQLIdentifier::quote(table) + " SET " + SQLIdentifier::quote(column) + " = " + literal(value) +
           " WHERE " + rowIDCondition(rowID, table);
}

// The limit of 1 concerns returned rows only, and those are discarded; failure is reported by
// exception.
void RemoteSQLiteDatabase::insertDefaultRow(const std::string& table) {
    runStatement(insertDefaultRowStatement(table), 1);
}

// Runs exactly the text that deleteRowStatement returns, so a statement shown to the user and the
// one sent are built alike. The reply is dropped, so the caller is not told whether a row matched.
void RemoteSQLiteDatabase::deleteRow(const std::string& rowID, const std::string& table) {
    runStatement(deleteRowStatement(rowID, table), 1);
}

void RemoteSQLiteDatabase::updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                                      const SQLValue& value) {
    runStatement(updateCellStatement(table, column, rowID, value), 1);
}

std::shared_ptr<const SQLDialect> RemoteSQLiteDatabase::sqlDialect() const {
    return std::make_shared<SQLiteDialect>();
}

} // namespace velm
