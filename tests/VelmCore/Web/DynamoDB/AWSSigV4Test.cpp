/*
 * These tests check AWS Signature Version 4 signing. The main one signs a range of requests and
 * compares each Authorization value with what a separate Python signer computes for the same
 * input. The others look at single parts: the header fields sent, the session token, the SHA-256
 * hashes, the split of a URL into host and path, and the UTC date text. A struct with a complete
 * default request feeds the signing tests, which change just the inputs they are about.
 */
#include "Web/DynamoDB/AWSSigV4.h"

#include "SigV4Reference.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <memory>

namespace velm {
namespace {

using namespace std::chrono;
using AWSSigV4::Credentials;
using AWSSigV4::HeaderFields;

// One complete request with a fixed time, so its signature is the same on every run. It has no
// session token and no extra header fields unless a test adds them.
struct Signing {
    std::string url = "https://dynamodb.eu-west-1.amazonaws.com/";
    std::string method = "POST";
    std::string service = "dynamodb";
    std::string region = "eu-west-1";
    Credentials credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt};
    std::map<std::string, std::string> headers;
    std::string body = R"({"Statement":"SELECT * FROM \"Music\"","Limit":100})";
    std::string target = "DynamoDB_20120810.ExecuteStatement";
    Date now = sys_days{2015y / August / 30} + 12h + 36min;

    HeaderFields sign() const {
        return AWSSigV4::signedHeaders(url, method, service, region, credentials, headers, body, target, now);
    }
};

// The Authorization values the standard-library Python reference computes for the same inputs.
std::vector<std::string> referenceAuthorizations(const std::vector<Signing>& signings) {
    std::vector<test::ReferenceSigning> inputs;
    // The order is kept, as the caller matches answers to requests by index. The reference
    // receives the date as requestDate() writes it, so an error in that text would not show up
    // here; WritesTheRequestDateInUTC checks it on its own.
    for (const auto& s : signings)
        inputs.push_back({s.url, s.method, s.service, s.region, s.credentials, s.headers, s.body, s.target,
                          AWSSigV4::detail::requestDate(s.now)});
    return test::referenceAuthorizations(inputs);
}

// Returns the first field with exactly this name; case counts, so "host" does not find "Host".
std::optional<std::string> field(const HeaderFields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return std::nullopt;
}

TEST(AWSSigV4, MatchesAnIndependentReferenceSigner) {
    std::vector<std::pair<std::string, Signing>> cases;
    cases.emplace_back("plain request", Signing{});
    Signing withToken;
    withToken.credentials.sessionToken = "FQoGZXIvYXdzEJr//////////wEaDOdrZ+example=";
    cases.emplace_back("session token", withToken);
    Signing extraHeader;
    // The signature covers the value with its ends trimmed and inner runs of spaces reduced to
    // one, here "value with runs", under a lower-case name in sorted order. The mixed case and the
    // untidy spacing test all of that.
    extraHeader.headers = {{"X-Custom-Field", " \t value  with   runs \t "}, {"accept", "*/*"}};
    cases.emplace_back("extra header fields", extraHeader);
    Signing emptyBodyNoPath;
    // With no path in the URL, "/" is signed, and the user name before the '@' is not part of the
    // host. The empty body still has a hash to sign.
    emptyBodyNoPath.url = "https://user@localhost:8443";
    emptyBodyNoPath.body.clear();
    cases.emplace_back("empty body and empty path", emptyBodyNoPath);
    Signing otherDate;
    // The milliseconds must be cut off. Rounding up would move the time to 1 March and change the
    // day in the credential scope as well as the timestamp.
    otherDate.now = sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms;
    otherDate.region = "us-east-1";
    otherDate.url = "http://127.0.0.1:4567/some/path";
    cases.emplace_back("leap day just before midnight", otherDate);
    Signing oldDate;
    oldDate.now = sys_days{1999y / December / 31} + 1s;
    cases.emplace_back("last century", oldDate);

    std::vector<Signing> signings;
    for (const auto& c : cases)
        signings.push_back(c.second);
    // All requests go to Python in one batch. The size check after it must stop the test, because
    // the loop reads the answers by index.
    auto expectations = referenceAuthorizations(signings);
    ASSERT_EQ(expectations.size(), cases.size()) << "python3 gave no answer for each request";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [name, signing] = cases[i];
        const std::string& expected = expectations[i];
        SCOPED_TRACE(name);
        // Stops on an answer that is not a signature, so that trouble in Python is not mistaken
        // for a signing mismatch.
        ASSERT_TRUE(expected.starts_with("AWS4-HMAC-SHA256 Credential=")) << "python3 gave: " << expected;
        auto fields = signing.sign();
        ASSERT_FALSE(fields.empty());
        // Authorization comes last in the list; the session token test below relies on that too.
        EXPECT_EQ(fields.back().first, "Authorization");
        EXPECT_EQ(fields.back().second, expected);
        EXPECT_EQ(signing.sign(), fields) << "signing is not repeatable";
    }
}

