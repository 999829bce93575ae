#include "Postgres/PostgresDatabase.h"

#include "Base/IntegerText.h"
#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/RowPredicateSQL.h"
#include "Databases/SQLScript.h"
#include "Model/SQLIdentifier.h"
#include "Postgres/PostgresConnection.h"
#include "Postgres/PostgresServerError.h"
#include "Postgres/PostgresSocket.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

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

PostgresDatabase::~PostgresDatabase() = default;

bool PostgresDatabase::conformingStrings() const { return connection_->standardConformingStrings(); }

void PostgresDatabase::close() {
    if (connection_)
        connection_->close();
}

std::string PostgresDatabase::quotedTableName(const std::string& table) {
    auto [schema, name] = splitTable(table);
    return SQLIdentifier::quote(schema) + "." + SQLIdentifier::quote(name);
}

std::string PostgresDatabase::postgresLiteral(const SQLValue& value, bool standardConformingStrings) {
    switch (value.valueCase()) {
    case SQLValue::Case::integer:
        return std::to_string(value.integerValue());
    case SQLValue::Case::real: {
        double real = value.realValue();
        // The display forms "nan" and "inf" are no SQL; the server reads these quoted words.
        if (std::isnan(real))
            return "'NaN'";
        if (std::isinf(real))
            return real < 0 ? "'-Infinity'" : "'Infinity'";
        return value.displayText();
    }
    case SQLValue::Case::text:
        return postgresTextLiteral(value.textValue(), standardConformingStrings);
    case SQLValue::Case::blob: {
        std::string out = "E'\\\\x";
        char hex[3];
        for (auto byte : value.blobValue()) {
            std::snprintf(hex, sizeof hex, "%02x", byte);
            out += hex;
        }
        return out + "'";
    }
    case SQLValue::Case::null:
        break;
    }
    return "NULL";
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

std::vector<StatementEffect> PostgresDatabase::effects(const std::string& sql) {
    std::vector<StatementEffect> effects;
    for (auto& statement : SQLScript::statements(sql)) {
        // The full read-only test: a WITH that deletes or a SELECT ... INTO must not pass the
        // safe-mode gate as a read.
        effects.push_back(StatementEffect{statement, SQLScript::isReadOnly(statement)});
    }
    return effects;
}

std::vector<QueryPage> PostgresDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    return reportingOutOfMemory([&] { return pagesOf(sql, rowLimit); });
}

std::vector<QueryPage> PostgresDatabase::pagesOf(const std::string& sql, std::int64_t rowLimit) {
    std::vector<QueryPage> result;
    const std::vector<std::string> statements = SQLScript::statements(sql);
    const bool onlyReads = statements.size() == 1 && SQLScript::isReadOnly(statements.front());
    for (auto& page : connection_->simpleQuery(sql, rowLimit, std::nullopt, onlyReads)) {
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
    auto tableColumns = columns(table);
    std::vector<const TableColumn*> keys;
    std::vector<std::string> names;
    for (auto& column : tableColumns) {
        names.push_back(column.name);
        if (column.primaryKey > 0)
            keys.push_back(&column);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const TableColumn* a, const TableColumn* b) { return a->primaryKey < b->primaryKey; });

    bool conforming = conformingStrings();
    if (!conforming) {
        // The filter builder writes plain '...' literals, in which such a server reads backslashes as escapes.
        // A pattern filter writes backslashes of its own (before % and _, and in ESCAPE '\\'), which there
        // would leave a literal open and let the next filter's value run as SQL.
        for (auto& filter : filters) {
            if (!filter.enabled)
                continue;
            if (filter.value.find('\\') != std::string::npos)
                throw VelmError::message("A filter value with a backslash cannot be used while the server has "
                                         "standard_conforming_strings off.");
            bool pattern = filter.op == RowPredicate::Op::contains ||
                           (!filter.column.empty() &&
                            (filter.op == RowPredicate::Op::startsWith || filter.op == RowPredicate::Op::endsWith));
            if (pattern && !unicode::trimmed(filter.value).empty())
                throw VelmError::message("A filter that matches part of a value cannot be used while the server "
                                         "has standard_conforming_strings off.");
        }
    }
    std::string where = RowPredicateSQL::postgres(filters, names);
    std::string quoted = quotedTableName(table);
    // Without an order the server may return rows in any order, and a scan may start mid-table, so
    // pages would repeat some rows and skip others.
    std::string order;
    for (auto* key : keys)
        order += (order.empty() ? " ORDER BY " : ", ") + SQLIdentifier::quote(key->name);
    if (keys.empty() && hasRowLocation(table))
        order = " ORDER BY ctid";

    TablePage page;
    auto counted = connection_->simpleQuery("SELECT COUNT(*) FROM " + quoted + where, catalogRowCap);
    if (auto* first = firstPage(counted); first && !first->rows.empty() && !first->rows.front().empty())
        page.totalCount = parseInt64(first->rows.front().front().displayText()).value_or(0);

    std::int64_t n = std::max<std::int64_t>(limit, 1);
    std::int64_t m = std::max<std::int64_t>(offset, 0);
    auto rows = connection_->simpleQuery(
        "SELECT * FROM " + quoted + where + order + " LIMIT " + std::to_string(n) + " OFFSET " + std::to_string(m), n);
    if (auto* first = firstPage(rows)) {
        page.columns = first->columns;
        page.rows = first->rows;
    }

    std::vector<std::ptrdiff_t> keyPositions;
    for (auto* key : keys) {
        auto found = std::find(page.columns.begin(), page.columns.end(), key->name);
        keyPositions.push_back(found == page.columns.end() ? -1 : found - page.columns.begin());
    }
    for (RowView row : page.rows) {
        if (keys.empty()) {
            page.rowIDs.push_back(std::nullopt);
            continue;
        }
        std::string identity;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto position = keyPositions[i];
            CellView value = position >= 0 && static_cast<std::size_t>(position) < row.size()
                                 ? row[static_cast<std::size_t>(position)]
                                 : CellView();
            if (i > 0)
                identity += " AND ";
            identity += SQLIdentifier::quote(keys[i]->name) + " = " + rowIDLiteral(value.toValue(), conforming);
        }
        page.rowIDs.push_back(std::move(identity));
    }
    page.editable = !keys.empty();
    return page;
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

void PostgresDatabase::insertDefaultRow(const std::string& table) {
    connection_->simpleQuery("INSERT INTO " + quotedTableName(table) + " DEFAULT VALUES", catalogRowCap);
}

void PostgresDatabase::deleteRow(const std::string& rowID, const std::string& table) {
    connection_->simpleQuery("DELETE FROM " + quotedTableName(table) + " WHERE " + rowID, catalogRowCap);
}

void PostgresDatabase::updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                                  const SQLValue& value) {
    connection_->simpleQuery("UPDATE " + quotedTableName(table) + " SET " + SQLIdentifier::quote(column) + " = " +
                                 postgresLiteral(value, conformingStrings()) + " WHERE " + rowID,
                             catalogRowCap);
}

} // namespace velm
