#pragma once

#include "Databases/RemoteQueryPage.h"
#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"
#include "Web/HTTP/HTTPTransport.h"
#include "Web/HTTP/WebJSON.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// A SQLite database behind a web service that takes one statement per HTTP request (libSQL, D1).
// Every operation is written here in SQLite's dialect and rows are edited by rowid, under the name
// of it that no column takes, as the local adapter chooses it (tables without rowids are read only,
// paged in their key's order); a subclass
// only builds the request for a statement and reads the reply. Holds no connection and no state
// between calls: each request stands alone on the server.
class RemoteSQLiteDatabase : public SQLDatabase, public SQLDialectSource {
public:
    // The name under which table pages fetch each row's rowid.
    static constexpr std::string_view rowIDColumn = "velm_rowid";

    std::shared_ptr<const SQLDialect> sqlDialect() const override;
    void close() override {}
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    // Over HTTP no read-only mode holds one statement, so the verdict refuses what writes inside a
    // read: a PRAGMA with a value or argument, and the pragmas that act without one.
    std::vector<StatementEffect> effects(const std::string& sql) override;
    static bool isReadOnly(std::string_view statement);
    // Statement by statement; the first failure ends the call and the statements before it stay
    // executed (there is no transaction).
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    std::string insertDefaultRowStatement(const std::string& table) override;
    std::string deleteRowStatement(const std::string& rowID, const std::string& table) override;
    std::string updateCellStatement(const std::string& table, const std::string& column, const std::string& rowID,
                                    const SQLValue& value) override;
    using SQLDatabase::fetchTable;

    // A value as a SQLite literal: integers and reals as their display text, text quoted with
    // doubled apostrophes, blobs as X'..' in lower-case hex, NULL.
    static std::string literal(const SQLValue& value);

protected:
    explicit RemoteSQLiteDatabase(std::shared_ptr<HTTPTransport> transport) : transport_(std::move(transport)) {}

    // The request that runs one statement.
    virtual HTTPRequest statementRequest(const std::string& sql) const = 0;
    // The pages of a successful reply; a reply the service marks as failed throws its error.
    virtual std::vector<webjson::TabularResult> parseReply(std::string_view body) const = 0;

    // One statement exchange: each page keeps at most `rowLimit` rows. A status outside 2xx throws
    // the body as text, or "HTTP " and the status when it is not UTF-8.
    std::vector<RemoteQueryPage> runStatement(const std::string& sql, std::int64_t rowLimit);

private:
    bool isWithoutRowID(const std::string& table);
    // The WHERE condition that finds the row `rowID` names, by the table's rowid under the name no
    // column takes; fails with "Missing row id" before anything is sent, or with the sentence for a
    // table whose rowid every name hides.
    std::string rowIDCondition(const std::string& rowID, const std::string& table);

    std::shared_ptr<HTTPTransport> transport_;
};

} // namespace velm
