/*
 * Pins the exact bytes an RPC parameter takes on the wire, and the wording of the error when a
 * value cannot be sent unchanged. Accepted values go through parameterBytes, which encodes a
 * one-parameter RPC and cuts off everything before the parameter's type. Rejected values go
 * through refusal, which also checks that the encoder's state is untouched. Each call makes its
 * own encoder, so no case depends on an earlier one. Scalars, typed NULLs and table-valued
 * parameters each have a table of cases, and the last also nests scalars as cells.
 */
#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"

#include <gtest/gtest.h>

#include "EncoderTestSupport.h"
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

namespace zezuzu {
namespace {

using namespace test;

// The collation expected in text parameters when a test leaves the encoder's databaseCollation
// alone. The table-valued columns carry it explicitly instead.
const Bytes collation = hex("09 04 D0 00 34");
// Where the parameter's TYPE_INFO starts in an RPC to "p" with one unnamed parameter: header,
// ALL_HEADERS, the procedure name, option flags, the empty parameter name and the status byte.
constexpr std::size_t valueOffset = 8 + 22 + 4 + 2 + 1 + 1;

// The one-character procedure name and the empty parameter name are part of valueOffset: "p" takes
// 4 bytes, a two-byte length and one UTF-16 unit, and the empty name takes 1. Changing either name
// moves the parameter's type away from offset 38.
TDSRPC call(TDSData value) {
    return TDSRPC{"p", {{"", std::move(value), false}}};
}

// TYPE_INFO and value of one RPC parameter.
Bytes parameterBytes(const TDSData& value) {
    auto encoder = makeEncoder();
    auto error = encoder.rpc(call(value));
    // The error is dereferenced just when the expectation fails, since gtest evaluates the
    // streamed part on failure alone.
    EXPECT_FALSE(error) << error->description;
    Bytes message = encoder.takeMessage();
    // A refused request leaves an empty message, and adding valueOffset to its begin() would run
    // past the end, so a short message gives empty bytes and the caller's comparison fails
    // normally. The slice runs to the end of the message, so stray bytes after the value fail a
    // case too.
    return message.size() < valueOffset ? Bytes() : Bytes(message.begin() + valueOffset, message.end());
}

// The refusal's text; empty when the value was written.
std::string refusal(const TDSData& value) {
    auto encoder = makeEncoder();
    // Set beforehand so that the check after the refusal can tell whether rpc consumed the flag. A
    // request that fails must not use up the reset, or the next one would run on a connection that
    // was not reset.
    encoder.resetConnectionOnNextRequest = true;
    auto error = encoder.rpc(call(value));
    // A value that was accepted by mistake still fails its case, because the expected fragment is
    // not found in an empty string.
    if (!error)
        return "";
    EXPECT_TRUE(encoder.takeMessage().empty()) << "nothing of a refused request is written";
    EXPECT_TRUE(encoder.resetConnectionOnNextRequest) << "a refused request leaves the reset for the next";
    return error->description;
}

// Passes its parts on unchecked. The refusal cases depend on this: hour 25 or 29 February 2023 has
// to reach the encoder, which is what must reject it.
TDSDateTime dateTime(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                     std::int64_t second, std::int64_t nanosecond, std::uint8_t scale) {
    return TDSDateTime(TDSDate(year, month, day), TDSTime(hour, minute, second, nanosecond, scale));
}

// Builds the partially length-prefixed form: a marker for an unknown total length, one chunk
// holding all the data, and a zero chunk length as terminator. The encoder is therefore expected
// to write the data as a single chunk.
Bytes plp(const Bytes& data) {
    Bytes out = hex("FE FF FF FF FF FF FF FF");
    // Empty data gets no chunk, because a chunk of length zero is itself the terminator; writing
    // both would leave four extra bytes.
    if (!data.empty()) {
        auto n = static_cast<std::uint32_t>(data.size());
        // The chunk length counts bytes, low byte first. For 4001 characters it is 8002, or
        // 0x1F42, written 42 1F 00 00.
        out = out +
              Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                    static_cast<std::uint8_t>(n >> 24)} +
              data;
    }
    return out + hex("00 00 00 00");
}

// n times "x" in UTF-16LE.
Bytes utf16X(std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i)
        out.insert(out.end(), {'x', 0});
    return out;
}

