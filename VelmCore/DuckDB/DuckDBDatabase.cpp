#include "DuckDB/DuckDBDatabase.h"

#include "Base/IntegerText.h"
#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/CatalogRowCap.h"
#include "Databases/NULInSQL.h"
#include "Databases/TableBrowse.h"
#include "Databases/SQLScript.h"
#include "DuckDB/DuckDBDialect.h"
#include "DuckDB/DuckDBError.h"
#include "DuckDB/DuckDBLibrary.h"
#include "Model/SQLIdentifier.h"


#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

namespace velm {
namespace {

const char* const closedMessage = "Database is closed";
// DuckDB's own text for a statement stopped by duckdb_interrupt.
const char* const interruptedMessage = "INTERRUPT Error: Interrupted!";

// Whether a transaction statement that ran leaves a transaction open, by its first word.
bool opensTransaction(const std::string& statement) {
    std::vector<std::string> words = keywordTokens(SQLScript::withoutLeadingComments(statement));
    std::string first = words.empty() ? std::string() : unicode::uppercased(words.front());
    if (std::size_t end = first.find(';'); end != std::string::npos)
        first.erase(end);
    return first == "BEGIN" || first == "START";
}

// The loaded library; a database is open, so loading has already succeeded.
const DuckDBLibrary& duck() { return DuckDBLibrary::shared(); }

// Owns one library object and destroys it on every way out; the library asks for the destroy call even
// after a failed create.
template <class Handle, auto Destroy>
class Owned {
public:
    Owned() = default;
    explicit Owned(Handle handle) : handle_(handle) {}
    ~Owned() {
        if (handle_)
            (duck().*Destroy)(&handle_);
    }
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&&) = delete;
    Handle* out() { return &handle_; }
    Handle get() const { return handle_; }

private:
    Handle handle_ = nullptr;
};
using Extracted = Owned<duckdb_extracted_statements, &DuckDBLibrary::duckdb_destroy_extracted>;
using Prepared = Owned<duckdb_prepared_statement, &DuckDBLibrary::duckdb_destroy_prepare>;
using Pending = Owned<duckdb_pending_result, &DuckDBLibrary::duckdb_destroy_pending>;
using Chunk = Owned<duckdb_data_chunk, &DuckDBLibrary::duckdb_destroy_data_chunk>;
using Appender = Owned<duckdb_appender, &DuckDBLibrary::duckdb_appender_destroy>;
using LogicalType = Owned<duckdb_logical_type, &DuckDBLibrary::duckdb_destroy_logical_type>;

class ResultScope {
public:
    ResultScope() = default;
    ~ResultScope() { duck().duckdb_destroy_result(&result_); }
    ResultScope(const ResultScope&) = delete;
    ResultScope& operator=(const ResultScope&) = delete;
    duckdb_result* get() { return &result_; }

private:
    duckdb_result result_{};
};

// The library's failure, unchanged, except that running out of memory is said in a sentence.
[[noreturn]] void fail(const char* text, duckdb_error_type type = DUCKDB_ERROR_INVALID) {
    std::string message = text ? text : "DuckDB could not run the statement.";
    if (type == DUCKDB_ERROR_OUT_OF_MEMORY || message.rfind("Out of Memory Error", 0) == 0)
        throw outOfMemoryError();
    throw velm::DuckDBError(std::move(message));
}

[[noreturn]] void failWith(duckdb_result* result) {
    fail(duck().duckdb_result_error(result), duck().duckdb_result_error_type(result));
}

// Reads rows of a chunk whose columns are all VARCHAR into `rows`.
void appendTextRows(duckdb_data_chunk chunk, idx_t columnCount, ResultRows& rows) {
    const DuckDBLibrary& library = duck();
    idx_t size = library.duckdb_data_chunk_get_size(chunk);
    std::vector<duckdb_string_t*> data(columnCount);
    std::vector<std::uint64_t*> validity(columnCount);
    for (idx_t c = 0; c < columnCount; ++c) {
        duckdb_vector vector = library.duckdb_data_chunk_get_vector(chunk, c);
        data[c] = vector ? static_cast<duckdb_string_t*>(library.duckdb_vector_get_data(vector)) : nullptr;
        if (!data[c])
            fail("DuckDB gave no data for a result column.");
        validity[c] = library.duckdb_vector_get_validity(vector);
    }
    for (idx_t r = 0; r < size; ++r) {
        for (idx_t c = 0; c < columnCount; ++c) {
            if (validity[c] && !library.duckdb_validity_row_is_valid(validity[c], r)) {
                rows.appendNull();
                continue;
            }
            duckdb_string_t& text = data[c][r];
            rows.appendText(std::string_view(library.duckdb_string_t_data(&text), library.duckdb_string_t_length(text)));
        }
        rows.finishRow();
    }
}

// Runs `sql` as a statement whose rows are all text and reads every row (`expectedRows` of them).
ResultRows queryText(duckdb_connection connection, const std::string& sql, idx_t expectedRows = 0) {
    ResultScope result;
    if (duck().duckdb_query(connection, sql.c_str(), result.get()) != DuckDBSuccess)
        failWith(result.get());
    idx_t columnCount = duck().duckdb_column_count(result.get());
    ResultRows rows;
    rows.reserve(static_cast<std::int64_t>(expectedRows));
    for (;;) {
        Chunk chunk{duck().duckdb_fetch_chunk(*result.get())};
        if (!chunk.get())
            break;
        appendTextRows(chunk.get(), columnCount, rows);
    }
    if (duck().duckdb_result_error(result.get()))
        failWith(result.get());
    return rows;
}

// The rows of `chunks` with every value cast to VARCHAR by DuckDB itself, so each reads exactly as
// CAST(value AS VARCHAR) does for every type on `connection`, a private connection whose temporary
// objects no one else sees. The chunks go through an appender whose query casts them into a temporary
// table of text columns; a cast made by the appender itself would ignore the connection's time zone.
ResultRows castToText(duckdb_connection connection, const std::vector<Chunk>& chunks,
                      const std::vector<LogicalType>& types, idx_t rowCount) {
    std::string columns;
    for (std::size_t c = 0; c < types.size(); ++c)
        columns += (c ? ", c" : "c") + std::to_string(c) + " VARCHAR";
    queryText(connection, "CREATE OR REPLACE TEMPORARY TABLE velm_text(" + columns + ")");
    {
        std::vector<duckdb_logical_type> handles;
        for (const LogicalType& type : types)
            handles.push_back(type.get());
        Appender appender;
        if (duck().duckdb_appender_create_query(
                connection, "INSERT INTO temp.main.velm_text SELECT COLUMNS(*)::VARCHAR FROM appended_data",
                handles.size(), handles.data(), nullptr, nullptr, appender.out()) != DuckDBSuccess)
            fail(duck().duckdb_appender_error(appender.get()));
        for (const Chunk& chunk : chunks)
            if (duck().duckdb_append_data_chunk(appender.get(), chunk.get()) != DuckDBSuccess)
                fail(duck().duckdb_appender_error(appender.get()));
        if (duck().duckdb_appender_close(appender.get()) != DuckDBSuccess)
            fail(duck().duckdb_appender_error(appender.get()));
    }
    ResultRows rows = queryText(connection, "SELECT * FROM temp.main.velm_text", rowCount);
    queryText(connection, "DROP TABLE temp.main.velm_text");
    return rows;
}

std::optional<std::int64_t> integerFrom(const CellView& value) { return parseInt64(value.displayText()); }

} // namespace

