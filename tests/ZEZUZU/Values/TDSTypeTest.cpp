/*
 * Checks the mapping between type bytes and named data types, and the equality and hashing of SQL
 * types with their parameters.
 */
#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Values/TDSDataType.h"
#include "ZEZUZU/Values/TDSSQLType.h"

#include <gtest/gtest.h>

using zezuzu::TDSDataType;
using zezuzu::TDSSQLType;

TEST(TDSDataType, NamesExactlyTheFortyThreeTypeBytes) {
    int named = 0;
    // Tries each possible byte. Because a named type must give its own byte back, no two bytes can
    // share a type, and the count below is one of distinct types.
    for (int byte = 0; byte < 256; ++byte) {
        auto type = zezuzu::tdsDataType(static_cast<std::uint8_t>(byte));
        if (!type)
            continue;
        ++named;
        EXPECT_EQ(zezuzu::rawValue(*type), byte);
    }
    EXPECT_EQ(named, 43);
    EXPECT_EQ(zezuzu::tdsDataType(0x24), TDSDataType::guid);
    EXPECT_EQ(zezuzu::tdsDataType(0xF4), TDSDataType::json);
    EXPECT_EQ(zezuzu::tdsDataType(0xE7), TDSDataType::nVarChar);
    EXPECT_EQ(zezuzu::tdsDataType(0x6C), TDSDataType::numericN);
    EXPECT_FALSE(zezuzu::tdsDataType(0xF3));
    EXPECT_FALSE(zezuzu::tdsDataType(0x00));
}

TEST(TDSSQLType, EqualOnlyWithTheSameCaseAndParameters) {
    const TDSSQLType distinct[] = {
        TDSSQLType::decimal(38, 0),
        TDSSQLType::decimal(38, 2),
        TDSSQLType::nvarchar(65535),
        TDSSQLType::varchar(65535),
        TDSSQLType::varbinary(65535),
        TDSSQLType::time(7),
        TDSSQLType::datetime2(7),
        TDSSQLType::datetimeOffset(7),
        TDSSQLType::int_(),
        TDSSQLType::bigInt(),
        TDSSQLType::char_(10),
        TDSSQLType::nchar(10),
        TDSSQLType::binary(10),
        TDSSQLType::json(),
        TDSSQLType::xml(),
    };
    for (std::size_t i = 0; i < std::size(distinct); ++i)
        for (std::size_t j = 0; j < std::size(distinct); ++j) {
            SCOPED_TRACE(testing::Message() << i << " vs " << j);
            // Compares each pair in both orders, and each entry with itself. Entries with equal
            // numbers but different cases, such as the three with 65535, must still differ.
            EXPECT_EQ(distinct[i] == distinct[j], i == j);
            if (i != j) {
                // Equality alone does not demand different hashes, so a changed hash function
                // could fail here through a mere collision.
                EXPECT_NE(zezuzu::hashValue(distinct[i]), zezuzu::hashValue(distinct[j]));
            }
        }
    EXPECT_EQ(zezuzu::hashValue(TDSSQLType::nvarchar(65535)), zezuzu::hashValue(TDSSQLType::nvarchar(65535)));
    // Stored as given, even beyond what SQL Server takes.
    EXPECT_EQ(TDSSQLType::time(9).scale(), 9);
    // The precision is not limited, even with a scale larger than it.
    EXPECT_EQ(TDSSQLType::decimal(50, 60).precision(), 50);
}
