/*
 * Checks, without any server, the functions of HranaClient that turn input into a request and a
 * reply into pages. The tests follow the path of one call: the typed URL becomes an endpoint,
 * statements become a JSON body, endpoint, token and body become an HTTPRequest, and the reply is
 * read back cell by cell. No test shares state with another. Failures are compared as message text
 * through failureOf, so the wording of an error is part of what is fixed here.
 */
#include "Web/LibSQL/HranaClient.h"

#include "Base/VelmError.h"

#include "Failure.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace velm {
namespace {

using nlohmann::json;
using test::failureOf;

// A bare host gets https and the pipeline path, and white space around it goes. A path that
// already ends in /v3/pipeline is not given a second one, and runs of slashes shrink: //tenant//
// becomes /tenant before the suffix is added. The suffix goes before a query, so ?region=eu stays
// at the end.
TEST(HranaClient, TurnsTheTypedURLIntoThePipelineEndpoint) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  db-user.turso.io \n", "https://db-user.turso.io/v3/pipeline"},
        {"https://db.example/", "https://db.example/v3/pipeline"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v3/pipeline"},
        {"https://db.example/v3/pipeline", "https://db.example/v3/pipeline"},
        {"https://db.example/base/v3/pipeline", "https://db.example/base/v3/pipeline"},
        {"https://db.example//tenant//", "https://db.example/tenant/v3/pipeline"},
        {"https://db.example/tenant?region=eu", "https://db.example/tenant/v3/pipeline?region=eu"},
        // A named scheme is kept as typed; the transport decides whether it can speak it.
        {"libsql://db.example", "libsql://db.example/v3/pipeline"},
    };
    for (const auto& [typed, endpoint] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(HranaClient::pipelineURL(typed), endpoint);
    }
    // White space alone counts as no URL and gets the prompt; text that is there but has a space
    // inside or no host gets the other message.
    EXPECT_EQ(failureOf([] { HranaClient::pipelineURL(" \n\t"); }), "Enter the libSQL URL.");
    EXPECT_EQ(failureOf([] { HranaClient::pipelineURL("https://exa mple.com"); }), "The libSQL URL is not valid.");
    EXPECT_EQ(failureOf([] { HranaClient::pipelineURL("https://"); }), "The libSQL URL is not valid.");
}

// Both sides are compared as parsed JSON, so the order of keys within an object is free while the
// order of the statements in the array is not.
TEST(HranaClient, EncodesOneExecuteRequestPerStatementInOrder) {
    HranaClient::PipelineRequest pipeline{{{"SELECT 1"}, {"SELECT 'a\"b'"}, {"DELETE FROM t"}}};
    json body = json::parse(pipeline.encoded());
    EXPECT_EQ(body, json::parse(R"({"requests":[
        {"type":"execute","stmt":{"sql":"SELECT 1"}},
        {"type":"execute","stmt":{"sql":"SELECT 'a\"b'"}},
        {"type":"execute","stmt":{"sql":"DELETE FROM t"}}]})"));
    // Text that is not UTF-8 cannot be written, and says so instead of sending garbage.
    EXPECT_NE(failureOf([] { HranaClient::PipelineRequest{{{"SELECT '\xff'"}}}.encoded(); }), "(no failure)");
}

// The token is not trimmed: two spaces typed give "Bearer" followed by three, one from the
// header's own format and two from the token.
TEST(HranaClient, SendsTheTokenAsGivenAndNoneWhenEmpty) {
    HTTPRequest request = HranaClient::makeRequest("https://db.example/v3/pipeline", "  ", "{}");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://db.example/v3/pipeline");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer   ");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    // Only a token of length zero leaves the header out altogether.
    EXPECT_FALSE(HranaClient::makeRequest("https://db.example/v3/pipeline", "", "{}").header("Authorization"));
}