// One statement's column names and the chunks of its rows that are kept.
struct DuckDBDatabase::Chunks {
    std::vector<std::string> columns;
    std::vector<LogicalType> types;
    bool allText = true;
    duckdb_statement_type type = DUCKDB_STATEMENT_TYPE_INVALID;
    std::vector<Chunk> chunks;
    bool more = false; // rows past the limit exist
};

void DuckDBDatabase::DatabaseCloser::operator()(_duckdb_database* database) const noexcept {
    duckdb_database handle = database;
    duck().duckdb_close(&handle);
}

void DuckDBDatabase::ConnectionCloser::operator()(_duckdb_connection* connection) const noexcept {
    duckdb_connection handle = connection;
    duck().duckdb_disconnect(&handle);
}

DuckDBDatabase::DuckDBDatabase(std::string path)
    : path_(std::move(path)), stop_(
                                  [this] {
                                      if (connection_)
                                          duck().duckdb_interrupt(connection_.get());
                                  },
                                  [] { throw velm::DuckDBError(interruptedMessage); }) {
    DuckDBLibrary::shared(); // throws when the library cannot be loaded
    duckdb_database database = nullptr;
    char* error = nullptr;
    // Only ":memory:" names the in-memory database. The library reads other names specially too: an
    // empty one as the in-memory database (a profile without a path would seem to work and lose every
    // change on close), ":memory:x" as a named one, "md:x" and "scheme://x" as remote services. A
    // relative name is therefore opened from "./", which the library takes for a file; an empty name
    // names the current folder, which it refuses with its own error.
    std::string fileName = path_.empty() ? "." : path_.front() == '/' ? path_ : "./" + path_;
    const char* location = path_ == ":memory:" ? nullptr : fileName.c_str();
    if (duck().duckdb_open_ext(location, &database, nullptr, &error) != DuckDBSuccess) {
        std::string text = error ? error : "Unable to open the DuckDB database.";
        duck().duckdb_free(error);
        if (database)
            duck().duckdb_close(&database);
        fail(text.c_str());
    }
    database_.reset(database);
    connection_ = connect();
    textConnection_ = connect();
}

