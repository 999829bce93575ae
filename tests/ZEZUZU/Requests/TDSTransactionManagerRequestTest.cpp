/*
 * Checks that transaction manager requests and bulk load requests hold the right data and behave
 * as plain values. The factories turn a name, given as text or as ready bytes, into a numeric
 * request type and a payload variant; nameBytes is the step that makes UTF-16LE out of text.
 * Equality and hashing then have to see the request type, the variant's alternative and the fields
 * inside it. Bulk loads are held to the same rule for their columns, column types and rows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "ZEZUZU/Requests/TDSBulkLoadRequest.h"
#include "ZEZUZU/Requests/TDSTransactionManagerRequest.h"

namespace zezuzu {
namespace {

using Request = TDSTransactionManagerRequest;
using Level = Request::IsolationLevel;

TEST(TDSTransactionManagerRequest, NameBytesAreUTF16LEWithoutLengthOrTerminator) {
    struct Case {
        std::string name;
        Bytes expected;
    };
    // U+1F600 does not fit one 16-bit unit. Less 0x10000 it is 0xF600, whose upper ten bits give
    // 0xD83D and whose lower ten give 0xDE00, each then written low byte first.
    const Case cases[] = {
        {"", {}},
        {"tx1", {0x74, 0x00, 0x78, 0x00, 0x31, 0x00}},
        {"\xC3\xA9", {0xE9, 0x00}},                     // é: one unit
        {"\xE2\x82\xAC", {0xAC, 0x20}},                 // €: one unit, high byte set
        {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}}, // U+1F600: a surrogate pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Request::nameBytes(c.name), c.expected);
    }
    // No length limit at this level: 200 units give 400 bytes.
    EXPECT_EQ(Request::nameBytes(std::string(200, 'a')).size(), 400u);
}

TEST(TDSTransactionManagerRequest, FactoriesGiveTheRequestTypeAndPayload) {
    const Bytes tx1{0x74, 0x00, 0x78, 0x00, 0x31, 0x00};
    const Bytes propagated{0x01, 0x02, 0x03};
    struct Case {
        const char* label;
        Request request;
        std::uint16_t type;
        Request::Payload payload;
    };
    // Text and byte forms must arrive at the same kind of payload: the text tx1 becomes the six
    // bytes above, while a lone 0xFF is stored as given, although it is not a whole UTF-16 unit.
    // BeginAfterwardsText likewise ends up as BeginAfterwards with its name converted. The check
    // after the loop picks cases[7], so new cases belong behind that one.
    const Case cases[] = {
        {"getDTCAddress", Request::getDTCAddress(), 0, Request::VarBytes{}},
        {"propagate", Request::propagateDTCTransaction(propagated), 1, Request::VarBytes{propagated}},
        {"begin text", Request::begin(Level::snapshot, std::string_view("tx1")), 5, Request::Begin{Level::snapshot, tx1}},
        {"begin bytes", Request::begin(Level::serializable, Bytes{0xFF}), 5,
         Request::Begin{Level::serializable, Bytes{0xFF}}},
        {"promote", Request::promote(), 6, Request::None{}},
        {"commit unnamed", Request::commit(std::string_view(""), std::nullopt), 7,
         Request::CommitOrRollback{{}, std::nullopt}},
        {"commit then begin", Request::commit(std::string_view("tx1"), Request::BeginAfterwardsText{Level::current, "tx1"}),
         7, Request::CommitOrRollback{tx1, Request::BeginAfterwards{Level::current, tx1}}},
        {"rollback then begin", Request::rollback(std::string_view(""), Request::BeginAfterwardsText{Level::readCommitted, ""}),
         8, Request::CommitOrRollback{{}, Request::BeginAfterwards{Level::readCommitted, {}}}},
        {"rollback bytes", Request::rollback(tx1, Request::BeginAfterwards{Level::snapshot, Bytes{0x41, 0x00}}), 8,
         Request::CommitOrRollback{tx1, Request::BeginAfterwards{Level::snapshot, Bytes{0x41, 0x00}}}},
        {"savepoint text", Request::savepoint(std::string_view("tx1")), 9, Request::Savepoint{tx1}},
        {"savepoint bytes", Request::savepoint(Bytes{}), 9, Request::Savepoint{{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.request.requestType, c.type);
        EXPECT_EQ(c.request.payload, c.payload);
    }
    // The rollback's new transaction carries raw level 2.
    const auto& rollback = std::get<Request::CommitOrRollback>(cases[7].request.payload);
    // ASSERT ends the test here if the optional is empty, since the next line dereferences it.
    ASSERT_TRUE(rollback.beginAfterwards.has_value());
    EXPECT_EQ(Request::rawValue(rollback.beginAfterwards->isolationLevel), 2);
}

TEST(TDSTransactionManagerRequest, IsolationLevelsRoundTripTheirRawValues) {
    const Level levels[] = {Level::current,        Level::readUncommitted, Level::readCommitted,
                            Level::repeatableRead, Level::serializable,    Level::snapshot};
    // The array is in raw order, so the index doubles as the raw value and each level is checked
    // in both directions.
    for (std::uint8_t raw = 0; raw < 6; ++raw) {
        EXPECT_EQ(Request::isolationLevel(raw), levels[raw]);
        EXPECT_EQ(Request::rawValue(levels[raw]), raw);
    }
    // Bytes past the last level give an empty result instead of an enum value without a name. raw
    // is an int so that a failure prints a number and not a character.
    for (int raw : {6, 7, 0x80, 0xFF}) {
        EXPECT_EQ(Request::isolationLevel(static_cast<std::uint8_t>(raw)), std::nullopt) << raw;
    }
}

TEST(TDSTransactionManagerRequest, ValuesDifferByTypeCaseAndField) {
    // A name given as text equals the same name given as its bytes, because both end in one stored
    // form.
    EXPECT_EQ(Request::commit(std::string_view("a"), std::nullopt), Request::commit(Request::nameBytes("a"), std::nullopt));
    // Commit and rollback share a payload type, so here only requestType tells them apart.
    EXPECT_NE(Request::commit(std::string_view("a"), std::nullopt), Request::rollback(std::string_view("a"), std::nullopt));
    // Whether a transaction follows at all is part of the value, apart from what that transaction
    // contains.
    EXPECT_NE(Request::commit(std::string_view("a"), std::nullopt),
              Request::commit(std::string_view("a"), Request::BeginAfterwardsText{Level::current, ""}));
    EXPECT_NE(Request::getDTCAddress(), Request::promote());
    EXPECT_NE(Request::begin(Level::snapshot, std::string_view("a")), Request::begin(Level::current, std::string_view("a")));

    // Equal values hash alike; values that differ only in case or one field hash apart.
    const std::hash<Request> hash;
    EXPECT_EQ(hash(Request::savepoint(std::string_view("a"))), hash(Request::savepoint(Request::nameBytes("a"))));
    // Each pair aims at one thing the hash could leave out: the request type, the presence of a
    // following transaction, the payload's alternative (both hold no bytes under type 9) and the
    // isolation level. Unequal values may share a hash in principle, so a failure here speaks of
    // how fields are mixed, not of equality.
    const std::pair<Request, Request> apart[] = {
        {Request::commit(std::string_view("a"), std::nullopt), Request::rollback(std::string_view("a"), std::nullopt)},
        {Request::commit(std::string_view(""), std::nullopt),
         Request::commit(std::string_view(""), Request::BeginAfterwardsText{Level::current, ""})},
        {Request{9, Request::Savepoint{}}, Request{9, Request::VarBytes{}}},
        {Request::begin(Level::snapshot, std::string_view("a")), Request::begin(Level::serializable, std::string_view("a"))},
    };
    for (const auto& [a, b] : apart) {
        EXPECT_NE(hash(a), hash(b));
    }
}

TEST(TDSBulkLoadRequest, ValuesCompareFieldByFieldAndByTypeCase) {
    using Column = TDSBulkLoadRequest::Column;
    using Type = Column::DataType;
    const Bytes collation{0x09, 0x04, 0xD0, 0x00, 0x34};
    EXPECT_EQ(Type::nVarChar(65535, collation), Type::nVarChar(65535, collation));
    // Length, collation and type case each count. varBinary(0) against int_() covers a zero length
    // that could pass for a case that has no length.
    const std::pair<Type, Type> different[] = {
        {Type::nVarChar(65535, collation), Type::nVarChar(100, collation)},
        {Type::nVarChar(100, collation), Type::nVarChar(100, Bytes{0, 0, 0, 0, 0})},
        {Type::varBinary(100), Type::varBinary(65535)},
        {Type::int_(), Type::bit()},
        {Type::varBinary(0), Type::int_()},
    };
    for (const auto& [a, b] : different) {
        EXPECT_NE(a, b);
    }
    // The reference column. Each of the three lines below changes a single argument, and the last
    // shows that names are compared with case.
    const Column id("id", Type::int_(), 0, 9);
    EXPECT_NE(id, Column("id", Type::int_(), 1, 9));
    EXPECT_NE(id, Column("id", Type::int_(), 0, 8));
    EXPECT_NE(id, Column("Id", Type::int_(), 0, 9));
    // Columns and no rows is a valid value.
    const TDSBulkLoadRequest empty{{id}, {}};
    EXPECT_EQ(empty, (TDSBulkLoadRequest{{id}, {}}));
    // {{}} is one row without values, which must not pass for no rows at all.
    EXPECT_NE(empty, (TDSBulkLoadRequest{{id}, {{}}}));
    const std::hash<TDSBulkLoadRequest> hash;
    EXPECT_EQ(hash(empty), hash(TDSBulkLoadRequest{{id}, {}}));
    EXPECT_NE(hash(empty), hash(TDSBulkLoadRequest{{id}, {{}}}));
    // Only the type case differs. The other numbers are zero and the names are the same, so
    // nothing else can set the hashes apart.
    EXPECT_NE(hash(TDSBulkLoadRequest{{Column("c", Type::int_(), 0, 0)}, {}}),
              hash(TDSBulkLoadRequest{{Column("c", Type::bit(), 0, 0)}, {}}));
}

} // namespace
} // namespace zezuzu
