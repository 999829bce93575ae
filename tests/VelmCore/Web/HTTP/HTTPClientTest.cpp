/*
 * Tests the helpers around a transport: building requests, reading JSON replies, wording rejected
 * statuses and encoding text for headers and URLs. They are plain functions and need no server.
 * The last test covers the mock transport that other tests rely on, as its order of answers and
 * its behaviour when they run out decide what those tests prove.
 */
#include "Web/HTTP/HTTPClient.h"
#include "MockHTTPTransport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velm {
namespace {

TEST(HTTPClient, BuildsTheStandardRequest) {
    // No body and no headers are filled in; the 60 seconds are the default time limit.
    HTTPRequest bare = HTTPClient::request("https://example.test/x", "GET", {}, std::nullopt);
    EXPECT_EQ(bare.url, "https://example.test/x");
    EXPECT_EQ(bare.method, "GET");
    EXPECT_TRUE(bare.headers.empty());
    EXPECT_FALSE(bare.body.has_value());
    EXPECT_EQ(bare.timeout, std::chrono::seconds(60));

    HTTPRequest full = HTTPClient::request("https://example.test/x", "POST",
                                           {{"Content-Type", "application/json"}, {"content-type", "text/plain"}},
                                           std::string());
    ASSERT_EQ(full.headers.size(), 1u); // header names are one name whatever their letter case
    // An empty string is still a body, distinct from nullopt.
    ASSERT_TRUE(full.body.has_value());
    EXPECT_TRUE(full.body->empty());
}

// A bare number or string is valid JSON but is refused like broken text, so callers can count on a
// container at the top level.
TEST(HTTPClient, DecodesOnlyObjectsAndArrays) {
    EXPECT_EQ(HTTPClient::decodeJSON("[]"), nlohmann::json::array());
    EXPECT_EQ(HTTPClient::decodeJSON("{\"a\":1}")["a"], 1);
    for (std::string_view bad : {"5", "\"text\"", "", "{", "[1,]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(HTTPClient::decodeJSON(bad), VelmError);
    }
}

// The limit is 512 levels: 512 brackets pass and 513 fail. The much deeper text must throw as
// well, where a recursive reader would run out of stack.
TEST(HTTPClient, RefusesJSONNestedTooDeeplyForTheReaders) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(HTTPClient::decodeJSON(nested(512)));
    EXPECT_THROW(HTTPClient::decodeJSON(nested(513)), VelmError);
    EXPECT_THROW(HTTPClient::decodeJSON("{\"a\":" + nested(200000) + "}"), VelmError);
    // Brackets inside strings, escaped quotes included, do not count.
    std::string text = "[\"\\\"" + std::string(100000, '[') + "\", {\"b\":[1]}]";
    // The first element is a string of a quote and 100000 brackets. Counting them as nesting, or
    // ending the string at the escaped quote, would refuse this text.
    EXPECT_EQ(HTTPClient::decodeJSON(text)[1]["b"][0], 1);
}

TEST(HTTPClient, WordsARejectedStatus) {
    HTTPResult result;
    result.response.statusCode = 500;
    result.body = "Code: 60, e.displayText() = DB::Exception: Table default.x doesn't exist.";
    // A readable body is passed on word for word, with nothing added.
    EXPECT_EQ(HTTPClient::rejectedStatus(result).text(), result.body);
    // Without a readable text of the server's own, the sentence names the server and the status.
    result.response.url = "https://ch.example.com/?query=SELECT%201";
    // Invalid UTF-8, no body and mere white space all count as no text. The message adds the
    // default port 443 and leaves out the query, which holds the SQL.
    for (const std::string body : {"\xff\xfe", "", " \r\n"}) {
        result.body = body;
        EXPECT_EQ(HTTPClient::rejectedStatus(result).text(),
                  "The server at ch.example.com:443 answered HTTP 500 without an error text. Check the connection's "
                  "URL and the server's log.");
    }
    // For a redirect the body is ignored, readable or not, because the target address is what
    // helps the user.
    result.response.statusCode = 307;
    result.body = "<html>Moved</html>";
    EXPECT_EQ(HTTPClient::rejectedStatus(result).text(),
              "The server at ch.example.com:443 answered HTTP 307, a redirect, which Velm does not follow. Check the "
              "connection's URL.");
    // The key is in lower case here; with it the message can name the new address.
    result.response.headerFields = {{"location", "https://other.example:8443/"}};
    EXPECT_EQ(HTTPClient::rejectedStatus(result).text(),
              "The server at ch.example.com:443 answered HTTP 307, a redirect to https://other.example:8443/, which "
              "Velm does not follow. Put that address into the connection's URL.");
}

TEST(HTTPClient, EncodesCredentialsAndQueryText) {
    // An empty user name keeps its colon: the encoded text is ":pw".
    EXPECT_EQ(HTTPClient::basicAuthorization("", "pw"), "Basic OnB3");
    EXPECT_EQ(HTTPClient::basicAuthorization("user", "pass"), "Basic dXNlcjpwYXNz");
    // A space becomes %20 and not "+", and "é" is encoded as its two UTF-8 bytes, C3 and A9. The
    // tilde is unreserved and stays.
    EXPECT_EQ(HTTPClient::percentEncoded("a+b c&d=e/é~"), "a%2Bb%20c%26d%3De%2F%C3%A9~");
}

// Each call uses up one handler, and the third shows that a handler can read the request it
// answers.
TEST(MockHTTPTransport, AnswersInOrderAndRunsOut) {
    MockHTTPTransport mock({
        [](const HTTPRequest&) { return std::pair<std::int64_t, std::string>{200, "first"}; },
        [](const HTTPRequest&) -> std::pair<std::int64_t, std::string> { throw VelmError::message("boom"); },
        [](const HTTPRequest& request) { return std::pair<std::int64_t, std::string>{404, request.url}; },
    });
    HTTPRequest request = HTTPClient::request("http://h/p", "GET", {}, std::nullopt);
    HTTPResult first = mock.perform(request);
    EXPECT_EQ(first.body, "first");
    EXPECT_EQ(first.response.statusCode, 200);
    EXPECT_EQ(first.response.header("content-type"), "application/json");
    EXPECT_THROW(mock.perform(request), VelmError); // consumed although it threw
    HTTPResult third = mock.perform(request);
    EXPECT_EQ(third.response.statusCode, 404);
    EXPECT_EQ(third.body, "http://h/p");
    EXPECT_EQ(third.response.header("Content-Type"), "application/json");
    // The fourth call finds no handler left and has to throw, so a test that sends too much fails
    // visibly.
    try {
        mock.perform(request);
        FAIL() << "a mock without handlers answered";
    } catch (const VelmError& error) {
        EXPECT_EQ(error.text(), "MockHTTPTransport has no handlers.");
    }
}

} // namespace
} // namespace velm
