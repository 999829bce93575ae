#include "DuckDB/DuckDBDatabase.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/RowPredicateSQL.h"
#include "Databases/SQLScript.h"
#include "DuckDB/DuckDBError.h"
#include "Model/SQLIdentifier.h"

#include <duckdb.h>

#include <algorithm>

namespace velm {
namespace {

const char* const closedMessage = "Database is closed";
const char* const nulInSQLMessage = "The SQL text contains a NUL byte. Remove it and run the text again.";

// The library reads SQL up to its first NUL byte, so "DELETE FROM t<NUL> WHERE ..." would delete every
// row while the statement shown holds the condition.
void refuseNUL(const std::string& sql) {
    if (sql.find('\0') != std::string::npos)
        throw VelmError::message(nulInSQLMessage);
}
constexpr std::int64_t catalogRowLimit = 100000;

// Owns one materialized result; destroyed on every way out of a query.
class ResultScope {
public:
    ResultScope() = default;
    ~ResultScope() { duckdb_destroy_result(&result_); }
    ResultScope(const ResultScope&) = delete;
    ResultScope& operator=(const ResultScope&) = delete;
    duckdb_result* get() { return &result_; }

private:
    duckdb_result result_{};
};

class PreparedScope {
public:
    PreparedScope() = default;
    ~PreparedScope() { duckdb_destroy_prepare(&statement_); }
    PreparedScope(const PreparedScope&) = delete;
    PreparedScope& operator=(const PreparedScope&) = delete;
    duckdb_prepared_statement* out() { return &statement_; }
    duckdb_prepared_statement get() const { return statement_; }

private:
    duckdb_prepared_statement statement_ = nullptr;
};

bool isNested(duckdb_type type) {
    return type == DUCKDB_TYPE_LIST || type == DUCKDB_TYPE_STRUCT || type == DUCKDB_TYPE_MAP ||
           type == DUCKDB_TYPE_ARRAY || type == DUCKDB_TYPE_UNION;
}

// The C interface casts no list, struct, map, array or union value to text. For a query that yields
// one, the names of its columns, so that it can run again inside a cast of every column to VARCHAR.
std::optional<std::vector<std::string>> nestedQueryColumns(duckdb_connection connection, const std::string& sql) {
    PreparedScope prepared;
    if (duckdb_prepare(connection, sql.c_str(), prepared.out()) != DuckDBSuccess ||
        duckdb_prepared_statement_type(prepared.get()) != DUCKDB_STATEMENT_TYPE_SELECT)
        return std::nullopt;
    idx_t count = duckdb_prepared_statement_column_count(prepared.get());
    bool nested = false;
    std::vector<std::string> names;
    for (idx_t c = 0; c < count; ++c) {
        nested = nested || isNested(duckdb_prepared_statement_column_type(prepared.get(), c));
        // The library hands over a copy of the name that the caller frees.
        const char* name = duckdb_prepared_statement_column_name(prepared.get(), c);
        names.emplace_back(name ? name : "");
        duckdb_free(const_cast<char*>(name));
    }
    if (!nested)
        return std::nullopt;
    return names;
}

std::optional<std::int64_t> integerFrom(const CellView& value) { return parseInt64(value.displayText()); }

} // namespace

void DuckDBDatabase::DatabaseCloser::operator()(_duckdb_database* database) const noexcept {
    duckdb_database handle = database;
    duckdb_close(&handle);
}

void DuckDBDatabase::ConnectionCloser::operator()(_duckdb_connection* connection) const noexcept {
    duckdb_connection handle = connection;
    duckdb_disconnect(&handle);
}

DuckDBDatabase::DuckDBDatabase(std::string path) : path_(std::move(path)) {
    duckdb_database database = nullptr;
    char* error = nullptr;
    // Only ":memory:" names the in-memory database. The library would also read an empty path as one,
    // so a profile without a path would seem to work and lose every change on close; an empty path
    // names the current folder instead, which the library refuses with its own error.
    const char* location = path_ == ":memory:" ? nullptr : path_.empty() ? "." : path_.c_str();
    if (duckdb_open_ext(location, &database, nullptr, &error) != DuckDBSuccess) {
        std::string text = error ? error : "Unable to open the DuckDB database.";
        duckdb_free(error);
        if (database)
            duckdb_close(&database);
        throw velm::DuckDBError(text);
    }
    database_.reset(database);
    duckdb_connection connection = nullptr;
    if (duckdb_connect(database_.get(), &connection) != DuckDBSuccess) {
        if (connection)
            duckdb_disconnect(&connection);
        // The C interface gives no text for a failed connect.
        throw velm::DuckDBError("Unable to connect to the DuckDB database.");
    }
    connection_.reset(connection);
}

DuckDBDatabase::~DuckDBDatabase() = default;

void DuckDBDatabase::close() {
    connection_.reset();
    database_.reset();
}

DuckDBDatabase::Result DuckDBDatabase::runQuery(const std::string& sql, std::int64_t rowLimit) {
    if (!connection_)
        throw VelmError::message(closedMessage);
    refuseNUL(sql);
    // Such a query is parsed once more to learn its column types but still runs once. The line break
    // keeps a trailing line comment from swallowing the closing parenthesis.
    std::optional<std::vector<std::string>> nestedNames = nestedQueryColumns(connection_.get(), sql);
    std::string text = nestedNames ? "SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)" : sql;
    ResultScope result;
    if (duckdb_query(connection_.get(), text.c_str(), result.get()) != DuckDBSuccess) {
        const char* error = duckdb_result_error(result.get());
        throw velm::DuckDBError(error ? error : "DuckDB could not run the statement.");
    }
    Result out;
    out.sql = sql;
    idx_t columnCount = duckdb_column_count(result.get());
    out.columns.reserve(columnCount);
    if (nestedNames && nestedNames->size() == columnCount) {
        out.columns = std::move(*nestedNames);
    } else {
        for (idx_t c = 0; c < columnCount; ++c) {
            const char* name = duckdb_column_name(result.get(), c);
            out.columns.emplace_back(name ? name : "");
        }
    }
    idx_t rowCount = duckdb_row_count(result.get());
    if (rowLimit <= 0 || columnCount == 0)
        return out;
    idx_t kept = std::min<idx_t>(static_cast<idx_t>(rowLimit), rowCount);
    out.rows.reserve(static_cast<std::int64_t>(kept));
    for (idx_t r = 0; r < kept; ++r) {
        for (idx_t c = 0; c < columnCount; ++c) {
            if (duckdb_value_is_null(result.get(), c, r)) {
                out.rows.appendNull();
                continue;
            }
            // The value cast to VARCHAR, whatever the column's type.
            char* text = duckdb_value_varchar(result.get(), c, r);
            if (text)
                out.rows.appendText(text);
            else
                out.rows.appendNull();
            duckdb_free(text);
        }
        out.rows.finishRow();
    }
    return out;
}

std::vector<SchemaObject> DuckDBDatabase::schemaObjects() {
    // information_schema.tables has no definitions; the catalogue functions do.
    Result result = runQuery("SELECT table_type, table_name, definition FROM (\n"
                             "  SELECT 'BASE TABLE' AS table_type, table_name, sql AS definition\n"
                             "  FROM duckdb_tables()\n"
                             "  WHERE database_name = current_database() AND schema_name = 'main'\n"
                             "  UNION ALL\n"
                             "  SELECT 'VIEW', view_name, sql\n"
                             "  FROM duckdb_views()\n"
                             "  WHERE database_name = current_database() AND schema_name = 'main' AND NOT internal\n"
                             ")\nORDER BY table_name",
                             catalogRowLimit);
    std::vector<SchemaObject> objects;
    for (RowView row : result.rows) {
        if (row.size() < 2 || row[0].valueCase() != SQLValue::Case::text ||
            row[1].valueCase() != SQLValue::Case::text)
            continue;
        SchemaObject object;
        object.kind = unicode::uppercased(row[0].textValue()) == "VIEW" ? SchemaObject::Kind::view
                                                                         : SchemaObject::Kind::table;
        object.name = row[1].textValue();
        if (row.size() > 2 && row[2].valueCase() == SQLValue::Case::text)
            object.sql = row[2].textValue();
        object.schema = "main";
        objects.push_back(std::move(object));
    }
    return objects;
}

std::vector<TableColumn> DuckDBDatabase::columns(const std::string& table) {
    Result result = runQuery("SELECT ordinal_position, column_name, data_type, is_nullable, column_default, 0\n"
                             "FROM information_schema.columns\n"
                             "WHERE table_schema = 'main' AND table_name = " +
                                 SQLIdentifier::quoteText(table) + "\nORDER BY ordinal_position",
                             catalogRowLimit);
    std::vector<TableColumn> columns;
    for (RowView row : result.rows) {
        if (row.size() < 4)
            continue;
        auto position = integerFrom(row[0]);
        if (!position || row[1].valueCase() != SQLValue::Case::text || row[2].valueCase() != SQLValue::Case::text)
            continue;
        TableColumn column;
        column.position = *position;
        column.name = row[1].textValue();
        column.type = row[2].textValue();
        column.notNull = unicode::uppercased(row[3].displayText()) == "NO";
        if (row.size() > 4 && !row[4].isNull())
            column.defaultValue = row[4].displayText();
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<StatementEffect> DuckDBDatabase::effects(const std::string& sql) {
    std::vector<StatementEffect> effects;
    for (std::string& statement : SQLScript::statements(sql)) {
        bool readOnly = SQLScript::isReadOnly(statement);
        effects.push_back(StatementEffect{std::move(statement), readOnly});
    }
    return effects;
}

std::vector<QueryPage> DuckDBDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    // Checked for the whole script, so no statement before the NUL runs either.
    refuseNUL(sql);
    std::vector<QueryPage> pages;
    for (std::string& statement : SQLScript::statements(sql)) {
        Result result = runQuery(statement, rowLimit);
        QueryPage page;
        page.truncated = static_cast<std::int64_t>(result.rows.size()) >= rowLimit;
        page.readOnly = SQLScript::isReadOnly(statement);
        page.sql = std::move(statement);
        page.columns = std::move(result.columns);
        page.rows = std::move(result.rows);
        pages.push_back(std::move(page));
    }
    return pages;
}

TablePage DuckDBDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                     const std::vector<RowPredicate>& filters) {
    std::vector<std::string> known;
    for (const TableColumn& column : columns(table))
        known.push_back(column.name);
    std::string quotedTable = SQLIdentifier::quote(table);
    std::string clause = RowPredicateSQL::sqliteInline(filters, known);

    TablePage page;
    Result count = runQuery("SELECT COUNT(*) FROM " + quotedTable + clause, catalogRowLimit);
    if (!count.rows.empty() && !count.rows[0].empty())
        page.totalCount = integerFrom(count.rows[0][0]).value_or(0);

    std::int64_t rowLimit = std::max<std::int64_t>(limit, 1);
    Result data = runQuery("SELECT * FROM " + quotedTable + clause + " LIMIT " + std::to_string(rowLimit) +
                               " OFFSET " + std::to_string(std::max<std::int64_t>(offset, 0)),
                           rowLimit);
    page.rowIDs.assign(data.rows.size(), std::nullopt);
    page.columns = std::move(data.columns);
    page.rows = std::move(data.rows);
    page.editable = false;
    return page;
}

void DuckDBDatabase::insertDefaultRow(const std::string& table) {
    runQuery("INSERT INTO " + SQLIdentifier::quote(table) + " DEFAULT VALUES", catalogRowLimit);
}

void DuckDBDatabase::deleteRow(const std::string&, const std::string&) {
    throw VelmError::message("DuckDB row deletes require a primary key in this build.");
}

void DuckDBDatabase::updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) {
    throw VelmError::message("DuckDB cell edits require a primary key in this build.");
}

} // namespace velm
