#include "Web/ClickHouse/ClickHouseDatabase.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/CatalogRowCap.h"
#include "Databases/TableBrowse.h"
#include "Web/ClickHouse/ClickHouseDialect.h"
#include "Databases/SQLScript.h"
#include "Databases/UnsupportedOperations.h"
#include "Model/SQLIdentifier.h"
#include "Web/ClickHouse/ClickHouseJSONReader.h"
#include "Web/ClickHouse/ClickHouseNativeReader.h"
#include "Web/ClickHouse/ClickHouseTSVReader.h"
#include "Web/HTTP/CurlHTTPTransport.h"
#include "Web/HTTP/HTTPClient.h"

#include <algorithm>

namespace velm {
namespace {

bool isNullableType(std::string_view type) {
    return type.starts_with("Nullable(") || type.starts_with("LowCardinality(Nullable(");
}

} // namespace

ClickHouseDatabase::ClickHouseDatabase(const std::string& baseURL, std::string user, std::string password,
                                       std::string database, std::shared_ptr<HTTPTransport> transport,
                                       SSLMode sslMode)
    : baseURL_(ClickHouseClient::baseURL(baseURL, sslMode)), user_(std::move(user)), password_(std::move(password)),
      database_(std::move(database)), transport_(std::move(transport)) {}

namespace {

// Sends `sql` with `format` added and feeds the reply to `reader` as it arrives.
template <class Reader>
ClickHouseClient::JSONResult readReply(HTTPTransport& transport, HTTPRequest request,
                                       const std::shared_ptr<std::atomic<bool>>& stop, Reader& reader) {
    stop->store(false);
    request.abandon = stop;
    HTTPResult result = transport.performStreaming(request, [&](std::string_view piece) { return reader.feed(piece); });
    if (result.response.statusCode < 200 || result.response.statusCode > 299)
        throw HTTPClient::rejectedStatus(result);
    reader.finish();
    return ClickHouseClient::JSONResult{std::move(reader.columns()), std::move(reader.rows())};
}

} // namespace

ClickHouseClient::JSONResult ClickHouseDatabase::runQuery(const std::string& sql, std::int64_t rowLimit,
                                                          bool readOnly, bool native) {
    if (native && ClickHouseClient::readsInNative(sql)) {
        if (std::optional<ClickHouseClient::JSONResult> result = runNative(sql, rowLimit, readOnly))
            return std::move(*result);
    }
    // The reply is read as it arrives and the transfer ends once the rows to keep are in, so a large
    // result costs the rows kept rather than the whole reply.
    auto read = [&](auto& reader) {
        return readReply(*transport_,
                         ClickHouseClient::queryRequest(baseURL_, user_, password_, database_, sql, readOnly), stop_,
                         reader);
    };
    // A statement that names its own format is read in it: the JSON forms by their "meta" and "data",
    // the server's tab-separated form with names and types as ours, any other line by line.
    std::optional<std::string> format = ClickHouseClient::namedFormat(sql);
    if (format && (*format == "JSON" || *format == "JSONCompact")) {
        ClickHouseJSONReader reader(rowLimit);
        return read(reader);
    }
    bool headed = !format || *format == ClickHouseClient::replyFormat || *format == "TSVWithNamesAndTypes";
    ClickHouseTSVReader reader(rowLimit, headed, format.value_or(""));
    return read(reader);
}

std::optional<ClickHouseClient::JSONResult> ClickHouseDatabase::runNative(const std::string& sql,
                                                                         std::int64_t rowLimit, bool readOnly) {
    if (!serverZoneIsUTC())
        return std::nullopt;
    try {
        ClickHouseNativeReader reader(rowLimit, true);
        ClickHouseClient::JSONResult result = readReply(
            *transport_,
            ClickHouseClient::queryRequest(baseURL_, user_, password_, database_, sql, readOnly,
                                           ClickHouseClient::nativeFormat),
            stop_, reader);
        if (!result.columns.empty())
            return result;
    } catch (const ClickHouseNativeReader::NotExact&) {
        // Stopped before the text format is asked, when the user stopped the statement meanwhile.
        if (stop_->load())
            throw VelmError::cancelled();
        return std::nullopt;
    }
    // No rows: the Native format sends no columns without them, so the server describes the query
    // (without running it).
    try {
        ClickHouseClient::JSONResult described =
            runQuery("DESCRIBE TABLE (\n" + sql + "\n)", catalogRowCap, readOnly);
        ClickHouseClient::JSONResult result;
        for (RowView row : described.rows) {
            if (row.empty() || row[0].valueCase() != SQLValue::Case::text)
                return std::nullopt;
            result.columns.emplace_back(row[0].textValue());
        }
        if (!result.columns.empty())
            return result;
    } catch (const HTTPTransportError&) {
        throw;
    } catch (const VelmError&) {
    }
    return std::nullopt;
}

bool ClickHouseDatabase::serverZoneIsUTC() {
    if (serverZoneIsUTC_)
        return *serverZoneIsUTC_;
    try {
        ClickHouseClient::JSONResult zone = runQuery("SELECT timezone()", 1);
        std::optional<ClickHouseNativeReader::Plan> plan;
        if (!zone.rows.empty() && !zone.rows[0].empty() && zone.rows[0][0].valueCase() == SQLValue::Case::text)
            plan = ClickHouseNativeReader::planOf("DateTime('" + std::string(zone.rows[0][0].textValue()) + "')", false);
        serverZoneIsUTC_ = plan.has_value();
    } catch (const HTTPTransportError&) {
        // The server cannot be reached: the statement itself says so, without a second wait.
        throw;
    } catch (const VelmError&) {
        // A refused request (a wrong password, say) is reported by the statement itself; the text format
        // serves this connection from then on, without asking again before every statement.
        serverZoneIsUTC_ = false;
        return false;
    }
    return *serverZoneIsUTC_;
}

std::pair<std::string, std::string> ClickHouseDatabase::splitName(const std::string& table) const {
    std::size_t dot = table.find('.');
    if (dot == std::string::npos)
        return {database_.empty() ? "default" : database_, table};
    return {table.substr(0, dot), table.substr(dot + 1)};
}

std::vector<SchemaObject> ClickHouseDatabase::schemaObjects() {
    ClickHouseClient::JSONResult result =
        runQuery("SELECT database, name, engine\nFROM system.tables\nWHERE database NOT IN ('system', "
                 "'INFORMATION_SCHEMA', 'information_schema')\nORDER BY database, name",
                 catalogRowCap);
    std::vector<SchemaObject> objects;
    for (RowView row : result.rows) {
        if (row.size() < 3 || row[0].valueCase() != SQLValue::Case::text ||
            row[1].valueCase() != SQLValue::Case::text || row[2].valueCase() != SQLValue::Case::text)
            continue;
        bool isView = unicode::lowercased(row[2].textValue()).find("view") != std::string::npos;
        objects.push_back(SchemaObject{isView ? SchemaObject::Kind::view : SchemaObject::Kind::table,
                                       std::string(row[1].textValue()), std::nullopt, std::string(row[0].textValue())});
    }
    return objects;
}

std::string ClickHouseDatabase::columnsSQL(const std::string& database, const std::string& table) {
    // system.columns lists a table's columns in the table's order; its "position" is newer than some
    // servers still in use (18.16 has none), so the place of a column is its row's.
    return "SELECT name, type, default_expression, is_in_primary_key\nFROM system.columns\nWHERE database = " +
           SQLIdentifier::quoteClickHouseText(database) + " AND table = " + SQLIdentifier::quoteClickHouseText(table);
}

std::vector<TableColumn> ClickHouseDatabase::columns(const std::string& table) {
    auto [database, name] = splitName(table);
    ClickHouseClient::JSONResult result = runQuery(columnsSQL(database, name), 10000);
    std::vector<TableColumn> columns;
    std::int64_t position = 0;
    for (RowView row : result.rows) {
        ++position;
        if (row.size() < 4 || row[0].valueCase() != SQLValue::Case::text || row[1].valueCase() != SQLValue::Case::text)
            continue;
        TableColumn column;
        column.position = position;
        column.name = row[0].textValue();
        column.type = row[1].textValue();
        column.notNull = !isNullableType(column.type);
        if (!row[2].isNull())
            column.defaultValue = row[2].displayText();
        column.primaryKey = row[3].displayText() == "1" ? position : 0;
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<StatementEffect> ClickHouseDatabase::effects(const std::string& sql) {
    return SQLScript::effects(sql);
}

std::vector<QueryPage> ClickHouseDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    return pagesOf(sql, rowLimit, false);
}

std::vector<QueryPage> ClickHouseDatabase::executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                                            bool holdReads) {
    return pagesOf(statement.sql, rowLimit, holdReads && statement.readOnly);
}

std::vector<QueryPage> ClickHouseDatabase::pagesOf(const std::string& sql, std::int64_t rowLimit, bool readOnly) {
    std::int64_t limit = std::max<std::int64_t>(rowLimit, 1);
    std::vector<QueryPage> pages;
    for (std::string& statement : SQLScript::statements(sql)) {
        // The server sends the whole result; only the first rows up to the limit are kept.
        ClickHouseClient::JSONResult result = runQuery(statement, limit, readOnly, true);
        QueryPage page;
        page.truncated = static_cast<std::int64_t>(result.rows.size()) >= limit;
        page.readOnly = SQLScript::isReadOnly(statement);
        page.sql = std::move(statement);
        page.columns = std::move(result.columns);
        page.rows = std::move(result.rows);
        pages.push_back(std::move(page));
    }
    return pages;
}

TablePage ClickHouseDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                         const std::vector<RowPredicate>& filters) {
    ClickHouseDialect dialect;
    auto [database, name] = splitName(table);
    // A MergeTree table's parts come back in whatever order its threads finish: the primary key's
    // columns give each row its place.
    TableBrowse browse = TableBrowse::of(columns(table), filters, limit, offset);
    browse.source = dialect.qualifiedName(database, name);
    return browse.fetch(dialect, [&](const TableBrowse::Statement& statement, std::int64_t rowLimit) {
        ClickHouseClient::JSONResult result = runQuery(statement.sql, rowLimit);
        return TableBrowse::Rows{std::move(result.columns), std::move(result.rows)};
    });
}

void ClickHouseDatabase::insertDefaultRow(const std::string&) { refuseRowEditing("ClickHouse"); }
void ClickHouseDatabase::deleteRow(const std::string&, const std::string&) { refuseRowEditing("ClickHouse"); }
void ClickHouseDatabase::updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) {
    refuseRowEditing("ClickHouse");
}

std::shared_ptr<const SQLDialect> ClickHouseDatabase::sqlDialect() const {
    return std::make_shared<ClickHouseDialect>();
}

} // namespace velm
