/*
 * Checks how account names become request URLs, how key-pair tokens and request bodies are built,
 * and how replies turn into a session token or a table of values. The tests work on literal text
 * and one freshly made key, without sending a request. JSON that the helpers build is parsed
 * before it is compared, so key order and spacing don't matter. Failures go through errorText,
 * which returns "<no error>" when nothing is thrown, so a call that wrongly succeeds also fails
 * its comparison.
 */
#include "Web/Snowflake/SnowflakeSQLAPIClient.h"

#include "Base/VelmError.h"
#include "SQLValuePrinter.h"
#include "Web/HTTP/RS256JWT.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace velm {
namespace {

using test::errorText;

using namespace std::chrono;
using nlohmann::json;
namespace SF = SnowflakeSQLAPIClient;

TEST(SnowflakeSQLAPIClient, FindsTheAccountHost) {
    // Whitespace is trimmed from both ends, and a region after a dot stays part of the account.
    // The suffix match is case-sensitive, so an upper-case suffix gets the lower-case one
    // appended.
    for (const auto& [account, host] : std::vector<std::pair<std::string, std::string>>{
             {" ab12345\n", "ab12345.snowflakecomputing.com"},
             {"ab12345.eu-central-1", "ab12345.eu-central-1.snowflakecomputing.com"},
             {"\torg-acct.snowflakecomputing.com ", "org-acct.snowflakecomputing.com"},
             {"org-acct.SNOWFLAKECOMPUTING.COM", "org-acct.SNOWFLAKECOMPUTING.COM.snowflakecomputing.com"},
             // The suffix counts only at the end: elsewhere it is part of another host's name.
             {"acct.snowflakecomputing.com.attacker.example",
              "acct.snowflakecomputing.com.attacker.example.snowflakecomputing.com"},
         }) {
        EXPECT_EQ(SF::accountHost(account), host);
    }
    EXPECT_EQ(SF::loginRequestURL("a.snowflakecomputing.com"),
              "https://a.snowflakecomputing.com/session/v1/login-request");
    EXPECT_EQ(SF::statementsURL("a.snowflakecomputing.com"), "https://a.snowflakecomputing.com/api/v2/statements");
}

TEST(SnowflakeSQLAPIClient, KeyPairTokenNamesTheKeyByItsFingerprint) {
    std::string pem = test::newPrivateKeyPEM();
    ASSERT_FALSE(pem.empty());
    // The time has a fraction to show that iat drops it: 10.7 s past midnight counts as 10. The
    // lifetime is 59.9 * 60 = 3594 s, hence exp = iat + 3594.
    Date now = sys_days{2024y / March / 1} + 10s + 700ms;
    std::string token = SF::makeJWT("ab12345", "jsmith", pem, duration<double>(59.9 * 60), now);
    auto firstDot = token.find('.');
    auto lastDot = token.rfind('.');
    // Equal positions mean fewer than two dots, and the length computed for the middle segment
    // below would then wrap around.
    ASSERT_NE(firstDot, lastDot);
    std::int64_t iat = duration_cast<seconds>(now.time_since_epoch()).count();
    // Account and user are upper-cased in the claims. The key differs on each run, so the expected
    // issuer has to be computed from the same PEM.
    EXPECT_EQ(test::segmentJSON(token.substr(firstDot + 1, lastDot - firstDot - 1)),
              (json{{"iss", "AB12345.JSMITH." + RS256JWT::snowflakePublicKeyFingerprint(pem)},
                    {"sub", "AB12345.JSMITH"},
                    {"iat", iat},
                    {"exp", iat + 3594}}));
    EXPECT_TRUE(RS256JWT::snowflakePublicKeyFingerprint(pem).starts_with("SHA256:"));

    EXPECT_EQ(errorText([&] { SF::makeJWT("a", "u", "", seconds(60), now); }),
              "Unable to derive the Snowflake public key fingerprint.");
}

TEST(SnowflakeSQLAPIClient, BuildsLoginAndStatementBodies) {
    // The quote in the password would break the JSON if it were inserted unescaped.
    EXPECT_EQ(json::parse(SF::loginRequestBody("ab12345", "jsmith", "p\"w/")),
              (json{{"data", {{"ACCOUNT_NAME", "ab12345"}, {"LOGIN_NAME", "jsmith"}, {"PASSWORD", "p\"w/"}}}}));
    EXPECT_EQ(json::parse(SF::statementRequestBody("SELECT 1", {})), (json{{"statement", "SELECT 1"}}));
    EXPECT_EQ(json::parse(SF::statementRequestBody("SELECT 1", {"", "", "DB", "S"})),
              (json{{"statement", "SELECT 1"}, {"database", "DB"}, {"schema", "S"}}));
    // The context fields are warehouse, role, database and schema, in that order. Empty ones are
    // left out, but a single space counts as a value.
    EXPECT_EQ(json::parse(SF::statementRequestBody("SELECT 1", {"WH", "R", "", " "})),
              (json{{"statement", "SELECT 1"}, {"warehouse", "WH"}, {"role", "R"}, {"schema", " "}}));
}

TEST(SnowflakeSQLAPIClient, ReadsTheLoginReply) {
    EXPECT_EQ(SF::parseLoginToken(R"({"data":{"token":"ver:1-hint:abc","masterToken":"m"},"success":true})"),
              "ver:1-hint:abc");
    // These bodies are all valid JSON without a usable token: empty, under a null data, a number,
    // or an array at the root. They share one error, even where the server sent its own message.
    for (const char* body : {R"({"data":{"token":""}})", R"({"data":null,"message":"Incorrect username or password."})",
                             R"({"data":{"token":5}})", R"([])"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(errorText([&] { SF::parseLoginToken(body); }), "Snowflake login did not return a session token.");
    }
    EXPECT_EQ(errorText([] { SF::parseLoginToken("<html>"); }),
              "The data couldn't be read because it isn't in the correct format.");
}

TEST(SnowflakeSQLAPIClient, ReadsStatementReplies) {
    using V = SQLValue;
    struct Case {
        const char* body;
        SF::TabularResult expected;
    };
    // Strings stay text even when they look numeric, true becomes integer 1, and an object becomes
    // its JSON text. A column without a name is dropped while its value stays, so the second case
    // has one column but four values. A row that isn't an array is skipped; an empty array remains
    // as an empty row.
    for (const Case& c : std::vector<Case>{
             {R"({"resultSetMetaData":{"rowType":[{"name":"A"},{"name":"B"}]},"data":[["1",null]]})",
              {{"A", "B"}, {{V::text("1"), V::null()}}}},
             {R"({"resultSetMetaData":{"rowType":[{"name":"A"},{"type":"fixed"}]},"data":[[5,2.5,true,{"k":1}]]})",
              {{"A"}, {{V::integer(5), V::real(2.5), V::integer(1), V::text(R"({"k":1})")}}}},
             {R"({"resultSetMetaData":{"rowType":[{"name":"A"}]},"data":[["1"],"x"]})", {{"A"}, {}}},
             {R"({"resultSetMetaData":{"rowType":"A"},"data":[[]],"message":"ignored"})", {{}, {{}}}},
             {R"({"statementHandle":"h"})", {}},
             {R"([1])", {}},
         }) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(SF::parseStatementResponse(c.body), c.expected);
    }
    // With no data in the reply, its message is thrown as the error; the case above that carries
    // data ignores its message.
    EXPECT_EQ(errorText([] {
                  SF::parseStatementResponse(
                      R"({"code":"333334","message":"Asynchronous execution in progress.","statementHandle":"h"})");
              }),
              "Asynchronous execution in progress.");
    // Only the start is compared, because detail about the parse failure follows the parenthesis.
    for (const char* body : {"", "nope", "{\"rows\":"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(errorText([&] { SF::parseStatementResponse(body); })
                        .starts_with("The data couldn't be read because it isn't in the correct format. ("));
        EXPECT_TRUE(errorText([&] { SF::parsePartition(body); })
                        .starts_with("The data couldn't be read because it isn't in the correct format. ("));
    }
}

} // namespace
} // namespace velm
