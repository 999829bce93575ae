#include "Web/BigQuery/BigQueryDatabase.h"

#include "MockHTTPTransport.h"

#include "HTTPSPeer.h"
#include "SQLValuePrinter.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velm {
namespace {

using nlohmann::json;
using test::errorText;
using test::HTTPSPeer;
using test::RecordedRequest;
using test::ScriptedReply;
using V = SQLValue;
namespace BQ = BigQueryRESTClient;

const std::string& serviceKey() {
    static const std::string pem = test::newPrivateKeyPEM();
    return pem;
}

std::string keyFile(const std::string& project = "key-project", const std::string& privateKey = serviceKey()) {
    return json{{"type", "service_account"},
                {"project_id", project},
                {"private_key", privateKey},
                {"client_email", "robot@key-project.iam.gserviceaccount.com"}}
        .dump();
}

BQ::Endpoints endpointsOf(const HTTPSPeer& peer) {
    return {peer.url() + "/token", peer.url()};
}

const ScriptedReply tokenReply{200, R"({"access_token":"ya29.peer","expires_in":3599,"token_type":"Bearer"})", {}};

std::string rowsJSON(int first, int count) {
    json rows = json::array();
    for (int n = first; n < first + count; ++n)
        rows.push_back({{"f", {{{"v", std::to_string(n)}}}}});
    return rows.dump();
}

std::string completeReply(const std::string& rows, const std::string& pageToken = "") {
    json reply{{"jobComplete", true},
               {"jobReference", {{"projectId", "key-project"}, {"jobId", "job_1"}, {"location", "EU"}}},
               {"schema", {{"fields", {{{"name", "n"}, {"type", "INTEGER"}}}}}},
               {"rows", json::parse(rows)}};
    if (!pageToken.empty())
        reply["pageToken"] = pageToken;
    return reply.dump();
}

std::vector<std::string> ids(const std::vector<SchemaObject>& objects) {
    std::vector<std::string> out;
    for (const SchemaObject& object : objects)
        out.push_back(object.id());
    return out;
}

// An adapter on a mock transport whose first answer grants the token "ya29.mock".
struct MockedAdapter : test::RecordingMock {
    explicit MockedAdapter(std::string dataset = "sales", std::string project = "") {
        transport->handlers.push_back([](const HTTPRequest&) {
            return std::pair<std::int64_t, std::string>{200, R"({"access_token":"ya29.mock"})"};
        });
        database = std::make_unique<BigQueryDatabase>(project, dataset, keyFile(), transport);
    }
    std::unique_ptr<BigQueryDatabase> database;
};

TEST(BigQueryDatabase, SignsInListsAndRunsQueriesOverVerifiedHTTPS) {
    HTTPSPeer peer(test::scriptedReplies({
        tokenReply,
        {200,
         R"({"tables":[{"tableReference":{"tableId":"people"},"type":"TABLE"},
                       {"tableReference":{"tableId":"adults"},"type":"VIEW"}],"nextPageToken":"p/2+="})",
         {}},
        {200,
         R"({"tables":[{"tableReference":{"tableId":"mv"},"type":"MATERIALIZED_VIEW"},{"type":"TABLE"},
                       {"tableReference":{"tableId":"lower"},"type":"view"}]})",
         {}},
        {200, completeReply(rowsJSON(1, 1)), {}},
        {200, completeReply(rowsJSON(2, 1)), {}},
    }));
    BigQueryDatabase database("", "sales", keyFile(), peer.transport, endpointsOf(peer));
    EXPECT_EQ(ids(database.schemaObjects()), (std::vector<std::string>{"sales.table:people", "sales.view:adults",
                                                                       "sales.table:mv", "sales.table:lower"}));
    std::vector<QueryPage> pages = database.execute("SELECT 1 AS n; SELECT 2 AS n", 1);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].sql, "SELECT 1 AS n");
    EXPECT_EQ(pages[0].columns, std::vector<std::string>{"n"});
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{V::text("1")}}));
    EXPECT_EQ(pages[1].rows, (std::vector<SQLRow>{{V::text("2")}}));
    for (const QueryPage& page : pages) {
        EXPECT_TRUE(page.truncated);
        EXPECT_TRUE(page.readOnly);
        EXPECT_EQ(page.changes, 0);
    }

    std::vector<RecordedRequest> seen = peer.server.requests();
    ASSERT_EQ(seen.size(), 5u);
    const RecordedRequest& token = seen[0];
    EXPECT_EQ(token.method, "POST");
    EXPECT_EQ(token.target, "/token");
    EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(token.header("Authorization"));
    const std::string grant = "grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer";
    auto assertionAt = token.body.find("assertion=");
    ASSERT_NE(assertionAt, std::string::npos) << token.body;
    EXPECT_NE(token.body.find(grant), std::string::npos) << token.body;
    std::string assertion = token.body.substr(assertionAt + 10, token.body.find('&', assertionAt) - assertionAt - 10);
    EXPECT_TRUE(test::verifiesRS256(assertion, serviceKey()));
    auto firstDot = assertion.find('.');
    json claims = test::segmentJSON(assertion.substr(firstDot + 1, assertion.rfind('.') - firstDot - 1));
    EXPECT_EQ(claims["iss"], "robot@key-project.iam.gserviceaccount.com");
    EXPECT_EQ(claims["aud"], peer.url() + "/token");
    EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);

    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, "/bigquery/v2/projects/key-project/datasets/sales/tables");
    EXPECT_EQ(seen[2].target, "/bigquery/v2/projects/key-project/datasets/sales/tables?pageToken=p%2F2%2B%3D");
    for (std::size_t n = 1; n < seen.size(); ++n)
        EXPECT_EQ(seen[n].header("Authorization"), "Bearer ya29.peer") << n;
    EXPECT_EQ(seen[3].method, "POST");
    EXPECT_EQ(seen[3].target, "/bigquery/v2/projects/key-project/queries");
    EXPECT_EQ(seen[3].header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(seen[3].body),
              (json{{"query", "SELECT 1 AS n"},
                    {"useLegacySql", false},
                    {"maxResults", 1},
                    {"defaultDataset", {{"datasetId", "sales"}, {"projectId", "key-project"}}}}));
    EXPECT_EQ(json::parse(seen[4].body)["query"], "SELECT 2 AS n");
}

