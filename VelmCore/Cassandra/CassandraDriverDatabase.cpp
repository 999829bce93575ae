/*
 * Offers a Cassandra keyspace through the application's database operations: listing tables and
 * views, describing columns, running scripts and paging through tables. Statements are built or
 * split here and go through queryRows(), which takes its connection from connection(). That method
 * reopens a closed connection from the stored settings, so a failed query does not end the
 * object's use, but after close() it refuses. Login runs again on each reopening, so the
 * configured keyspace is selected anew.
 */
#include "Cassandra/CassandraDriverDatabase.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Cassandra/CassandraSchemaMapper.h"
#include "Databases/SQLScript.h"
#include "Databases/UnsupportedOperations.h"
#include "Model/DriverCatalogue.h"
#include "Model/SQLIdentifier.h"

#include <algorithm>
#include <cctype>

namespace velm {
namespace {

// The keyspace and table of a table argument: split at the first "."; without one, `keyspace`.
std::pair<std::string, std::string> splitTable(const std::string& table, const std::string& keyspace) {
    // "shop.orders" gives shop and orders, and "a.b.c" gives a and "b.c". A name without a dot
    // takes the configured keyspace, which may be empty.
    const auto dot = table.find('.');
    if (dot == std::string::npos)
        return {keyspace, table};
    return {table.substr(0, dot), table.substr(dot + 1)};
}

// Judges by the first keyword alone, compared in upper case. A statement without keywords, or one
// that holds a semicolon, counts as not read-only, so doubtful text falls on the side of a
// possible change.
bool isReadOnlyStatement(const std::string& statement) {
    const auto words = keywordTokens(unicode::trimmed(statement));
    if (words.empty() || SQLScript::holdsSemicolon(statement))
        return false;
    std::string first = words.front();
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return std::find(readOnlyKeywords.begin(), readOnlyKeywords.end(), first) != readOnlyKeywords.end();
}

} // namespace

// Connects at once, so a refused login or an unreachable server throws from here and no object is
// made. The settings are kept for later reconnections.
CassandraDriverDatabase::CassandraDriverDatabase(const SavedConnection& connection, const std::string& password,
                                                 const std::string& host, std::int64_t port,
                                                 std::chrono::milliseconds timeout)
    : profile_(connection.driver) {
    if (port < 1)
        port = defaultPort(connection.driver);
    // Checked before the cast to 16 bits, which would otherwise wrap: 70000 would become port
    // 4464.
    if (port > 65535)
        throw VelmError::message("The Cassandra port must be between 1 and 65535.");
    settings_.host = host;
    settings_.port = static_cast<std::uint16_t>(port);
    settings_.sslMode = connection.sslMode;
    settings_.caPath = connection.sslCAPath;
    // A name of blanks only becomes empty, and the connection then uses the host name for TLS.
    settings_.serverName = unicode::trimmed(connection.tlsServerName);
    // A password without a user is dropped, since a login is offered only when a user is set.
    if (!connection.user.empty()) {
        settings_.user = connection.user;
        settings_.password = password;
    }
    settings_.keyspace = unicode::trimmed(connection.databaseName);
    settings_.timeout = timeout;
    connection_ = std::make_unique<CassandraConnection>(settings_);
}

CassandraDriverDatabase::~CassandraDriverDatabase() = default;

CassandraConnection& CassandraDriverDatabase::connection() {
    if (closed_)
        throw VelmError::message("The Cassandra connection is closed.");
    // Only a stream closed on this side is replaced. One the server has ended may still look open
    // here; the query on it then fails and closes it, and the next call reconnects.
    if (!connection_ || !connection_->isOpen()) {
        // The old connection is destroyed before the new one is made. If that throws, the pointer
        // stays null, connectionLost() reports true and the next call tries again.
        connection_.reset();
        connection_ = std::make_unique<CassandraConnection>(settings_);
    }
    return *connection_;
}

// Does not repeat a failed statement on a new connection: it may already have taken effect on the
// server.
CassandraRowsAnswer CassandraDriverDatabase::queryRows(const std::string& cql, std::int64_t limit) {
    return connection().query(cql, limit);
}

void CassandraDriverDatabase::interrupt() noexcept {
    if (connection_)
        connection_->interrupt();
}

bool CassandraDriverDatabase::connectionLost() const noexcept {
    return !connection_ || connection_->isLost();
}

void CassandraDriverDatabase::close() {
    // Set for good, so connection() cannot bring the database back after this.
    closed_ = true;
    if (connection_)
        connection_->close();
}

std::string CassandraDriverDatabase::tablesCQL(const std::string& keyspace) {
    // The keyspace is a value compared with a column here, so it is quoted as text and not as an
    // identifier.
    return "SELECT table_name FROM system_schema.tables\nWHERE keyspace_name = " + SQLIdentifier::quoteText(keyspace) +
           "\nORDER BY table_name";
}

std::string CassandraDriverDatabase::viewsCQL(const std::string& keyspace) {
    return "SELECT view_name FROM system_schema.views\nWHERE keyspace_name = " + SQLIdentifier::quoteText(keyspace) +
           "\nORDER BY view_name";
}

std::string CassandraDriverDatabase::columnsCQL(const std::string& keyspace, const std::string& table) {
    // position is no clustering column, so servers refuse to order by it: the rows are sorted here.
    return "SELECT position, column_name, type FROM system_schema.columns\nWHERE keyspace_name = " +
           SQLIdentifier::quoteText(keyspace) + " AND table_name = " + SQLIdentifier::quoteText(table);
}

std::string CassandraDriverDatabase::qualifiedTableName(const std::string& table) const {
    auto [keyspace, name] = splitTable(table, settings_.keyspace);
    // Without a keyspace the bare name is sent, and the server resolves it by the session's
    // keyspace. Each part is quoted separately, because quoting the whole would make a single name
    // with a dot in it.
    if (keyspace.empty())
        return SQLIdentifier::quote(name);
    return SQLIdentifier::quote(keyspace) + "." + SQLIdentifier::quote(name);
}

std::vector<SchemaObject> CassandraDriverDatabase::schemaObjects() {
    // The catalogue queries filter by keyspace, so without one there is nothing to list and no
    // query is sent.
    if (settings_.keyspace.empty())
        return {};
    auto objects = CassandraSchemaMapper::mapTables(settings_.keyspace,
                                                    queryRows(tablesCQL(settings_.keyspace), catalogRowCap).rows);
    // Tables and views have separate catalogue tables, so two queries are needed, each keeping at
    // most catalogRowCap rows. Tables come first in the list, then views, each group in the order
    // its query gave.
    auto views = CassandraSchemaMapper::mapTables(
        settings_.keyspace, queryRows(viewsCQL(settings_.keyspace), catalogRowCap).rows, SchemaObject::Kind::view);
    objects.insert(objects.end(), std::make_move_iterator(views.begin()), std::make_move_iterator(views.end()));
    return objects;
}

std::vector<TableColumn> CassandraDriverDatabase::columns(const std::string& table) {
    auto [keyspace, name] = splitTable(table, settings_.keyspace);
    const CassandraRowsAnswer answer = queryRows(columnsCQL(keyspace, name), catalogRowCap);
    std::vector<TableColumn> columns;
    for (const RowView row : answer.rows)
        if (auto column = CassandraSchemaMapper::tableColumn(row))
            columns.push_back(std::move(*column));
    // Several columns can share a position, and the stable sort keeps those in the order the
    // server sent them.
    std::stable_sort(columns.begin(), columns.end(),
                     [](const TableColumn& a, const TableColumn& b) { return a.position < b.position; });
    return columns;
}

std::vector<StatementEffect> CassandraDriverDatabase::effects(const std::string& sql) {
    std::vector<StatementEffect> effects;
    for (auto& statement : SQLScript::statements(sql)) {
        // Worked out before the statement is moved into the effect on the next line. Nothing is
        // sent to the server here.
        const bool readOnly = isReadOnlyStatement(statement);
        effects.push_back(StatementEffect{std::move(statement), readOnly});
    }
    return effects;
}

std::vector<QueryPage> CassandraDriverDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    rowLimit = std::max<std::int64_t>(rowLimit, 0);
    std::vector<QueryPage> pages;
    // Statements run one by one in script order. If one fails, the exception discards the pages
    // gathered so far, but the statements before it have already run and are not undone.
    for (auto& statement : SQLScript::statements(sql)) {
        CassandraRowsAnswer answer = queryRows(statement, rowLimit);
        QueryPage page;
        // The names the result's metadata gives; a statement without rows shows one empty column.
        page.columns = std::move(answer.columns);
        if (page.columns.empty())
            page.columns.push_back("value");
        page.truncated = answer.more;
        page.rows = std::move(answer.rows);
        page.readOnly = isReadOnlyStatement(statement);
        // Moved last, since the read-only test above still reads the statement.
        page.sql = std::move(statement);
        pages.push_back(std::move(page));
    }
    return pages;
}

