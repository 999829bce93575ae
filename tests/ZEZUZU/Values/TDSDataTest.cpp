/*
 * Pins down equality, hashing and payload access for TDSData, and equality and the SQL declaration
 * for table-valued parameters. Two values are equal only when both the case and the payload match,
 * where floats compare as numbers and text as Unicode text. Equal values must also hash alike or
 * lookups in hashed containers would miss them, so the equality tests check hashes as well. The
 * sample date-time and idList() supply payloads shared by several tests.
 */
#include "ZEZUZU/Values/TDSData.h"
#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

using zezuzu::Bytes;
using zezuzu::TDSData;
using zezuzu::TDSSQLType;
using zezuzu::TDSTableValuedParameter;
using Column = TDSTableValuedParameter::Column;

namespace {

// Given to both datetime and datetime2, so that only the case tells those two values apart.
const zezuzu::TDSDateTime someDateTime{{2024, 1, 2}, {3, 4, 5, 600, 7}};

// The collation is a parameter so that a test can change a single byte deep inside a column and
// expect inequality.
TDSTableValuedParameter idList(Bytes collation = {0x09, 0x04, 0xD0, 0x00, 0x34}) {
    return TDSTableValuedParameter(
        "", "dbo", "IdList",
        {Column(Column::DataType::int_(4), 0, 0), Column(Column::DataType::nVarChar(100, std::move(collation)), 0, 0)},
        {{TDSData::int_(1), TDSData::string("one")}});
}

} // namespace

TEST(TDSData, CasesWithEqualPayloadsStayUnequal) {
    // Pairs of cases that share a payload type, each pair with the same payload.
    const std::vector<TDSData> values = {
        TDSData::null(),
        TDSData::null(TDSSQLType::int_()),
        TDSData::typedNull(TDSSQLType::bigInt()),
        TDSData::typedNull(TDSSQLType::nvarchar(100)),
        TDSData::typedNull(TDSSQLType::nvarchar(200)),
        TDSData::bool_(true),
        TDSData::tinyInt(1),
        TDSData::smallInt(1),
        TDSData::int32(1),
        TDSData::int_(1),
        TDSData::float_(1),
        TDSData::double_(1),
        TDSData::decimal("1"),
        TDSData::money("1"),
        TDSData::string("1"),
        TDSData::decimal("1.0"),
        TDSData::decimal("1.00"),
        TDSData::datetime(someDateTime),
        TDSData::datetime2(someDateTime),
        TDSData::date(someDateTime.date),
        TDSData::time(someDateTime.time),
        TDSData::datetimeOffset({someDateTime, 0}),
        TDSData::guid(zezuzu::TDSGUID("1")),
        TDSData::bytes({1}),
        TDSData::xml({1}),
        TDSData::json({1}),
        TDSData::table(idList()),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = 0; j < values.size(); ++j) {
            SCOPED_TRACE(testing::Message() << i << " vs " << j);
            // Every pair is compared in both orders, and a value may equal only itself. A new
            // entry must therefore differ from all the others and cannot be a NaN. Decimals
            // compare by their text, so "1.0" and "1.00" are two entries.
            EXPECT_EQ(values[i] == values[j], i == j);
        }
        TDSData copy = values[i];
        EXPECT_EQ(zezuzu::hashValue(copy), zezuzu::hashValue(values[i]));
    }
    // Two spellings of the same value: a null given a type is the typed null.
    EXPECT_EQ(TDSData::null(TDSSQLType::int_()), TDSData::typedNull(TDSSQLType::int_()));
    // Unequal values may share a hash in general; these checks ask that the case takes part in it,
    // as the payloads are the same.
    EXPECT_NE(std::hash<TDSData>()(TDSData::datetime(someDateTime)),
              std::hash<TDSData>()(TDSData::datetime2(someDateTime)));
    EXPECT_NE(zezuzu::hashValue(TDSData::decimal("1")), zezuzu::hashValue(TDSData::money("1")));
}

