/*
 * Presents a search cluster as a SQL database whose tables are its indices. Requests and reply
 * parsing come from SearchHTTPClient, and everything sent goes through perform. Scripts and table
 * pages share runSQL, which gathers rows over successive cursor requests until a limit is met. Row
 * edits are refused without contacting the cluster.
 */
#include "Web/Search/SearchDatabase.h"

#include "Base/VelmError.h"
#include "Databases/SQLScript.h"
#include "Databases/UnsupportedOperations.h"
#include "Model/SQLIdentifier.h"
#include "Web/HTTP/HTTPClient.h"

#include <algorithm>

namespace velm {
namespace {

constexpr std::string_view ownSchema = "indices.";

// Appends the page's rows cut or padded with nulls to `width` cells, until `rows` holds `limit`.
void appendRows(ResultRows& rows, const ResultRows& page, std::size_t width, std::int64_t limit) {
    for (RowView row : page) {
        // The count includes rows from earlier pages. With a limit of 5 and 3 rows held, a page of
        // 4 contributes only its first two.
        if (static_cast<std::int64_t>(rows.size()) >= limit)
            return;
        for (std::size_t i = 0; i < width; ++i) {
            if (i < row.size())
                rows.append(row[i]);
            else
                rows.appendNull();
        }
        rows.finishRow();
    }
}

} // namespace

SearchDatabase::SearchDatabase(const SavedConnection& connection, std::string password,
                               std::shared_ptr<HTTPTransport> transport, std::optional<HTTPEndpoint> tunnel)
    : transport_(std::move(transport)),
      baseURL_(SearchHTTPClient::baseURL(connection.host, connection.port, connection.httpURL,
                                         connection.sslMode)),
      user_(connection.user), password_(std::move(password)),
      flavor_(connection.driver == DatabaseDriver::opensearch ? SearchHTTPClient::Flavor::opensearch
                                                              : SearchHTTPClient::Flavor::elasticsearch),
      tunnel_(std::move(tunnel)) {}

// The single way out to the transport, so that no request misses the tunnel. The request is taken
// by value because its connection target is set here.
HTTPResult SearchDatabase::perform(HTTPRequest request) {
    request.connectTo = tunnel_;
    return transport_->perform(request);
}

std::vector<SchemaObject> SearchDatabase::schemaObjects() {
    HTTPResult result = perform(SearchHTTPClient::indicesRequest(baseURL_, user_, password_));
    if (result.response.statusCode != 200)
        throw HTTPClient::failedStatus(SearchHTTPClient::productName(flavor_) + " index listing", result,
                                       "Check the user name and password.");
    std::vector<SchemaObject> objects;
    for (std::string& name : SearchHTTPClient::parseIndices(result.body))
        objects.push_back(SchemaObject{SchemaObject::Kind::table, std::move(name), std::nullopt, "indices"});
    return objects;
}

// Sends nothing: each index is described by the same single document column, whatever fields it
// has.
std::vector<TableColumn> SearchDatabase::columns(const std::string&) {
    TableColumn source;
    source.position = 1;
    source.name = "_source";
    source.type = "document";
    return {source};
}

std::vector<StatementEffect> SearchDatabase::effects(const std::string& sql) {
    return SQLScript::effects(sql);
}

// A status other than 200 is thrown before parsing, so both the first answer and the cursor
// answers are held to the same check.
SearchHTTPClient::SQLPage SearchDatabase::sendForPage(HTTPRequest request) {
    HTTPResult result = perform(std::move(request));
    if (result.response.statusCode != 200)
        throw HTTPClient::rejectedStatus(result);
    return SearchHTTPClient::parseSQLResponse(flavor_, result.body);
}

StatementRows SearchDatabase::runSQL(const std::string& sql, std::int64_t limit) {
    // A limit of 0 or less becomes 1, which keeps the fetch size sent to the cluster positive.
    limit = std::max<std::int64_t>(limit, 1);
    SearchHTTPClient::SQLPage page =
        sendForPage(SearchHTTPClient::sqlRequest(flavor_, baseURL_, sql, user_, password_, limit));
    StatementRows out;
    out.columns = std::move(page.table.columns);
    // The width is fixed by the first answer, because answers to a cursor carry no columns of
    // their own to measure by.
    std::size_t width = out.columns.size();
    ResultRows& rows = out.rows;
    appendRows(rows, page.table.rows, width, limit);
    std::optional<std::string> cursor = std::move(page.cursor);
    // Counting starts at 1 since the first request has already been sent: with maxRequests at 100,
    // at most 99 cursor requests follow. The count also ends the loop if the cluster keeps
    // returning cursors with empty pages.
    for (int request = 1; cursor && static_cast<std::int64_t>(rows.size()) < limit && request < maxRequests;
         ++request) {
        page = sendForPage(SearchHTTPClient::cursorRequest(flavor_, baseURL_, *cursor, user_, password_));
        appendRows(rows, page.table.rows, width, limit);
        cursor = std::move(page.cursor);
    }
    // Reaching the limit counts as truncated even without a cursor, so a result of exactly 10 rows
    // under a limit of 10 is marked too. The flag means that more rows may exist, not that they
    // do.
    out.truncated = static_cast<std::int64_t>(rows.size()) >= limit || cursor.has_value();
    if (cursor) {
        // The rows are in; a cursor the cluster keeps open only costs it memory until it expires, so
        // a failure to close it does not fail the statement.
        try {
            // The status of the reply is not examined, so a refused close passes as quietly as a
            // failed exchange.
            perform(SearchHTTPClient::closeCursorRequest(flavor_, baseURL_, *cursor, user_, password_));
        } catch (const VelmError&) {
        }
    }
    return out;
}

std::vector<QueryPage> SearchDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    return StatementRows::queryPages(sql, [&](const std::string& statement) { return runSQL(statement, rowLimit); });
}

TablePage SearchDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                     const std::vector<RowPredicate>& filters) {
    refuseFilters(filters, SearchHTTPClient::productName(flavor_));
    std::string_view index = table;
    // Accepts the name with or without the schema that schemaObjects reports: "indices.logs" and
    // "logs" both select from "logs".
    if (index.starts_with(ownSchema))
        index.remove_prefix(ownSchema.size());
    limit = std::max<std::int64_t>(limit, 1);
    // The SQL of both search engines has no OFFSET: the rows before the page are read and passed over.
    offset = std::max<std::int64_t>(offset, 0);
    // For offset 40 and limit 20 the statement asks for 60 rows, and the offset is handed on so
    // that the first 40 can be passed over. Later pages therefore cost more to fetch and hold more
    // rows in memory.
    const std::int64_t rows = offset + limit;
    // Index names cannot hold a double quote; one from elsewhere is doubled all the same.
    return runSQL("SELECT * FROM " + SQLIdentifier::quote(index) + " LIMIT " + std::to_string(rows), rows)
        .uncountedTablePage(offset);
}

// All three editing methods ignore their arguments and end in the same refusal, which names the
// product.
void SearchDatabase::insertDefaultRow(const std::string&) {
    refuseRowEditing(SearchHTTPClient::productName(flavor_));
}
void SearchDatabase::deleteRow(const std::string&, const std::string&) {
    refuseRowEditing(SearchHTTPClient::productName(flavor_));
}
void SearchDatabase::updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) {
    refuseRowEditing(SearchHTTPClient::productName(flavor_));
}

} // namespace velm