// A cell that cannot be read becomes a default of its declared type instead of failing the page.
// Integers must arrive as strings holding a whole number: 9223372036854775808, one past INT64_MAX,
// gives 0 and is not clamped, and so does the bare JSON number 12. Floats may be numbers or
// strings, but a string must be used up to its end, so "2.5x" gives 0. An unknown or missing type
// is read as text.
TEST(HranaClient, ReadsValueObjectsWithTheirFallbacks) {
    const std::vector<std::pair<std::string, SQLValue>> cases{
        {R"({"type":"null"})", SQLValue::null()},
        {R"({"type":"integer","value":"9223372036854775807"})", SQLValue::integer(INT64_MAX)},
        {R"({"type":"integer","value":"-42"})", SQLValue::integer(-42)},
        {R"({"type":"integer","value":"+7"})", SQLValue::integer(7)},
        {R"({"type":"integer","value":"9223372036854775808"})", SQLValue::integer(0)},
        {R"({"type":"integer","value":"1.5"})", SQLValue::integer(0)},
        {R"({"type":"integer","value":"12abc"})", SQLValue::integer(0)},
        {R"({"type":"integer","value":12})", SQLValue::integer(0)},
        {R"({"type":"integer"})", SQLValue::integer(0)},
        {R"({"type":"float","value":2.5})", SQLValue::real(2.5)},
        {R"({"type":"real","value":"2.5"})", SQLValue::real(2.5)},
        {R"({"type":"float","value":"1e3"})", SQLValue::real(1000)},
        {R"({"type":"float","value":" 2.5"})", SQLValue::real(0)},
        {R"({"type":"float","value":"2.5x"})", SQLValue::real(0)},
        {R"({"type":"float","value":"+-2"})", SQLValue::real(0)},
        {R"({"type":"float","value":1e308})", SQLValue::real(1e308)},
        {R"({"type":"float","value":[1]})", SQLValue::real(0)},
        {R"({"type":"blob","base64":"AP8="})", SQLValue::blob({0x00, 0xFF})},
        {R"({"type":"blob","base64":"not base64!"})", SQLValue::blob(std::span<const std::uint8_t>())},
        {R"({"type":"blob"})", SQLValue::blob(std::span<const std::uint8_t>())},
        {R"({"type":"text","value":"héllo"})", SQLValue::text("héllo")},
        {R"({"type":"text","value":5})", SQLValue::text("")},
        {R"({"type":"uuid","value":"abc"})", SQLValue::text("abc")},
        {R"({"value":"untyped"})", SQLValue::text("untyped")},
        {R"({"type":7,"value":"odd"})", SQLValue::text("odd")},
        {R"("bare")", SQLValue::text("")},
    };
    for (const auto& [object, expected] : cases) {
        SCOPED_TRACE(object);
        SQLValue value = HranaClient::value(json::parse(object));
        // The kind is checked apart from the contents, so a value of the wrong type shows as such
        // in the output.
        EXPECT_EQ(value.valueCase(), expected.valueCase());
        EXPECT_EQ(value, expected);
    }
}

// Four results give two pages. The close reply carries no rows and is passed over, and so is the
// error that has no message. A result whose cols and rows have the wrong JSON type still counts as
// a page, an empty one. In the first page the column with a null name is left out, the row keeps
// its three cells, and the entry that is no array is dropped.
TEST(HranaClient, ParsesPipelineResultsInOrder) {
    auto pages = HranaClient::parsePipelineResponse(R"({"baton":null,"results":[
        {"type":"ok","response":{"type":"execute","result":{
            "cols":[{"name":"id","decltype":"INTEGER"},{"name":null},{"name":"note"}],
            "rows":[[{"type":"integer","value":"1"},{"type":"text","value":"x"},{"type":"null"}],"not a row"],
            "affected_row_count":0}}},
        {"type":"ok","response":{"type":"close"}},
        {"type":"ok","response":{"type":"execute","result":{"cols":"broken","rows":{}}}},
        {"type":"error","error":{"code":"X"}}
    ]})");
    // The pages are indexed below, so a wrong count must end the test here.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].columns, (std::vector<std::string>{"id", "note"}));
    ASSERT_EQ(pages[0].rows.size(), 1u);
    EXPECT_EQ(pages[0].rows[0], (std::vector<SQLValue>{SQLValue::integer(1), SQLValue::text("x"), SQLValue::null()}));
    EXPECT_TRUE(pages[1].columns.empty());
    EXPECT_TRUE(pages[1].rows.empty());

    EXPECT_TRUE(HranaClient::parsePipelineResponse(R"({"results":[]})").empty());
}

// One error with a message fails the whole reply, even after a good result: the page of the first
// statement is not returned.
TEST(HranaClient, ReportsErrorsAndRepliesOutOfShape) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[],"rows":[]}}},
            {"type":"error","error":{"message":"no such table: t","code":"SQLITE_ERROR"}}]})",
         "no such table: t"},
        {R"({"results":{}})", "Unexpected libSQL response."},
        {R"({"results":[1]})", "Unexpected libSQL response."},
        {R"({})", "Unexpected libSQL response."},
        {R"([])", "Unexpected libSQL response."},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(failureOf([&] { HranaClient::parsePipelineResponse(body); }), message);
    }
    // The JSON reader's own complaint, for a body that is not JSON at all or is cut short.
    for (std::string body : {"<html>", R"({"results":[{"type":"ok")", "", "1e99999"}) {
        // The body 1e99999 is well-formed JSON, but no double can hold it, so the reader refuses
        // it just like broken text.
        SCOPED_TRACE(body);
        std::string failure = failureOf([&] { HranaClient::parsePipelineResponse(body); });
        // Only the fixed start of the message is compared; the reader's detail after it differs
        // from body to body.
        EXPECT_TRUE(failure.starts_with("The data couldn't be read")) << failure;
    }
}

} // namespace
} // namespace velm
