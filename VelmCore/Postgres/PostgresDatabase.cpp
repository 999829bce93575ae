#include "Postgres/PostgresDatabase.h"

#include "Base/IntegerText.h"
#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/ReadRefusedAsWriteError.h"
#include "Databases/RowPredicateSQL.h"
#include "Databases/TableBrowse.h"
#include "Postgres/PostgresDialect.h"
#include "Databases/SQLScript.h"
#include "Model/SQLIdentifier.h"
#include "Postgres/PostgresConnection.h"
#include "Postgres/PostgresServerError.h"
#include "Postgres/PostgresSocket.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <new>
#include <set>

namespace velm {
namespace {

std::pair<std::string, std::string> splitTable(const std::string& table) {
    auto dot = table.find('.');
    if (dot == std::string::npos)
        return {"public", table};
    return {table.substr(0, dot), table.substr(dot + 1)};
}

bool startsWithReadOnlyWord(std::string_view text) {
    auto tokens = keywordTokens(unicode::trimmed(text));
    if (tokens.empty())
        return false;
    auto first = unicode::uppercased(tokens.front());
    return std::find(readOnlyKeywords.begin(), readOnlyKeywords.end(), first) != readOnlyKeywords.end();
}

template <typename Value>
bool isText(const Value& value) {
    return value.valueCase() == SQLValue::Case::text;
}

const std::vector<PostgresPage>::value_type* firstPage(const std::vector<PostgresPage>& pages) {
    return pages.empty() ? nullptr : &pages.front();
}

// A key value in a row id. The id may be used after the session changed standard_conforming_strings,
// so a text with a backslash takes the E'...' form, which reads the same under either setting.
std::string rowIDLiteral(const SQLValue& value, bool standardConformingStrings) {
    if (value.valueCase() == SQLValue::Case::text && value.textValue().find('\\') != std::string_view::npos)
        return postgresTextLiteral(value.textValue(), false);
    return PostgresDatabase::postgresLiteral(value, standardConformingStrings);
}

// Functions whose work a READ ONLY transaction does not stop: they end or signal sessions, change
// the server's files or settings, take session locks, reach other servers, or write large objects
// (which PostgreSQL 15 and older allow in a READ ONLY transaction).
bool callsActingFunction(std::string_view statement) {
    return SQLScript::mentionsWord(
        statement, {"PG_TERMINATE_BACKEND", "PG_CANCEL_BACKEND", "PG_RELOAD_CONF", "PG_ROTATE_LOGFILE", "PG_PROMOTE",
                    "PG_SWITCH_WAL", "PG_CREATE_RESTORE_POINT", "PG_BACKUP_START", "PG_BACKUP_STOP",
                    "PG_START_BACKUP", "PG_STOP_BACKUP", "PG_WAL_REPLAY_PAUSE", "PG_WAL_REPLAY_RESUME",
                    "PG_CREATE_PHYSICAL_REPLICATION_SLOT", "PG_CREATE_LOGICAL_REPLICATION_SLOT",
                    "PG_DROP_REPLICATION_SLOT", "PG_COPY_PHYSICAL_REPLICATION_SLOT",
                    "PG_COPY_LOGICAL_REPLICATION_SLOT", "PG_REPLICATION_SLOT_ADVANCE", "PG_LOGICAL_SLOT_GET_CHANGES",
                    "PG_LOGICAL_SLOT_GET_BINARY_CHANGES", "PG_REPLICATION_ORIGIN_CREATE",
                    "PG_REPLICATION_ORIGIN_DROP", "PG_STAT_RESET", "PG_STAT_RESET_SHARED",
                    "PG_STAT_RESET_SINGLE_TABLE_COUNTERS", "PG_STAT_RESET_SINGLE_FUNCTION_COUNTERS",
                    "PG_STAT_RESET_SLRU", "PG_STAT_RESET_REPLICATION_SLOT", "PG_ADVISORY_LOCK",
                    "PG_ADVISORY_LOCK_SHARED", "PG_TRY_ADVISORY_LOCK", "PG_TRY_ADVISORY_LOCK_SHARED",
                    "PG_ADVISORY_UNLOCK", "PG_ADVISORY_UNLOCK_SHARED", "PG_ADVISORY_UNLOCK_ALL", "PG_NOTIFY",
                    "PG_FILE_WRITE", "PG_FILE_RENAME", "PG_FILE_UNLINK", "PG_FILE_SYNC", "LO_EXPORT",
                    "LO_IMPORT", "LO_CREAT", "LO_CREATE", "LO_FROM_BYTEA", "LO_PUT", "LOWRITE", "LO_TRUNCATE",
                    "LO_TRUNCATE64", "LO_UNLINK",
                    "DBLINK", "DBLINK_EXEC", "DBLINK_CONNECT", "DBLINK_SEND_QUERY", "SET_CONFIG",
                    "PG_LOG_BACKEND_MEMORY_CONTEXTS", "PG_IMPORT_SYSTEM_COLLATIONS"});
}

// A locking read takes row locks, which a READ ONLY transaction refuses; it asks as a write.
bool locksRows(std::string_view statement) {
    return SQLScript::mentionsWord(statement, {"FOR"}) &&
           (SQLScript::mentionsWord(statement, {"UPDATE", "SHARE"}));
}

// The names a statement may call or read, as the server resolves them: unquoted words folded to
// lower case, quoted names as written; each cut to the 63 bytes the server keeps. Words inside
// literals and comments count too: a needless name only means a read runs to its end.
std::set<std::string> calledOrReadNames(std::string_view statement) {
    constexpr std::size_t longestName = 63;
    const auto cut = [](std::string name) {
        if (name.size() > longestName) {
            std::size_t end = longestName;
            while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
                --end;
            name.resize(end);
        }
        return name;
    };
    std::set<std::string> names;
    for (std::size_t i = 0; i < statement.size();) {
        const auto byte = static_cast<unsigned char>(statement[i]);
        if (byte == '"') {
            std::string name;
            for (++i; i < statement.size(); ++i) {
                if (statement[i] == '"') {
                    if (i + 1 < statement.size() && statement[i + 1] == '"') {
                        name += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += statement[i];
            }
            if (!name.empty())
                names.insert(cut(std::move(name)));
        } else if (byte >= 0x80 || std::isalpha(byte) || byte == '_') {
            std::string name;
            for (; i < statement.size(); ++i) {
                const auto c = static_cast<unsigned char>(statement[i]);
                if (!(c >= 0x80 || std::isalnum(c) || c == '_' || c == '$'))
                    break;
                name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            names.insert(cut(std::move(name)));
        } else {
            ++i;
        }
    }
    return names;
}

} // namespace

PostgresDatabase::PostgresDatabase(const SavedConnection& connection, const std::string& password,
                                   const std::string& host, std::int64_t port, PostgresWireProfile profile,
                                   std::chrono::milliseconds timeout)
    : profile_(std::move(profile)), loadSystemSchemas_(connection.loadSystemSchemas) {
    auto socket = std::make_unique<PostgresSocket>();
    socket->setTimeout(timeout);
    usesTLS_ = socket->connect(PostgresEndpoint::from(connection, host, port));
    auto client = std::make_unique<PostgresConnection>(std::move(socket), profile_.prefersSCRAM);
    // The login and the version query are bounded as a whole: a server that keeps talking without
    // getting anywhere must not hold the opening for longer.
    const auto openedBy = std::chrono::steady_clock::now() + timeout;
    client->startup(connection.user, connection.databaseName);
    std::string gs2Header =
        profile_.prefersSCRAM && usesTLS_ && !connection.disableChannelBinding ? "y,," : "n,,";
    client->authenticate(connection.user, password, gs2Header);
    connection_ = std::move(client);

    try {
        auto pages = connection_->simpleQuery("SELECT version()", catalogRowCap, openedBy);
        if (auto* page = firstPage(pages); page && !page->rows.empty() && !page->rows.front().empty())
            serverVersion_ = page->rows.front().front().displayText();
    } catch (const PostgresServerError& error) {
        // The version is for display only: a server that refuses the statement is still usable.
        // One that ends the session is not, and the open fails with its reason.
        if (error.severity() == "FATAL" || error.severity() == "PANIC")
            throw;
    }
    // A time-out or a broken stream closed the connection; it passes on instead of an adapter
    // that fails every later call with "The PostgreSQL connection is closed."
    // PostgreSQL and Greenplum stop a bounded Execute where asked and hold reads inside a transaction
    // block; the other servers of the family (even one opened as PostgreSQL) do neither: a result past
    // the row limit is read to its end.
    const std::optional<DatabaseDriver> vendor = PostgresWireProfile::detectVendor(serverVersion_.value_or(""));
    postgresCore_ = (profile_.driver == DatabaseDriver::postgresql || profile_.driver == DatabaseDriver::greenplum) &&
                    (!vendor || *vendor == DatabaseDriver::greenplum);
    connection_->setBoundedReads(postgresCore_);

    // From here on a statement may run as long as the server works on it: the user cancels it, and
    // keep-alive notices a server that is gone.
    connection_->socket().setTimeout(std::chrono::milliseconds(0));
}

void PostgresDatabase::cancel() noexcept {
    if (connection_)
        connection_->cancel();
}

void PostgresDatabase::interrupt() noexcept {
    if (connection_)
        connection_->interrupt();
}

bool PostgresDatabase::connectionLost() const noexcept {
    return !connection_ || connection_->isLost();
}

// The status of the last ReadyForQuery, which stays when the connection goes. Inside a held read it
// is the status from before: a session lost there held only what the user had opened.
bool PostgresDatabase::inTransaction() const noexcept {
    return connection_ && wrappedFrom_.value_or(connection_->transactionStatus()) != 'I';
}

PostgresDatabase::~PostgresDatabase() = default;

bool PostgresDatabase::conformingStrings() const { return connection_->standardConformingStrings(); }

std::shared_ptr<const SQLDialect> PostgresDatabase::sqlDialect() const {
    return std::make_shared<PostgresDialect>(!connection_ || conformingStrings());
}

void PostgresDatabase::close() {
    if (connection_)
        connection_->close();
}

std::string PostgresDatabase::quotedTableName(const std::string& table) {
    auto [schema, name] = splitTable(table);
    return SQLIdentifier::quote(schema) + "." + SQLIdentifier::quote(name);
}

std::string PostgresDatabase::postgresLiteral(const SQLValue& value, bool standardConformingStrings) {
    return PostgresDialect(standardConformingStrings).valueLiteral(value);
}

std::optional<TableColumn> PostgresDatabase::tableColumn(const SQLRow& row) {
    if (row.size() < 2)
        return std::nullopt;
    auto position = parseInt64(row[0].displayText());
    if (!position)
        return std::nullopt;
    TableColumn column;
    column.position = *position;
    column.name = row[1].displayText();
    if (row.size() > 2 && !row[2].isNull())
        column.type = row[2].displayText();
    column.notNull = row.size() > 3 && row[3].displayText() == "NO";
    if (row.size() > 4 && !row[4].isNull())
        column.defaultValue = row[4].displayText();
    if (row.size() > 5)
        column.primaryKey = parseInt64(row[5].displayText()).value_or(0);
    return column;
}

std::vector<SchemaObject> PostgresDatabase::schemaObjects() {
    std::vector<SchemaObject> objects;
    auto tables = connection_->simpleQuery(profile_.tablesSQL(loadSystemSchemas_), catalogRowCap);
    if (auto* page = firstPage(tables)) {
        for (RowView row : page->rows) {
            if (row.size() < 3 || !isText(row[0]) || !isText(row[1]) || !isText(row[2]))
                continue;
            auto kind = row[2].textValue() == "VIEW"                ? SchemaObject::Kind::view
                        : row[2].textValue() == "MATERIALIZED VIEW" ? SchemaObject::Kind::materializedView
                                                                    : SchemaObject::Kind::table;
            objects.push_back(SchemaObject{kind, std::string(row[1].textValue()), std::nullopt, std::string(row[0].textValue())});
        }
    }
    auto addPairs = [&](const std::string& sql, SchemaObject::Kind kind) {
        auto pages = connection_->simpleQuery(sql, catalogRowCap);
        if (auto* page = firstPage(pages)) {
            for (RowView row : page->rows) {
                if (row.size() < 2 || !isText(row[0]) || !isText(row[1]))
                    continue;
                objects.push_back(SchemaObject{kind, std::string(row[1].textValue()), std::nullopt, std::string(row[0].textValue())});
            }
        }
    };
    if (profile_.listsIndexes)
        addPairs("SELECT schemaname, indexname\nFROM pg_indexes\nWHERE " +
                     profile_.indexSchemaFilter(loadSystemSchemas_) + "\nORDER BY schemaname, indexname",
                 SchemaObject::Kind::index);
    if (profile_.listsFunctions)
        addPairs(profile_.routinesSQL(loadSystemSchemas_), SchemaObject::Kind::function);
    return objects;
}

std::vector<DetailLine> PostgresDatabase::relationDetails(const SchemaObject& object) {
    if (!object.opensAsTable())
        return {};
    auto sql = profile_.relationDetailsSQL(object.schema, object.name, conformingStrings());
    if (!sql)
        return {};
    auto pages = connection_->simpleQuery(*sql, catalogRowCap);
    auto* page = firstPage(pages);
    if (!page || page->rows.empty() || page->rows.front().size() < 4)
        return {};
    RowView row = page->rows.front();
    std::string comment = row[3].isNull() ? "" : row[3].displayText();
    std::vector<DetailLine> lines{
        {"total_size", row[0].displayText()},
        {"data_size", row[1].displayText()},
        {"index_size", row[2].displayText()},
        {"comment", comment.empty() ? "NULL" : comment},
    };
    if (row.size() > 4 && !row[4].isNull() && !row[4].textValue().empty())
        lines.push_back({"parent", row[4].displayText()});
    return lines;
}

std::vector<TableColumn> PostgresDatabase::columns(const std::string& table) {
    auto [schema, name] = splitTable(table);
    bool conforming = conformingStrings();
    std::string sql =
        "SELECT c.ordinal_position::text, c.column_name, c.data_type, c.is_nullable, c.column_default,\n"
        "       CASE WHEN k.column_name IS NULL THEN '0' ELSE k.ordinal_position::text END\n"
        "FROM information_schema.columns c\n"
        "LEFT JOIN (\n"
        "    SELECT kcu.column_name, kcu.ordinal_position, kcu.table_schema, kcu.table_name\n"
        "    FROM information_schema.table_constraints tc\n"
        "    JOIN information_schema.key_column_usage kcu\n"
        "      ON tc.constraint_name = kcu.constraint_name\n"
        "     AND tc.table_schema = kcu.table_schema\n"
        "     AND tc.table_name = kcu.table_name\n"
        "    WHERE tc.constraint_type = 'PRIMARY KEY'\n"
        ") k ON k.table_schema = c.table_schema AND k.table_name = c.table_name AND k.column_name = c.column_name\n"
        "WHERE c.table_schema = " +
        postgresTextLiteral(schema, conforming) + " AND c.table_name = " + postgresTextLiteral(name, conforming) +
        "\nORDER BY c.ordinal_position";
    std::vector<TableColumn> result;
    auto read = [&](const std::string& query) {
        auto pages = connection_->simpleQuery(query, catalogRowCap);
        if (auto* page = firstPage(pages)) {
            for (RowView row : page->rows) {
                if (auto column = tableColumn(row.toValues()))
                    result.push_back(std::move(*column));
            }
        }
    };
    read(sql);
    // information_schema describes no materialized view; the system catalogue does.
    if (result.empty() && profile_.listsMaterializedViews)
        read(PostgresCatalog::attributeColumnsSQL(schema, name, conforming));
    return result;
}

// The one verdict on a statement: whether it only reads. The safe-mode gate judges it (effects), the
// safe modes hold exactly such statements read-only, and only such a statement stops at the row limit.
bool PostgresDatabase::onlyReads(std::string_view statement) {
    // The full read-only test: a WITH that deletes or a SELECT ... INTO is no read.
    return SQLScript::isReadOnly(statement) && !callsActingFunction(statement) && !locksRows(statement);
}

std::vector<StatementEffect> PostgresDatabase::effects(const std::string& sql) {
    // Only PostgreSQL and Greenplum can hold a read read-only inside a transaction the user opened;
    // on the other servers the gate asks for every statement there as for a change.
    const bool holdable = connection_->transactionStatus() != 'T' || postgresCore_;
    std::vector<StatementEffect> effects;
    for (auto& statement : SQLScript::statements(sql)) {
        const bool readOnly = holdable && onlyReads(statement);
        effects.push_back(StatementEffect{statement, readOnly});
    }
    return effects;
}

std::vector<QueryPage> PostgresDatabase::executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                                          bool holdReads) {
    const char status = connection_->transactionStatus();
    // In a failed transaction the server runs nothing until it ends; the statement gets its error.
    if (!holdReads || !statement.readOnly || status == 'E')
        return execute(statement.sql, rowLimit);
    if (status == 'T' && !postgresCore_)
        throw ReadRefusedAsWriteError(VelmError::message(
            "This statement was not run: this server cannot hold it read-only inside the open transaction. Run it "
            "as a change to confirm it."));
    return reportingOutOfMemory([&] { return heldRead(statement.sql, rowLimit); });
}

// A read held read-only: outside a transaction block in BEGIN READ ONLY ... COMMIT; inside the
// user's, in SAVEPOINT velm_read with SET TRANSACTION READ ONLY ... RELEASE SAVEPOINT velm_read. The
// server gives the user's transaction its own read-write mode back when the savepoint is released
// (or rolled back), so later writes of the user's transaction work. Either way what the server
// allows a read-only statement to do (a session setting, a row of a temporary table, a session
// lock) is kept exactly as psql keeps it, and a write is refused before it changes anything.
// A read the server refuses as a write (read_only_sql_transaction) is undone to where it started,
// leaving the user's transaction open and usable, and is not run again here: the caller asks for it
// as for a change. When the undo fails, the connection is closed and the refusal is a plain error.
// Any other failure ends as in psql: outside a block it is rolled back, inside the user's block the
// block is left failed, as the same failing statement leaves it there.
std::vector<QueryPage> PostgresDatabase::heldRead(const std::string& sql, std::int64_t rowLimit) {
    const char before = connection_->transactionStatus();
    const bool nested = before == 'T';
    const std::string undo = nested ? "ROLLBACK TO SAVEPOINT velm_read; RELEASE SAVEPOINT velm_read" : "ROLLBACK";
    wrappedFrom_ = before;
    try {
        connection_->controlQuery(nested ? "SAVEPOINT velm_read; SET TRANSACTION READ ONLY" : "BEGIN READ ONLY");
    } catch (const VelmError& error) {
        // A refused BEGIN opens nothing; a refused SET TRANSACTION leaves the savepoint to undo.
        bool kept = true;
        if (connection_->transactionStatus() == before)
            wrappedFrom_.reset();
        else
            kept = endHeldRead(undo);
        if (!kept && error.connectionSurvived())
            throw error.withConnectionClosed();
        throw;
    }
    std::vector<QueryPage> pages;
    try {
        pages = pagesOf(sql, rowLimit);
    } catch (const PostgresServerError& error) {
        if (error.sqlState() == "25006") {
            // Not undone, the session is gone with what the user set in it: the write is not offered
            // to be run again, which would run it on a new session.
            if (!endHeldRead(undo))
                throw error.withConnectionClosed();
            throw ReadRefusedAsWriteError(error);
        }
        if (nested) {
            wrappedFrom_.reset();
            throw;
        }
        if (!endHeldRead(undo) && error.connectionSurvived())
            throw error.withConnectionClosed();
        throw;
    } catch (const VelmError& error) {
        if (!endHeldRead(undo) && error.connectionSurvived())
            throw error.withConnectionClosed();
        throw;
    } catch (...) {
        endHeldRead(undo);
        throw;
    }
    if (!endHeldRead(nested ? "RELEASE SAVEPOINT velm_read" : "COMMIT"))
        throw VelmError::closingConnection("The read-only transaction around the statement could not be ended, so "
                                           "what the statement did may not have been kept; the connection was closed.");
    return pages;
}

// Sends the end of a held read. No cancel reaches it, but it may fail (a broken connection, a refused
// COMMIT) or leave the session in another transaction state than before the read: then the connection
// is closed, so that the next call opens a new session instead of running in a transaction state
// the user never made. Returns whether the session went on.
bool PostgresDatabase::endHeldRead(const std::string& end) noexcept {
    try {
        connection_->controlQuery(end);
        if (connection_->transactionStatus() == wrappedFrom_) {
            wrappedFrom_.reset();
            return true;
        }
    } catch (...) {
    }
    connection_->close();
    return false;
}

std::vector<QueryPage> PostgresDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    return reportingOutOfMemory([&] { return pagesOf(sql, rowLimit); });
}

// Whether stopping `statement` at the row limit changes nothing but the rows shown, so that the
// server may stop making rows there (see PostgresConnection::simpleQuery). psql runs a statement to its
// end; a read that calls a function able to write (a volatile one of the user's or of an extension, a
// sequence step), also inside a view it reads, would then have done part of its work. The catalogue
// tells, in one question on the session (nothing there writes or waits on the user's tables);
// whatever it cannot tell (views nested deeper than it follows, too many names) runs to its end.
bool PostgresDatabase::stopsUnchangedAtLimit(const std::string& statement) {
    constexpr std::size_t mostNames = 2000;
    if (!connection_->boundedReads() || connection_->transactionStatus() == 'E' || !onlyReads(statement))
        return false;
    const std::set<std::string> names = calledOrReadNames(statement);
    if (names.size() > mostNames)
        return false;
    const PostgresDialect dialect(conformingStrings());
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + dialect.textLiteral(name);
    const std::string named = "ARRAY[" + list + "]::pg_catalog.name[]";
    // Volatile functions of the system that only read the clock or chance, or wait.
    const std::string harmless = "'random', 'random_normal', 'clock_timestamp', 'timeofday', 'gen_random_uuid', "
                                 "'pg_sleep', 'pg_sleep_for', 'pg_sleep_until'";
    const std::string question =
        "WITH RECURSIVE viewed(oid, depth) AS (\n"
        "    SELECT c.oid, 1 FROM pg_catalog.pg_class c WHERE c.relkind = 'v' AND c.relname = ANY(" + named + ")\n"
        "  UNION\n"
        "    SELECT d.refobjid, v.depth + 1 FROM viewed v\n"
        "    JOIN pg_catalog.pg_rewrite r ON r.ev_class = v.oid\n"
        "    JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass\n"
        "      AND d.objid = r.oid AND d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
        "    JOIN pg_catalog.pg_class c ON c.oid = d.refobjid AND c.relkind = 'v'\n"
        "    WHERE v.depth <= 8 AND d.refobjid <> v.oid\n"
        ")\n"
        "SELECT EXISTS (SELECT 1 FROM viewed WHERE depth > 8) OR EXISTS (\n"
        "  SELECT 1 FROM pg_catalog.pg_proc p\n"
        "  WHERE p.provolatile = 'v'\n"
        "    AND NOT (p.proname IN (" + harmless + ") AND p.pronamespace =\n"
        "      (SELECT n.oid FROM pg_catalog.pg_namespace n WHERE n.nspname = 'pg_catalog'))\n"
        "    AND (p.proname = ANY(" + named + ") OR p.oid IN (\n"
        "      SELECT d.refobjid FROM viewed v\n"
        "      JOIN pg_catalog.pg_rewrite r ON r.ev_class = v.oid\n"
        "      JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass\n"
        "        AND d.objid = r.oid AND d.refclassid = 'pg_catalog.pg_proc'::pg_catalog.regclass)))";
    const std::vector<PostgresPage> answer = connection_->simpleQuery(question, 1);
    return !answer.empty() && !answer.front().rows.empty() && !answer.front().rows.front().empty() &&
           answer.front().rows.front().front().displayText() == "f";
}

// A single read stops at the row limit where stopping changes nothing else; everything else runs as
// one Query to its end, as psql sends it, and the rows past the limit are dropped.
std::vector<QueryPage> PostgresDatabase::pagesOf(const std::string& sql, std::int64_t rowLimit) {
    std::vector<QueryPage> result;
    const std::vector<std::string> statements = SQLScript::statements(sql);
    const bool stopAtLimit = statements.size() == 1 && stopsUnchangedAtLimit(statements.front());
    std::vector<PostgresPage> pages = connection_->simpleQuery(sql, rowLimit, std::nullopt, stopAtLimit);
    for (auto& page : pages) {
        QueryPage out;
        out.readOnly = startsWithReadOnlyWord(page.command);
        out.sql = std::move(page.command);
        out.columns = std::move(page.columns);
        out.rows = std::move(page.rows);
        out.truncated = page.truncated;
        out.changes = page.changes;
        result.push_back(std::move(out));
    }
    return result;
}

TablePage PostgresDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                       const std::vector<RowPredicate>& filters) {
    return reportingOutOfMemory([&] { return tablePage(table, limit, offset, filters); });
}

TablePage PostgresDatabase::tablePage(const std::string& table, std::int64_t limit, std::int64_t offset,
                                      const std::vector<RowPredicate>& filters) {
    TableBrowse browse = TableBrowse::of(columns(table), filters, limit, offset);

    // Literals follow the server's standard_conforming_strings, so backslashes in values and in the
    // patterns' ESCAPE clause stay inside their literals either way.
    bool conforming = conformingStrings();
    PostgresDialect dialect(conforming);
    browse.source = quotedTableName(table);
    if (browse.keyColumns.empty() && hasRowLocation(table))
        browse.fallbackOrder = "ctid";
    if (!browse.keyColumns.empty())
        browse.identity = [&](std::span<const CellView> cells) -> std::optional<std::string> {
            std::string identity;
            for (std::size_t i = 0; i < cells.size() && i < browse.keyColumns.size(); ++i) {
                if (i > 0)
                    identity += " AND ";
                identity += dialect.quoteIdentifier(browse.keyColumns[i]) + " = " +
                            rowIDLiteral(cells[i].toValue(), conforming);
            }
            return identity;
        };
    return browse.fetch(dialect, [&](const TableBrowse::Statement& statement, std::int64_t rowLimit) {
        TableBrowse::Rows rows;
        auto pages = connection_->simpleQuery(statement.sql, rowLimit);
        if (!pages.empty()) {
            rows.columns = std::move(pages.front().columns);
            rows.rows = std::move(pages.front().rows);
        }
        return rows;
    });
}

bool PostgresDatabase::hasRowLocation(const std::string& table) {
    // Only PostgreSQL and Greenplum have ctid, and there views do not.
    if (profile_.driver != DatabaseDriver::postgresql && profile_.driver != DatabaseDriver::greenplum)
        return false;
    auto [schema, name] = splitTable(table);
    bool conforming = conformingStrings();
    auto pages = connection_->simpleQuery("SELECT count(*) FROM pg_catalog.pg_attribute a\n"
                                          "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid\n"
                                          "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
                                          "WHERE n.nspname = " +
                                              postgresTextLiteral(schema, conforming) + " AND c.relname = " +
                                              postgresTextLiteral(name, conforming) + " AND a.attname = 'ctid'",
                                          catalogRowCap);
    auto* page = firstPage(pages);
    return page && !page->rows.empty() && !page->rows.front().empty() &&
           parseInt64(page->rows.front().front().displayText()).value_or(0) > 0;
}

std::string PostgresDatabase::insertDefaultRowStatement(const std::string& table) {
    return "INSERT INTO " + quotedTableName(table) + " DEFAULT VALUES";
}

std::string PostgresDatabase::deleteRowStatement(const std::string& rowID, const std::string& table) {
    return "DELETE FROM " + quotedTableName(table) + " WHERE " + rowID;
}

std::string PostgresDatabase::updateCellStatement(const std::string& table, const std::string& column,
                                                  const std::string& rowID, const SQLValue& value) {
    return "UPDATE " + quotedTableName(table) + " SET " + SQLIdentifier::quote(column) + " = " +
           postgresLiteral(value, conformingStrings()) + " WHERE " + rowID;
}

void PostgresDatabase::insertDefaultRow(const std::string& table) {
    connection_->simpleQuery(insertDefaultRowStatement(table), catalogRowCap);
}

void PostgresDatabase::deleteRow(const std::string& rowID, const std::string& table) {
    connection_->simpleQuery(deleteRowStatement(rowID, table), catalogRowCap);
}

void PostgresDatabase::updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                                  const SQLValue& value) {
    connection_->simpleQuery(updateCellStatement(table, column, rowID, value), catalogRowCap);
}

} // namespace velm
