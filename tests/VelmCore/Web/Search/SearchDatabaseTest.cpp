/*
 * Checks how SQL statements, index listings and table pages travel over HTTP to Elasticsearch and
 * OpenSearch clusters, and how their replies become tables or errors. The client tests call static
 * functions that build URLs and requests or parse reply text, so they need no scripted cluster.
 * The database tests queue replies first, in the order the requests will arrive, then run the
 * calls and compare the recorded requests with what was expected. Queue and record are shared by
 * the steps of a test, so one request more or less shifts the replies and indices that follow it.
 */
#include "Web/Search/SearchDatabase.h"

#include "Base/VelmError.h"
#include "MockHTTPTransport.h"

#include "Failure.h"
#include "RecordingTransport.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velm {
namespace {

using nlohmann::json;
using test::failureOf;
using Flavor = SearchHTTPClient::Flavor;

using ScriptedCluster = test::RecordingTransport;

// Builds the connection the database tests share. verifyFull is why their expected URLs start with
// https, and an empty httpURL leaves the address to be made from host and port, giving
// search.example:9200.
SavedConnection cluster(DatabaseDriver driver, std::string httpURL = "") {
    SavedConnection connection;
    connection.driver = driver;
    connection.host = "search.example";
    connection.port = 9200;
    connection.user = "elastic";
    connection.sslMode = SSLMode::verifyFull;
    connection.httpURL = std::move(httpURL);
    return connection;
}

TEST(SearchHTTPClient, BuildsTheBaseURL) {
    struct Case {
        std::string host;
        std::int64_t port;
        std::string overrideURL;
        SSLMode mode;
        std::string url; // or the failure
    };
    // Host and override are trimmed, and port 0 leaves the port out. An override wins over host
    // and port: " es.internal:9201/prefix " has no scheme, so it takes https under verifyCA and
    // http under allow. A scheme already written is kept, so https stays under allow, while http
    // is refused under verifyFull because that mode demands TLS.
    const std::vector<Case> cases = {
        {"search.example", 9200, "", SSLMode::require, "https://search.example:9200"},
        {" search.example\n", 9200, "", SSLMode::disable, "http://search.example:9200"},
        {"search.example", 0, "", SSLMode::verifyFull, "https://search.example"},
        {"ignored", 1, " es.internal:9201/prefix ", SSLMode::verifyCA, "https://es.internal:9201/prefix"},
        {"ignored", 1, " es.internal:9201/prefix ", SSLMode::allow, "http://es.internal:9201/prefix"},
        {"", 0, "https://cloud.example/es?x=1", SSLMode::allow, "https://cloud.example/es?x=1"},
        {"", 0, "http://cloud.example/es", SSLMode::prefer, "http://cloud.example/es"},
        {"", 0, "http://cloud.example/es", SSLMode::verifyFull, "The URL uses http, but the SSL mode requires TLS."},
        {" ", 9200, "", SSLMode::require, "Enter a search cluster host."},
        {"", 9200, "ftp://files.example", SSLMode::require, "The search cluster URL is not valid."},
        {"", 9200, "http://exa mple", SSLMode::prefer, "The search cluster URL is not valid."},
        {"", 9200, "http://host:99999999", SSLMode::prefer, "The search cluster URL is not valid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + "|" + c.overrideURL);
        std::string got;
        try {
            got = SearchHTTPClient::baseURL(c.host, c.port, c.overrideURL, c.mode);
        } catch (const VelmError& error) {
            // The error text lands in the same string as a URL would, so a case that wrongly
            // succeeds or wrongly throws shows up as a mismatch in the comparison below.
            got = error.text();
        }
        EXPECT_EQ(got, c.url);
    }
    // SSL modes from prefer on ask for TLS.
    for (auto [mode, scheme] : std::vector<std::pair<SSLMode, std::string>>{{SSLMode::disable, "http://"},
                                                                            {SSLMode::allow, "http://"},
                                                                            {SSLMode::prefer, "https://"},
                                                                            {SSLMode::require, "https://"},
                                                                            {SSLMode::verifyCA, "https://"},
                                                                            {SSLMode::verifyFull, "https://"}}) {
        // This goes through the SearchDatabase constructor, which shows that the connection's mode
        // reaches the URL builder. With no scheme in the address prefer gives https, although the
        // table above accepts an explicit http URL under the same mode.
        SavedConnection connection = cluster(DatabaseDriver::elasticsearch);
        connection.sslMode = mode;
        EXPECT_EQ(SearchDatabase(connection, "", std::make_shared<MockHTTPTransport>()).baseURL(),
                  scheme + "search.example:9200");
    }
}

TEST(SearchHTTPClient, BuildsRequestsForEachFlavor) {
    // The base has both a path and a query, so the endpoint has to go between them: /es gains
    // /_sql, x=1 stays, and format=json is appended after it.
    const std::string base = "https://cloud.example/es?x=1";
    HTTPRequest es = SearchHTTPClient::sqlRequest(Flavor::elasticsearch, base, "SELECT 1", "elastic", "pw", 1000);
    EXPECT_EQ(es.url, "https://cloud.example/es/_sql?x=1&format=json");
    EXPECT_EQ(es.method, "POST");
    EXPECT_EQ(es.header("Content-Type"), "application/json");
    // Basic credentials are the Base64 form of user, colon and password, here elastic:pw.
    EXPECT_EQ(es.header("Authorization"), "Basic ZWxhc3RpYzpwdw==");
    // Comparing parsed JSON keeps the check independent of key order and spacing in the body.
    EXPECT_EQ(json::parse(*es.body), (json{{"query", "SELECT 1"}, {"fetch_size", 1000}}));

    // The trailing slash of the base must not double up in front of the plugin path. OpenSearch
    // gets no format parameter, and an empty user name means no Authorization header at all.
    HTTPRequest os = SearchHTTPClient::sqlRequest(Flavor::opensearch, "http://h:9200/", "SELECT 1", "", "", 5);
    EXPECT_EQ(os.url, "http://h:9200/_plugins/_sql");
    EXPECT_FALSE(os.header("Authorization"));

    // A follow-up page is asked for at the same endpoint as the statement; the body carries the
    // cursor in place of the query.
    EXPECT_EQ(SearchHTTPClient::cursorRequest(Flavor::elasticsearch, "http://h", "c1", "u", "").url,
              "http://h/_sql?format=json");
    EXPECT_EQ(json::parse(*SearchHTTPClient::cursorRequest(Flavor::opensearch, "http://h", "c1", "u", "").body),
              (json{{"cursor", "c1"}}));
    // A user with an empty password still authenticates.
    EXPECT_EQ(SearchHTTPClient::cursorRequest(Flavor::opensearch, "http://h", "c1", "u", "").header("Authorization"),
              "Basic dTo=");
    EXPECT_EQ(SearchHTTPClient::closeCursorRequest(Flavor::elasticsearch, "http://h", "c", "", "").url,
              "http://h/_sql/close?format=json");
    EXPECT_EQ(SearchHTTPClient::closeCursorRequest(Flavor::opensearch, "http://h", "c", "", "").url,
              "http://h/_plugins/_sql/close");

    // The listing is a plain GET, so it has neither a body nor a Content-Type, yet it keeps the
    // base's path and query as the SQL requests do.
    HTTPRequest indices = SearchHTTPClient::indicesRequest(base, "elastic", "pw");
    EXPECT_EQ(indices.url, "https://cloud.example/es/_cat/indices?x=1&format=json");
    EXPECT_EQ(indices.method, "GET");
    EXPECT_FALSE(indices.body);
    EXPECT_FALSE(indices.header("Content-Type"));
    EXPECT_EQ(indices.timeout, std::chrono::seconds(60));
}

TEST(SearchHTTPClient, ReadsBothReplyShapes) {
    // The expected cells for both flavors. A number without a fraction becomes an integer, so 4.0
    // reads as 4 while 2.5 stays real; true becomes 1, and nested arrays and objects are kept as
    // compact JSON text.
    const SQLRow cells = {SQLValue::null(),        SQLValue::integer(3),        SQLValue::integer(4),
                          SQLValue::real(2.5),     SQLValue::integer(1),        SQLValue::text("x"),
                          SQLValue::text("[1,2]"), SQLValue::text(R"({"a":1})")};
    const std::string values = R"([null, 3, 4.0, 2.5, true, "x", [1,2], {"a":1}])";
    // The middle column has no name and is dropped, leaving a and b. The row still holds its eight
    // cells, because parsing does not fit rows to the columns; execute does that later.
    auto es = SearchHTTPClient::parseSQLResponse(
        Flavor::elasticsearch, R"({"columns":[{"name":"a","type":"long"},{"type":"x"},{"name":"b"}],"rows":[)" +
                                   values + R"(],"cursor":"c1"})");
    EXPECT_EQ(es.table.columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(es.table.rows, std::vector<SQLRow>{cells});
    EXPECT_EQ(es.cursor, "c1");

    // The alias "a" is preferred to the name "n", while an empty alias falls back to the name,
    // which gives "b". The reply has no cursor key, so the cursor stays unset.
    auto os = SearchHTTPClient::parseSQLResponse(
        Flavor::opensearch,
        R"({"schema":[{"name":"n","alias":"a","type":"long"},{"name":"b","alias":""}],"datarows":[)" + values +
            R"(],"total":1,"size":1,"status":200})");
    // OpenSearch gives a column's chosen name as its alias.
    EXPECT_EQ(os.table.columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(os.table.rows, std::vector<SQLRow>{cells});
    EXPECT_FALSE(os.cursor);
    // Each flavor reads its own shape only.
    EXPECT_TRUE(SearchHTTPClient::parseSQLResponse(Flavor::opensearch, R"({"columns":[{"name":"a"}],"rows":[[1]]})")
                    .table.columns.empty());

    // Valid JSON of an unexpected shape gives an empty page instead of an error. In [1,[2]] a
    // single row that is not an array discards the whole list, a numeric cursor is ignored, and an
    // error given as a plain string does not count as a failure here.
    for (std::string odd : {"[]", "{}", R"({"columns":"a","rows":{"x":1},"cursor":5})", R"({"rows":[1,[2]]})",
                            R"({"error":"plain text"})"}) {
        SCOPED_TRACE(odd);
        auto page = SearchHTTPClient::parseSQLResponse(Flavor::elasticsearch, odd);
        EXPECT_TRUE(page.table.columns.empty());
        EXPECT_TRUE(page.table.rows.empty());
        EXPECT_FALSE(page.cursor);
    }
    // An error object does fail the parse, and its reason alone becomes the message, without the
    // type.
    EXPECT_EQ(failureOf([] {
                  SearchHTTPClient::parseSQLResponse(Flavor::elasticsearch,
                                                     R"({"error":{"reason":"Unknown index [x]","type":"v"}})");
              }),
              "Unknown index [x]");
    // Text cut off in the middle is not JSON and must throw. Just the start of the message is
    // compared, so its remaining wording is free to change.
    EXPECT_NE(failureOf([] {
                  SearchHTTPClient::parseSQLResponse(Flavor::opensearch, R"({"schema":[)");
              }).find("The data couldn't be read"),
              std::string::npos);
}

TEST(SearchHTTPClient, ListsIndicesSortedHiddenOnesIncluded) {
    // The order is by byte value: the dot sorts before capitals and capitals before small letters,
    // hence .kibana, Alpha, logs. The entry without an index name is skipped and the others are
    // kept.
    EXPECT_EQ(SearchHTTPClient::parseIndices(
                  R"([{"index":"logs","health":"green"},{"index":".kibana"},{"health":"red"},{"index":"Alpha"}])"),
              (std::vector<std::string>{".kibana", "Alpha", "logs"}));
    EXPECT_TRUE(SearchHTTPClient::parseIndices(R"({"index":"logs"})").empty());
    // An element that is not an object empties the whole list, unlike an object that merely lacks
    // its index name.
    EXPECT_TRUE(SearchHTTPClient::parseIndices(R"([{"index":"logs"}, "x"])").empty());
    EXPECT_THROW(SearchHTTPClient::parseIndices("not json"), VelmError);
}

TEST(SearchDatabase, FollowsTheCursorUpToTheRowLimitThenClosesIt) {
    for (Flavor flavor : {Flavor::elasticsearch, Flavor::opensearch}) {
        bool open = flavor == Flavor::opensearch;
        SCOPED_TRACE(open ? "OpenSearch" : "Elasticsearch");
        // Builds a reply in the flavor's own key names. Empty columns leave the key out, as on
        // follow-up pages, and an empty cursor marks the last page.
        auto page = [&](std::string columns, std::string rows, std::string cursor) {
            json reply = {{open ? "datarows" : "rows", json::parse(rows)}};
            if (!columns.empty())
                reply[open ? "schema" : "columns"] = json::parse(columns);
            if (!cursor.empty())
                reply["cursor"] = cursor;
            return reply.dump();
        };
        ScriptedCluster service;
        // Rows wider or narrower than the columns are cut or filled to their width.
        service.reply(200, page(R"([{"name":"n"},{"name":"m"}])", "[[1,2,3],[2]]", "c1"));
        service.reply(200, page("", "[[3,0],[4,0],[5,0]]", "c2"));
        service.reply(200, "{}");
        SearchDatabase database(cluster(open ? DatabaseDriver::opensearch : DatabaseDriver::elasticsearch), "pw",
                                service.transport);
        // With a limit of 4, the first page gives two rows and the second brings three more. The
        // fifth is cut off and the result is marked truncated; c2 is still open at that point, so
        // the third request closes it.
        std::vector<QueryPage> pages = database.execute("SELECT n, m FROM logs", 4);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].columns, (std::vector<std::string>{"n", "m"}));
        EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{SQLValue::integer(1), SQLValue::integer(2)},
                                                      {SQLValue::integer(2), SQLValue::null()},
                                                      {SQLValue::integer(3), SQLValue::integer(0)},
                                                      {SQLValue::integer(4), SQLValue::integer(0)}}));
        EXPECT_TRUE(pages[0].truncated);
        EXPECT_TRUE(pages[0].readOnly);
        ASSERT_EQ(service.requests.size(), 3u);
        std::string sql = open ? "/_plugins/_sql" : "/_sql";
        std::string query = open ? "" : "?format=json";
        EXPECT_EQ(service.requests[0].url, "https://search.example:9200" + sql + query);
        // The row limit is passed on as the fetch size, so the cluster is not asked for larger
        // pages than the caller wants.
        EXPECT_EQ(service.body(0), (json{{"query", "SELECT n, m FROM logs"}, {"fetch_size", 4}}));
        EXPECT_EQ(service.body(1), (json{{"cursor", "c1"}}));
        EXPECT_EQ(service.requests[2].url, "https://search.example:9200" + sql + "/close" + query);
        EXPECT_EQ(service.body(2), (json{{"cursor", "c2"}}));

