/*
 * Runs PartiQL statements and table listings as a series of signed requests, one per page.
 * columns, execute and fetchTable all end in runStatement, which follows the tokens, gathers raw
 * items and tabulates them once at the end, so that the columns cover every page. schemaObjects
 * has a similar loop of its own for table names. Nothing but the constructor's settings lasts
 * between calls, so each read starts again from the first page.
 */
#include "Web/DynamoDB/DynamoDBDatabase.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/SQLScript.h"
#include "Databases/UnsupportedOperations.h"
#include "Model/SQLIdentifier.h"
#include "Web/HTTP/HTTPClient.h"

#include <algorithm>

namespace velm {
namespace {

// The dot is part of the prefix, so a table that is itself called "default" or "defaults" keeps
// its full name in selectAllFrom.
constexpr std::string_view ownSchema = "default.";

} // namespace

DynamoDBDatabase::DynamoDBDatabase(std::string_view region, std::string accessKeyID, std::string secretAccessKey,
                                   std::shared_ptr<HTTPTransport> transport, Clock clock)
    : transport_(std::move(transport)),
      region_(unicode::trimmed(region)), credentials_{std::move(accessKeyID), std::move(secretAccessKey), std::nullopt},
      clock_(std::move(clock)) {
    // Tested after trimming, so a region of spaces alone is refused as missing. It comes before
    // isValidRegion, which also refuses an empty region but would lead to the message about
    // characters.
    if (region_.empty())
        throw VelmError::message("Enter an AWS region.");
    if (!DynamoDBAPIClient::isValidRegion(region_))
        throw VelmError::message("The AWS region can only hold letters, digits and hyphens.");
    if (credentials_.accessKeyID.empty())
        throw VelmError::message("Enter an AWS access key ID.");
}

std::vector<SchemaObject> DynamoDBDatabase::schemaObjects() {
    std::vector<SchemaObject> objects;
    std::optional<std::string> startAfter;
    // A listing holds at most 100 names; the last one evaluated asks for the next.
    for (int request = 0; request < maxRequests; ++request) {
        // The clock is asked again for each request, because a signature is tied to its time and a
        // long listing would otherwise go on with an ageing one.
        HTTPResult result =
            transport_->perform(DynamoDBAPIClient::makeListTablesRequest(region_, credentials_, clock_(), startAfter));
        if (result.response.statusCode != 200)
            throw HTTPClient::failedStatus("DynamoDB ListTables", result,
                                           "Check the access key ID, the secret access key and the region.");
        DynamoDBAPIClient::TablesPage page = DynamoDBAPIClient::parseListTables(result.body);
        for (std::string& name : page.tableNames)
            objects.push_back(SchemaObject{SchemaObject::Kind::table, std::move(name), std::nullopt, "default"});
        // A reply that names the same table it was asked to start after would bring the same page
        // again, so the loop ends there as well.
        if (!page.lastEvaluatedTableName || page.lastEvaluatedTableName == startAfter)
            break;
        startAfter = std::move(page.lastEvaluatedTableName);
    }
    return objects;
}

StatementRows DynamoDBDatabase::runStatement(const std::string& statement, std::int64_t limit) {
    // A limit of zero or less still reads one item, and the first request never carries a "Limit"
    // below 1.
    limit = std::max<std::int64_t>(limit, 1);
    bool reads = SQLScript::isReadOnly(statement);
    std::vector<nlohmann::json> items;
    std::optional<std::string> nextToken;
    for (int request = 0; request < maxRequests; ++request) {
        std::optional<std::int64_t> wanted;
        // Asks only for what is still missing: with a limit of 250 and 100 items in, the next
        // request says 150. The value stays above zero because the loop ends once the limit is
        // reached. Other statements go out without a "Limit".
        if (reads)
            wanted = limit - static_cast<std::int64_t>(items.size());
        HTTPResult result = transport_->perform(DynamoDBAPIClient::makeExecuteStatementRequest(
            region_, credentials_, statement, wanted, nextToken, clock_()));
        if (result.response.statusCode != 200)
            throw HTTPClient::rejectedStatus(result);
        DynamoDBAPIClient::StatementPage page = DynamoDBAPIClient::parseStatementPage(result.body);
        for (nlohmann::json& item : page.items) {
            // A page can hold more than is still wanted, for instance when no "Limit" was sent;
            // the surplus is dropped.
            if (static_cast<std::int64_t>(items.size()) >= limit)
                break;
            items.push_back(std::move(item));
        }
        // Stored before the loop can end, because the truncated flag below depends on it. A page
        // without items but with a token does not stop the loop.
        nextToken = std::move(page.nextToken);
        if (!nextToken || static_cast<std::int64_t>(items.size()) >= limit)
            break;
    }
    DynamoDBAPIClient::TabularResult table = DynamoDBAPIClient::tabulate(items);
    // Reaching the limit counts as truncated even without a token, since surplus items may have
    // been dropped above. A token left over after maxRequests counts too.
    bool truncated = static_cast<std::int64_t>(items.size()) >= limit || nextToken.has_value();
    return StatementRows{std::move(table.columns), std::move(table.rows), truncated};
}

std::string DynamoDBDatabase::selectAllFrom(const std::string& table) {
    std::string_view name = table;
    if (name.starts_with(ownSchema))
        name.remove_prefix(ownSchema.size());
    // DynamoDB table names cannot hold a double quote; one from elsewhere is doubled all the same.
    return "SELECT * FROM " + SQLIdentifier::quote(name);
}

std::vector<TableColumn> DynamoDBDatabase::columns(const std::string& table) {
    // An empty table gives no columns, and an attribute that the sampled item lacks is not listed.
    StatementRows sample = runStatement(selectAllFrom(table), 1);
    std::vector<TableColumn> columns;
    for (std::size_t i = 0; i < sample.columns.size(); ++i) {
        TableColumn column;
        column.position = static_cast<std::int64_t>(i) + 1;
        column.name = sample.columns[i];
        column.type = "Attribute";
        column.primaryKey = i == 0 ? 1 : 0;
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<StatementEffect> DynamoDBDatabase::effects(const std::string& sql) {
    return SQLScript::effects(sql);
}

std::vector<QueryPage> DynamoDBDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    // Each statement gets the full rowLimit for itself; it is not shared out over the script.
    return StatementRows::queryPages(sql,
                                     [&](const std::string& statement) { return runStatement(statement, rowLimit); });
}

TablePage DynamoDBDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                       const std::vector<RowPredicate>& filters) {
    refuseFilters(filters, "DynamoDB");
    // PartiQL has no offset: the items before the page are read and passed over.
    offset = std::max<std::int64_t>(offset, 0);
    limit = std::max<std::int64_t>(limit, 1);
    // With offset 200 and limit 100 this reads up to 300 items and the page starts at the 201st,
    // so later pages cost more requests than early ones.
    return runStatement(selectAllFrom(table), offset + limit).uncountedTablePage(offset);
}

// None of the three row edits sends a request or uses its arguments, which is why the parameters
// have no names.
void DynamoDBDatabase::insertDefaultRow(const std::string&) {
    refuseRowEditing("DynamoDB");
}
void DynamoDBDatabase::deleteRow(const std::string&, const std::string&) {
    refuseRowEditing("DynamoDB");
}
void DynamoDBDatabase::updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) {
    refuseRowEditing("DynamoDB");
}

} // namespace velm
