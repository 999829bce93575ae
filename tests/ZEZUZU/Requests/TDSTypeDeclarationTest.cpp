/*
 * Checks the SQL type text that sqlTypeDeclaration gives for a value or for a type alone. A
 * present value is declared from what it holds, such as the digits of a decimal, while a typed
 * null has only the length, precision and scale of its type, which may need rounding or clamping.
 * Each test is a table of inputs beside the exact text expected.
 */
#include "ZEZUZU/Requests/TDSTypeDeclaration.h"

#include <string>

#include <gtest/gtest.h>

using namespace zezuzu;

namespace {

TEST(TDSTypeDeclaration, PresentValues) {
    const TDSTime time3(1, 2, 3, 0, 3);
    const TDSTime time9(1, 2, 3, 0, 9);
    const TDSDateTime dateTime(TDSDate(2024, 1, 2), time9);
    // Decimal precision and scale are counted from the text: the digits after the first point make
    // the scale, and signs, blanks and further points are passed over. So -0.5 has two digits, one
    // of them after the point, and 1.2.3 gives decimal(3, 2). Both numbers stop at 38: a zero, a
    // point and 45 ones are 46 digits and give decimal(38, 38). Digits of other scripts count too.
    const struct {
        TDSData value;
        std::string declared;
    } cases[] = {
        {TDSData::null(), "nvarchar(max)"},
        {TDSData::string(""), "nvarchar(max)"},
        {TDSData::string(std::string(10000, 'x')), "nvarchar(max)"},
        {TDSData::bytes(Bytes(9000, 1)), "varbinary(max)"},
        {TDSData::json({}), "nvarchar(max)"},
        {TDSData::xml({}), "xml"},
        {TDSData::money("1.0000"), "money"},
        {TDSData::time(time3), "time(3)"},
        {TDSData::datetime(dateTime), "datetime"},
        {TDSData::datetime2(dateTime), "datetime2(9)"},
        {TDSData::datetimeOffset(TDSDateTimeOffset(dateTime, 60)), "datetimeoffset(9)"},
        {TDSData::guid(TDSGUID("00000000-0000-0000-0000-000000000000")), "uniqueidentifier"},
        {TDSData::typedNull(TDSSQLType::bit()), "bit"},
        {TDSData::decimal("12.345"), "decimal(5, 3)"},
        {TDSData::decimal("-0.5"), "decimal(2, 1)"},
        {TDSData::decimal(".5"), "decimal(1, 1)"},
        {TDSData::decimal("123."), "decimal(3, 0)"},
        {TDSData::decimal(""), "decimal(1, 0)"},
        {TDSData::decimal("  +1.2.3\n"), "decimal(3, 2)"},
        {TDSData::decimal(std::string(40, '9') + ".123"), "decimal(38, 3)"},
        {TDSData::decimal("0." + std::string(45, '1')), "decimal(38, 38)"},
        {TDSData::decimal("\u0661\u0662.5"), "decimal(3, 1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlTypeDeclaration(c.value), c.declared) << c.declared;
}

TEST(TDSTypeDeclaration, TypedNulls) {
    // Lengths of nchar and nvarchar are in bytes, two to a character, and round down: 21 gives
    // nchar(10), while 1 is raised to nchar(1). 65535 becomes max for the variable-length types;
    // the fixed-length ones have no max and stop at 4000 or 8000. Precision is settled before
    // scale: decimal(0, 5) is raised to precision 1, which then cuts the scale to 1.
    const struct {
        TDSSQLType type;
        std::string declared;
    } cases[] = {
        {TDSSQLType::decimal(0, 5), "decimal(1, 1)"},
        {TDSSQLType::decimal(50, 40), "decimal(38, 38)"},
        {TDSSQLType::decimal(10, 2), "decimal(10, 2)"},
        {TDSSQLType::nchar(65535), "nchar(4000)"},
        {TDSSQLType::nchar(9000), "nchar(4000)"},
        {TDSSQLType::nchar(1), "nchar(1)"},
        {TDSSQLType::nchar(0), "nchar(1)"},
        {TDSSQLType::nchar(21), "nchar(10)"},
        {TDSSQLType::nvarchar(9000), "nvarchar(4500)"},
        {TDSSQLType::nvarchar(1), "nvarchar(1)"},
        {TDSSQLType::nvarchar(65535), "nvarchar(max)"},
        {TDSSQLType::char_(0), "char(1)"},
        {TDSSQLType::char_(65535), "char(8000)"},
        {TDSSQLType::binary(9000), "binary(8000)"},
        {TDSSQLType::varchar(0), "varchar(1)"},
        {TDSSQLType::varchar(65535), "varchar(max)"},
        {TDSSQLType::varbinary(9000), "varbinary(9000)"},
        {TDSSQLType::varbinary(65535), "varbinary(max)"},
        {TDSSQLType::time(9), "time(7)"},
        {TDSSQLType::datetime2(3), "datetime2(3)"},
        {TDSSQLType::datetimeOffset(8), "datetimeoffset(7)"},
        {TDSSQLType::json(), "nvarchar(max)"},
        {TDSSQLType::int_(), "int"},
        {TDSSQLType::float_(), "float"},
        {TDSSQLType::real(), "real"},
        {TDSSQLType::uniqueIdentifier(), "uniqueidentifier"},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlTypeDeclaration(c.type), c.declared) << c.declared;
}

} // namespace
