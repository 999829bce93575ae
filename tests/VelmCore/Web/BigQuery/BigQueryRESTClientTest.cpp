#include "Web/BigQuery/BigQueryRESTClient.h"

#include "Base/VelmError.h"
#include "SQLValuePrinter.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>

namespace velm {
namespace {

using test::errorText;

using namespace std::chrono;
using nlohmann::json;
namespace BQ = BigQueryRESTClient;

std::map<std::string, std::string> formPairs(std::string_view form) {
    std::map<std::string, std::string> pairs;
    std::size_t start = 0;
    while (start <= form.size()) {
        auto end = std::min(form.find('&', start), form.size());
        auto pair = form.substr(start, end - start);
        auto equals = pair.find('=');
        pairs[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
        start = end + 1;
    }
    return pairs;
}

TEST(BigQueryRESTClient, ReadsTheServiceAccountKeyFile) {
    json full{{"type", "service_account"},
              {"project_id", "my-project"},
              {"private_key_id", "abc"},
              {"private_key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"},
              {"client_email", "robot@my-project.iam.gserviceaccount.com"},
              {"token_uri", "https://oauth2.googleapis.com/token"}};
    EXPECT_EQ(BQ::ServiceAccount::parse(full.dump()),
              (BQ::ServiceAccount{"robot@my-project.iam.gserviceaccount.com",
                                  "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "my-project"}));
    EXPECT_EQ(BQ::ServiceAccount::parse(R"({"client_email":"","private_key":" ","project_id":""})"),
              (BQ::ServiceAccount{"", " ", ""}));

    const std::string missing = "The service account JSON is missing required fields.";
    for (const char* text : {R"({"client_email":"a","private_key":"b","project_id":7})",
                             R"({"client_email":"a","private_key":"b"})", R"(["client_email"])", R"("text")"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorText([&] { BQ::ServiceAccount::parse(text); }), missing);
    }
    EXPECT_EQ(errorText([] { BQ::ServiceAccount::parse("{not json"); }),
              "The data couldn't be read because it isn't in the correct format.");
}

TEST(BigQueryRESTClient, TokenRequestCarriesASignedOneHourAssertion) {
    BQ::ServiceAccount account{"robot@p.iam.gserviceaccount.com", test::newPrivateKeyPEM(), "p"};
    ASSERT_FALSE(account.privateKeyPEM.empty());
    Date now = sys_days{1970y / January / 1} + 12s + 900ms;
    std::string body = BQ::accessTokenRequestBody(account, now);

    EXPECT_NE(body.find("grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer"), std::string::npos) << body;
    auto pairs = formPairs(body);
    ASSERT_EQ(pairs.size(), 2u) << body;
    std::string assertion = pairs["assertion"];
    EXPECT_EQ(assertion.find('%'), std::string::npos) << "a JWT needs no escaping";
    auto firstDot = assertion.find('.');
    auto lastDot = assertion.rfind('.');
    ASSERT_NE(firstDot, lastDot);
    EXPECT_EQ(test::segmentJSON(assertion.substr(0, firstDot)), (json{{"alg", "RS256"}, {"typ", "JWT"}}));
    EXPECT_EQ(test::segmentJSON(assertion.substr(firstDot + 1, lastDot - firstDot - 1)),
              (json{{"iss", "robot@p.iam.gserviceaccount.com"},
                    {"scope", "https://www.googleapis.com/auth/bigquery"},
                    {"aud", BQ::tokenURL()},
                    {"iat", 12},
                    {"exp", 3612}}));

    account.privateKeyPEM = "";
    EXPECT_EQ(errorText([&] { BQ::accessTokenRequestBody(account, now); }), "Unable to load the RSA private key.");
}

TEST(BigQueryRESTClient, FormValuesCannotBreakTheForm) {
    EXPECT_EQ(BQ::formEncode({{"a", "x:y/z@w?v"}, {"b", "1&c=2+3 4%"}, {"c", ""}}),
              "a=x:y/z@w?v&b=1%26c%3D2%2B3%204%25&c=");
}

TEST(BigQueryRESTClient, ReadsTheTokenReply) {
    EXPECT_EQ(BQ::parseAccessToken(R"({"access_token":"ya29.t","expires_in":3599,"token_type":"Bearer"})"), "ya29.t");
    struct Case {
        const char* body;
        const char* error;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})", "Invalid JWT Signature."},
             {R"({"access_token":"","error_description":""})", ""},
             {R"({"error":"invalid_grant"})", "BigQuery token request failed."},
             {R"({"access_token":5})", "BigQuery token request failed."},
             {R"([])", "BigQuery token request failed."},
         }) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(errorText([&] { BQ::parseAccessToken(c.body); }), c.error);
    }
    EXPECT_EQ(errorText([] { BQ::parseAccessToken("<html>"); }),
              "The data couldn't be read because it isn't in the correct format.");
}

TEST(BigQueryRESTClient, BuildsQueryBodiesAndURLs) {
    EXPECT_EQ(json::parse(BQ::queryRequestBody("p", "", "SELECT 1", 100)),
              (json{{"query", "SELECT 1"}, {"useLegacySql", false}, {"maxResults", 100}}));
    EXPECT_EQ(json::parse(BQ::queryRequestBody("p", "d", "SELECT 1", 5)),
              (json{{"query", "SELECT 1"},
                    {"useLegacySql", false},
                    {"maxResults", 5},
                    {"defaultDataset", {{"datasetId", "d"}, {"projectId", "p"}}}}));
    EXPECT_EQ(BQ::datasetsURL("p"), "https://bigquery.googleapis.com/bigquery/v2/projects/p/datasets");
    EXPECT_EQ(BQ::tablesURL("p", "d"), "https://bigquery.googleapis.com/bigquery/v2/projects/p/datasets/d/tables");
    EXPECT_EQ(BQ::queryURL("p"), "https://bigquery.googleapis.com/bigquery/v2/projects/p/queries");
    // An identifier stays one path segment: nothing in it can reach another path or the query string.
    EXPECT_EQ(BQ::tablesURL("example.com:proj", "../x?y#z %", {"", "https://peer"}),
              "https://peer/bigquery/v2/projects/example.com:proj/datasets/..%2Fx%3Fy%23z%20%25/tables");
    EXPECT_EQ(BQ::datasetsURL(".."), "https://bigquery.googleapis.com/bigquery/v2/projects/%2E%2E/datasets");
    EXPECT_EQ(BQ::queryResultsURL("p", "job/1"), "https://bigquery.googleapis.com/bigquery/v2/projects/p/queries/job%2F1");
}

TEST(BigQueryRESTClient, ReadsQueryReplies) {
    using V = SQLValue;
    struct Case {
        const char* body;
        BQ::TabularResult expected;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"schema":{"fields":[{"name":"a"},{"name":"b"}]},"rows":[{"f":[{"v":"1"},{"v":null}]}]})",
              {{"a", "b"}, {{V::text("1"), V::null()}}}},
             {R"({"rows":[{"f":[{"v":5},{"v":2.5},{"v":true},{},{"v":[{"v":"x"}]},{"v":-9223372036854775808}]}]})",
              {{},
               {{V::integer(5), V::real(2.5), V::integer(1), V::null(), V::text(R"([{"v":"x"}])"),
                 V::integer(std::numeric_limits<std::int64_t>::min())}}}},
             {R"({"rows":[{"f":[{"v":18446744073709551615}, {"v":1e300}]}]})",
              {{}, {{V::real(18446744073709551615.0), V::real(1e300)}}}},
             {R"({"jobComplete":false,"jobReference":{"jobId":"j"}})", {}},
             {R"({"error":"text","schema":{"fields":[{"name":"a"},{"type":"STRING"}]}})", {{"a"}, {}}},
             {R"({"error":{"code":400},"rows":[{"f":"x"},{"f":[{"v":"1"}]}]})", {{}, {{}, {V::text("1")}}}},
             {R"({"schema":{"fields":[{"name":"a"},"b"]},"rows":[{"f":[{"v":"1"}]},7]})", {}},
             {R"([1,2])", {}},
         }) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(BQ::parseQueryResponse(c.body), c.expected);
    }
    EXPECT_EQ(errorText([] { BQ::parseQueryResponse(R"({"error":{"code":403,"message":"Access Denied: p"}})"); }),
              "Access Denied: p");
    for (const char* body : {"", "nope", "{\"rows\":"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(errorText([&] { BQ::parseQueryResponse(body); })
                        .starts_with("The data couldn't be read because it isn't in the correct format. ("));
    }
}

} // namespace
} // namespace velm
