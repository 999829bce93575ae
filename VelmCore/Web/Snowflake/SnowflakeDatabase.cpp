/*
 * Turns table browsing and SQL scripts into Snowflake SQL API requests, and the replies into rows.
 * The constructor checks the account host, then gets a bearer token by signing one or by logging
 * in; a failure there throws, so an object that exists holds a token. schemaObjects, columns,
 * fetchTable and execute build or split SQL text and pass it to runStatement, which caps the rows
 * and gathers the partitions, using the token and context fixed at creation. Row edits go to
 * refuseRowEditing instead of becoming requests.
 */
#include "Web/Snowflake/SnowflakeDatabase.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/SQLScript.h"
#include "Databases/UnsupportedOperations.h"
#include "Model/SQLIdentifier.h"
#include "Web/HTTP/HTTPClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>

namespace velm {
namespace {

namespace SF = SnowflakeSQLAPIClient;

// Bounds the partitions read for one result, so that a reply announcing ever more cannot hold the
// caller for ever.
constexpr std::int64_t maxPartitions = 1000;

// The account host goes into every URL unencoded, so it may hold host-name characters only: anything
// else ("/", "@", "?", ":") could send the password or token to another host than the account's.
bool isHostName(std::string_view host) {
    // A leading dot is refused, so an account typed as ".eu" fails. The cast is needed because
    // isalnum is undefined for a negative char, which a non-ASCII byte can be.
    return !host.empty() && host.front() != '.' && std::ranges::all_of(host, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// Snowflake reads backslash escapes in string literals: backslashes and quotes are both doubled, so
// that a name ending in "\" cannot escape the closing quote.
std::string quoteSnowflakeText(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'')
            out.push_back(c);
        out.push_back(c);
    }
    return out + "'";
}

} // namespace

SnowflakeDatabase::SnowflakeDatabase(const SavedConnection& connection, const std::string& password,
                                     const std::string& privateKeyPEM, std::shared_ptr<HTTPTransport> transport,
                                     std::optional<std::string> serviceURL)
    : transport_(std::move(transport)) {
    std::string accountText = unicode::trimmed(connection.host);
    if (accountText.empty())
        throw VelmError::message("Enter the Snowflake account identifier.");
    accountHost_ = SF::accountHost(accountText);
    // Must come before the login below, which sends the password to a URL built from this host.
    if (!isHostName(accountHost_))
        throw VelmError::message("The Snowflake account identifier is not valid.");
    // The name is the text before the first dot: "xy12345.eu-west-1" logs in as account "xy12345",
    // while the host keeps the whole text.
    accountName_ = accountText.substr(0, accountText.find('.'));
    if (accountName_.empty())
        accountName_ = accountText;
    serviceURL_ = serviceURL ? std::move(*serviceURL) : SF::serviceURL(accountHost_);
    context_ = SF::QueryContext{connection.snowflakeWarehouse, connection.snowflakeRole, connection.databaseName,
                                connection.schemaName.empty() ? "PUBLIC" : connection.schemaName};

    // A key of blanks alone counts as no key. The signed token is dated to last 3600 seconds, and
    // returning here keeps the password from being sent.
    if (!unicode::trimmed(privateKeyPEM).empty()) {
        bearerToken_ = SF::makeJWT(accountName_, connection.user, privateKeyPEM, std::chrono::seconds(3600),
                                   std::chrono::system_clock::now());
        return;
    }
    HTTPResult login = transport_->perform(SF::makeLoginRequest(serviceURL_, accountName_, connection.user, password));
    // Login bypasses perform so that its failure names the login and suggests checking the
    // credentials; only 200 counts as success here.
    if (login.response.statusCode != 200)
        throw HTTPClient::failedStatus("Snowflake login", login, "Check the user name and password.");
    bearerToken_ = SF::parseLoginToken(login.body);
}

// Case is ignored, and "limit" is searched for as a plain substring: with rowLimit 500, "select a
// from t" gains " LIMIT 500", but "select rate_limit from t" stays as written. For such text, and
// for statements like SHOW, the cut in runStatement is what bounds the rows.
std::string SnowflakeDatabase::limitedStatement(const std::string& statement, std::int64_t rowLimit) {
    std::vector<std::string> words = keywordTokens(unicode::trimmed(statement));
    std::string first = words.empty() ? "" : unicode::uppercased(words.front());
    if ((first != "SELECT" && first != "WITH") || unicode::lowercased(statement).find("limit") != std::string::npos)
        return statement;
    return statement + " LIMIT " + std::to_string(rowLimit);
}

// Accepts 200 to 299, so a status such as 202 passes, and parseStatementReply decides from the
// body whether there are rows or an error message.
HTTPResult SnowflakeDatabase::perform(const HTTPRequest& request) {
    HTTPResult result = transport_->perform(request);
    if (result.response.statusCode < 200 || result.response.statusCode > 299)
        throw HTTPClient::rejectedStatus(result);
    return result;
}

SF::TabularResult SnowflakeDatabase::runStatement(const std::string& statement, std::int64_t rowLimit) {
    // A limit of 0 or less becomes 1; cast as it is, a negative one would turn into a huge
    // unsigned cap.
    const auto rowCap = static_cast<std::size_t>(std::max<std::int64_t>(rowLimit, 1));
    HTTPResult sent = perform(SF::makeStatementRequest(
        serviceURL_, limitedStatement(statement, static_cast<std::int64_t>(rowCap)), context_, bearerToken_));
    SF::StatementReply reply = SF::parseStatementReply(sent.body);
    SF::TabularResult result = std::move(reply.result);
    // The reply can exceed the cap when limitedStatement appended nothing.
    if (result.rows.size() > rowCap)
        result.rows.resize(rowCap);
    // A large result comes in partitions; the first travels with the reply, the others are asked for.
    for (std::int64_t partition = 1; partition < reply.partitionCount && result.rows.size() < rowCap; ++partition) {
        // Without a handle there is no address to ask. Throwing, rather than returning what has
        // arrived, keeps a partial result from passing as complete.
        if (reply.statementHandle.empty() || partition > maxPartitions)
            throw VelmError::message("Snowflake did not send the rest of the result.");
        std::vector<std::vector<SQLValue>> rows = SF::parsePartition(
            perform(SF::makePartitionRequest(serviceURL_, reply.statementHandle, partition, bearerToken_)).body);
        // An announced partition that yields no rows fails as well, since skipping it would leave
        // an unnoticed gap.
        if (rows.empty())
            throw VelmError::message("Snowflake did not send the rest of the result.");
        // With 3 partitions of 100 rows and a cap of 250, partitions 1 and 2 bring the result to
        // 300 rows, which the cut takes back to 250.
        std::move(rows.begin(), rows.end(), std::back_inserter(result.rows));
        if (result.rows.size() > rowCap)
            result.rows.resize(rowCap);
    }
    return result;
}

std::vector<SchemaObject> SnowflakeDatabase::schemaObjects() {
    // Cells are read by position, so this SELECT list and the indexes below must change together.
    SF::TabularResult result = runStatement("SELECT table_schema, table_name, table_type\nFROM "
                                            "information_schema.tables\nWHERE table_schema NOT IN "
                                            "('INFORMATION_SCHEMA')\nORDER BY table_schema, table_name",
                                            10000);
    std::vector<SchemaObject> objects;
    for (const std::vector<SQLValue>& row : result.rows) {
        if (row.size() < 3 || row[0].valueCase() != SQLValue::Case::text ||
            row[1].valueCase() != SQLValue::Case::text || row[2].valueCase() != SQLValue::Case::text)
            continue;
        // A type containing VIEW is enough, so "MATERIALIZED VIEW" is listed as a view; other
        // types are listed as tables.
        bool isView = unicode::uppercased(row[2].textValue()).find("VIEW") != std::string::npos;
        objects.push_back(SchemaObject{isView ? SchemaObject::Kind::view : SchemaObject::Kind::table,
                                       std::string(row[1].textValue()), std::nullopt, std::string(row[0].textValue())});
    }
    return objects;
}

// "SALES.ORDERS" gives SALES and ORDERS, and "A.B.C" gives A and "B.C". With nothing before or
// after the dot, as in "X.", the whole text is taken as a bare name.
std::pair<std::string, std::string> SnowflakeDatabase::splitTableName(const std::string& table) const {
    std::size_t dot = table.find('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < table.size())
        return {table.substr(0, dot), table.substr(dot + 1)};
    return {context_.schema.empty() ? "PUBLIC" : context_.schema, table};
}

std::vector<TableColumn> SnowflakeDatabase::columns(const std::string& table) {
    auto [schema, name] = splitTableName(table);
    // The names are compared as string values here, hence quoteSnowflakeText; fetchTable uses them
    // as identifiers and quotes them with SQLIdentifier.
    SF::TabularResult result =
        runStatement("SELECT ordinal_position, column_name, data_type, is_nullable, column_default\nFROM "
                     "information_schema.columns\nWHERE table_schema = " +
                         quoteSnowflakeText(schema) + "\n  AND table_name = " + quoteSnowflakeText(name) +
                         "\nORDER BY ordinal_position",
                     500);
    std::vector<TableColumn> columns;
    for (const std::vector<SQLValue>& row : result.rows) {
        if (row.size() < 3)
            continue;
        // displayText lets the position arrive as a number or as text; a row whose position does
        // not parse is left out.
        std::optional<std::int64_t> position = parseInt64(row[0].displayText());
        if (!position || row[1].valueCase() != SQLValue::Case::text || row[2].valueCase() != SQLValue::Case::text)
            continue;
        TableColumn column;
        column.position = *position;
        column.name = row[1].textValue();
        column.type = row[2].textValue();
        // Only a NO, in either case, marks the column as not null; a missing cell leaves it
        // nullable.
        column.notNull = row.size() >= 4 && unicode::uppercased(row[3].displayText()) == "NO";
        if (row.size() >= 5 && !row[4].isNull())
            column.defaultValue = row[4].displayText();
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<StatementEffect> SnowflakeDatabase::effects(const std::string& sql) {
    return SQLScript::effects(sql);
}

std::vector<QueryPage> SnowflakeDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    // rowLimit applies to each statement separately, not to the whole script. Capturing by
    // reference works because queryPages calls the lambda only before it returns.
    return StatementRows::queryPages(sql, [&](const std::string& statement) {
        return webjson::statementRows(runStatement(statement, rowLimit), rowLimit);
    });
}

TablePage SnowflakeDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                        const std::vector<RowPredicate>& filters) {
    // Comes first so that a refused filter costs no request.
    refuseFilters(filters, "Snowflake");
    auto [schema, name] = splitTableName(table);
    // The text already holds LIMIT, so limitedStatement adds no second one: limit 100 and offset
    // 200 end it with "LIMIT 100 OFFSET 200".
    SF::TabularResult result =
        runStatement("SELECT * FROM " + SQLIdentifier::quote(schema) + "." + SQLIdentifier::quote(name) + "\nLIMIT " +
                         std::to_string(limit) + " OFFSET " + std::to_string(offset),
                     limit);
    return webjson::statementRows(result, limit).uncountedTablePage();
}

void SnowflakeDatabase::insertDefaultRow(const std::string&) {
    refuseRowEditing("Snowflake");
}
void SnowflakeDatabase::deleteRow(const std::string&, const std::string&) {
    refuseRowEditing("Snowflake");
}
void SnowflakeDatabase::updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) {
    refuseRowEditing("Snowflake");
}

} // namespace velm
