/*
 * These tests check the D1 client without a network: building the endpoint URL from the two IDs,
 * building the POST request for a statement, and turning a JSON reply into query pages or a
 * failure. The three steps are tested apart, each on literal input, and refused input is checked
 * by its exact message wherever the client words it itself.
 */
#include "Web/D1/D1Client.h"

#include "Base/VelmError.h"

#include "Failure.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velm {
namespace {

using test::failureOf;

TEST(D1Client, BuildsTheEndpointFromTrimmedIDs) {
    EXPECT_EQ(D1Client::queryURL(" acc123\n", "\tdb-456 "),
              "https://api.cloudflare.com/client/v4/accounts/acc123/d1/database/db-456/raw");
    // The first case leaves both IDs blank and expects the account message, so the account is
    // checked before the database. Blank means empty after trimming; a space inside an ID is
    // refused instead.
    const std::vector<std::tuple<std::string, std::string, std::string>> refused{
        {"  ", "", "Enter the Cloudflare account ID."},
        {"acc", " \n", "Enter the D1 database ID."},
        // IDs must not carry the request (and its token) to another endpoint.
        {"acc/../../zones", "db", "Unable to build the D1 API URL."},
        {"acc", "db?x=1", "Unable to build the D1 API URL."},
        {"acc", "db#frag", "Unable to build the D1 API URL."},
        {"acc", "..", "Unable to build the D1 API URL."},
        {"a c", "db", "Unable to build the D1 API URL."},
        {"acc", "db%2F", "Unable to build the D1 API URL."},
    };
    for (const auto& [account, database, message] : refused) {
        SCOPED_TRACE(account + "|" + database);
        EXPECT_EQ(failureOf([&] { D1Client::queryURL(account, database); }), message);
    }
}

TEST(D1Client, PostsTheStatementWithTheToken) {
    HTTPRequest request = D1Client::makeRequest("https://api.cloudflare.com/x/raw", "tok", "SELECT \"a\"");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The body is parsed before it is compared, so spacing and escaping style do not matter, only
    // that the quotes in the SQL survive.
    EXPECT_EQ(nlohmann::json::parse(*request.body), nlohmann::json({{"sql", "SELECT \"a\""}}));
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    // An empty token is refused while the request is being built, before anything could be sent.
    EXPECT_EQ(failureOf([] { D1Client::makeRequest("https://api.cloudflare.com/x/raw", "", "SELECT 1"); }),
              "Enter the Cloudflare API token.");
}

TEST(D1Client, ReadsColumnsAndRowsOfEachResult) {
    // The first result mixes in entries that do not fit: the column name 7 is not a string and is
    // dropped, and the row "junk" is not an array and is dropped. Among the values, 3.0 becomes
    // the integer 3 and true becomes 1.
    auto pages = D1Client::parseResponse(R"({"result":[
        {"results":{"columns":["a",7,"b","c","d"],"rows":[[3.0,2.5,true,null,"t"],[[0,255],{"k":1}],"junk"]},
         "success":true,"meta":{"changes":0}},
        {"results":{"columns":[],"rows":[]},"success":true},
        {"meta":{}}],"success":true,"errors":[],"messages":[]})");
    // A result object without "results" still gives an empty page, so the pages keep step with the
    // statements.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].columns, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_EQ(pages[0].rows.size(), 2u);
    EXPECT_EQ(pages[0].rows[0], (std::vector<SQLValue>{SQLValue::integer(3), SQLValue::real(2.5), SQLValue::integer(1),
                                                      SQLValue::null(), SQLValue::text("t")}));
    // A short row keeps its values; arrays and objects come back as their JSON text.
    EXPECT_EQ(pages[0].rows[1], (std::vector<SQLValue>{SQLValue::text("[0,255]"), SQLValue::text("{\"k\":1}")}));
    EXPECT_TRUE(pages[1].rows.empty());
    EXPECT_TRUE(pages[2].columns.empty());

    // Without "success" the reply counts as successful; no "result" gives no pages.
    EXPECT_EQ(D1Client::parseResponse(R"({"result":[{"results":{"columns":["x"],"rows":[[1]]}}]})").size(), 1u);
    EXPECT_TRUE(D1Client::parseResponse(R"({"success":true})").empty());
    // Entries of "result" that are not objects give no page at all.
    EXPECT_TRUE(D1Client::parseResponse(R"({"result":[1,2]})").empty());
}

TEST(D1Client, ReportsFailedCallsAndRepliesOutOfShape) {
    // The messages are joined with line feeds, and an error without one is skipped. A reply with
    // "success" false fails even when it lists no errors, with an empty message. Valid JSON whose
    // top level is an array is refused as out of shape.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"success":false,"errors":[{"code":7500,"message":"no such table: t"},{"code":1},{"message":"second"}]})",
         "no such table: t\nsecond"},
        {R"({"success":false,"errors":[]})", ""},
        {R"({"success":false})", ""},
        {R"([{"success":true}])", "Unexpected D1 response."},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(failureOf([&] { D1Client::parseResponse(body); }), message);
    }
    // The reply is cut off in the middle, so it is not JSON at all; only the start of the message
    // is compared.
    std::string failure = failureOf([] { D1Client::parseResponse(R"({"result":[)"); });
    EXPECT_TRUE(failure.starts_with("The data couldn't be read")) << failure;
}

} // namespace
} // namespace velm