TEST(BigQueryDatabase, WaitsForARunningJobAndReadsItsFurtherPages) {
    const std::string running = R"({"jobComplete":false,"jobReference":{"jobId":"job_1","location":"EU"}})";
    HTTPSPeer peer(test::scriptedReplies({
        tokenReply,
        {200, running, {}},
        {200, running, {}},
        {200, completeReply(rowsJSON(1, 2), "tok/1"), {}},
        {200, json{{"jobComplete", true}, {"rows", json::parse(rowsJSON(3, 1))}}.dump(), {}},
        {200, completeReply(rowsJSON(1, 2), "more"), {}},
    }));
    BigQueryDatabase database("other-project", "", keyFile(), peer.transport, endpointsOf(peer));

    std::vector<QueryPage> pages = database.execute("SELECT n FROM t", 10);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].columns, std::vector<std::string>{"n"});
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{V::text("1")}, {V::text("2")}, {V::text("3")}}));
    EXPECT_FALSE(pages[0].truncated);
    // Once the rows reach the limit, no further page is asked for.
    pages = database.execute("SELECT n FROM t", 2);
    EXPECT_EQ(pages[0].rows.size(), 2u);
    EXPECT_TRUE(pages[0].truncated);

    std::vector<RecordedRequest> seen = peer.server.requests();
    std::vector<std::string> targets;
    for (const RecordedRequest& request : seen)
        targets.push_back(request.method + " " + request.target);
    const std::string results = "GET /bigquery/v2/projects/other-project/queries/job_1?";
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "POST /token",
                           "POST /bigquery/v2/projects/other-project/queries",
                           results + "maxResults=10&timeoutMs=10000&location=EU",
                           results + "maxResults=10&timeoutMs=10000&location=EU",
                           results + "maxResults=8&timeoutMs=10000&location=EU&pageToken=tok%2F1",
                           "POST /bigquery/v2/projects/other-project/queries",
                       }));
    EXPECT_FALSE(json::parse(seen[1].body).contains("defaultDataset"));
}