DuckDBDatabase::Connection DuckDBDatabase::connect() {
    duckdb_connection connection = nullptr;
    if (duck().duckdb_connect(database_.get(), &connection) != DuckDBSuccess) {
        if (connection)
            duck().duckdb_disconnect(&connection);
        // The C interface gives no text for a failed connect.
        throw velm::DuckDBError("Unable to connect to the DuckDB database.");
    }
    return Connection(connection);
}

DuckDBDatabase::~DuckDBDatabase() = default;

void DuckDBDatabase::close() {
    stop_.excluding([this] {
        connection_.reset();
        textConnection_.reset();
        database_.reset();
    });
}

void DuckDBDatabase::cancel() noexcept { stop_.stop(); }

// The database is the process's own: there is no connection to cut, so this stops the call as cancel() does.
void DuckDBDatabase::interrupt() noexcept { stop_.stop(); }

// Runs the statement `index` of `extracted` and reads at most `rowLimit` rows of its result chunk by
// chunk, leaving the rest unread: a small limit over a large result reads little. Whether more rows
// follow is known from the chunk that held the last kept row, or else from one more chunk. Without a
// limit no row is read.
DuckDBDatabase::Chunks DuckDBDatabase::runStatement(duckdb_extracted_statements extracted, idx_t index,
                                                    std::optional<std::int64_t> rowLimit) {
    LocalCallStop::Statement running(stop_);
    Prepared prepared;
    if (duck().duckdb_prepare_extracted_statement(connection_.get(), extracted, index, prepared.out()) != DuckDBSuccess)
        fail(duck().duckdb_prepare_error(prepared.get()));
    Pending pending;
    if (duck().duckdb_pending_prepared_streaming(prepared.get(), pending.out()) != DuckDBSuccess)
        fail(duck().duckdb_pending_error(pending.get()));
    ResultScope result;
    if (duck().duckdb_execute_pending(pending.get(), result.get()) != DuckDBSuccess)
        failWith(result.get());

    Chunks out;
    out.type = duck().duckdb_prepared_statement_type(prepared.get());
    idx_t columnCount = duck().duckdb_column_count(result.get());
    for (idx_t c = 0; c < columnCount; ++c) {
        const char* name = duck().duckdb_column_name(result.get(), c);
        out.columns.emplace_back(name ? name : "");
        out.allText = out.allText && duck().duckdb_column_type(result.get(), c) == DUCKDB_TYPE_VARCHAR;
        out.types.emplace_back(duck().duckdb_column_logical_type(result.get(), c));
        if (!out.types.back().get())
            fail("DuckDB gave no type for a result column.");
    }
    if (!rowLimit || columnCount == 0)
        return out;
    auto wanted = static_cast<idx_t>(std::max<std::int64_t>(*rowLimit, 0));
    idx_t kept = 0;
    for (;;) {
        Chunk chunk{duck().duckdb_fetch_chunk(*result.get())};
        if (!chunk.get()) {
            if (duck().duckdb_result_error(result.get()))
                failWith(result.get());
            break;
        }
        idx_t size = duck().duckdb_data_chunk_get_size(chunk.get());
        if (size > wanted - kept) {
            out.more = true;
            size = wanted - kept;
            duck().duckdb_data_chunk_set_size(chunk.get(), size);
        }
        kept += size;
        if (size > 0)
            out.chunks.push_back(std::move(chunk));
        if (out.more)
            break;
    }
    return out;
}