TablePage CassandraDriverDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                              const std::vector<RowPredicate>& filters) {
    refuseFilters(filters, "Cassandra");
    // CQL has no offset: the rows before the page are read and passed over. There is no count
    // short of reading the whole table, so the page gives none.
    const std::int64_t skipped = std::max<std::int64_t>(offset, 0);
    // Offset 200 and limit 100 give 300: that many rows are read, and those with index 200 to 299
    // make the page. A limit below 1 counts as 1, and a negative offset as 0.
    const std::int64_t count = skipped + std::max<std::int64_t>(limit, 1);
    CassandraRowsAnswer answer =
        queryRows("SELECT * FROM " + qualifiedTableName(table) + " LIMIT " + std::to_string(count), count);
    TablePage page;
    // The names of the answer itself: SELECT * orders columns its own way, not by catalogue position.
    page.columns = std::move(answer.columns);
    // When the offset lies past the end of the table the loop does not run, and the page has
    // columns but no rows.
    for (auto i = static_cast<std::size_t>(skipped); i < answer.rows.size(); ++i)
        page.rows.push_back(answer.rows[i]);
    // One entry for each row, all empty: the rows carry no identifier, in keeping with the page
    // not being editable.
    page.rowIDs.assign(page.rows.size(), std::nullopt);
    page.totalCount = std::nullopt;
    page.editable = false;
    return page;
}

void CassandraDriverDatabase::insertDefaultRow(const std::string&) {
    throw VelmError::message("Use the CQL console to insert rows.");
}

void CassandraDriverDatabase::deleteRow(const std::string& rowID, const std::string& table) {
    queryRows("DELETE FROM " + qualifiedTableName(table) + " WHERE " + rowID, catalogRowCap);
}

void CassandraDriverDatabase::updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) {
    throw VelmError::message("Cell edits are not enabled for Cassandra in this build.");
}

} // namespace velm