TEST(AWSSigV4, SendsTheSignedHeaderFields) {
    Signing signing;
    // The caller's content-type and x-amz-date clash with fields the signer sets itself, and the
    // signer's values must win. The custom field has no such clash and is kept.
    signing.headers = {{"X-Custom-Field", "  a   b  "}, {"content-type", "text/plain"}, {"x-amz-date", "stale"}};
    auto fields = signing.sign();
    EXPECT_EQ(field(fields, "host"), "dynamodb.eu-west-1.amazonaws.com");
    EXPECT_EQ(field(fields, "content-type"), "application/x-amz-json-1.0");
    EXPECT_EQ(field(fields, "x-amz-date"), "20150830T123600Z");
    EXPECT_EQ(field(fields, "x-amz-target"), "DynamoDB_20120810.ExecuteStatement");
    EXPECT_EQ(field(fields, "x-amz-content-sha256"), AWSSigV4::sha256Hex(signing.body));
    EXPECT_EQ(field(fields, "X-Custom-Field"), "  a   b  ") << "sent under its own name with its own value";
    EXPECT_EQ(field(fields, "x-amz-security-token"), std::nullopt);
    std::string authorization = *field(fields, "Authorization");
    // The scope carries the day from x-amz-date, and the signed names are in lower case and
    // sorted, so X-Custom-Field comes last.
    EXPECT_TRUE(authorization.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/eu-west-1/dynamodb/"
                                          "aws4_request, SignedHeaders=content-type;host;x-amz-content-sha256;"
                                          "x-amz-date;x-amz-target;x-custom-field, Signature="))
        << authorization;
    EXPECT_EQ(authorization.find(signing.credentials.secretAccessKey), std::string::npos);
    // The secret key only goes into computing the signature and must not appear in any field that
    // is sent.
    for (const auto& [name, value] : fields)
        EXPECT_EQ(value.find(signing.credentials.secretAccessKey), std::string::npos) << name;
}

TEST(AWSSigV4, AnEmptySessionTokenIsNoSessionToken) {
    Signing without;
    Signing empty;
    empty.credentials.sessionToken = "";
    // The complete field lists are compared, signatures included, so an empty token may neither be
    // sent nor signed.
    EXPECT_EQ(without.sign(), empty.sign());

    Signing with;
    with.credentials.sessionToken = "token";
    auto fields = with.sign();
    EXPECT_EQ(field(fields, "x-amz-security-token"), "token");
    // The token must be signed as well as sent. Its name sorts between x-amz-date and
    // x-amz-target, and the comma marks the end of the signed list.
    EXPECT_NE(fields.back().second.find("x-amz-date;x-amz-security-token;x-amz-target,"), std::string::npos);
}

TEST(AWSSigV4, HashesBytes) {
    EXPECT_EQ(AWSSigV4::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(AWSSigV4::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty.
    EXPECT_EQ(AWSSigV4::sha256Hex(std::string("\0\xff", 2)),
              "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
}

// The host loses user name, password, port and the brackets of an IPv6 address; the path loses
// query and fragment and is "/" when missing. A URL with nothing after the scheme gives an empty
// host, not a failure.
TEST(AWSSigV4, FindsHostAndPath) {
    struct Case {
        std::string url, host, path;
    };
    for (const auto& c : std::vector<Case>{
             {"https://dynamodb.us-east-1.amazonaws.com/", "dynamodb.us-east-1.amazonaws.com", "/"},
             {"https://localhost:8000", "localhost", "/"},
             {"http://user:pw@example.com:80/a/b?x=1#f", "example.com", "/a/b"},
             {"https://[::1]:9000/p", "::1", "/p"},
             {"https://", "", "/"},
         }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(AWSSigV4::detail::hostAndPath(c.url), std::make_pair(c.host, c.path));
    }
}

TEST(AWSSigV4, WritesTheRequestDateInUTC) {
    // This zone is 14 hours ahead of UTC, so a date written in local time would read 02:36 on 31
    // August. tzset() makes the C library take up the changed variable.
    setenv("TZ", "Pacific/Kiritimati", 1);
    tzset();
    EXPECT_EQ(AWSSigV4::detail::requestDate(sys_days{2015y / August / 30} + 12h + 36min), "20150830T123600Z");
    EXPECT_EQ(AWSSigV4::detail::requestDate(sys_days{1970y / January / 1}), "19700101T000000Z");
    // This second is 2^31 after 1970, one more than a signed 32-bit count can hold. The extra half
    // second is cut off, not rounded.
    EXPECT_EQ(AWSSigV4::detail::requestDate(sys_days{2038y / January / 19} + 3h + 14min + 8s + 500ms),
              "20380119T031408Z");
    // The variable belongs to the whole process, so it is removed again before other tests run.
    unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace velm
