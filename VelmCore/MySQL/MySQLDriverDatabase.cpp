/*
 * Runs all work on one MySQL-family session: it logs in, reads the catalogue, runs scripts, pages
 * through tables and edits single rows. A script passes through effects, which judges each
 * statement, and then executeStatement, which may wrap execute in a read-only transaction. A table
 * page begins with columns, whose primary key gives each row an identity; that text is a finished
 * WHERE condition, which the delete and update statements later paste in. Quoted literals follow
 * the session's backslash mode as it is when they are written, while row identities are written to
 * read the same in either mode.
 */
#include "MySQL/MySQLDriverDatabase.h"

#include "Base/IntegerText.h"
#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/ReadRefusedAsWriteError.h"
#include "Databases/RowPredicateSQL.h"
#include "Databases/TableBrowse.h"
#include "Databases/SQLScript.h"
#include "MySQL/MySQLConnection.h"
#include "MySQL/MySQLDialect.h"
#include "MySQL/MySQLError.h"
#include "MySQL/MySQLIdentifier.h"
#include "MySQL/MySQLLiteral.h"
#include "MySQL/MySQLSchemaMapper.h"
#include "MySQL/MySQLStatement.h"

#include <mysqld_error.h>

#include <algorithm>
#include <new>

namespace velm {
namespace {

// A cell that did not arrive as an integer is parsed from its display text, so a catalogue number
// sent as text still counts.
std::optional<std::int64_t> integerOf(const CellView& cell) {
    if (cell.valueCase() == SQLValue::Case::integer)
        return cell.integerValue();
    return parseInt64(cell.displayText());
}

// A key cell as a literal the row is found by: a character key 007 is matched as '007' and never as 7.
// Row ids are used later, perhaps after the session's sql_mode changed: a text with a backslash is
// written in hexadecimal, which reads the same whether or not backslashes escape. Bytes are always
// hexadecimal.
std::string keyLiteral(const CellView& cell) {
    switch (cell.valueCase()) {
    case SQLValue::Case::null:
        // A comparison `k` = NULL is true for no row, so an identity with this literal finds
        // nothing.
        return "NULL";
    case SQLValue::Case::integer:
        return std::to_string(cell.integerValue());
    case SQLValue::Case::blob:
        // The dialect's default backslash mode does not matter here, since a blob is written as
        // X'..' in both modes.
        return MySQLDialect().valueLiteral(cell.toValue());
    // A real leaves the switch too and is written as its display text in quotes.
    case SQLValue::Case::real:
    case SQLValue::Case::text:
        break;
    }
    std::string text = cell.displayText();
    if (text.find('\\') == std::string::npos)
        return MySQLLiteral::text(text);
    // For example a\b becomes _utf8mb4 X'615C62', where 5C is the backslash.
    return MySQLLiteral::hexText(text);
}

} // namespace

MySQLDriverDatabase::MySQLDriverDatabase(const SavedConnection& connection, const std::string& password,
                                         const std::string& host, std::int64_t port)
    : profile_(connection.driver), loadSystemSchemas_(connection.loadSystemSchemas),
      defaultSchema_(connection.databaseName) {
    MySQLLogin login;
    login.host = host;
    login.port = port;
    login.user = connection.user;
    if (!password.empty())
        login.password = password;
    login.database = connection.databaseName;
    login.sslMode = connection.sslMode;
    login.caPath = connection.sslCAPath;
    login.serverPublicKeyPath = connection.serverPublicKeyPath;
    login.tlsServerName = connection.tlsServerName;
    connection_ = std::make_unique<MySQLConnection>(login);

    // The flavour is resolved from the version text, so this query has to come first. An empty
    // result or a NULL leaves serverVersion_ absent, and the profile then settles the flavour
    // without it.
    auto version = connection_->query("SELECT VERSION()", catalogRowCap);
    if (!version.rows.empty() && !version.rows.front().empty() && !version.rows.front().front().isNull())
        serverVersion_ = version.rows.front().front().displayText();
    flavor_ = profile_.resolvedFlavor(serverVersion_);
}

// Defined here because the header only forward-declares MySQLConnection, and the unique_ptr needs
// the complete type to delete it.
MySQLDriverDatabase::~MySQLDriverDatabase() = default;

bool MySQLDriverDatabase::usesTLS() const {
    return connection_ && connection_->usesTLS();
}

std::shared_ptr<const SQLDialect> MySQLDriverDatabase::sqlDialect() const {
    // The mode is read once, so a dialect kept across a change of sql_mode goes on writing for the
    // old one; ask for a new dialect instead. Without a connection backslashes are taken to
    // escape, the server's default.
    return std::make_shared<MySQLDialect>(!connection_ || connection_->backslashEscapes());
}

void MySQLDriverDatabase::cancel() noexcept {
    if (connection_)
        connection_->cancel();
}

void MySQLDriverDatabase::interrupt() noexcept {
    if (connection_)
        connection_->interrupt();
}

bool MySQLDriverDatabase::connectionLost() const noexcept {
    // Having no connection counts as lost, so a caller needs no separate test for it.
    return !connection_ || connection_->isLost();
}

bool MySQLDriverDatabase::inTransaction() const noexcept {
    // holdingRead_ masks the transaction that executeStatement opens for itself; otherwise a held
    // read would look like a transaction the user has to end.
    return connection_ && !holdingRead_ && connection_->inTransaction();
}

void MySQLDriverDatabase::close() {
    if (connection_)
        connection_->close();
}

std::pair<std::string, std::string> MySQLDriverDatabase::splitTable(const std::string& table) const {
    // The first period divides: "shop.orders" gives shop and orders, and "a.b.c" gives a and b.c.
    auto dot = table.find('.');
    if (dot == std::string::npos)
        return {defaultSchema_, table};
    return {table.substr(0, dot), table.substr(dot + 1)};
}

std::string MySQLDriverDatabase::quotedTableName(const std::string& table, const std::string& defaultSchema) {
    // This has to divide at the same period as splitTable, or columns would describe one table
    // while the page and the edits address another.
    auto dot = table.find('.');
    std::string schema = dot == std::string::npos ? defaultSchema : table.substr(0, dot);
    std::string name = dot == std::string::npos ? table : table.substr(dot + 1);
    if (schema.empty())
        return MySQLIdentifier::quote(name);
    return MySQLIdentifier::quote(schema) + "." + MySQLIdentifier::quote(name);
}

// Cells are read by position, in the order of the SELECT list in columns; change the two together.
// The first four are required, while the default and the key position may be absent.
std::optional<TableColumn> MySQLDriverDatabase::tableColumn(const RowView& row) {
    if (row.size() < 4)
        return std::nullopt;
    auto position = integerOf(row[0]);
    if (!position || row[1].valueCase() != SQLValue::Case::text || row[2].valueCase() != SQLValue::Case::text)
        return std::nullopt;
    TableColumn column;
    column.position = *position;
    column.name = row[1].textValue();
    column.type = row[2].textValue();
    // The catalogue answers YES or NO, and NO means the column refuses NULL.
    column.notNull = unicode::uppercased(row[3].displayText()) == "NO";
    if (row.size() > 4 && !row[4].isNull())
        column.defaultValue = row[4].displayText();
    // Zero stands for a column outside the primary key; key columns count from 1.
    if (row.size() > 5)
        column.primaryKey = integerOf(row[5]).value_or(0);
    return column;
}

std::vector<SchemaObject> MySQLDriverDatabase::schemaObjects() {
    auto objects =
        MySQLSchemaMapper::mapTables(connection_->query(profile_.tablesSQL(loadSystemSchemas_), catalogRowCap).rows);
    auto routines = MySQLSchemaMapper::mapRoutines(
        connection_->query(profile_.routinesSQL(loadSystemSchemas_), catalogRowCap).rows);
    // Routines follow the tables in the one list, moved rather than copied.
    objects.insert(objects.end(), std::make_move_iterator(routines.begin()), std::make_move_iterator(routines.end()));
    return objects;
}

std::vector<TableColumn> MySQLDriverDatabase::columns(const std::string& table) {
    auto [schema, name] = splitTable(table);
    bool escapes = connection_->backslashEscapes();
    // MySQL names every primary key PRIMARY, so the constraint name alone would pair keys of
    // different tables; schema and table are compared as well. The left join keeps columns outside
    // the key, with 0 as their key position. For a key (tenant, id) the two columns get 1 and 2.
    std::string sql =
        // The outer columns are qualified: the key subquery has a column_name and ordinal_position too.
        "SELECT c.ordinal_position, c.column_name, c.data_type, c.is_nullable, c.column_default,\n"
        "       CASE WHEN k.column_name IS NULL THEN 0 ELSE k.ordinal_position END\n"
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
        MySQLLiteral::text(schema, escapes) + " AND c.table_name = " + MySQLLiteral::text(name, escapes) +
        "\nORDER BY c.ordinal_position";
    std::vector<TableColumn> result;
    for (RowView row : connection_->query(sql, catalogRowCap).rows) {
        // A row that does not fit is left out, and the other columns are still returned.
        if (auto column = tableColumn(row))
            result.push_back(std::move(*column));
    }
    return result;
}

std::vector<StatementEffect> MySQLDriverDatabase::effects(const std::string& sql) {
    // A read-only transaction cannot start inside the user's: there every statement asks.
    const bool holdable = !connection_->inTransaction();
    std::vector<StatementEffect> effects;
    // All statements are judged before the first one runs. In "BEGIN; SELECT 1" the SELECT is
    // judged while no transaction is open, though one will be when its turn comes;
    // executeStatement therefore looks again.
    for (auto& statement : SQLScript::statements(sql)) {
        const bool readOnly = holdable && MySQLStatement::readsOnly(statement);
        effects.push_back(StatementEffect{statement, readOnly});
    }
    return effects;
}

std::vector<QueryPage> MySQLDriverDatabase::executeStatement(const StatementEffect& statement,
                                                             std::int64_t rowLimit, bool holdReads) {
    if (!holdReads || !statement.readOnly)
        return execute(statement.sql, rowLimit);
    // An earlier statement of the same script opened a transaction after the statement was judged.
    if (connection_->inTransaction())
        throw VelmError::message("This statement was not run: it could not be held read-only inside the open "
                                 "transaction. Run it again to confirm it as a change.");
    connection_->runUncancellable("START TRANSACTION READ ONLY");
    // Set only once the transaction is open: if START TRANSACTION throws, nothing is held and the
    // flag stays false.
    holdingRead_ = true;
    std::vector<QueryPage> pages;
    try {
        pages = execute(statement.sql, rowLimit);
    } catch (const MySQLError& error) {
        // The transaction is ended before the error goes on, so the session is free for the next
        // statement. If ending it fails, that failure is thrown from here in place of this error.
        endHeldRead();
        // Refused, nothing of it kept; it is not run again here but taken to the gate as a write.
        if (error.code() == ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION)
            throw ReadRefusedAsWriteError(error);
        throw;
    } catch (...) {
        // Errors of other kinds, such as memory running out while rows are read, must end the
        // transaction as well.
        endHeldRead();
        throw;
    }
    endHeldRead();
    return pages;
}

void MySQLDriverDatabase::endHeldRead() {
    try {
        // COMMIT, not ROLLBACK: the read's temporary tables and session settings stay, as in the client.
        connection_->runUncancellable("COMMIT");
    } catch (const VelmError& error) {
        // After a failed COMMIT the session may still be inside the read-only transaction, where
        // later writes would be refused, so it is given up.
        connection_->close();
        throw error.withConnectionClosed();
    }
    // Reached only after a successful COMMIT. After a failure the flag stays set, and
    // inTransaction goes on reporting no transaction of the user's.
    holdingRead_ = false;
}

std::vector<QueryPage> MySQLDriverDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    return reportingOutOfMemory([&] {
        std::vector<QueryPage> pages;
        // One page is made for each statement, in order. If one throws, the pages gathered so far
        // are dropped, although their statements have already run.
        for (auto& statement : SQLScript::statements(sql)) {
            const bool readsOnly = MySQLStatement::readsOnly(statement);
            MySQLConnection::LimitStop mayStop;
            // For a statement not judged a read, mayStop stays empty, and writesNothing is never
            // asked about it.
            if (readsOnly)
                mayStop = [&] { return writesNothing(statement); };
            auto result = connection_->query(statement, rowLimit, mayStop);
            QueryPage page;
            page.readOnly = readsOnly;
            // The lambda above refers to this string, so it may be moved away only after query has
            // returned.
            page.sql = std::move(statement);
            page.columns = std::move(result.columns);
            page.rows = std::move(result.rows);
            // A statement without a result set has no rows to cut, so it is never marked
            // truncated.
            page.truncated = !page.columns.empty() && result.truncated;
            page.changes = result.changes;
            pages.push_back(std::move(page));
        }
        return pages;
    });
}

