#include "SQLServerDatabase/SQLServerDatabase.h"

#include "Base/OutOfMemory.h"
#include "Base/VelmError.h"
#include "Databases/TableBrowse.h"
#include "SQLServerDatabase/SQLServerDialect.h"
#include "Databases/SQLScript.h"
#include "SQLServerDatabase/SQLServerCell.h"
#include "SQLServerDatabase/SQLServerError.h"
#include "SQLServerDatabase/SQLServerSchemaMapper.h"
#include "SQLServerDatabase/SQLServerStatement.h"
#include "SQLServerDatabase/SQLServerTableSQL.h"
#include "VelmNIO/VelmNIO.h"

#include "ZEZUZU/Channel/TDSRowSequence.h"
#include "ZEZUZU/Channel/TLSClientContext.h"
#include "ZEZUZU/Logging/Logger.h"
#include "ZEZUZU/Session/TDSEnvChangeMessage.h"
#include "ZEZUZU/TDSConnection/TDSConnection.h"
#include "ZEZUZU/TDSConnection/TDSConnectionConfiguration.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace velm {
namespace {

using zezuzu::TDSConnectionConfiguration;

std::string localHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

TDSConnectionConfiguration::TLS tlsFor(const SavedConnection& connection) {
    if (connection.sslMode == SSLMode::disable)
        return TDSConnectionConfiguration::TLS::disable();
    // Every mode that uses TLS verifies the server's chain and name: against the profile's CA file
    // when it names one, else against the system's roots.
    std::optional<std::string> caFile;
    if (!connection.sslCAPath.empty())
        caFile = connection.sslCAPath;
    auto made = zezuzu::TLSClientContext::verifying(caFile);
    if (auto* error = std::get_if<zezuzu::TLSError>(&made))
        throw VelmError::message("The TLS settings for SQL Server could not be made: " + error->message);
    auto context = std::get<std::shared_ptr<const zezuzu::TLSClientContext>>(std::move(made));
    if (connection.sslMode == SSLMode::allow || connection.sslMode == SSLMode::prefer)
        return TDSConnectionConfiguration::TLS::prefer(std::move(context));
    return TDSConnectionConfiguration::TLS::require(std::move(context));
}

} // namespace

SQLServerDatabase::SQLServerDatabase(const SavedConnection& connection, const std::string& password,
                                     const std::string& host, std::int64_t port)
    : profile_(connection.driver), loadSystemSchemas_(connection.loadSystemSchemas),
      defaultDatabase_(connection.databaseName),
      // Through a tunnel the dialed address is its local end; the profile's names the server.
      endpoint_(connection.ssh.enabled ? connection.host + ":" + std::to_string(connection.port)
                                       : host + ":" + std::to_string(port)) {
    auto settings = configuration(connection, password, host, port);
    settings.options.envChangeHandler = [open = transactionOpen_](const zezuzu::TDSEnvChangeMessage& change) {
        // Begin, commit and rollback carry the transaction's descriptor as their new value: empty once
        // none is open (a commit or rollback may begin the next one at once). "Transaction ended" ends it.
        constexpr std::uint8_t begin = 8, commit = 9, rollback = 10, ended = 17;
        if (change.type == ended)
            open->store(false);
        else if (change.type == begin || change.type == commit || change.type == rollback)
            if (const auto* bytes = std::get_if<zezuzu::TDSEnvChangeMessage::ByteValues>(&change.value))
                open->store(!bytes->newValue.empty());
    };
    zezuzu::Logger logger("local.velm.sqlserver");
    try {
        connection_ = VelmNIO::runAsync([&] {
            return zezuzu::TDSConnection::connect(zezuzu::TDSConnection::defaultEventLoopGroup().next(), settings, 1,
                                                  logger);
        });
    } catch (...) {
        SQLServerError::rethrowOpening(std::current_exception(), endpoint_);
    }
}

SQLServerDatabase::~SQLServerDatabase() = default;