        // Read to its end, a cursor needs no closing; a failed close does not fail the statement.
        service.reply(200, page(R"([{"name":"n"}])", "[[1]]", "c1"));
        service.reply(200, page("", "[[2]]", ""));
        EXPECT_FALSE(database.execute("SELECT n FROM logs", 10).at(0).truncated);
        service.reply(200, page(R"([{"name":"n"}])", "[[1]]", "c1"));
        // This handler is put straight on the transport, so the failed close is not among the
        // recorded requests: 3 from the first statement, 2 from the second and 1 from the third
        // make 6. The empty queue checked below is what shows that the close was attempted.
        service.transport->handlers.push_back(
            [](const HTTPRequest&) -> std::pair<std::int64_t, std::string> { throw VelmError::message("reset"); });
        EXPECT_EQ(database.execute("SELECT n FROM logs", 1).at(0).rows.size(), 1u);
        EXPECT_EQ(service.requests.size(), 6u);
        EXPECT_TRUE(service.transport->handlers.empty());
    }
}

TEST(SearchDatabase, StopsAnEndlessCursor) {
    ScriptedCluster service;
    service.reply(200, R"({"columns":[{"name":"n"}],"rows":[],"cursor":"again"})");
    // More replies are queued than the budget allows, so it is the budget that ends the loop and
    // not an empty queue. The pages bring no rows, so the row limit of 1000 could not stop it
    // either.
    for (int i = 0; i < SearchDatabase::maxRequests + 5; ++i)
        service.reply(200, R"({"rows":[],"cursor":"again"})");
    SearchDatabase database(cluster(DatabaseDriver::elasticsearch), "pw", service.transport);
    QueryPage page = database.execute("SELECT n FROM logs", 1000).at(0);
    EXPECT_TRUE(page.rows.empty());
    // Truncated is set even with no rows at all, because a cursor was still pending when the
    // reading stopped.
    EXPECT_TRUE(page.truncated);
    // The budget of requests, then one to close the cursor.
    EXPECT_EQ(service.requests.size(), static_cast<std::size_t>(SearchDatabase::maxRequests) + 1);
    EXPECT_EQ(service.requests.back().url, "https://search.example:9200/_sql/close?format=json");
}