bool MySQLDriverDatabase::writesNothing(const std::string& statement) noexcept {
    // A SELECT writes through a stored function it calls (also inside a view it reads), a loadable
    // function, or an effect of its own text; each row stopped early would leave that half done, and
    // KILL QUERY rolls back what a transactional table got. Whatever cannot be seen counts as a write: a
    // catalogue the user may not read, a hidden view definition, views nested deeper than the rounds here.
    constexpr int viewDepth = 8;
    // Bounds the length of the IN lists sent to the server below.
    constexpr std::size_t mostNames = 2000;
    // Names go in as hexadecimal, so quotes and backslashes in them need no care: a and b give
    // _utf8mb4 X'61', _utf8mb4 X'62'.
    const auto list = [](const std::set<std::string>& names) {
        std::string out;
        for (const auto& name : names)
            out += (out.empty() ? "" : ", ") + MySQLLiteral::hexText(name);
        return out;
    };
    try {
        std::vector<std::string> texts{statement};
        // The first round looks at the statement, and each later one at the definitions of the
        // views found in the round before. If the statement reads v1, v1 reads v2 and v2 reads
        // only tables, the third round finds no more views and answers true. A chain of eight
        // nested views uses up the rounds and gives false.
        for (int depth = 0; depth < viewDepth; ++depth) {
            std::set<std::string> names;
            std::set<std::string> called;
            for (const auto& text : texts) {
                if (MySQLStatement::actsPerRow(text))
                    return false;
                names.merge(MySQLStatement::names(text));
                called.merge(MySQLStatement::calledNames(text));
            }
            // Without a name there is no routine or view to look up.
            if (names.empty())
                return true;
            if (names.size() > mostNames)
                return false;
            const std::string named = list(names);
            // Package routines are called through their package's name, so every name is compared.
            if (!connection_
                     ->askAside("SELECT 1 FROM information_schema.ROUTINES WHERE ROUTINE_TYPE <> 'PROCEDURE' AND "
                                "ROUTINE_NAME IN (" + named + ") LIMIT 1",
                                1)
                     .rows.empty())
                return false;
            // Loadable functions need no privilege to be called; a user who may not read their list
            // cannot know a called name is none of them, and the question fails.
            if (!called.empty() &&
                !connection_
                     ->askAside("SELECT 1 FROM mysql.func WHERE LOWER(CONVERT(name USING utf8mb4)) IN (" +
                                    list(called) + ") LIMIT 1",
                                1)
                     .rows.empty())
                return false;
            // Views are matched by name alone, whatever their schema. A view of the same name
            // elsewhere can only add texts to check, never hide the one that is read.
            auto views = connection_->askAside(
                "SELECT VIEW_DEFINITION FROM information_schema.VIEWS WHERE TABLE_NAME IN (" + named + ")",
                catalogRowCap);
            // A cut list would leave some definitions unread.
            if (views.truncated)
                return false;
            // This round's texts are finished with; only the definitions just read go into the
            // next.
            texts.clear();
            for (RowView row : views.rows) {
                if (row.empty() || row[0].isNull() || row[0].displayText().empty())
                    return false;
                texts.push_back(row[0].displayText());
            }
            if (texts.empty())
                return true;
        }
    } catch (...) {
    }
    // A failed question and used-up rounds both end here. The method is noexcept, so the handler
    // above has to stop every exception.
    return false;
}