TEST(BigQueryDatabase, HostileRepliesEndWithoutHanging) {
    const std::string running = R"({"jobComplete":false,"jobReference":{"jobId":"j"}})";
    for (const test::HostileCase& c : std::vector<test::HostileCase>{
             {"a job that never finishes",
              [&](std::size_t) {
                  return ScriptedReply{200, running, {}};
              },
              1 + 30, "The BigQuery query did not finish in time."},
             {"an unfinished job without a reference",
              [](std::size_t) {
                  return ScriptedReply{200, R"({"jobComplete":false})", {}};
              },
              1, "The BigQuery query did not finish in time."},
             {"pages that promise more and bring nothing",
              [](std::size_t n) {
                  return ScriptedReply{
                      200, n == 0 ? completeReply(rowsJSON(1, 1), "again") : R"({"pageToken":"again"})", {}};
              },
              2, "BigQuery did not send the rest of the query result."},
             {"a page token without a job",
              [](std::size_t) {
                  return ScriptedReply{200, R"({"rows":[{"f":[{"v":1}]}],"pageToken":"t"})", {}};
              },
              1, "BigQuery did not send the rest of the query result."},
             {"a cell nested a million deep",
              [](std::size_t) {
                  return ScriptedReply{200,
                                       R"({"rows":[{"f":[{"v":)" + std::string(1000000, '[') +
                                           std::string(1000000, ']') + "}]}]}",
                                       {}};
              },
              1, "The reply nests a value too deeply to be shown."},
             {"malformed JSON",
              [](std::size_t) {
                  return ScriptedReply{200, R"({"rows":[{"f":)", {}};
              },
              1, ""},
         }) {
        SCOPED_TRACE(c.name);
        HTTPSPeer peer(test::numberedReplies([&](std::size_t n) { return n == 0 ? tokenReply : c.reply(n - 1); }));
        BigQueryDatabase database("", "sales", keyFile(), peer.transport, endpointsOf(peer));
        if (c.error.empty())
            EXPECT_THROW(database.execute("SELECT 1", 100), std::exception);
        else
            EXPECT_EQ(errorText([&] { database.execute("SELECT 1", 100); }), c.error);
        EXPECT_EQ(peer.server.requests().size(), 1 + c.expectedRequests);
    }

    // Endless pages of one row each stop at the row limit.
    HTTPSPeer endless(test::numberedReplies([](std::size_t n) {
        return n == 0 ? tokenReply : ScriptedReply{200, completeReply(rowsJSON(static_cast<int>(n), 1), "next"), {}};
    }));
    BigQueryDatabase database("", "sales", keyFile(), endless.transport, endpointsOf(endless));
    EXPECT_EQ(database.execute("SELECT n", 5)[0].rows.size(), 5u);
    EXPECT_EQ(endless.server.requests().size(), 1u + 5u);
}

TEST(BigQueryDatabase, ListsStopOnARepeatedOrEndlessPageToken) {
    MockedAdapter repeated;
    const std::string page = R"({"tables":[{"tableReference":{"tableId":"t"}}],"nextPageToken":"same"})";
    repeated.answer({{200, page}, {200, page}, {200, page}});
    EXPECT_EQ(repeated.database->schemaObjects().size(), 2u);
    EXPECT_EQ(repeated.sent.size(), 2u);

    MockedAdapter endless;
    for (int n = 0; n < 150; ++n)
        endless.answer({{200, json{{"tables", {{{"tableReference", {{"tableId", "t" + std::to_string(n)}}}}}},
                                   {"nextPageToken", "n" + std::to_string(n)}}
                                  .dump()}});
    EXPECT_EQ(endless.database->schemaObjects().size(), 100u);
    EXPECT_EQ(endless.sent.size(), 100u);
}

TEST(BigQueryDatabase, ServiceAnswersPassThrough) {
    for (const test::ReplyCase& c : std::vector<test::ReplyCase>{
             {"a refused query", 403, R"({"error":{"code":403,"message":"Access Denied"}})",
              R"({"error":{"code":403,"message":"Access Denied"}})"},
             {"an error in a 2xx reply", 200, R"({"error":{"code":400,"message":"Syntax error: x"}})",
              "Syntax error: x"},
             {"a body that is not UTF-8", 502, "\xff\xfe",
              "The server at bigquery.googleapis.com:443 answered HTTP 502 without an error text. Check the "
              "connection's URL and the server's log."},
         }) {
        SCOPED_TRACE(c.name);
        MockedAdapter adapter;
        adapter.answer({{c.status, c.body}});
        EXPECT_EQ(errorText([&] { adapter.database->execute("SELECT 1", 10); }), c.error);
    }
    // A refused list leaves the outline empty.
    MockedAdapter refused("");
    refused.answer({{403, R"({"error":{"message":"denied"}})"}});
    EXPECT_TRUE(refused.database->schemaObjects().empty());
    EXPECT_EQ(refused.sent.at(0).url, "https://bigquery.googleapis.com/bigquery/v2/projects/key-project/datasets");
}

