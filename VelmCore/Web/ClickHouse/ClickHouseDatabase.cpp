#include "Web/ClickHouse/ClickHouseDatabase.h"

#include "Base/IntegerText.h"
#include "Base/UUID.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/CatalogRowCap.h"
#include "Databases/ReadRefusedAsWriteError.h"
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

// The most columns a query is read in the Native format with; wider ones come as text.
constexpr std::size_t maxNativeColumns = std::size_t{1} << 16;

bool hasCode(const VelmError& error, std::string_view code) {
    std::string_view text = error.text();
    return text.starts_with("Code: ") && text.substr(6).starts_with(code) && text.size() > 6 + code.size() &&
           (text[6 + code.size()] == ',' || text[6 + code.size()] == '.');
}

// The server's answer to a query that KILL QUERY stopped.
bool isKilledQuery(const VelmError& error) { return hasCode(error, "394"); }
// The server's refusal of a write in readonly mode.
bool isReadOnlyRefusal(const VelmError& error) { return hasCode(error, "164"); }

} // namespace

// Marks the adapter's public operations, so that cancel() knows whether anything of the user's runs.
// Operations that call each other count once.
class ClickHouseDatabase::Call {
public:
    explicit Call(ClickHouseDatabase& database) : database_(database) {
        std::lock_guard lock(database_.mutex_);
        if (database_.callDepth_++ == 0) {
            database_.cancelRequested_ = false;
            database_.inFlight_.clear();
            database_.stop_->store(false);
        }
    }
    ~Call() {
        std::lock_guard lock(database_.mutex_);
        if (--database_.callDepth_ == 0)
            database_.cancelRequested_ = false;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    ClickHouseDatabase& database_;
};

template <class Reader>
void ClickHouseDatabase::readReply(const std::string& sql, bool readOnly, std::string_view format, Reader& reader) {
    const std::string queryID = UUID::random().uuidString();
    HTTPRequest request =
        ClickHouseClient::queryRequest(baseURL_, user_, password_, database_, sql, readOnly, format, queryID);
    request.abandon = stop_;
    {
        std::lock_guard lock(mutex_);
        // Cancelled between two requests of the call: the next one is not sent.
        if (cancelRequested_)
            throw VelmError::cancelled();
        inFlight_ = queryID;
    }
    // A read stops at the first row past the limit, as the same query with a LIMIT would; any other
    // statement is read to its end, so that it runs whole.
    const bool stopsEarly = SQLScript::isReadOnly(sql);
    try {
        HTTPResult result = transport_->performStreaming(
            request, [&](std::string_view piece) { return reader.feed(piece) || !stopsEarly; });
        if (result.response.statusCode < 200 || result.response.statusCode > 299)
            throw HTTPClient::rejectedStatus(result);
        reader.finish();
    } catch (const VelmError& error) {
        std::lock_guard lock(mutex_);
        inFlight_.clear();
        if (cancelRequested_ && isKilledQuery(error))
            throw VelmError::cancelled();
        // The transfer broke after the statement had gone out (cut by interrupt(), or a reset): the server
        // may still be running it, so the call does not end as one the server stopped.
        const auto* transport = dynamic_cast<const HTTPTransportError*>(&error);
        if (stop_->load() || (transport && transport->requestSent))
            throw VelmError::connectionLost("The transfer of the ClickHouse statement was cut, so it may still be "
                                            "running on the server.");
        if (readOnly && isReadOnlyRefusal(error))
            throw ReadRefusedAsWriteError(error);
        throw;
    }
    std::lock_guard lock(mutex_);
    inFlight_.clear();
}

void ClickHouseDatabase::cancel() noexcept {
    std::string queryID;
    {
        std::lock_guard lock(mutex_);
        if (callDepth_ == 0)
            return;
        cancelRequested_ = true;
        queryID = inFlight_;
    }
    if (queryID.empty())
        return;
    // The id is the request's own, so the kill reaches no other statement, even one sent meanwhile.
    // ASYNC: the answer comes at once; the statement's own reply then says whether it stopped.
    try {
        HTTPRequest request = ClickHouseClient::queryRequest(
            baseURL_, user_, password_, "", "KILL QUERY WHERE query_id = '" + queryID + "' ASYNC");
        request.timeout = std::chrono::seconds(5);
        request.connectTimeout = std::chrono::milliseconds(0);
        transport_->perform(request);
    } catch (...) {
        // The statement's reply tells whether it stopped.
    }
}

ClickHouseDatabase::Result ClickHouseDatabase::runQuery(const std::string& sql, std::int64_t rowLimit, bool readOnly,
                                                        bool native) {
    const bool readsInNative = native && ClickHouseClient::readsInNative(sql);
    const ServerFacts facts = readOnly || readsInNative ? serverFacts() : ServerFacts{};
    // An account held read-only by its own setting refuses the setting on a request.
    const bool holdRead = readOnly && !facts.accountReadOnly;
    if (readsInNative) {
        std::optional<std::vector<std::pair<std::string, std::string>>> described;
        if (facts.textForm)
            described = describe(sql, holdRead);
        if (described && !described->empty() && described->size() <= maxNativeColumns) {
            std::vector<std::string> names, types;
            std::vector<ClickHouseNativeReader::Plan> plans;
            for (auto& [name, type] : *described) {
                std::optional<ClickHouseNativeReader::Plan> plan =
                    ClickHouseNativeReader::planOf(type, facts.zoneIsUTC, *facts.textForm);
                if (!plan)
                    break;
                names.push_back(std::move(name));
                types.push_back(std::move(type));
                plans.push_back(*plan);
            }
            if (plans.size() == described->size()) {
                ClickHouseNativeReader reader(rowLimit, std::move(names), std::move(types), std::move(plans));
                readReply(sql, holdRead, ClickHouseClient::nativeFormat, reader);
                return Result{{std::move(reader.columns()), std::move(reader.rows())}, reader.more()};
            }
        }
    }
    // A statement that names its own format is read in it: the JSON forms by their "meta" and "data",
    // the server's tab-separated form with names and types as ours, any other line by line.
    std::optional<std::string> format = ClickHouseClient::namedFormat(sql);
    if (format && (*format == "JSON" || *format == "JSONCompact")) {
        ClickHouseJSONReader reader(rowLimit);
        readReply(sql, holdRead, ClickHouseClient::replyFormat, reader);
        return Result{{std::move(reader.columns()), std::move(reader.rows())}, reader.more()};
    }
    bool headed = !format || *format == ClickHouseClient::replyFormat || *format == "TSVWithNamesAndTypes";
    ClickHouseTSVReader reader(rowLimit, headed, format.value_or(""));
    readReply(sql, holdRead, ClickHouseClient::replyFormat, reader);
    return Result{{std::move(reader.columns()), std::move(reader.rows())}, reader.more()};
}

std::optional<std::vector<std::pair<std::string, std::string>>>
ClickHouseDatabase::describe(const std::string& sql, bool readOnly) {
    Result described;
    try {
        described = runQuery("DESCRIBE TABLE (\n" + sql + "\n)", catalogRowCap, readOnly);
    } catch (const HTTPTransportError&) {
        throw;
    } catch (const VelmError& error) {
        // The statement itself then says what is wrong with it.
        if (error.isCancelled() || !error.connectionSurvived())
            throw;
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> columns;
    for (RowView row : described.rows.rows) {
        if (row.size() < 2 || row[0].valueCase() != SQLValue::Case::text || row[1].valueCase() != SQLValue::Case::text)
            return std::nullopt;
        columns.emplace_back(row[0].textValue(), row[1].textValue());
    }
    if (described.more)
        return std::nullopt;
    return columns;
}

ClickHouseDatabase::ServerFacts ClickHouseDatabase::serverFacts() {
    if (serverFacts_)
        return *serverFacts_;
    ServerFacts facts;
    try {
        Result result = runQuery("SELECT 'version', version()\nUNION ALL SELECT 'timezone', timezone()\n"
                                 "UNION ALL SELECT name, value FROM system.settings WHERE name IN ('readonly', "
                                 "'date_time_output_format', 'output_format_decimal_trailing_zeros')",
                                 16);
        std::map<std::string, std::string, std::less<>> values;
        for (RowView row : result.rows.rows)
            if (row.size() == 2 && row[0].valueCase() == SQLValue::Case::text &&
                row[1].valueCase() == SQLValue::Case::text)
                values.emplace(row[0].textValue(), row[1].textValue());
        facts.accountReadOnly = values.contains("readonly") && values["readonly"] != "0";
        facts.zoneIsUTC =
            values.contains("timezone") &&
            ClickHouseNativeReader::planOf("DateTime('" + values["timezone"] + "')", false).has_value();
        if (values.contains("version"))
            facts.textForm = ClickHouseNativeReader::textFormOf(values["version"], values);
    } catch (const HTTPTransportError&) {
        // The server cannot be reached: the statement itself says so, without a second wait.
        throw;
    } catch (const VelmError& error) {
        if (error.isCancelled() || !error.connectionSurvived())
            throw;
        // A refused request (a wrong password, a proxy's 502, too many queries at once) is reported by the
        // statement itself, which runs in the text format; the next statement asks again.
        return facts;
    }
    serverFacts_ = facts;
    return facts;
}

std::pair<std::string, std::string> ClickHouseDatabase::splitName(const std::string& table) const {
    std::size_t dot = table.find('.');
    if (dot == std::string::npos)
        return {database_.empty() ? "default" : database_, table};
    return {table.substr(0, dot), table.substr(dot + 1)};
}

std::vector<SchemaObject> ClickHouseDatabase::schemaObjects() {
    Call call(*this);
    ClickHouseClient::JSONResult result =
        runQuery("SELECT database, name, engine\nFROM system.tables\nWHERE database NOT IN ('system', "
                 "'INFORMATION_SCHEMA', 'information_schema')\nORDER BY database, name",
                 catalogRowCap)
            .rows;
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
    Call call(*this);
    auto [database, name] = splitName(table);
    ClickHouseClient::JSONResult result = runQuery(columnsSQL(database, name), 10000).rows;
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
    Call call(*this);
    return pagesOf(sql, rowLimit, false);
}

std::vector<QueryPage> ClickHouseDatabase::executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                                            bool holdReads) {
    Call call(*this);
    return pagesOf(statement.sql, rowLimit, holdReads && statement.readOnly);
}

std::vector<QueryPage> ClickHouseDatabase::pagesOf(const std::string& sql, std::int64_t rowLimit, bool readOnly) {
    std::int64_t limit = std::max<std::int64_t>(rowLimit, 1);
    std::vector<QueryPage> pages;
    for (std::string& statement : SQLScript::statements(sql)) {
        // Only the first rows up to the limit are kept; the result was cut only where a row past them came.
        Result result = runQuery(statement, limit, readOnly, true);
        QueryPage page;
        page.truncated = result.more;
        page.readOnly = SQLScript::isReadOnly(statement);
        page.sql = std::move(statement);
        page.columns = std::move(result.rows.columns);
        page.rows = std::move(result.rows.rows);
        pages.push_back(std::move(page));
    }
    return pages;
}

TablePage ClickHouseDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                         const std::vector<RowPredicate>& filters) {
    Call call(*this);
    ClickHouseDialect dialect;
    auto [database, name] = splitName(table);
    // A MergeTree table's parts come back in whatever order its threads finish: the primary key's
    // columns give each row its place.
    TableBrowse browse = TableBrowse::of(columns(table), filters, limit, offset);
    browse.source = dialect.qualifiedName(database, name);
    return browse.fetch(dialect, [&](const TableBrowse::Statement& statement, std::int64_t rowLimit) {
        ClickHouseClient::JSONResult result = runQuery(statement.sql, rowLimit).rows;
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