TEST(SearchDatabase, ListsIndicesAndPassesServerErrorsOn) {
    ScriptedCluster service;
    // The replies are used up in this order: two index listings, then three statements. Reordering
    // the calls below would pair them with the wrong reply.
    service.reply(200, R"([{"index":"logs"},{"index":".tasks"}])");
    service.reply(401, "{\"error\":\"no\"}");
    service.reply(
        400, R"({"error":{"reason":"line 1:8: Unknown column [x]","type":"verification_exception"},"status":400})");
    service.reply(200, R"({"error":{"reason":"Unknown index [y]"}})");
    // The byte c3 opens a two-byte UTF-8 sequence that 28 cannot continue. A body that is not
    // valid UTF-8 counts as having no error text, so the message falls back to the address and the
    // status.
    service.reply(503, std::string("\xc3\x28", 2));
    SearchDatabase database(cluster(DatabaseDriver::opensearch), "pw", service.transport);
    std::vector<SchemaObject> objects = database.schemaObjects();
    ASSERT_EQ(objects.size(), 2u);
    // Hidden indices are listed too, and .tasks sorts ahead of logs. Both belong to the schema
    // name "indices", which also leads the id checked next.
    EXPECT_EQ(objects[0], (SchemaObject{SchemaObject::Kind::table, ".tasks", std::nullopt, "indices"}));
    EXPECT_EQ(objects[1].id(), "indices.table:logs");
    EXPECT_EQ(service.requests[0].url, "https://search.example:9200/_cat/indices?format=json");
    EXPECT_EQ(failureOf([&] { database.schemaObjects(); }),
              "OpenSearch index listing failed (401) at search.example:9200. Check the user name and "
              "password.");
    // A refused statement passes the server's body on whole, whereas the error object inside a 200
    // reply is reduced to its reason in the next check.
    EXPECT_EQ(failureOf([&] { database.execute("SELECT x FROM logs", 10); }),
              R"({"error":{"reason":"line 1:8: Unknown column [x]","type":"verification_exception"},"status":400})");
    EXPECT_EQ(failureOf([&] { database.execute("SELECT * FROM y", 10); }), "Unknown index [y]");
    EXPECT_EQ(failureOf([&] { database.execute("SELECT 1", 10); }),
              "The server at search.example:9200 answered HTTP 503 without an error text. Check the connection's URL "
              "and the server's log.");
    // An empty statement gives no pages and sends nothing, so the count stays at the five requests
    // made above.
    EXPECT_TRUE(database.execute("", 10).empty());
    EXPECT_EQ(service.requests.size(), 5u);
    // Any other refusal names the address to check.
    service.reply(502, "Bad Gateway");
    EXPECT_EQ(failureOf([&] { database.schemaObjects(); }),
              "OpenSearch index listing failed (502) at search.example:9200. Check the connection's address, and the "
              "service's log for the reason.");
}