TEST(BigQueryDatabase, TokenFailuresStopTheOpeningAndNeverShowTheToken) {
    for (const test::ReplyCase& c : std::vector<test::ReplyCase>{
             {"a refused grant", 401, R"({"error":"unauthorized_client"})",
              "BigQuery authentication failed (401) at oauth2.googleapis.com:443. Check the service account JSON key, "
              "and that its account is enabled."},
             {"a described refusal", 200, R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})",
              "Invalid JWT Signature."},
             {"a reply cut short", 200, R"({"access_token":"ya29.secret-part)",
              "The data couldn't be read because it isn't in the correct format."},
         }) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<MockHTTPTransport>();
        transport->handlers.push_back([&](const HTTPRequest&) {
            return std::pair<std::int64_t, std::string>{c.status, c.body};
        });
        EXPECT_EQ(errorText([&] { BigQueryDatabase("", "", keyFile(), transport); }), c.error);
    }

    // The key is read before anything is sent, and a damaged key file never shows its text.
    auto transport = std::make_shared<MockHTTPTransport>();
    EXPECT_EQ(errorText([&] { BigQueryDatabase("", "", keyFile("p", "not a key"), transport); }),
              "The PEM private key is not valid Base64.");
    EXPECT_EQ(
        errorText([&] { BigQueryDatabase("", "", keyFile("p", "-----BEGIN PRIVATE KEY-----\nAAAA\n"), transport); }),
        "Unable to load the RSA private key.");
    EXPECT_EQ(errorText([&] { BigQueryDatabase("", "", R"({"private_key":"MIIEv\qsecret"})", transport); }),
              "The data couldn't be read because it isn't in the correct format.");
    EXPECT_EQ(errorText([&] { BigQueryDatabase("", "", R"({"private_key":"k"})", transport); }),
              "The service account JSON is missing required fields.");
    EXPECT_EQ(errorText([&] { transport->perform(HTTPRequest{}); }), "MockHTTPTransport has no handlers.");
}

TEST(BigQueryDatabase, KeepsItsTokenForItsWholeLife) {
    MockedAdapter adapter;
    const std::string expired =
        R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","status":"UNAUTHENTICATED"}})";
    adapter.answer({{200, completeReply(rowsJSON(1, 1))}, {401, expired}, {401, expired}});
    EXPECT_EQ(adapter.database->execute("SELECT 1", 10)[0].rows.size(), 1u);
    EXPECT_EQ(errorText([&] { adapter.database->execute("SELECT 1", 10); }), expired);
    EXPECT_EQ(errorText([&] { adapter.database->execute("SELECT 1", 10); }), expired);
    ASSERT_EQ(adapter.sent.size(), 3u);
    for (const HTTPRequest& request : adapter.sent) {
        EXPECT_EQ(request.url, "https://bigquery.googleapis.com/bigquery/v2/projects/key-project/queries");
        EXPECT_EQ(request.header("Authorization"), "Bearer ya29.mock");
    }
}

TEST(BigQueryDatabase, RefusesAPeerItCannotVerify) {
    HTTPSPeer misnamed(test::scriptedReplies({tokenReply}), "DNS:wrong.example");
    EXPECT_THROW(BigQueryDatabase("", "", keyFile(), misnamed.transport, endpointsOf(misnamed)), HTTPTransportError);
    EXPECT_TRUE(misnamed.server.requests().empty());

    HTTPSPeer peer(test::scriptedReplies({tokenReply}));
    test::TestIdentity otherCA = test::makeCertificateAuthority("Other CA");
    auto otherTrust = std::make_shared<CurlHTTPTransport>(otherCA.certificatePEM);
    EXPECT_THROW(BigQueryDatabase("", "", keyFile(), otherTrust, endpointsOf(peer)), HTTPTransportError);
    EXPECT_TRUE(peer.server.requests().empty());
}