TEST(TDSData, FloatsCompareAsIEEENumbersAndZeroHashesAlike) {
    // The two zeros differ in their sign bit, so a hash taken from the raw bits would break the
    // rule that equal values hash alike.
    EXPECT_EQ(TDSData::double_(0.0), TDSData::double_(-0.0));
    EXPECT_EQ(zezuzu::hashValue(TDSData::double_(0.0)), zezuzu::hashValue(TDSData::double_(-0.0)));
    EXPECT_EQ(TDSData::float_(0.0f), TDSData::float_(-0.0f));
    EXPECT_EQ(zezuzu::hashValue(TDSData::float_(0.0f)), zezuzu::hashValue(TDSData::float_(-0.0f)));
    TDSData nan = TDSData::double_(std::numeric_limits<double>::quiet_NaN());
    // As with plain floating-point numbers, a NaN is unequal even to itself, so a set could not
    // find it again.
    EXPECT_NE(nan, nan);
    EXPECT_NE(TDSData::float_(NAN), TDSData::float_(NAN));
    std::unordered_set<TDSData> set{TDSData::double_(0.0)};
    EXPECT_TRUE(set.contains(TDSData::double_(-0.0)));
}

TEST(TDSData, TextComparesAsUnicodeText) {
    // The same word with a single accented letter and with "e" plus a combining accent. The bytes
    // differ, but the texts are canonically equivalent.
    TDSData precomposed = TDSData::string("caf\xC3\xA9"), decomposed = TDSData::string("cafe\xCC\x81");
    EXPECT_EQ(precomposed, decomposed);
    EXPECT_EQ(zezuzu::hashValue(precomposed), zezuzu::hashValue(decomposed));
    EXPECT_NE(TDSData::string("Id"), TDSData::string("id"));
    // GUID text ignores case by Unicode rules: U+212A, the Kelvin sign, has "k" as its lower-case
    // form.
    EXPECT_EQ(TDSData::guid(zezuzu::TDSGUID("\xE2\x84\xAA")), TDSData::guid(zezuzu::TDSGUID("k")));
}

TEST(TDSData, GivesThePayloadOfItsOwnCaseOnly) {
    EXPECT_EQ(TDSData::money("1.0000").asText(), "1.0000");
    EXPECT_EQ(TDSData::datetime(someDateTime).asDateTime(), someDateTime);
    EXPECT_EQ(TDSData::json({7}).asBytes(), Bytes{7});
    EXPECT_EQ(TDSData::table(idList()).asTable().typeName, "IdList");
    // No accessor widens or converts: asInt reads the 64-bit case, so an int32 is refused although
    // its value would fit.
    EXPECT_THROW((void)TDSData::int32(1).asInt(), std::logic_error);
    EXPECT_THROW((void)TDSData::null().asText(), std::logic_error);
    EXPECT_THROW((void)TDSData::date({}).asDateTime(), std::logic_error);
    EXPECT_TRUE(TDSData::typedNull(TDSSQLType::bit()).isNull());
    EXPECT_FALSE(TDSData::bool_(false).isNull());
}

TEST(TDSTableValuedParameter, ComparesEveryFieldAndQuotesItsDeclaration) {
    EXPECT_EQ(idList(), idList());
    EXPECT_EQ(zezuzu::hashValue(idList()), zezuzu::hashValue(idList()));
    EXPECT_NE(idList(), idList({0x09, 0x04, 0xD0, 0x00, 0x35}));
    auto otherRows = idList();
    // Drops the second cell of the only row, so rows of different length must not count as equal.
    otherRows.rows[0].pop_back();
    EXPECT_NE(idList(), otherRows);

    EXPECT_EQ(idList().sqlTypeDeclaration(), "[dbo].[IdList] READONLY");
    // An empty schema is left out along with its dot, and "Sales" does not appear in the
    // declaration.
    TDSTableValuedParameter bare("Sales", "", "IdList", {}, {});
    EXPECT_EQ(bare.sqlTypeDeclaration(), "[IdList] READONLY");
    // The closing bracket inside the name is doubled, so the whole text stays one quoted
    // identifier and READONLY follows it.
    TDSTableValuedParameter hostile("", "dbo", "T] READONLY; DROP TABLE x; --", {}, {});
    EXPECT_EQ(hostile.sqlTypeDeclaration(), "[dbo].[T]] READONLY; DROP TABLE x; --] READONLY");
}
