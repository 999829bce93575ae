/*
 * Drives a session context with environment change tokens and checks two results each time: the
 * change that apply returns and the state left in the context. Small builders make a token from a
 * type byte and a new value, and every test starts from a fresh context. The rules under test are
 * that malformed or unrelated tokens report no change and leave the stored state as it was. The
 * last test reads a session state token through its message type and does not use the context.
 */
#include "ZEZUZU/Session/TDSSessionContext.h"

#include <gtest/gtest.h>

#include "ZEZUZU/Session/TDSSessionStateMessage.h"

using namespace zezuzu;
using Change = TDSSessionContext::Change;
using EnvChange = TDSBackendMessage::EnvChange;

namespace {

// The old value is the same for each token built here, so cases differ only by type and new value.
EnvChange strings(std::uint8_t type, std::string newValue) {
    return EnvChange{type, EnvChange::StringValue{std::move(newValue), "4096"}};
}

EnvChange bytes(std::uint8_t type, Bytes newValue) {
    return EnvChange{type, EnvChange::BytesValue{std::move(newValue), {1}}};
}

TDSSessionContext freshContext() {
    return TDSSessionContext(Capabilities(TDSProtocolVersion::v7_4));
}

} // namespace

TEST(TDSSessionContext, PacketSizeTakesOnlyADecimalInteger) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> size;
    };
    // A leading sign is allowed and there is no lower bound, so "-1" is stored as it stands. The
    // two int64 limits still parse, while 9223372036854775808, one past the maximum, is refused
    // instead of wrapping. Spaces, a lone sign, a double sign, a hex prefix or an empty text
    // refuse the whole value.
    const Case cases[] = {
        {"4096", 4096},
        {"+8000", 8000},
        {"-1", -1},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"4096 ", std::nullopt},
        {" 4096", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
        {"４０９６", std::nullopt}, // full-width digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TDSSessionContext context = freshContext();
        // A known size is set first, so a refused text can be seen to keep the old value and not
        // clear it.
        context.packetSize = 512;
        const Change::Value change = context.apply(strings(4, c.text));
        if (c.size) {
            EXPECT_EQ(change, Change::Value(Change::PacketSize{*c.size}));
            EXPECT_EQ(context.packetSize, c.size);
        } else {
            EXPECT_EQ(change, Change::Value(Change::None{}));
            EXPECT_EQ(context.packetSize, 512);
        }
    }
}

TEST(TDSSessionContext, CollationNeedsExactlyFiveBytes) {
    TDSSessionContext context = freshContext();
    EXPECT_EQ(context.apply(bytes(7, {1, 2, 3, 4})), Change::Value(Change::None{}));
    EXPECT_EQ(context.apply(bytes(7, {1, 2, 3, 4, 5, 6})), Change::Value(Change::None{}));
    // Both wrong lengths, four and six bytes, must leave the collation unset, not cut or padded to
    // five.
    EXPECT_FALSE(context.databaseCollation);
    EXPECT_EQ(context.apply(bytes(7, {9, 8, 7, 6, 5})), Change::Value(Change::DatabaseCollation{{9, 8, 7, 6, 5}}));
    EXPECT_EQ(context.databaseCollation, (Bytes{9, 8, 7, 6, 5}));
    // The wrong value form changes nothing.
    EXPECT_EQ(context.apply(strings(7, "abcde")), Change::Value(Change::None{}));
}

TEST(TDSSessionContext, TransactionsReplaceTheDescriptor) {
    TDSSessionContext context = freshContext();
    const Bytes descriptor{1, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_EQ(context.apply(bytes(8, descriptor)), Change::Value(Change::TransactionDescriptor{descriptor}));
    EXPECT_EQ(context.transactionDescriptor, descriptor);
    for (const std::uint8_t end : {9, 10}) {
        // The descriptor is put back on each pass. Otherwise type 10 would start from the empty
        // descriptor left by type 9 and the check below would prove nothing.
        context.transactionDescriptor = descriptor;
        EXPECT_EQ(context.apply(bytes(end, {})), Change::Value(Change::TransactionDescriptor{{}}));
        EXPECT_TRUE(context.transactionDescriptor.empty());
    }
}

TEST(TDSSessionContext, OtherChangesLeaveTheSessionAlone) {
    TDSSessionContext context = freshContext();
    const TDSSessionContext before = context;
    // A reset is reported to the caller, yet the context itself must not change, which the
    // comparison with the copy at the end confirms.
    EXPECT_EQ(context.apply(bytes(18, {})), Change::Value(Change::ResetConnection{}));
    // The last two entries use types that the context does handle, 4 and 8, but with the wrong
    // value form, so the form must be checked as well as the type.
    const EnvChange others[] = {
        strings(1, "master"),
        strings(2, "us_english"),
        strings(13, "partner"),
        EnvChange{20, EnvChange::Routing{0, 1433, "elsewhere"}},
        EnvChange{99, EnvChange::Unknown{{1, 2}}},
        EnvChange{4, EnvChange::Unknown{{}}},
        strings(8, "not bytes"),
    };
    for (const EnvChange& change : others) {
        SCOPED_TRACE(static_cast<int>(change.type));
        EXPECT_EQ(context.apply(change), Change::Value(Change::None{}));
    }
    EXPECT_EQ(context, before);
}

TEST(TDSSessionStateMessage, CopiesTheTokenAndReadsTheRecoverableBit) {
    TDSBackendMessage::SessionState token;
    token.sequenceNumber = 7;
    token.entries = {{1, {0xAA}}, {2, {}}};
    // Only the lowest bit decides: 0x03 has it and is recoverable, 0x02 lacks it and is not. The
    // raw status must still come through whole.
    for (const auto& [status, isRecoverable] : std::initializer_list<std::pair<std::uint8_t, bool>>{
             {0x01, true}, {0x03, true}, {0x00, false}, {0x02, false}}) {
        token.status.rawValue = status;
        const TDSSessionStateMessage message(token);
        EXPECT_EQ(message.isRecoverable(), isRecoverable) << int(status);
        EXPECT_EQ(message.status(), status);
        EXPECT_EQ(message.sequenceNumber(), 7u);
        EXPECT_EQ(message.entries(), (std::vector<TDSSessionStateMessage::Entry>{{1, {0xAA}}, {2, {}}}));
    }
}
