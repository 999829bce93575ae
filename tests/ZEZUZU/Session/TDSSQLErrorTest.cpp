/*
 * Checks the error value that carries a failure code together with the server's error tokens, an
 * underlying cause and a source location. An error can start from a code, a token or plain text,
 * and further tokens may be appended to it. The first token stays the one reported by
 * serverInfo(), while serverErrors() holds them all in order. Copies must be independent of each
 * other.
 */
#include "ZEZUZU/Session/TDSSQLError.h"

#include <gtest/gtest.h>

using namespace zezuzu;

namespace {

// Leaves procedureName unset, which is why it appears as "" in the expected description below.
TDSBackendMessage::InfoError token(std::int32_t number, std::string message) {
    TDSBackendMessage::InfoError error;
    error.number = number;
    error.state = 1;
    error.severity = 16;
    error.message = std::move(message);
    error.serverName = "db1";
    error.lineNumber = 1;
    return error;
}

} // namespace

TEST(TDSSQLError, DescribesEachCodeByItsName) {
    const std::pair<TDSSQLError::Code, const char*> cases[] = {
        {TDSSQLError::Code::clientClosedConnection, "TDSSQLError(code: clientClosedConnection)"},
        {TDSSQLError::Code::connectionError, "TDSSQLError(code: connectionError)"},
        {TDSSQLError::Code::server, "TDSSQLError(code: server)"},
        {TDSSQLError::Code::requestCancelled, "TDSSQLError(code: requestCancelled)"},
    };
    for (const auto& [code, text] : cases) {
        const TDSSQLError error(code);
        EXPECT_EQ(error.description(), text);
        // what() has to match description(), so code that catches a plain std::exception sees the
        // same text.
        EXPECT_STREQ(error.what(), text);
        EXPECT_FALSE(error.serverInfo());
        EXPECT_TRUE(error.serverErrors().empty());
        EXPECT_EQ(error.underlying(), nullptr);
    }
}

TEST(TDSSQLError, FromAnErrorTokenShowsTheTokenAndItsMessage) {
    const TDSSQLError error = TDSSQLError::server(token(208, "Invalid object name 'x\"y'."));
    EXPECT_EQ(error.code(), TDSSQLError::Code::server);
    ASSERT_TRUE(error.serverInfo());
    EXPECT_EQ(error.serverInfo()->number(), 208);
    ASSERT_EQ(error.serverErrors().size(), 1u);
    // The message appears twice in different forms: quoted inside the token, with its inner double
    // quote escaped, and raw as the underlying cause. With a single token no serverErrors count is
    // shown.
    EXPECT_EQ(error.description(),
              "TDSSQLError(code: server, serverInfo: InfoError(number: 208, state: 1, severity: 16, "
              "message: \"Invalid object name 'x\\\"y'.\", serverName: \"db1\", procedureName: \"\", "
              "lineNumber: 1), underlying: Invalid object name 'x\"y'.)");
}

TEST(TDSSQLError, LaterErrorTokensAreKeptBehindTheFirst) {
    TDSSQLError error = TDSSQLError::server(token(102, "first"));
    error.appendServerError(token(319, "second"));
    EXPECT_EQ(error.serverInfo()->number(), 102);
    ASSERT_EQ(error.serverErrors().size(), 2u);
    EXPECT_EQ(error.serverErrors()[1].number(), 319);
    // The count is of all tokens including the first, so one appended error gives 2, and the
    // underlying text stays that of the first.
    EXPECT_NE(error.description().find(", serverErrors: 2, underlying: first)"), std::string::npos);

    TDSSQLError withoutToken = TDSSQLError::server(std::string("done with error"));
    withoutToken.appendServerError(token(50000, "raised"));
    // Created from text, the error has no token yet, so the first one appended takes the
    // serverInfo() place and the list holds 1, not 2.
    EXPECT_EQ(withoutToken.serverInfo()->number(), 50000);
    EXPECT_EQ(withoutToken.serverErrors().size(), 1u);
}

TEST(TDSSQLError, ServerErrorFromTextHasNoToken) {
    const TDSSQLError error =
        TDSSQLError::server(std::string("Server completed the request with a DONE error status."));
    // The code is still server, so callers must check serverInfo() before reading a number from
    // it.
    EXPECT_FALSE(error.serverInfo());
    EXPECT_TRUE(error.serverErrors().empty());
    EXPECT_EQ(error.description(),
              "TDSSQLError(code: server, underlying: Server completed the request with a DONE error status.)");
}

// Each setter is called on the copy after the original's file was set; storage shared between the
// two without a copy on write would show up as a changed original.
TEST(TDSSQLError, ChangingACopyLeavesTheOriginalAlone) {
    TDSSQLError original = TDSSQLError::server(token(208, "missing"));
    original.setFile("a.cpp");
    TDSSQLError copy = original;
    copy.setFile("b.cpp");
    copy.setLine(12);
    copy.appendServerError(token(1, "more"));
    copy.setCode(TDSSQLError::Code::connectionError);
    EXPECT_EQ(original.file(), "a.cpp");
    EXPECT_FALSE(original.line());
    EXPECT_EQ(original.serverErrors().size(), 1u);
    EXPECT_EQ(original.code(), TDSSQLError::Code::server);
    // The copy now holds two tokens and the original one, so a count in the original's text would
    // mean that the append had reached it.
    EXPECT_EQ(original.description().find("serverErrors"), std::string::npos);
    EXPECT_EQ(copy.file(), "b.cpp");
    EXPECT_EQ(copy.line(), 12);
    // Location never shows in the text.
    EXPECT_EQ(copy.description().find("b.cpp"), std::string::npos);
}

TEST(TDSSQLError, KnowsWhichServerErrorsAreWorthAnotherAttempt) {
    for (const std::int32_t number : {4060, 10928, 10929, 40197, 40501, 40613}) {
        EXPECT_TRUE(TDSSQLError::isRetryableServerErrorNumber(number)) << number;
    }
    // 18456, a refused login, would fail again in the same way. -4060 checks that the sign is not
    // dropped when numbers are matched.
    for (const std::int32_t number : {208, 18456, 0, -4060}) {
        EXPECT_FALSE(TDSSQLError::isRetryableServerErrorNumber(number)) << number;
    }
}