TDSConnectionConfiguration SQLServerDatabase::configuration(const SavedConnection& connection,
                                                            const std::string& password, const std::string& host,
                                                            std::int64_t port) {
    TDSConnectionConfiguration settings(
        host, port, connection.user, password, connection.databaseName, std::nullopt, tlsFor(connection), 4096,
        "ZEZUZU", localHostName(), zezuzu::Bytes(6, 0), zezuzu::TDSProtocolVersion::v7_4,
        TDSConnectionConfiguration::ApplicationIntent::readWrite, zezuzu::TDSLoginConfiguration::SQLServer{});
    if (!connection.tlsServerName.empty())
        settings.options.tlsServerName = connection.tlsServerName;
    return settings;
}

std::pair<std::string, std::string> SQLServerDatabase::splitTable(const std::string& table) const {
    auto dot = table.find('.');
    if (dot == std::string::npos)
        return {defaultDatabase_, table};
    return {table.substr(0, dot), table.substr(dot + 1)};
}

void SQLServerDatabase::close() {
    if (!connection_)
        return;
    try {
        VelmNIO::runAsync([connection = connection_] { connection->syncClose(); });
    } catch (...) {
        // Closing never fails for the caller; the channel is gone either way.
    }
}

void SQLServerDatabase::cancel() noexcept {
    try {
        if (connection_)
            (void)connection_->cancelCurrentRequestAsync();
    } catch (...) {
        // Nothing runs, or the channel is gone: there is nothing to stop.
    }
}

void SQLServerDatabase::interrupt() noexcept {
    try {
        if (connection_)
            (void)connection_->close();
    } catch (...) {
        // The channel is gone either way.
    }
}

bool SQLServerDatabase::connectionLost() const noexcept {
    return !connection_ || connection_->isClosed();
}

bool SQLServerDatabase::inTransaction() const noexcept {
    return transactionOpen_->load();
}

SQLServerDatabase::QueryResult SQLServerDatabase::run(const std::string& sql, std::int64_t rowLimit) {
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(rowLimit, 1));
    try {
        return VelmNIO::runAsync([&] {
            QueryResult result;
            // The rows of the batch's first result set; the server still runs the rest of the batch.
            auto iterator = connection_->query(zezuzu::TDSQuery::unsafeSQL(sql)).makeAsyncIterator();
            // The server describes a result set before its rows, so an empty result still has its
            // column names; a statement without a result set has none.
            for (const auto& column : iterator.columns())
                result.columns.push_back(column.name);
            while (auto row = iterator.next()) {
                if (result.rows.size() == limit) {
                    // One row more than the limit: more rows exist. Outside a transaction, dropping the
                    // iterator cancels the rest of the request, which ends only this statement, and T-SQL
                    // functions cannot change data; the connection holds the next request until the
                    // server has acknowledged the cancel. The transaction is looked at here, after the
                    // reply's own ENVCHANGE tokens (an implicit transaction a SELECT opens) came in.
                    result.truncated = true;
                    if (!transactionOpen_->load())
                        break;
                    continue;
                }
                // Cell by cell: each value is decoded straight from the packet it came in.
                for (std::int64_t column = 0, count = row->count(); column < count; ++column)
                    SQLServerCell::append(result.rows, *row, column);
                result.rows.finishRow();
            }
            return result;
        });
    } catch (...) {
        SQLServerError::rethrow(std::current_exception(), endpoint_);
    }
}

SQLServerDatabase::QueryResult SQLServerDatabase::runToTheEnd(const std::string& sql, std::int64_t rowLimit) {
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(rowLimit, 1));
    try {
        return VelmNIO::runAsync([&] {
            // Fails with the server's error wherever in the answer it came.
            zezuzu::TDSQueryResult answer = connection_->execute(zezuzu::TDSQuery::unsafeSQL(sql));
            QueryResult result;
            for (const auto& column : answer.columns)
                result.columns.push_back(column.name);
            for (const auto& row : answer.rows) {
                if (result.rows.size() == limit) {
                    result.truncated = true;
                    break;
                }
                for (std::int64_t column = 0, count = row.count(); column < count; ++column)
                    SQLServerCell::append(result.rows, row, column);
                result.rows.finishRow();
            }
            // A result set's own count is of the rows it returned; the others count rows changed.
            for (const auto& set : answer.resultSets)
                if (set.columns.empty() && set.rowsAffected)
                    result.changes += static_cast<std::int64_t>(*set.rowsAffected);
            return result;
        });
    } catch (...) {
        SQLServerError::rethrow(std::current_exception(), endpoint_);
    }
}