// The kept rows with every value as DuckDB's own VARCHAR text. Time zone and calendar decide how
// timestamps with time zone read, so the text connection takes the statement connection's ones.
ResultRows DuckDBDatabase::textRows(const Chunks& result) {
    ResultRows rows;
    idx_t columnCount = result.columns.size();
    idx_t rowCount = 0;
    for (const Chunk& chunk : result.chunks)
        rowCount += duck().duckdb_data_chunk_get_size(chunk.get());
    if (result.allText) {
        rows.reserve(static_cast<std::int64_t>(rowCount));
        for (const Chunk& chunk : result.chunks)
            appendTextRows(chunk.get(), columnCount, rows);
        return rows;
    }
    if (result.chunks.empty())
        return rows;
    ResultRows settings;
    try {
        settings = queryText(connection_.get(), "SELECT current_setting('TimeZone'), current_setting('Calendar')");
    } catch (const DuckDBError&) {
        // A library built without time zones has neither setting.
    }
    if (settings.size() == 1 && settings[0].size() == 2 && !settings[0][0].isNull() && !settings[0][1].isNull())
        queryText(textConnection_.get(),
                  "SET TimeZone = " + SQLIdentifier::quoteText(settings[0][0].displayText()) +
                      "; SET Calendar = " + SQLIdentifier::quoteText(settings[0][1].displayText()));
    return castToText(textConnection_.get(), result.chunks, result.types, rowCount);
}

DuckDBDatabase::Result DuckDBDatabase::runQuery(const std::string& sql, std::int64_t rowLimit) try {
    LocalCallStop::Call call(stop_);
    if (!connection_)
        throw VelmError::message(closedMessage);
    refuseNULInSQL(sql);
    // A text that still holds several statements runs them all and gives the last one's result.
    Extracted extracted;
    idx_t statementCount = duck().duckdb_extract_statements(connection_.get(), sql.c_str(), extracted.out());
    if (statementCount == 0) {
        const char* error = duck().duckdb_extract_statements_error(extracted.get());
        if (error && *error)
            fail(error);
    }
    Result out;
    out.sql = sql;
    for (idx_t index = 0; index < statementCount; ++index) {
        bool last = index + 1 == statementCount;
        Chunks result =
            runStatement(extracted.get(), index, last ? std::optional<std::int64_t>(rowLimit) : std::nullopt);
        // The words of one statement tell which transaction statement it was; a text that held several
        // (which execute() never sends) leaves what is known as it was.
        if (result.type == DUCKDB_STATEMENT_TYPE_TRANSACTION && statementCount == 1)
            inTransaction_ = opensTransaction(sql);
        if (!last)
            continue;
        out.more = result.more;
        out.rows = textRows(result);
        out.columns = std::move(result.columns);
    }
    return out;
} catch (const std::bad_alloc&) {
    throw outOfMemoryError();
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
                             catalogRowCap);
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
    // A column's place in the primary key, 1-based; 0 outside it.
    const std::string name = SQLIdentifier::quoteText(table);
    Result result = runQuery("SELECT c.ordinal_position, c.column_name, c.data_type, c.is_nullable, c.column_default,\n"
                             "  coalesce(list_position(k.constraint_column_names, c.column_name), 0)\n"
                             "FROM information_schema.columns c\n"
                             "LEFT JOIN (SELECT constraint_column_names FROM duckdb_constraints()\n"
                             "  WHERE database_name = current_database() AND schema_name = 'main' AND table_name = " +
                                 name + "\n  AND constraint_type = 'PRIMARY KEY') k ON true\n"
                                 "WHERE c.table_catalog = current_database() AND c.table_schema = 'main'"
                                 " AND c.table_name = " +
                                 name + "\nORDER BY c.ordinal_position",
                             catalogRowCap);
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
        if (row.size() > 5)
            column.primaryKey = integerFrom(row[5]).value_or(0);
        columns.push_back(std::move(column));
    }
    return columns;
}