TEST(SearchDatabase, PagesIndicesByTheirLookupNameAndRefusesFiltersAndEdits) {
    ScriptedCluster service;
    SearchDatabase database(cluster(DatabaseDriver::elasticsearch), "pw", service.transport);
    // The leading "indices." is removed and the rest is quoted as one identifier, so the dot in
    // logs.2024 does not split it. A bare name works as well, and a quote inside a name is
    // doubled.
    for (auto [table, statement] : std::vector<std::pair<std::string, std::string>>{
             {"indices.logs.2024", R"(SELECT * FROM "logs.2024" LIMIT 100)"},
             {"logs", R"(SELECT * FROM "logs" LIMIT 100)"},
             {"indices.we\"ird", R"(SELECT * FROM "we""ird" LIMIT 100)"}}) {
        SCOPED_TRACE(table);
        service.reply(200, R"({"columns":[{"name":"a"}],"rows":[[1],[2]]})");
        TablePage page = database.fetchTable(table, 100, 0, std::vector<RowPredicate>{});
        EXPECT_EQ(service.body(service.requests.size() - 1), (json{{"query", statement}, {"fetch_size", 100}}));
        EXPECT_EQ(page.columns, std::vector<std::string>{"a"});
        EXPECT_FALSE(page.totalCount) << "the cluster gives no count";
        // There is one row id per row, both unset, which fits a page that is not editable.
        EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>(2)));
        EXPECT_FALSE(page.editable);
    }
    // The SQL has no OFFSET: the rows before the page are read and passed over.
    service.reply(200, R"({"columns":[{"name":"a"}],"rows":[[1],[2],[3]]})");
    // A page of 2 rows at offset 1 asks for 2 + 1 = 3 rows and drops the first, leaving 2 and 3.
    // The fetch size grows with the limit, so later pages cost more to read.
    TablePage later = database.fetchTable("logs", 2, 1, std::vector<RowPredicate>{});
    EXPECT_EQ(service.body(service.requests.size() - 1),
              (json{{"query", R"(SELECT * FROM "logs" LIMIT 3)"}, {"fetch_size", 3}}));
    EXPECT_EQ(later.rows, (std::vector<SQLRow>{{SQLValue::integer(2)}, {SQLValue::integer(3)}}));
    // The count is taken before the refused calls and compared after them, which shows that
    // filters and edits are turned down without any request reaching the cluster.
    std::size_t sent = service.requests.size();
    EXPECT_EQ(failureOf([&] {
                  database.fetchTable("indices.logs", 100, 0,
                                      std::vector<RowPredicate>{{true, "level", RowPredicate::Op::equals, "error"}});
              }),
              "Filters are not supported for Elasticsearch.");
    const std::string refusal = "Elasticsearch row editing is not supported in this build.";
    EXPECT_EQ(failureOf([&] { database.insertDefaultRow("indices.logs"); }), refusal);
    EXPECT_EQ(failureOf([&] { database.deleteRow("1", "indices.logs"); }), refusal);
    EXPECT_EQ(failureOf([&] { database.updateCell("indices.logs", "a", "1", SQLValue::null()); }), refusal);
    EXPECT_EQ(service.requests.size(), sent);

    // No reply is queued for this call. An index is described by a single document column at
    // position 1, with no primary key.
    std::vector<TableColumn> columns = database.columns("indices.logs");
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].name, "_source");
    EXPECT_EQ(columns[0].type, "document");
    EXPECT_EQ(columns[0].position, 1);
    EXPECT_EQ(columns[0].primaryKey, 0);
    // The text is split at the semicolon into trimmed statements; the flag is true for the SELECT
    // and false for the DELETE.
    EXPECT_EQ(database.effects("SELECT 1; DELETE FROM x"),
              (std::vector<StatementEffect>{{"SELECT 1", true}, {"DELETE FROM x", false}}));
}

TEST(SearchDatabase, ConnectsThroughTheTunnelWhenGivenOne) {
    ScriptedCluster service;
    service.reply(200, "[]");
    SearchDatabase database(cluster(DatabaseDriver::opensearch), "pw", service.transport,
                            HTTPEndpoint{"127.0.0.1", 40123});
    database.schemaObjects();
    EXPECT_EQ(service.requests.at(0).url, "https://search.example:9200/_cat/indices?format=json");
    EXPECT_EQ(service.requests[0].connectTo, (HTTPEndpoint{"127.0.0.1", 40123}));
}

} // namespace
} // namespace velm