TEST(BigQueryDatabase, CatalogueTextsNameTheProjectDatasetAndTable) {
    MockedAdapter adapter("sales", "override-project");
    adapter.answer({
        {200, R"({"rows":[{"f":[{"v":"1"},{"v":"id"},{"v":"INT64"},{"v":"NO"}]},
                          {"f":[{"v":"+2"},{"v":"name"},{"v":"STRING"},{"v":"YES"}]},
                          {"f":[{"v":"x"},{"v":"skipped"},{"v":"STRING"},{"v":"YES"}]},
                          {"f":[{"v":3},{"v":4},{"v":"STRING"},{"v":"YES"}]},
                          {"f":[{"v":"5"},{"v":"short"},{"v":"STRING"}]},
                          {"f":[{"v":6},{"v":"flag"},{"v":"BOOL"},{"v":"no"}]}]})"},
        {200, "{}"},
        {200, completeReply(rowsJSON(1, 2))},
        {200, "{}"},
    });
    std::vector<TableColumn> columns = adapter.database->columns("people");
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0], (TableColumn{1, "id", "INT64", true, std::nullopt, 0}));
    EXPECT_EQ(columns[1], (TableColumn{2, "name", "STRING", false, std::nullopt, 0}));
    EXPECT_EQ(columns[2], (TableColumn{6, "flag", "BOOL", true, std::nullopt, 0}));
    // Quotes and backslashes inside names cannot end the literal or the quoted path.
    adapter.database->columns("other.it's\\");
    TablePage page =
        adapter.database->fetchTable("people", 100, 200, {RowPredicate{false, "n", RowPredicate::Op::equals, "1"}});
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{{V::text("1")}, {V::text("2")}}));
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    EXPECT_FALSE(page.totalCount) << "the page's rows are no count of the table";
    EXPECT_FALSE(page.editable);
    adapter.database->fetchTable("odd.`x`", 10, 0, {});

    std::vector<json> bodies;
    for (const HTTPRequest& request : adapter.sent) {
        EXPECT_EQ(request.url, "https://bigquery.googleapis.com/bigquery/v2/projects/override-project/queries");
        bodies.push_back(json::parse(*request.body));
    }
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0]["query"], "SELECT ordinal_position, column_name, data_type, is_nullable\nFROM "
                                  "`override-project.sales.INFORMATION_SCHEMA.COLUMNS`\nWHERE table_name = "
                                  "'people'\nORDER BY ordinal_position");
    EXPECT_EQ(bodies[0]["maxResults"], 500);
    EXPECT_EQ(bodies[1]["query"], "SELECT ordinal_position, column_name, data_type, is_nullable\nFROM "
                                  "`override-project.other.INFORMATION_SCHEMA.COLUMNS`\nWHERE table_name = "
                                  "'it\\'s\\\\'\nORDER BY ordinal_position");
    EXPECT_EQ(bodies[2]["query"], "SELECT * FROM `override-project.sales.people`\nLIMIT 100 OFFSET 200");
    EXPECT_EQ(bodies[2]["maxResults"], 100);
    EXPECT_EQ(bodies[3]["query"], "SELECT * FROM `override-project.odd.\\`x\\``\nLIMIT 10 OFFSET 0");
}

TEST(BigQueryDatabase, RefusesFiltersAndEditsWithoutSending) {
    MockedAdapter adapter;
    EXPECT_EQ(
        errorText([&] {
            adapter.database->fetchTable("people", 100, 0, {RowPredicate{true, "n", RowPredicate::Op::isNull, ""}});
        }),
        "Filters are not supported for BigQuery.");
    const std::string refusal = "BigQuery row editing is not supported in this build.";
    EXPECT_EQ(errorText([&] { adapter.database->insertDefaultRow("people"); }), refusal);
    EXPECT_EQ(errorText([&] { adapter.database->deleteRow("1", "people"); }), refusal);
    EXPECT_EQ(errorText([&] { adapter.database->updateCell("people", "n", "1", V::integer(1)); }), refusal);
    EXPECT_TRUE(adapter.sent.empty());
    EXPECT_TRUE(adapter.transport->handlers.empty());
    EXPECT_EQ(adapter.database->effects("SELECT 1; DELETE FROM t").size(), 2u);
}

TEST(BigQueryDatabase, WithoutADatasetListsTheProjectsDatasets) {
    MockedAdapter adapter("");
    adapter.answer({{200, R"({"datasets":[{"datasetReference":{"datasetId":"sales","projectId":"key-project"}},
                                          {"datasetReference":{"projectId":"key-project"}}, "odd"]})"},
                    {200, R"({"datasets":[{"datasetReference":{"datasetId":"hr"}}]})"}});
    // An array holding a non-object is not read at all.
    EXPECT_TRUE(adapter.database->schemaObjects().empty());
    std::vector<SchemaObject> objects = adapter.database->schemaObjects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0], (SchemaObject{SchemaObject::Kind::table, "hr", std::nullopt, "key-project"}));
}

} // namespace
} // namespace velm