TablePage MySQLDriverDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                          const std::vector<RowPredicate>& filters) {
    return reportingOutOfMemory([&] { return tablePage(table, limit, offset, filters); });
}

TablePage MySQLDriverDatabase::tablePage(const std::string& table, std::int64_t limit, std::int64_t offset,
                                         const std::vector<RowPredicate>& filters) {
    // The columns are read first because the key columns of the browse come from them.
    TableBrowse browse = TableBrowse::of(columns(table), filters, limit, offset);
    MySQLDialect dialect(connection_->backslashEscapes());
    browse.source = quotedTableName(table, defaultSchema_);
    // Without a primary key no identity is set, as no condition could be sure to name a single
    // row.
    if (!browse.keyColumns.empty())
        browse.identity = [&](std::span<const CellView> cells) -> std::optional<std::string> {
            std::string identity;
            for (std::size_t i = 0; i < cells.size() && i < browse.keyColumns.size(); ++i) {
                if (i > 0)
                    identity += " AND ";
                identity += dialect.quoteIdentifier(browse.keyColumns[i]) + " = " + keyLiteral(cells[i]);
            }
            return identity;
        };
    // The browse composes the statements; this callback only runs them on the session and hands
    // back columns and rows.
    return browse.fetch(dialect, [&](const TableBrowse::Statement& statement, std::int64_t rowLimit) {
        auto result = connection_->query(statement.sql, rowLimit);
        return TableBrowse::Rows{std::move(result.columns), std::move(result.rows)};
    });
}

