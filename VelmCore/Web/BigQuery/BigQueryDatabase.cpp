/*
 * Runs SQL on BigQuery, lists datasets and tables and reads table pages, each as blocking HTTP
 * requests over one transport. Statements go through runQuery, which posts the SQL, polls the job
 * while it is unfinished and then gathers pages up to the row limit; lists go through listObjects,
 * which follows page tokens. The BigQueryRESTClient functions build the requests and parse the
 * replies, so what is left here is status checks, loop bounds and caps. The constructor must fetch
 * the access token first, because the lists send it as it stands. Column lookups and table pages
 * are SQL too, so names are quoted before they are joined into it.
 */
#include "Web/BigQuery/BigQueryDatabase.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/SQLScript.h"
#include "Databases/UnsupportedOperations.h"
#include "Web/HTTP/HTTPClient.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

namespace velm {
namespace {

namespace BQ = BigQueryRESTClient;

// A job still running after this many waits of ten seconds each on the service is given up.
constexpr int maxJobWaits = 30;
// Bounds on pages read for one result or one list, so that a reply naming page after page cannot hold
// the caller for ever.
constexpr int maxResultPages = 1000;
// A list that reaches this bound is returned as far as it was read, while a query result that
// reaches its page bound is an error.
constexpr int maxListPages = 100;

// GoogleSQL reads backslash escapes in quoted names and literals: a backslash is escaped first, so
// that a name ending in "\" cannot escape the closing quote.
std::string escapedBetween(char quote, std::string_view text) {
    std::string out(1, quote);
    for (char c : text) {
        if (c == '\\' || c == quote)
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

// One pair of backquotes encloses the whole dotted path, so a dash in a project ID needs no
// quoting of its own.
std::string tablePath(const std::string& project, const std::string& dataset, const std::string& table) {
    return escapedBetween('`', project + "." + dataset + "." + table);
}

} // namespace

BigQueryDatabase::BigQueryDatabase(const std::string& projectID, std::string dataset,
                                   const std::string& serviceAccountJSON, std::shared_ptr<HTTPTransport> transport,
                                   BQ::Endpoints endpoints)
    : transport_(std::move(transport)), endpoints_(std::move(endpoints)), dataset_(std::move(dataset)) {
    account_ = BQ::ServiceAccount::parse(serviceAccountJSON);
    if (!projectID.empty())
        account_.projectID = projectID;
    // Uses the members, since the transport parameter was moved from in the initialiser list and
    // is null by now.
    accessToken_ = fetchAccessToken(account_, *transport_, endpoints_);
}

std::string BigQueryDatabase::fetchAccessToken(const BQ::ServiceAccount& account, HTTPTransport& transport,
                                               const BQ::Endpoints& endpoints) {
    // The assertion's issue time comes from the machine's clock, so a badly set clock can make the
    // service refuse the request.
    HTTPResult result =
        transport.perform(BQ::makeAccessTokenRequest(account, std::chrono::system_clock::now(), endpoints));
    if (result.response.statusCode != 200)
        throw HTTPClient::failedStatus("BigQuery authentication", result,
                                       "Check the service account JSON key, and that its account is enabled.");
    return BQ::parseAccessToken(result.body);
}

BQ::QueryReply BigQueryDatabase::send(const HTTPRequest& request) {
    HTTPResult result = transport_->perform(request);
    // Accepts every 2xx status, where the token and list requests demand exactly 200. An error
    // message inside a 2xx reply still fails, because parseQueryReply throws it.
    if (result.response.statusCode < 200 || result.response.statusCode > 299)
        throw HTTPClient::rejectedStatus(result);
    return BQ::parseQueryReply(result.body);
}

BQ::TabularResult BigQueryDatabase::runQuery(const std::string& sql, std::int64_t maxResults) {
    if (accessToken_.empty())
        accessToken_ = fetchAccessToken(account_, *transport_, endpoints_);
    // At least one row is requested even for a limit of 0, and a negative limit cannot turn into a
    // huge cap when it is cast to size_t below.
    const std::int64_t limit = std::max<std::int64_t>(maxResults, 1);
    const std::string& project = account_.projectID;

    BQ::QueryReply reply = send(BQ::makeQueryRequest(project, dataset_, sql, accessToken_, limit, endpoints_));
    // A query that outlasts the service's wait comes back unfinished; its job is asked again until done.
    for (int waits = 0; !reply.jobComplete; ++waits) {
        // Without a job ID there is nothing to poll, so the query fails at once. The count is
        // tested before each request: rounds 0 to 29 send one each and round 30 throws.
        if (reply.job.jobID.empty() || waits == maxJobWaits)
            throw VelmError::message("The BigQuery query did not finish in time.");
        // Kept aside before `reply` is overwritten: a later reply may leave out its job reference,
        // and the next round and the page reads need both the ID and the location.
        BQ::JobReference job = reply.job;
        reply = send(BQ::makeQueryResultsRequest(project, job, "", accessToken_, limit, endpoints_));
        if (reply.job.jobID.empty())
            reply.job = std::move(job);
    }

    BQ::TabularResult result = std::move(reply.result);
    const auto rowCap = static_cast<std::size_t>(limit);
    // The cap is enforced here whatever page size the service chose; the guard means that resize
    // can only drop rows, not add empty ones.
    if (result.rows.size() > rowCap)
        result.rows.resize(rowCap);
    // The service may split even a short result into pages; they are read until the limit is reached.
    const BQ::JobReference job = reply.job;
    std::string pageToken = reply.pageToken;
    for (int pages = 0; !pageToken.empty() && result.rows.size() < rowCap; ++pages) {
        // Further pages can be read only through the job, so a missing job ID is an error rather
        // than a silently short result.
        if (job.jobID.empty() || pages == maxResultPages)
            throw VelmError::message("BigQuery did not send the rest of the query result.");
        // Each request asks only for what is still missing: with a limit of 500 and 200 rows read,
        // the next one asks for 300.
        auto remaining = static_cast<std::int64_t>(rowCap - result.rows.size());
        BQ::QueryReply next =
            send(BQ::makeQueryResultsRequest(project, job, pageToken, accessToken_, remaining, endpoints_));
        // A page that promises more but brings nothing would be asked for again and again.
        if (next.result.rows.empty() && !next.pageToken.empty())
            throw VelmError::message("BigQuery did not send the rest of the query result.");
        // The first reply that names columns decides them; a later page fills them in only while
        // none are known.
        if (result.columns.empty())
            result.columns = std::move(next.result.columns);
        std::move(next.result.rows.begin(), next.result.rows.end(), std::back_inserter(result.rows));
        if (result.rows.size() > rowCap)
            result.rows.resize(rowCap);
        // An empty token ends the loop, and so does a full result, in which case the remaining
        // pages stay unread.
        pageToken = std::move(next.pageToken);
    }
    return result;
}

// `parse` turns one reply body into a ListReply. A refusal on a later page also discards the
// objects already gathered, while exceptions from the transport or the parser pass through to the
// caller.
template <typename Parse> std::vector<SchemaObject> BigQueryDatabase::listObjects(const std::string& url, Parse parse) {
    std::vector<SchemaObject> objects;
    std::set<std::string> seenTokens;
    std::string pageToken;
    for (int pages = 0; pages < maxListPages; ++pages) {
        HTTPResult result = transport_->perform(BQ::makeListRequest(url, accessToken_, pageToken));
        // A refused list leaves the outline empty rather than failing the window.
        if (result.response.statusCode != 200)
            return {};
        BQ::ListReply page = parse(result.body);
        std::move(page.objects.begin(), page.objects.end(), std::back_inserter(objects));
        // insert reports false for a token met before. If the replies name A, B and then A again,
        // reading stops after the third page, whose objects are kept, instead of circling up to
        // the page bound.
        if (page.nextPageToken.empty() || !seenTokens.insert(page.nextPageToken).second)
            break;
        pageToken = std::move(page.nextPageToken);
    }
    return objects;
}

std::vector<SchemaObject> BigQueryDatabase::listDatasets() {
    const std::string& project = account_.projectID;
    return listObjects(BQ::datasetsURL(project, endpoints_),
                       [&](std::string_view body) { return BQ::parseDatasetList(body, project); });
}

std::vector<SchemaObject> BigQueryDatabase::listTables(const std::string& dataset) {
    return listObjects(BQ::tablesURL(account_.projectID, dataset, endpoints_),
                       [&](std::string_view body) { return BQ::parseTableList(body, dataset); });
}

std::vector<SchemaObject> BigQueryDatabase::schemaObjects() {
    return dataset_.empty() ? listDatasets() : listTables(dataset_);
}

std::pair<std::string, std::string> BigQueryDatabase::splitTableName(const std::string& table) const {
    std::size_t dot = table.find('.');
    // The dot counts only with text on both sides, so ".t" and "d." are taken whole as bare names.
    // "a.b.c" splits into "a" and "b.c".
    if (dot != std::string::npos && dot > 0 && dot + 1 < table.size())
        return {table.substr(0, dot), table.substr(dot + 1)};
    return {dataset_, table};
}

// Reads the dataset's INFORMATION_SCHEMA. The view's path is an identifier and takes backquotes,
// while the table name is compared as a string and takes single quotes: "sales.orders" looks in
// dataset sales for table_name = 'orders'. The limit of 500 rows also caps the columns reported.
std::vector<TableColumn> BigQueryDatabase::columns(const std::string& table) {
    auto [dataset, name] = splitTableName(table);
    BQ::TabularResult result =
        runQuery("SELECT ordinal_position, column_name, data_type, is_nullable\nFROM " +
                     escapedBetween('`', account_.projectID + "." + dataset + ".INFORMATION_SCHEMA.COLUMNS") +
                     "\nWHERE table_name = " + escapedBetween('\'', name) + "\nORDER BY ordinal_position",
                 500);
    std::vector<TableColumn> columns;
    for (const std::vector<SQLValue>& row : result.rows) {
        // Guards the indexes 0 to 3 used below.
        if (row.size() < 4)
            continue;
        // Parsed from the display text because a cell's case follows its JSON type, and the
        // position may arrive as a string. Rows without a whole-number position, or whose name or
        // type is not text, are skipped, so textValue is called on text alone.
        std::optional<std::int64_t> position = parseInt64(row[0].displayText());
        if (!position || row[1].valueCase() != SQLValue::Case::text || row[2].valueCase() != SQLValue::Case::text)
            continue;
        TableColumn column;
        column.position = *position;
        column.name = row[1].textValue();
        column.type = row[2].textValue();
        // Only "NO", in any letter case, marks the column as not null.
        column.notNull = unicode::uppercased(row[3].displayText()) == "NO";
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<StatementEffect> BigQueryDatabase::effects(const std::string& sql) {
    return SQLScript::effects(sql);
}

std::vector<QueryPage> BigQueryDatabase::execute(const std::string& sql, std::int64_t rowLimit) {
    return StatementRows::queryPages(sql, [&](const std::string& statement) {
        // Each statement passed in gets the whole row limit for itself. runQuery raises a limit
        // below 1 to 1, while statementRows still receives the caller's own number.
        return webjson::statementRows(runQuery(statement, rowLimit), rowLimit);
    });
}

TablePage BigQueryDatabase::fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                                       const std::vector<RowPredicate>& filters) {
    // Checked before any SQL is built or sent.
    refuseFilters(filters, "BigQuery");
    auto [dataset, name] = splitTableName(table);
    // The limit and offset are integers and need no quoting; a limit of 100 with an offset of 200
    // reads rows 201 to 300 of the result.
    BQ::TabularResult result = runQuery("SELECT * FROM " + tablePath(account_.projectID, dataset, name) + "\nLIMIT " +
                                            std::to_string(limit) + " OFFSET " + std::to_string(offset),
                                        limit);
    // No second query counts the table's rows, hence an uncounted page.
    return webjson::statementRows(result, limit).uncountedTablePage();
}

// This and the two overrides below ignore their arguments and send no request.
void BigQueryDatabase::insertDefaultRow(const std::string&) {
    refuseRowEditing("BigQuery");
}
void BigQueryDatabase::deleteRow(const std::string&, const std::string&) {
    refuseRowEditing("BigQuery");
}
void BigQueryDatabase::updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) {
    refuseRowEditing("BigQuery");
}

} // namespace velm
