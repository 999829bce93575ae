/*
 * Feeds hand-built backend tokens and event values to the public message types and compares what
 * comes out. The server message and environment change cases build a token, construct the message
 * from it and read it back, so a dropped or swapped field shows up as a mismatch. The event case
 * needs no token and checks only equality between the alternatives of one type.
 */
#include "ZEZUZU/Session/TDSServerMessage.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "ZEZUZU/Channel/TDSSQLEvent.h"
#include "ZEZUZU/Session/TDSEnvChangeMessage.h"

using namespace zezuzu;
using EnvChange = TDSBackendMessage::EnvChange;

static_assert(!std::is_same_v<TDSInfoMessage, TDSErrorMessage>);
// Being distinct types is not enough: an implicit conversion would still let an info message be
// passed where an error is expected.
static_assert(!std::is_convertible_v<TDSInfoMessage, TDSErrorMessage>);

TEST(TDSServerMessage, CopiesEveryFieldOfTheToken) {
    TDSBackendMessage::InfoError token{5701, 2, 10, "Changed database context to 'x'.", "db1", "proc", 3};
    const TDSInfoMessage info(token);
    const TDSErrorMessage error(token);
    EXPECT_EQ(info.number(), 5701);
    EXPECT_EQ(info.state(), 2);
    EXPECT_EQ(info.severity(), 10);
    EXPECT_EQ(info.message(), token.message);
    EXPECT_EQ(error.serverName(), "db1");
    EXPECT_EQ(error.procedureName(), "proc");
    EXPECT_EQ(error.lineNumber(), 3u);
    EXPECT_EQ(info, TDSInfoMessage(token));
    // Only the line number changes, from 3 to 4. The message built earlier must now differ from a
    // new one, which shows that it kept its own copy and that equality looks at this field.
    token.lineNumber = 4;
    EXPECT_NE(info, TDSInfoMessage(token));
}

TEST(TDSEnvChangeMessage, CarriesEachValueFormOver) {
    struct Case {
        EnvChange token;
        TDSEnvChangeMessage::Value value;
    };
    const Case cases[] = {
        {{1, EnvChange::StringValue{"new", "old"}}, TDSEnvChangeMessage::String{"new", "old"}},
        {{7, EnvChange::BytesValue{{1, 2}, {}}}, TDSEnvChangeMessage::ByteValues{{1, 2}, {}}},
        {{20, EnvChange::Routing{0, 11000, "replica"}}, TDSEnvChangeMessage::Routing{0, 11000, "replica"}},
        {{99, EnvChange::Unknown{{}}}, TDSEnvChangeMessage::Unknown{{}}},
        {{99, EnvChange::Unknown{{7, 8}}}, TDSEnvChangeMessage::Unknown{{7, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.token.type));
        const TDSEnvChangeMessage message(c.token);
        EXPECT_EQ(message.type, c.token.type);
        EXPECT_EQ(message.value, c.value);
    }
}

TEST(TDSSQLEvent, ComparesByCaseAndPayload) {
    const TDSSQLEvent startup{TDSSQLEvent::StartupDone{TDSProtocolVersion::v8_0, 0, 0}};
    EXPECT_EQ(startup, (TDSSQLEvent{TDSSQLEvent::StartupDone{TDSProtocolVersion::v8_0, 0, 0}}));
    EXPECT_NE(startup, (TDSSQLEvent{TDSSQLEvent::StartupDone{TDSProtocolVersion::v7_4, 0, 0}}));
    // Neither alternative carries data, so equality has to tell them apart by the case alone.
    EXPECT_NE((TDSSQLEvent{TDSSQLEvent::ResetConnection{}}),
              (TDSSQLEvent{TDSSQLEvent::ResetConnectionOnNextRequest{}}));
}