// Each expectation is the type, then the value's length and bytes. For "12.345" that is 6A 11,
// precision 05, scale 03, length 11 (17), sign 01 for positive, and 12345 as 39 30 padded to 16
// bytes. Money is a count of ten-thousandths with its high half first: -1.2345 is -12345, so FF FF
// FF FF comes before C7 CF FF FF.
TEST(TDSFrontendMessageEncoder, WritesEachParameterValueCase) {
    struct Case {
        const char* label;
        TDSData value;
        Bytes expected;
    };
    // In units of 100 ns this is 452961234567, or 0x697697EE87, which gives the five bytes 87 EE
    // 97 76 69 in the time and datetime2 cases.
    const TDSTime noon(12, 34, 56, 123'456'700, 7);
    // Several cases sit on a boundary. Time drops digits beyond its scale, so 1.999999999 s at
    // scale 3 is 1999 (CF 07). Datetime rounds to 1/300 s, so 3 ms (0.9 ticks) becomes 1, but
    // 0.999999999 s stays at 299 (2B 01) because 300 would belong to the next second. Text moves
    // to the chunked form above 4000 UTF-16 units, binary above 8000 bytes. Empty text and binary
    // still declare a length of 2 and 1, not 0.
    const Case cases[] = {
        {"null is a NULL bigint", TDSData::null(), hex("26 08 00")},
        {"bit", TDSData::bool_(true), hex("68 01 01 01")},
        {"tinyint", TDSData::tinyInt(200), hex("26 01 01 C8")},
        {"smallint", TDSData::smallInt(-2), hex("26 02 02 FE FF")},
        {"int", TDSData::int32(0x01020304), hex("26 04 04 04 03 02 01")},
        {"bigint", TDSData::int_(-1), hex("26 08 08 FF FF FF FF FF FF FF FF")},
        {"real", TDSData::float_(1.5f), hex("6D 04 04 00 00 C0 3F")},
        {"float", TDSData::double_(1.5), hex("6D 08 08 00 00 00 00 00 00 F8 3F")},
        {"decimal", TDSData::decimal("12.345"), hex("6A 11 05 03 11 01 39 30") + repeated(14, 0)},
        {"decimal below one keeps its precision at least its scale", TDSData::decimal("0.05"),
         hex("6A 11 02 02 11 01 05") + repeated(15, 0)},
        {"negative decimal", TDSData::decimal(" -0.5 "), hex("6A 11 01 01 11 00 05") + repeated(15, 0)},
        {"leading zeros", TDSData::decimal("007"), hex("6A 11 01 00 11 01 07") + repeated(15, 0)},
        {"38 digits fill 127 bits", TDSData::decimal(std::string(38, '9')),
         hex("6A 11 26 00 11 01 FF FF FF FF 3F 22 8A 09 7A C4 86 5A A8 4C 3B 4B")},
        {"money", TDSData::money("-1.2345"), hex("6E 08 08 FF FF FF FF C7 CF FF FF")},
        {"largest money", TDSData::money("922337203685477.5807"), hex("6E 08 08 FF FF FF 7F FF FF FF FF")},
        {"smallest money", TDSData::money("-922337203685477.5808"), hex("6E 08 08 00 00 00 80 00 00 00 00")},
        {"date", TDSData::date(TDSDate(2024, 2, 29)), hex("28 03 80 46 0B")},
        {"first date", TDSData::date(TDSDate(1, 1, 1)), hex("28 03 00 00 00")},
        {"last date", TDSData::date(TDSDate(9999, 12, 31)), hex("28 03 DA B9 37")},
        {"time of scale 7", TDSData::time(noon), hex("29 07 05 87 EE 97 76 69")},
        {"time of scale 3", TDSData::time(TDSTime(0, 0, 1, 999'999'999, 3)), hex("29 03 04 CF 07 00 00")},
        {"time of scale 0", TDSData::time(TDSTime(23, 59, 59, 0, 0)), hex("29 00 03 7F 51 01")},
        {"datetime counts 1/300 s, the last tick of a second at most",
         TDSData::datetime(dateTime(1900, 1, 1, 0, 0, 0, 999'999'999, 7)), hex("6F 08 08 00 00 00 00 2B 01 00 00")},
        {"datetime rounds to the nearest tick", TDSData::datetime(dateTime(1900, 1, 1, 0, 0, 0, 3'000'000, 3)),
         hex("6F 08 08 00 00 00 00 01 00 00 00")},
        {"datetime before 1900", TDSData::datetime(dateTime(1899, 12, 31, 0, 0, 1, 0, 0)),
         hex("6F 08 08 FF FF FF FF 2C 01 00 00")},
        {"datetime2", TDSData::datetime2(TDSDateTime(TDSDate(2024, 2, 29), noon)),
         hex("2A 07 08 87 EE 97 76 69 80 46 0B")},
        {"datetimeoffset goes as UTC",
         TDSData::datetimeOffset(TDSDateTimeOffset(dateTime(2024, 1, 1, 1, 0, 0, 0, 7), 60)),
         hex("2B 07 0A 00 00 00 00 00 45 46 0B 3C 00")},
        {"datetimeoffset west of UTC crosses midnight",
         TDSData::datetimeOffset(TDSDateTimeOffset(dateTime(2024, 1, 1, 23, 0, 0, 0, 7), -120)),
         hex("2B 07 0A 00 68 C4 61 08 46 46 0B 88 FF")},
        {"guid in mixed order", TDSData::guid(TDSGUID("00112233-4455-6677-8899-AABBCCDDEEFF")),
         hex("24 10 10 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF")},
        {"empty text", TDSData::string(""), hex("E7 02 00") + collation + hex("00 00")},
        {"text", TDSData::string("a\xC3\xA9"), hex("E7 04 00") + collation + hex("04 00 61 00 E9 00")},
        {"4000 characters stay inline", TDSData::string(std::string(4000, 'x')),
         hex("E7 40 1F") + collation + hex("40 1F") + utf16X(4000)},
        {"4001 characters go as PLP", TDSData::string(std::string(4001, 'x')),
         hex("E7 FF FF") + collation + plp(utf16X(4001))},
        {"no bytes", TDSData::bytes({}), hex("A5 01 00 00 00")},
        {"bytes", TDSData::bytes({1, 2}), hex("A5 02 00 02 00 01 02")},
        {"8001 bytes go as PLP", TDSData::bytes(Bytes(8001, 7)), hex("A5 FF FF") + plp(Bytes(8001, 7))},
        {"xml", TDSData::xml(hex("3C 00")), hex("F1 00") + plp(hex("3C 00"))},
        {"json", TDSData::json({}), hex("F4") + plp({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parameterBytes(c.value), c.expected);
    }
}

// A typed NULL is written with its declaration brought into range, where a real value of the same
// scale is refused: time(9) becomes scale 7 here, while a time value of scale 8 is an error.
// Likewise decimal(0, 5) becomes (1, 1) and decimal(50, 40) becomes (38, 38).
TEST(TDSFrontendMessageEncoder, WritesTypedNullsInTheirDeclaredType) {
    struct Case {
        TDSSQLType type;
        Bytes expected;
    };
    // NULL has three spellings. Chunked types use these eight FF bytes, inline text and binary use
    // the length FF FF because 0 would mean an empty value, and the remaining types use a length
    // of 0.
    const Bytes plpNull = repeated(8, 0xFF);
    // Lengths count bytes, also for UTF-16 types, where they are kept even: nchar(7) is written as
    // 6, nchar(1) is raised to 2, and nvarchar(9001) becomes 9000 (28 23). A length of 65535
    // selects the chunked form for the varying types, but nchar has no such form and is capped at
    // 8000 (40 1F).
    const Case cases[] = {
        {TDSSQLType::decimal(18, 4), hex("6A 11 12 04 00")},
        {TDSSQLType::decimal(0, 5), hex("6A 11 01 01 00")},
        {TDSSQLType::decimal(50, 40), hex("6A 11 26 26 00")},
        {TDSSQLType::time(9), hex("29 07 00")},
        {TDSSQLType::datetime2(3), hex("2A 03 00")},
        {TDSSQLType::datetimeOffset(8), hex("2B 07 00")},
        {TDSSQLType::char_(0), hex("AF 01 00") + collation + hex("FF FF")},
        {TDSSQLType::char_(9000), hex("AF 40 1F") + collation + hex("FF FF")},
        {TDSSQLType::varchar(9000), hex("A7 28 23") + collation + hex("FF FF")},
        {TDSSQLType::varchar(65535), hex("A7 FF FF") + collation + plpNull},
        {TDSSQLType::nchar(9000), hex("EF 40 1F") + collation + hex("FF FF")},
        {TDSSQLType::nchar(65535), hex("EF 40 1F") + collation + hex("FF FF")},
        {TDSSQLType::nchar(1), hex("EF 02 00") + collation + hex("FF FF")},
        {TDSSQLType::nchar(7), hex("EF 06 00") + collation + hex("FF FF")},
        {TDSSQLType::nvarchar(65535), hex("E7 FF FF") + collation + plpNull},
        {TDSSQLType::nvarchar(2), hex("E7 02 00") + collation + hex("FF FF")},
        {TDSSQLType::nvarchar(9001), hex("E7 28 23") + collation + hex("FF FF")},
        {TDSSQLType::binary(0), hex("AD 01 00 FF FF")},
        {TDSSQLType::varbinary(9000), hex("A5 28 23 FF FF")},
        {TDSSQLType::varbinary(65535), hex("A5 FF FF") + plpNull},
        {TDSSQLType::bit(), hex("68 01 00")},
        {TDSSQLType::tinyInt(), hex("26 01 00")},
        {TDSSQLType::smallInt(), hex("26 02 00")},
        {TDSSQLType::int_(), hex("26 04 00")},
        {TDSSQLType::bigInt(), hex("26 08 00")},
        {TDSSQLType::real(), hex("6D 04 00")},
        {TDSSQLType::float_(), hex("6D 08 00")},
        {TDSSQLType::money(), hex("6E 08 00")},
        {TDSSQLType::date(), hex("28 00")},
        {TDSSQLType::datetime(), hex("6F 08 00")},
        {TDSSQLType::uniqueIdentifier(), hex("24 10 00")},
        {TDSSQLType::xml(), hex("F1 00") + plpNull},
        {TDSSQLType::json(), hex("F4") + plpNull},
    };
    for (const Case& c : cases) {
        // These cases carry no label, so the expected bytes identify the failing one.
        SCOPED_TRACE(testing::PrintToString(c.expected));
        EXPECT_EQ(parameterBytes(TDSData::typedNull(c.type)), c.expected);
    }
}

TEST(TDSFrontendMessageEncoder, WritesTheDatabaseCollationIntoText) {
    auto encoder = makeEncoder();
    encoder.databaseCollation = hex("01 02 03 04 05");
    // This has to be an ASSERT: after a refusal the message would be empty, and the slice below,
    // which has no size check, would start past its end.
    ASSERT_FALSE(encoder.rpc(call(TDSData::string("a"))));
    Bytes message = encoder.takeMessage();
    EXPECT_EQ(Bytes(message.begin() + valueOffset, message.end()), hex("E7 02 00 01 02 03 04 05 02 00 61 00"));
}

// These values could be written only by rounding, wrapping or guessing, so rpc must report them
// instead. Limits are tested one step beyond what is accepted: 922337203685477.5808 is one unit
// over the largest money, though its negative is valid, and an offset of 841 minutes is one over
// 14 hours. A local time within range can still fail once in UTC: 00:30 on 0001-01-01 at +60 falls
// on the day before.
TEST(TDSFrontendMessageEncoder, RefusesValuesTheWireWouldChange) {
    struct Case {
        const char* label;
        TDSData value;
        // A fragment to look for in the error, not the whole text, so that cases sharing a cause
        // can share a short phrase.
        const char* message;
    };
    const Case cases[] = {
        {"decimal text", TDSData::decimal("abc"), "the text \"abc\" is not a decimal number of at most 38 digits"},
        {"empty decimal", TDSData::decimal(""), "is not a decimal number"},
        {"exponent", TDSData::decimal("1e5"), "is not a decimal number"},
        {"39 digits", TDSData::decimal(std::string(39, '1')), "at most 38 digits"},
        {"39 places", TDSData::decimal("0." + std::string(39, '1')), "at most 38 digits"},
        {"money text", TDSData::money("12,50"), "is not an amount of money"},
        {"money beyond four places", TDSData::money("-1.23456"), "is not an amount of money"},
        {"money beyond its range", TDSData::money("922337203685477.5808"), "is not an amount of money"},
        {"month 13", TDSData::date(TDSDate(2024, 13, 1)), "the date 2024-13-01 is not a day from 0001-01-01"},
        {"30 February", TDSData::date(TDSDate(2024, 2, 30)), "is not a day"},
        {"29 February of a common year", TDSData::date(TDSDate(1900, 2, 29)), "is not a day"},
        {"year 0", TDSData::date(TDSDate(0, 12, 31)), "is not a day"},
        {"year 10000", TDSData::date(TDSDate(10000, 1, 1)), "is not a day"},
        {"hour 24", TDSData::time(TDSTime(24, 0, 0, 0, 7)), "the time 24:00:00.0000000 is not a time of day"},
        {"leap second", TDSData::time(TDSTime(23, 59, 60, 0, 0)), "is not a time of day"},
        {"negative nanosecond", TDSData::time(TDSTime(0, 0, 0, -1, 7)), "is not a time of day"},
        {"a whole second of nanoseconds", TDSData::time(TDSTime(0, 0, 0, 1'000'000'000, 7)), "is not a time of day"},
        {"scale 8", TDSData::time(TDSTime(23, 0, 0, 0, 8)), "8 fractional-second digits"},
        {"scale 200", TDSData::datetime2(dateTime(2024, 1, 1, 0, 0, 0, 0, 200)), "200 fractional-second digits"},
        {"datetime before 1753", TDSData::datetime(dateTime(1752, 12, 31, 0, 0, 0, 0, 0)),
         "is not a day from 1753-01-01 to 9999-12-31"},
        {"datetime hour 25", TDSData::datetime(dateTime(2000, 1, 1, 25, 0, 0, 0, 0)), "is not a time of day"},
        {"datetime2 on no day", TDSData::datetime2(dateTime(2023, 2, 29, 0, 0, 0, 0, 7)), "is not a day"},
        {"offset beyond 14 hours", TDSData::datetimeOffset(TDSDateTimeOffset(dateTime(2024, 1, 1, 0, 0, 0, 0, 7), 841)),
         "has an offset of more than 14 hours"},
        {"offset beyond 16 bits",
         TDSData::datetimeOffset(TDSDateTimeOffset(dateTime(2024, 1, 1, 0, 0, 0, 0, 7), 40000)),
         "has an offset of more than 14 hours"},
        {"UTC before year one", TDSData::datetimeOffset(TDSDateTimeOffset(dateTime(1, 1, 1, 0, 30, 0, 0, 7), 60)),
         "falls outside 0001-01-01 to 9999-12-31 in UTC"},
        {"UTC after 9999", TDSData::datetimeOffset(TDSDateTimeOffset(dateTime(9999, 12, 31, 23, 0, 0, 0, 7), -120)),
         "in UTC"},
        {"guid text", TDSData::guid(TDSGUID("not a guid")), "the text \"not a guid\" is not a GUID"},
        {"guid without dashes", TDSData::guid(TDSGUID("00112233445566778899aabbccddeeff")), "is not a GUID"},
        {"guid with an odd digit", TDSData::guid(TDSGUID("00112233-4455-6677-8899-AABBCCDDEEF")), "is not a GUID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string message = refusal(c.value);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // The parameter made by call has no name, so the error has to identify it by position,
        // counted from 1.
        EXPECT_TRUE(message.starts_with("The parameter in position 1 cannot be sent: ")) << message;
    }
}

// One column for each kind of cell the encoder handles. Widths are in bytes, so the text column of
// 4 holds two UTF-16 units. Rows are passed on as given and may be shorter or longer than the five
// columns, which the tests below use.
TDSTableValuedParameter table(std::vector<std::vector<TDSData>> rows) {
    using Column = TDSTableValuedParameter::Column;
    using Type = Column::DataType;
    // The second argument of a column appears on the wire as four bytes and the third as the two
    // after them; the 7 on the varbinary column shows that the former is written per column.
    return TDSTableValuedParameter("", "dbo", "T",
                                   {Column(Type::int_(4), 0, 1), Column(Type::nVarChar(4, collation), 0, 1),
                                    Column(Type::varBinary(2), 7, 1), Column(Type::bit(), 0, 1),
                                    Column(Type::int_(1), 0, 1)},
                                   std::move(rows));
}

TEST(TDSFrontendMessageEncoder, WritesTableValuedParameters) {
    // A zero byte ends each column because its name is empty. In the rows, 01 starts a row and
    // each cell has its own length: 04 07 00 00 00 is the integer 7, and 04 00 61 00 62 00 is
    // "ab". The final 00 closes the table in place of another row.
    Bytes expected = hex("F3 00 03 64 00 62 00 6F 00 01 54 00 05 00") +          // no database, dbo.T, five columns
                     hex("00 00 00 00 01 00 26 04 00") +                         // int(4)
                     hex("00 00 00 00 01 00 E7 04 00") + collation + hex("00") + // nvarchar(2)
                     hex("07 00 00 00 01 00 A5 02 00 00") +                      // varbinary(2)
                     hex("00 00 00 00 01 00 68 01 00") +                         // bit
                     hex("00 00 00 00 01 00 26 01 00") +                         // tinyint
                     hex("00") +                                                 // no ordering
                     hex("01 04 07 00 00 00 04 00 61 00 62 00 02 00 01 02 01 01 01 FF") +
                     hex("01 04 F9 FF FF FF FF FF FF FF 00 00") + // -7 widened from smallint; NULLs padded
                     hex("00");
    // The second row gives three cells for five columns, and the two left out are written as NULL.
    // Its plain null and its typed NULL both come out as FF FF, since the column's type decides
    // the spelling, not the cell's.
    EXPECT_EQ(parameterBytes(TDSData::table(table({
                  {TDSData::int32(7), TDSData::string("ab"), TDSData::bytes({1, 2}), TDSData::bool_(true),
                   TDSData::tinyInt(255)},
                  {TDSData::smallInt(-7), TDSData::null(), TDSData::typedNull(TDSSQLType::varbinary(2))},
              }))),
              expected);
}

// A cell must fit the type its column declares, and the error names the row and column, counted
// from 1. Integers may widen but not lose value: 255 fits the one-byte column in the test above,
// and 256 is refused here.
TEST(TDSFrontendMessageEncoder, RefusesTableValuedParametersTheWireWouldChange) {
    using Column = TDSTableValuedParameter::Column;
    using Type = Column::DataType;
    struct Case {
        const char* label;
        TDSTableValuedParameter table;
        const char* message;
    };
    // Builds a table of one column and one cell, for faults in the column's declaration instead of
    // in a row.
    auto one = [](Type type, TDSData cell) {
        return TDSTableValuedParameter("", "", "T", {Column(std::move(type), 0, 0)}, {{std::move(cell)}});
    };
    // The {} cells are fillers that pass, so that the bad cell lands in the column under test. The
    // long type name is 254 letters and a character of two UTF-16 units, 256 in all; a cut at the
    // 255 units a one-byte length can count would split that pair.
    const Case cases[] = {
        {"text in an integer column", table({{TDSData::string("7")}}),
         "row 1, column 1 of the table-valued parameter holds a text where its column takes integers"},
        {"a 32-bit integer in a bigint column widens, but not into a tinyint",
         table({{{}, {}, {}, {}, TDSData::int32(256)}}),
         "row 1, column 5 of the table-valued parameter holds 256, which does not fit its 1-byte integer column"},
        {"below a 4-byte column", table({{TDSData::int_(-2147483649)}}), "does not fit its 4-byte integer column"},
        {"three characters in two", table({{{}, TDSData::string("abc")}}),
         "holds a text of 3 UTF-16 code units, longer than its column's 2"},
        {"bytes in a text column", table({{{}, TDSData::bytes({1})}}), "where its column takes text"},
        {"three bytes in two", table({{{}, {}, TDSData::bytes({1, 2, 3})}}),
         "holds 3 bytes, longer than its column's 2"},
        {"an integer in a bit column", table({{{}, {}, {}, TDSData::int_(1)}}), "where its column takes bits"},
        {"more cells than columns", table({{{}, {}, {}, {}, {}, {}}}),
         "row 1 of the table-valued parameter has 6 values for 5 columns"},
        {"max text", one(Type::nVarChar(65535, collation), TDSData::string("a")), "has the max form"},
        {"max binary", one(Type::varBinary(65535), TDSData::bytes({})), "has the max form"},
        {"three-byte integers", one(Type::int_(3), TDSData::int_(1)), "an integer width other than 1, 2, 4 or 8"},
        {"short collation", one(Type::nVarChar(10, {1, 2}), TDSData::string("a")), "not five bytes long"},
        {"type name cut inside a character",
         TDSTableValuedParameter("", "", std::string(254, 'a') + "\xF0\x9F\x98\x80", {}, {}),
         "would be cut inside a character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // refusal also makes sure that nothing of the request is left behind when the fault lies
        // deep in a table, after earlier cells were acceptable.
        std::string message = refusal(TDSData::table(c.table));
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

} // namespace
} // namespace zezuzu