bool DuckDBDatabase::isReadOnly(std::string_view statement) {
    if (!SQLScript::isReadOnly(statement))
        return false;
    // Sequences step inside a read: nextval and setval write.
    if (SQLScript::mentionsWord(statement, {"NEXTVAL", "SETVAL"}))
        return false;
    std::vector<std::string> words = keywordTokens(SQLScript::withoutLeadingComments(statement));
    if (words.empty() || unicode::uppercased(words.front()) != "PRAGMA")
        return true;
    // Many pragmas change settings or the file with no argument at all (force_checkpoint,
    // enable_profiling): only the ones that report something are reads.
    static constexpr std::string_view reportingPragmas[] = {
        "COLLATIONS",   "DATABASE_LIST", "DATABASE_SIZE", "FUNCTIONS",  "METADATA_INFO", "PLATFORM",
        "SHOW",         "SHOW_DATABASES", "SHOW_TABLES",  "SHOW_TABLES_EXPANDED", "STORAGE_INFO", "TABLE_INFO",
        "USER_AGENT",   "VERSION"};
    std::string name = words.size() > 1 ? unicode::uppercased(words[1]) : std::string();
    if (std::size_t end = name.find_first_of("=;'\""); end != std::string::npos)
        name.erase(end);
    return std::find(std::begin(reportingPragmas), std::end(reportingPragmas), name) != std::end(reportingPragmas) &&
           std::string_view(statement).find('=') == std::string_view::npos;
}

std::vector<StatementEffect> DuckDBDatabase::effects(const std::string& sql) {
    std::vector<StatementEffect> effects;
    for (std::string& statement : SQLScript::statements(sql)) {
        bool readOnly = isReadOnly(statement);
        effects.push_back(StatementEffect{std::move(statement), readOnly});
    }
    return effects;
}

std::vector<QueryPage> DuckDBDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    LocalCallStop::Call call(stop_);
    // Checked for the whole script, so no statement before the NUL runs either.
    refuseNULInSQL(sql);
    std::vector<QueryPage> pages;
    for (std::string& statement : SQLScript::statements(sql)) {
        Result result = runQuery(statement, rowLimit);
        QueryPage page;
        page.truncated = result.more;
        page.readOnly = isReadOnly(statement);
        page.sql = std::move(statement);
        page.columns = std::move(result.columns);
        page.rows = std::move(result.rows);
        pages.push_back(std::move(page));
    }
    return pages;
}

TablePage DuckDBDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                     const std::vector<RowPredicate>& filters) {
    LocalCallStop::Call call(stop_);
    TableBrowse browse = TableBrowse::of(columns(table), filters, limit, offset);
    browse.source = SQLIdentifier::quote(table);
    return browse.fetch(DuckDBDialect(), [&](const TableBrowse::Statement& statement, std::int64_t rowLimit) {
        Result result = runQuery(statement.sql, rowLimit);
        return TableBrowse::Rows{std::move(result.columns), std::move(result.rows)};
    });
}

void DuckDBDatabase::insertDefaultRow(const std::string& table) {
    runQuery("INSERT INTO " + SQLIdentifier::quote(table) + " DEFAULT VALUES", catalogRowCap);
}

void DuckDBDatabase::deleteRow(const std::string&, const std::string&) {
    throw VelmError::message("DuckDB row deletes require a primary key in this build.");
}

void DuckDBDatabase::updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) {
    throw VelmError::message("DuckDB cell edits require a primary key in this build.");
}

std::shared_ptr<const SQLDialect> DuckDBDatabase::sqlDialect() const {
    return std::make_shared<DuckDBDialect>();
}

} // namespace velm