void MySQLDriverDatabase::run(const std::string& sql) {
    connection_->query(sql, catalogRowCap);
}

std::string MySQLDriverDatabase::insertDefaultRowStatement(const std::string& table) {
    // The empty lists give each column its default, and an AUTO_INCREMENT column its next number.
    // In strict mode the server refuses the row when a NOT NULL column has no default.
    return "INSERT INTO " + quotedTableName(table, defaultSchema_) + " () VALUES ()";
}

std::string MySQLDriverDatabase::deleteRowStatement(const std::string& rowID, const std::string& table) {
    // The rowID is pasted in as SQL, so it must be an identity made by tablePage and not a bare
    // key value: `id` = 7, not 7.
    return "DELETE FROM " + quotedTableName(table, defaultSchema_) + " WHERE " + rowID;
}

std::string MySQLDriverDatabase::updateCellStatement(const std::string& table, const std::string& column,
                                                     const std::string& rowID, const SQLValue& value) {
    // The value is written for the session's present backslash mode, so run the statement before
    // that mode changes. A text it's for column note gives SET `note` = 'it''s'.
    return "UPDATE " + quotedTableName(table, defaultSchema_) + " SET " + MySQLIdentifier::quote(column) + " = " +
           MySQLLiteral::value(value, connection_->backslashEscapes()) + " WHERE " + rowID;
}

void MySQLDriverDatabase::insertDefaultRow(const std::string& table) {
    // This and the two methods below run the text their statement builders return; change the SQL
    // there, so that a statement shown and the one run stay the same.
    run(insertDefaultRowStatement(table));
}

void MySQLDriverDatabase::deleteRow(const std::string& rowID, const std::string& table) {
    run(deleteRowStatement(rowID, table));
}

void MySQLDriverDatabase::updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                                     const SQLValue& value) {
    run(updateCellStatement(table, column, rowID, value));
}

} // namespace velm