std::vector<SchemaObject> SQLServerDatabase::schemaObjects() {
    return SQLServerSchemaMapper::mapTables(run(profile_.tablesSQL(loadSystemSchemas_), catalogRowCap).rows);
}

std::vector<TableColumn> SQLServerDatabase::columns(const std::string& table) {
    auto [schema, name] = splitTable(table);
    return SQLServerSchemaMapper::mapColumns(run(profile_.columnsSQL(schema, name), catalogRowCap).rows);
}

std::vector<std::string> SQLServerDatabase::keyColumns(const std::string& schema, const std::string& table) {
    return SQLServerSchemaMapper::mapKeyColumns(run(profile_.primaryKeySQL(schema, table), catalogRowCap).rows);
}

std::vector<StatementEffect> SQLServerDatabase::effects(const std::string& sql) {
    std::vector<StatementEffect> effects;
    for (auto& statement : SQLScript::statements(sql)) {
        bool readOnly = SQLServerStatement::isReadOnly(statement);
        effects.push_back(StatementEffect{std::move(statement), readOnly});
    }
    return effects;
}

std::vector<QueryPage> SQLServerDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    return reportingOutOfMemory([&] {
        std::vector<QueryPage> pages;
        for (auto& statement : SQLScript::statements(sql)) {
            // A read-only statement streams its rows, so a large result costs no more than the rows
            // kept. Any other one (an UPDATE, a procedure) is read to its end: its rows-affected counts
            // come after its rows, and so may an error it raises after a result set.
            const bool readOnly = SQLServerStatement::isReadOnly(statement);
            auto result = readOnly ? run(statement, rowLimit) : runToTheEnd(statement, rowLimit);
            QueryPage page;
            page.readOnly = readOnly;
            page.changes = result.changes;
            page.sql = std::move(statement);
            page.columns = std::move(result.columns);
            page.rows = std::move(result.rows);
            page.truncated = result.truncated;
            pages.push_back(std::move(page));
        }
        return pages;
    });
}

TablePage SQLServerDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                        const std::vector<RowPredicate>& filters) {
    return reportingOutOfMemory([&] {
        SQLServerDialect dialect;
        auto [schema, name] = splitTable(table);
        TableBrowse browse = TableBrowse::of(columns(table), filters, limit, offset);
        browse.source = dialect.qualifiedName(schema, name);
        browse.keyColumns = keyColumns(schema, name);
        // OFFSET ... FETCH needs an ORDER BY; (SELECT NULL) asks for no particular order.
        browse.fallbackOrder = "(SELECT NULL)";
        return browse.fetch(dialect, [&](const TableBrowse::Statement& statement, std::int64_t rowLimit) {
            QueryResult result = run(statement.sql, rowLimit);
            return TableBrowse::Rows{std::move(result.columns), std::move(result.rows)};
        });
    });
}

void SQLServerDatabase::insertDefaultRow(const std::string&) {
    throw VelmError::message("Row insert is not enabled for SQL Server in this build.");
}

std::string SQLServerDatabase::insertDefaultRowStatement(const std::string& table) {
    insertDefaultRow(table);
    return {};
}

std::string SQLServerDatabase::deleteRowStatement(const std::string& rowID, const std::string& table) {
    auto [schema, name] = splitTable(table);
    return SQLServerTableSQL::deleteSQL(schema, name, rowID);
}

std::string SQLServerDatabase::updateCellStatement(const std::string& table, const std::string& column,
                                                   const std::string& rowID, const SQLValue& value) {
    auto [schema, name] = splitTable(table);
    return SQLServerTableSQL::updateSQL(schema, name, column, value, rowID);
}

void SQLServerDatabase::deleteRow(const std::string& rowID, const std::string& table) {
    run(deleteRowStatement(rowID, table), catalogRowCap);
}

void SQLServerDatabase::updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                                   const SQLValue& value) {
    run(updateCellStatement(table, column, rowID, value), catalogRowCap);
}

std::shared_ptr<const SQLDialect> SQLServerDatabase::sqlDialect() const {
    return std::make_shared<SQLServerDialect>();
}

} // namespace velm
