/*
 * Feeds hand-written wire bytes to the decoder at four levels: a single value, a row, the tokens
 * of a body, and packets of a stream. Two tables, one of sound values and one of malformed ones,
 * supply the single-value tests and are reused inside rows and token bodies. Each level takes its
 * expected result from the one below: a row must agree with its values decoded alone, and token
 * decoding must agree with a row read directly. When several tests fail together, the single-value
 * tests are therefore the place to start. Cutting the bytes at each position checks that missing
 * bytes and malformed bytes are told apart.
 */
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include <gtest/gtest.h>

#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"
#include "ZEZUZU/Protocol/TDSTokenReader.h"

#include <string>

#include "../Support/TDSTestMessages.h"

namespace zezuzu {
namespace {

using M = TDSBackendMessage;
using test::eachRowApart;
using TypeInfo = M::ColMetadata::TypeInfo;

// Length and scale stay unset unless given, as for fixed-width types such as `int8` or `datetime`.
// Precision has no parameter here, so a case that needs it sets the field afterwards.
TypeInfo typeInfo(TDSDataType type, std::optional<std::uint64_t> length = std::nullopt,
                  std::optional<std::uint8_t> scale = std::nullopt) {
    TypeInfo info;
    info.dataType = type;
    info.length = length;
    info.scale = scale;
    return info;
}

// The fraction of the second is given in nanoseconds whatever the scale: 3 ms is 3'000'000 with
// scale 3, not 3.
TDSDateTime dateTime(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h, std::int64_t mi,
                     std::int64_t s, std::int64_t ns, std::uint8_t scale) {
    return TDSDateTime(TDSDate(y, mo, d), TDSTime(h, mi, s, ns, scale));
}

// An nvarchar value: its byte length, then the UTF-16LE units.
Bytes text16(std::u16string text) {
    // The high length byte is fixed at zero, so a text may have at most 127 units; 128 units would
    // be 256 bytes and announce a length of zero. A surrogate pair counts as two units.
    Bytes bytes{static_cast<std::uint8_t>(2 * text.size()), 0};
    for (char16_t unit : text)
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
    return bytes;
}

// `bytes` must be exactly one value with its own length prefix and nothing after it. The tests
// expect the reader to stand at the end after decoding, and expect each shorter prefix to be
// reported as short.
struct WireForm {
    const char* name;
    TypeInfo info;
    Bytes bytes;
    TDSData expected;
};

// Numbers are little-endian unless the type says otherwise. Money of eight bytes puts its high
// half first: 0, 0, 0, 0, 0x10, 0x27, 0, 0 has a high half of 0 and a low half of 10000, and with
// four decimals that is 1.0000. A `datetime` is a day count from 1900-01-01 and then ticks, so
// 0x2C, 1 is 300 ticks, or one second. A `datetime4` counts minutes in its second half, so 61
// gives 01:01.
std::vector<WireForm> wireForms() {
    // Dates of three bytes count days from 0001-01-01: 0x5B, 0x95, 0x0A is 693595, which is
    // 1900-01-01. Times count units of their scale, so 0xE8, 0x03 at scale 3 is 1000 ms. A
    // `datetimeOffsetN` holds UTC and the offset in minutes, while the expected value is built
    // from local time: 23:30 plus 60 minutes falls on the next day at 00:30. NULL is a zero length
    // for some types and a length of all 0xFF bytes for others.
    return {
        {"intN null", typeInfo(TDSDataType::intN, 4), {0}, TDSData()},
        {"intN 2", typeInfo(TDSDataType::intN, 4), {2, 0xFE, 0xFF}, TDSData::smallInt(-2)},
        {"int8", typeInfo(TDSDataType::int8), {1, 0, 0, 0, 0, 0, 0, 0x80}, TDSData::int_(INT64_MIN + 1)},
        {"bitN", typeInfo(TDSDataType::bitN, 1), {1, 7}, TDSData::bool_(true)},
        {"float8", typeInfo(TDSDataType::floatN, 8), {8, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, TDSData::double_(1.0)},
        {"money", typeInfo(TDSDataType::money), {0, 0, 0, 0, 0x10, 0x27, 0, 0}, TDSData::money("1.0000")},
        {"money4", typeInfo(TDSDataType::money4), {0xB0, 0x3C, 0xFF, 0xFF}, TDSData::money("-5.0000")},
        {"money most negative",
         typeInfo(TDSDataType::money),
         {0, 0, 0, 0x80, 0, 0, 0, 0},
         TDSData::money("-922337203685477.5808")},
        {"money -0.0001",
         typeInfo(TDSDataType::moneyN, 8),
         {8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         TDSData::money("-0.0001")},
        {"decimal",
         [] {
             // A lambda called on the spot, because the precision must be set after the helper
             // returns. In the bytes, 5 counts the sign byte and the magnitude, sign 0 means
             // negative, and 0x3039 = 12345 with scale 2 gives -123.45.
             auto i = typeInfo(TDSDataType::decimalN, 5, 2);
             i.precision = 10;
             return i;
         }(),
         {5, 0, 0x39, 0x30, 0, 0},
         TDSData::decimal("-123.45")},
        {"decimal zero negative", typeInfo(TDSDataType::decimalN, 5, 2), {5, 0, 0, 0, 0, 0}, TDSData::decimal("0.00")},
        {"decimal small", typeInfo(TDSDataType::numericN, 5, 3), {5, 1, 5, 0, 0, 0}, TDSData::decimal("0.005")},
        {"decimal null", typeInfo(TDSDataType::decimalN, 5, 3), {0}, TDSData()},
        {"datetime",
         typeInfo(TDSDataType::datetime),
         {0, 0, 0, 0, 0x2C, 1, 0, 0},
         TDSData::datetime(dateTime(1900, 1, 1, 0, 0, 1, 0, 3))},
        // Ticks of 1/300 s round to the millisecond as the server shows them: .003, .007, .997.
        {"datetime tick",
         typeInfo(TDSDataType::datetimeN, 8),
         {8, 0, 0, 0, 0, 1, 0, 0, 0},
         TDSData::datetime(dateTime(1900, 1, 1, 0, 0, 0, 3'000'000, 3))},
        {"datetime two ticks",
         typeInfo(TDSDataType::datetime),
         {0, 0, 0, 0, 2, 0, 0, 0},
         TDSData::datetime(dateTime(1900, 1, 1, 0, 0, 0, 7'000'000, 3))},
        {"datetime last tick of a second",
         typeInfo(TDSDataType::datetime),
         {0, 0, 0, 0, 0x2B, 0x01, 0, 0},
         TDSData::datetime(dateTime(1900, 1, 1, 0, 0, 0, 997'000'000, 3))},
        {"smalldatetime",
         typeInfo(TDSDataType::datetime4),
         {1, 0, 61, 0},
         TDSData::datetime(dateTime(1900, 1, 2, 1, 1, 0, 0, 0))},
        {"date 0", typeInfo(TDSDataType::dateN, 3), {3, 0, 0, 0}, TDSData::date(TDSDate(1, 1, 1))},
        {"date 1900", typeInfo(TDSDataType::dateN, 3), {3, 0x5B, 0x95, 0x0A}, TDSData::date(TDSDate(1900, 1, 1))},
        {"date leap", typeInfo(TDSDataType::dateN, 3), {3, 0x42, 0x24, 0x0B}, TDSData::date(TDSDate(2000, 2, 29))},
        {"time scale 7",
         typeInfo(TDSDataType::timeN, 5, 7),
         {5, 1, 0, 0, 0, 0},
         TDSData::time(TDSTime(0, 0, 0, 100, 7))},
        {"time scale 0", typeInfo(TDSDataType::timeN, 3, 0), {3, 0x4D, 0x0E, 0}, TDSData::time(TDSTime(1, 1, 1, 0, 0))},
        {"datetime2",
         typeInfo(TDSDataType::datetime2N, 7, 3),
         {7, 0xE8, 0x03, 0, 0, 0x5B, 0x95, 0x0A},
         TDSData::datetime2(dateTime(1900, 1, 1, 0, 0, 1, 0, 3))},
        {"datetimeoffset",
         typeInfo(TDSDataType::datetimeOffsetN, 8, 0),
         // 23:30:00 UTC on 2020-01-01 (day 737424), offset +60.
         {8, 0x78, 0x4A, 0x01, 0x90, 0x40, 0x0B, 60, 0},
         TDSData::datetimeOffset(TDSDateTimeOffset(dateTime(2020, 1, 2, 0, 30, 0, 0, 0), 60))},
        {"guid",
         typeInfo(TDSDataType::guid, 16),
         {16, 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
         TDSData::guid(TDSGUID(std::string("00112233-4455-6677-8899-aabbccddeeff")))},
        {"nvarchar max null", typeInfo(TDSDataType::nVarChar, 0xFFFF), Bytes(8, 0xFF), TDSData()},
        {"nvarchar max",
         typeInfo(TDSDataType::nVarChar, 0xFFFF),
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 'A', 0, 'B', 0, 0, 0, 0, 0},
         TDSData::string("AB")},
        // Chunks may end inside a unit or between the halves of a surrogate pair.
        {"nvarchar max in chunks cut inside characters",
         typeInfo(TDSDataType::nVarChar, 0xFFFF),
         {8, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 0x3D, 5, 0, 0, 0, 0xD8, 0x00, 0xDE, 'b', 0, 0, 0, 0, 0},
         TDSData::string("a\xF0\x9F\x98\x80"
                         "b")},
        {"varbinary max in chunks",
         typeInfo(TDSDataType::bigVarBin, 0xFFFF),
         {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7, 2, 0, 0, 0, 8, 9, 0, 0, 0, 0},
         TDSData::bytes({7, 8, 9})},
        {"nvarchar", typeInfo(TDSDataType::nVarChar, 20), {2, 0, 'x', 0}, TDSData::string("x")},
        // Texts of eight bytes and more are looked at in words; their last units too.
        {"nvarchar letter outside ASCII last of five", typeInfo(TDSDataType::nVarChar, 40), text16(u"abcd\u00E9"),
         TDSData::string("abcd\xC3\xA9")},
        {"nvarchar surrogate pair last of nineteen", typeInfo(TDSDataType::nVarChar, 40),
         text16(u"abcdefghijklmnopq\U0001F600"), TDSData::string("abcdefghijklmnopq\xF0\x9F\x98\x80")},
        {"nchar null", typeInfo(TDSDataType::nChar, 20), {0xFF, 0xFF}, TDSData()},
        {"varchar invalid utf8",
         typeInfo(TDSDataType::bigVarChar, 20),
         {2, 0, 0xC3, 0x28},
         TDSData::string("\xEF\xBF\xBD(")},
        {"varbinary", typeInfo(TDSDataType::bigVarBin, 20), {2, 0, 1, 2}, TDSData::bytes({1, 2})},
        {"legacy varchar null", typeInfo(TDSDataType::legacyVarChar, 20), {0xFF}, TDSData()},
        {"text",
         typeInfo(TDSDataType::text, 100),
         {1, 9, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'},
         TDSData::string("hi")},
        {"image null", typeInfo(TDSDataType::image, 100), {0}, TDSData()},
        {"xml",
         typeInfo(TDSDataType::xml),
         {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, '<', 0, 0, 0, 0, 0},
         TDSData::xml({'<', 0})},
        {"variant null", typeInfo(TDSDataType::sqlVariant, 8016), {0, 0, 0, 0}, TDSData()},
        {"variant int",
         typeInfo(TDSDataType::sqlVariant, 8016),
         {6, 0, 0, 0, 0x38, 0, 0x2A, 0, 0, 0},
         TDSData::int32(42)},
        {"variant decimal",
         typeInfo(TDSDataType::sqlVariant, 8016),
         {8, 0, 0, 0, 0x6A, 2, 10, 2, 1, 0x39, 0x30, 0},
         TDSData::decimal("123.45")},
        {"variant nvarchar",
         typeInfo(TDSDataType::sqlVariant, 8016),
         {11, 0, 0, 0, 0xE7, 7, 10, 0, 9, 4, 0xD0, 0, 0x34, 'a', 0},
         TDSData::string("a")},
    };
}

TEST(TDSBackendMessageValues, DecodesEachWireForm) {
    for (const auto& c : wireForms()) {
        SCOPED_TRACE(c.name);
        // The reader is told that the bytes are complete, so a value that wanted more than its own
        // bytes would fail here.
        TDSTokenReader reader(c.bytes, true, "ZEZUZU/TDSBackendMessage");
        TDSData value = M::decodeValue(reader, c.info);
        // The streamed text is built only when the assertion fails, and then there is a failure to
        // dereference.
        ASSERT_FALSE(reader.failed()) << reader.failure()->error.description;
        EXPECT_EQ(value, c.expected);
        // An equal value is not enough: bytes left over would be taken for the start of the next
        // column.
        EXPECT_TRUE(reader.isAtEnd());
        // Runs over each proper prefix, the empty one included. In an open body such a cut must
        // read as "wait for more" and not as a malformed value, or a value split between two
        // packets would end the stream with an error.
        for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
            TDSTokenReader shortReader(std::span(c.bytes).first(cut), false, "ZEZUZU/TDSBackendMessage");
            M::decodeValue(shortReader, c.info);
            ASSERT_TRUE(shortReader.failed()) << cut;
            EXPECT_TRUE(shortReader.failure()->isShort) << cut;
        }
    }
}

// Decimal text is exact at every width: 64-bit, 128-bit and longer magnitudes, zeros inside long
// numbers, scales wider than the digits, and no sign on zero.
TEST(TDSBackendMessageValues, WritesDecimalTextAtEveryWidth) {
    struct Case {
        const char* name;
        std::uint8_t scale;
        bool isNegative;
        Bytes magnitude; // little-endian
        std::string expected;
    };
    // Several cases aim at padding. 10^20 ends in more than nineteen zeros, all of which must be
    // written. The magnitude 0x39, 0x30 is 12345, and scale 10 needs ten decimals, so five zeros
    // go in front: 0.0000012345. At scale 38, thirty-eight nines leave nothing before the point,
    // and a single 0 is written there.
    std::vector<Case> cases{
        {"largest 64-bit", 0, false, Bytes(8, 0xFF), "18446744073709551615"},
        {"2^64, scale 2", 2, false, {0, 0, 0, 0, 0, 0, 0, 0, 1}, "184467440737095516.16"},
        {"10^20 has zeros across the 19-digit cut", 0, true, {0, 0, 0x10, 0x63, 0x2D, 0x5E, 0xC7, 0x6B, 0x05},
         "-100000000000000000000"},
        {"38 nines at scale 38", 38, false,
         {0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x22, 0x8A, 0x09, 0x7A, 0xC4, 0x86, 0x5A, 0xA8, 0x4C, 0x3B, 0x4B},
         "0.99999999999999999999999999999999999999"},
        {"largest 128-bit, negative", 0, true, Bytes(16, 0xFF), "-340282366920938463463374607431768211455"},
        {"2^128 needs more than 128 bits", 5, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         "3402823669209384634633746074317682.11456"},
        {"negative zero of 16 bytes", 3, true, Bytes(16, 0), "0.000"},
        {"scale wider than the digits", 10, true, {0x39, 0x30}, "-0.0000012345"},
        {"one digit, no scale", 0, false, {7}, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length byte counts the sign byte as well, hence the + 1; a sign of 1 is positive.
        // The 2^128 case has 17 magnitude bytes and writes 18, more than the 17 given in the type
        // below, and must still come out exact, so the value's own length decides.
        Bytes bytes{static_cast<std::uint8_t>(c.magnitude.size() + 1), static_cast<std::uint8_t>(c.isNegative ? 0 : 1)};
        bytes.insert(bytes.end(), c.magnitude.begin(), c.magnitude.end());
        TDSTokenReader reader(bytes, true, "ZEZUZU/TDSBackendMessage");
        TDSData value = M::decodeValue(reader, typeInfo(TDSDataType::legacyDecimal, 17, c.scale));
        ASSERT_FALSE(reader.failed()) << reader.failure()->error.description;
        // `asText` alone could also match a string value, so the kind is checked first.
        ASSERT_EQ(value.kind(), TDSData::Kind::decimal);
        EXPECT_EQ(value.asText(), c.expected);
    }
}

// UTF-16 becomes the exact UTF-8 bytes, whether the text is plain ASCII (read four units at a time,
// with a tail) or not, and wherever the first other unit sits.
TEST(TDSBackendMessageValues, ConvertsUTF16TextToExactUTF8) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    // Some expected texts are split into two literals because a hex escape takes all the hex
    // digits that follow it: without the split, the 1 after \xAC or the b after \x80 would become
    // part of the escape. In the U+0100 case the unit is stored as 0x00, 0x01, so a check of low
    // bytes alone would miss it.
    std::vector<Case> cases{
        {"ascii with a tail", u"abcdefghi", "abcdefghi"},
        {"empty", u"", ""},
        {"U+0080 has a low byte with its top bit", u"abcd", "abcd\xC2\x80"},
        {"U+0100 has a high byte only", u"abcdefgĀ", "abcdefg\xC4\x80"},
        {"three-byte form", u"€1", "\xE2\x82\xAC" "1"},
        {"surrogate pair", u"a😀b", "a\xF0\x9F\x98\x80" "b"},
        {"largest unit outside surrogates", u"￿", "\xEF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is in bytes, two for each unit. The emoji takes two units, so that text has
        // four units and announces 8.
        Bytes bytes{static_cast<std::uint8_t>(c.text.size() * 2), 0};
        for (char16_t unit : c.text)
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
        TDSTokenReader reader(bytes, true, "ZEZUZU/TDSBackendMessage");
        TDSData value = M::decodeValue(reader, typeInfo(TDSDataType::nVarChar, 200));
        ASSERT_FALSE(reader.failed()) << reader.failure()->error.description;
        EXPECT_EQ(value.asText(), c.expected);
    }
}

// `label` is the name quoted in the failure text. It depends on where decoding gave up: a bad
// length of a GUID names `TDSGUID`, while a bad length of an integer names `TDSData`.
struct MalformedValue {
    const char* name;
    TypeInfo info;
    Bytes bytes;
    std::string label;
};

// Apart from the variant past its length, each case holds enough bytes to show that it is wrong,
// so it must be refused at once even if the body is still open.
std::vector<MalformedValue> malformedValues() {
    // Some lengths are wrong only next to the type: a time of scale 7 takes five bytes, so 3 is
    // refused, and a `datetime2N` of scale 7 takes eight, so 7 is refused. The day count 0, 0, 0,
    // 0x80 is -2^31, far before year 1. A chunked total with its top bit set is 2^63, one more
    // than a signed 64-bit number holds. A surrogate without its partner is refused at the end of
    // a text, in the middle, and across two chunks.
    return {
        {"intN length 3", typeInfo(TDSDataType::intN, 4), {3, 0, 0, 0}, "TDSData"},
        {"floatN length 2", typeInfo(TDSDataType::floatN, 8), {2, 0, 0}, "TDSData"},
        {"guid length 4", typeInfo(TDSDataType::guid, 16), {4, 0, 0, 0, 0}, "TDSGUID"},
        {"date length 2", typeInfo(TDSDataType::dateN, 3), {2, 0, 0}, "TDSDate"},
        {"time length for scale", typeInfo(TDSDataType::timeN, 5, 7), {3, 0, 0, 0}, "TDSTime"},
        {"time scale 10", typeInfo(TDSDataType::timeN, 5, 10), {5, 0, 0, 0, 0, 0}, "TDSTime"},
        {"datetime2 length", typeInfo(TDSDataType::datetime2N, 8, 7), {7, 0, 0, 0, 0, 0, 0, 0}, "TDSDateTime"},
        {"datetimeoffset length",
         typeInfo(TDSDataType::datetimeOffsetN, 10, 7),
         {8, 0, 0, 0, 0, 0, 0, 0, 0},
         "TDSDateTimeOffset"},
        {"datetime before year 1", typeInfo(TDSDataType::datetime), {0, 0, 0, 0x80, 0, 0, 0, 0}, "TDSDateTime"},
        {"nvarchar bad utf16", typeInfo(TDSDataType::nVarChar, 20), {2, 0, 0x00, 0xDC}, "String"},
        {"nvarchar high surrogate last", typeInfo(TDSDataType::nVarChar, 20), {4, 0, 'a', 0, 0x3D, 0xD8}, "String"},
        {"nvarchar high surrogate then a letter",
         typeInfo(TDSDataType::nVarChar, 20),
         {8, 0, 'a', 0, 'b', 0, 0x3D, 0xD8, 'c', 0},
         "String"},
        {"nvarchar high surrogate last of five", typeInfo(TDSDataType::nVarChar, 40),
         text16(u"abcd" + std::u16string(1, char16_t{0xD83D})), "String"},
        {"nvarchar low surrogate last of seven", typeInfo(TDSDataType::nVarChar, 40),
         text16(u"abcdef" + std::u16string(1, char16_t{0xDC00})), "String"},
        {"nvarchar high surrogate last of eighteen", typeInfo(TDSDataType::nVarChar, 40),
         text16(u"abcdefghijklmnopq" + std::u16string(1, char16_t{0xD83D})), "String"},
        {"plp total 2^63", typeInfo(TDSDataType::nVarChar, 0xFFFF), {0, 0, 0, 0, 0, 0, 0, 0x80}, "Array<UInt8>"},
        {"nvarchar max ending in a high surrogate across chunks",
         typeInfo(TDSDataType::nVarChar, 0xFFFF),
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 'a', 0, 0x3D, 1, 0, 0, 0, 0xD8, 0, 0, 0, 0},
         "String"},
        {"nvarchar max of an odd byte count",
         typeInfo(TDSDataType::nVarChar, 0xFFFF),
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 'b', 0, 0, 0, 0},
         "String"},
        {"variant decimal one property",
         typeInfo(TDSDataType::sqlVariant, 8016),
         {5, 0, 0, 0, 0x6A, 1, 10, 1, 1},
         "TDSData"},
        {"variant unknown type", typeInfo(TDSDataType::sqlVariant, 8016), {2, 0, 0, 0, 0x99, 0}, "TDSData"},
        {"variant past its length", typeInfo(TDSDataType::sqlVariant, 8016), {9, 0, 0, 0, 0x38, 0}, "TDSData"},
    };
}

TEST(TDSBackendMessageValues, RefusesMalformedValues) {
    for (const auto& c : malformedValues()) {
        SCOPED_TRACE(c.name);
        // The failure must be the same for an open body: reporting a malformed value as short
        // would make the caller wait for bytes that cannot mend it.
        for (bool isComplete : {true, false}) {
            TDSTokenReader reader(c.bytes, isComplete, "ZEZUZU/TDSBackendMessage");
            M::decodeValue(reader, c.info);
            ASSERT_TRUE(reader.failed());
            // This variant announces 9 bytes and has 2. In an open body the rest may still arrive,
            // so there the test asks only that the read fails. `c.name` is a plain pointer, and
            // the `std::string` makes this a comparison of characters.
            if (c.name != std::string("variant past its length") || isComplete) {
                EXPECT_EQ(reader.failure()->error.description, "Could not read '" + c.label + "' from the ByteBuffer.");
                EXPECT_FALSE(reader.failure()->isShort);
            }
        }
    }
}

// The token `prefix`, then a value of `info`, then the int 42: a ROW or NBCROW of those two columns read
// from its bytes.
struct RowToken {
    Bytes bytes;
    std::shared_ptr<M::Row::Storage> storage;

    // `prefix` is 0xD1 for a ROW, or 0xD2 and one byte of null bits for an NBCROW. A column marked
    // in those bits has no bytes in the token, so `value` must then be empty.
    RowToken(Bytes prefix, const TypeInfo& info, const Bytes& value) : bytes(std::move(prefix)) {
        bytes.insert(bytes.end(), value.begin(), value.end());
        // The int behind the value acts as a marker: if the value consumed one byte too many or
        // too few, 42 would come out as another number or the row would fail.
        bytes.insert(bytes.end(), {42, 0, 0, 0});
        M::ColMetadata::Column first;
        first.typeInfo = info;
        M::ColMetadata::Column second;
        second.typeInfo = typeInfo(TDSDataType::int4);
        storage = std::make_shared<M::Row::Storage>();
        storage->columns = std::make_shared<const std::vector<M::ColMetadata::Column>>(
            std::vector<M::ColMetadata::Column>{first, second});
        // A row decodes its values later from the storage, so the storage must hold the same bytes
        // that the reader walks over in `read`.
        storage->bytes = bytes;
    }
    // Reads the first `length` bytes as the whole token or, with `isComplete` false, as its start.
    M::Row read(std::size_t length, bool isComplete, std::optional<TDSTokenReader::Failure>& failure) const {
        // `length` must not exceed the size of `bytes`, since taking a longer span is undefined.
        TDSTokenReader reader(std::span<const std::uint8_t>(bytes).first(length), isComplete,
                              "ZEZUZU/TDSBackendMessage");
        // Reads the token byte first, which both picks the row form and leaves the reader where
        // row decoding starts: at the first value of a ROW, or at the null bits of an NBCROW.
        bool isNBC = reader.readByte() == 0xD2;
        M::Row row = isNBC ? M::Row::decodeNBC(reader, storage, 0) : M::Row::decode(reader, storage, 0);
        // Copied out because the reader ends with this call. The assignment also clears a failure
        // left in the caller's variable by an earlier read.
        failure = reader.failure();
        // A sound row must use up its bytes. This is an EXPECT because an ASSERT returns without a
        // value and cannot be used in a method that returns a row.
        if (!reader.failed()) {
            EXPECT_TRUE(reader.isAtEnd());
        }
        return row;
    }
};

// A row keeps its bytes and decodes its values when they are read: each value reads as decoding it
// alone gives, and a row with a short or malformed value fails exactly as that value does, in ROW and
// NBCROW form, whole and cut anywhere.
TEST(TDSBackendMessageValues, RowsReadEachValueAsDecodingItAloneDoes) {
    struct Case {
        const char* name;
        TypeInfo info;
        Bytes bytes;
    };
    // Both tables go through the same loop, since the expected outcome, good or bad, is taken from
    // decoding the value alone.
    std::vector<Case> cases;
    for (const auto& c : wireForms())
        cases.push_back({c.name, c.info, c.bytes});
    for (const auto& c : malformedValues())
        cases.push_back({c.name, c.info, c.bytes});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The null bits are 0 in the second form, so both columns are present and the value bytes
        // are the same in ROW and NBCROW.
        for (const Bytes& prefix : {Bytes{0xD1}, Bytes{0xD2, 0}}) {
            RowToken token(prefix, c.info, c.bytes);
            // Includes the full size, so the last round reads the value uncut.
            for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
                for (bool isComplete : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "prefix " << prefix.size() << " cut " << cut << " complete "
                                                    << isComplete);
                    bool isWhole = cut == c.bytes.size();
                    TDSTokenReader alone(std::span<const std::uint8_t>(c.bytes).first(cut), isComplete,
                                         "ZEZUZU/TDSBackendMessage");
                    TDSData expected = M::decodeValue(alone, c.info);
                    // A whole value that reads past its own bytes reads the int's in a row.
                    if (isWhole && !isComplete && alone.failed() && alone.failure()->isShort)
                        continue;
                    std::optional<TDSTokenReader::Failure> failure;
                    // Whole values are followed by the int column; cut ones end the bytes.
                    M::Row row = token.read(prefix.size() + cut + (isWhole ? 4 : 0), isComplete, failure);
                    if (alone.failed()) {
                        ASSERT_TRUE(failure);
                        EXPECT_EQ(failure->error.description, alone.failure()->error.description);
                        EXPECT_EQ(failure->isShort, alone.failure()->isShort);
                        // A needed length counts from the start of the reader, and in the row the
                        // value starts after the prefix. A value that alone needs 5 bytes needs 6
                        // in a ROW and 7 in an NBCROW with its byte of null bits.
                        if (failure->isShort) {
                            EXPECT_EQ(failure->neededLength, alone.failure()->neededLength + prefix.size());
                        }
                        continue;
                    }
                    if (!isWhole) // a cut value that decodes is a shorter value: the int is then short
                        continue;
                    ASSERT_FALSE(failure) << failure->error.description;
                    ASSERT_EQ(row.count(), 2u);
                    // Values can be read one at a time or all together, and both ways must give
                    // the same result.
                    EXPECT_EQ(row.value(0), expected);
                    EXPECT_EQ(row.values(), (std::vector<TDSData>{expected, TDSData::int32(42)}));
                    // The raw bytes include the length prefix, so for a NULL `nChar` they are
                    // 0xFF, 0xFF and not empty.
                    auto raw = row.rawValue(0);
                    EXPECT_EQ(Bytes(raw.begin(), raw.end()), c.bytes);
                }
            }
        }
    }
}

TEST(TDSBackendMessageValues, NBCRowsReadMarkedColumnsAsNull) {
    // Bit 0 of 0x01 marks the first column as NULL, so the whole token is 0xD2, 0x01 and the four
    // bytes of 42.
    RowToken token({0xD2, 0x01}, typeInfo(TDSDataType::nVarChar, 20), {});
    std::optional<TDSTokenReader::Failure> failure;
    M::Row row = token.read(token.bytes.size(), true, failure);
    ASSERT_FALSE(failure);
    EXPECT_EQ(row.values(), (std::vector<TDSData>{TDSData(), TDSData::int32(42)}));
    // A column marked in the null bits has no bytes at all, unlike a NULL in a ROW, which still
    // has its length bytes.
    EXPECT_TRUE(row.rawValue(0).empty());
    EXPECT_EQ(row.rawValue(1).size(), 4u);
    // Rows made from values answer the same way.
    EXPECT_EQ(M::Row({TDSData(), TDSData::int32(42)}), row);
    EXPECT_EQ(M::Row({TDSData(), TDSData::int32(42)}).value(1), TDSData::int32(42));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// COLMETADATA of an int, an nvarchar(max) and a datetime2(3), rows in ROW and NBCROW form, then DONE.
Bytes rowsBody() {
    // After the count of 3, each column has six leading bytes, its type byte with the details of
    // that type, and a name of one UTF-16 unit. The 0xFF, 0xFF after 0xE7 makes the text a max
    // type, so its values arrive in chunks. The 3 after 0x2A is the scale.
    Bytes metadata{0x81, 3, 0,
                   0, 0, 0, 0, 1, 0, 0x38, 1, 'i', 0,
                   0, 0, 0, 0, 1, 0, 0xE7, 0xFF, 0xFF, 9, 4, 0xD0, 0, 0x34, 1, 's', 0,
                   0, 0, 0, 0, 1, 0, 0x2A, 3, 1, 'd', 0};
    // The int 7, then a text whose total is not announced: 0xFE and seven 0xFF bytes, two chunks
    // of two bytes, and a chunk length of zero as the end. The last value is 1000 ms on day
    // 693595, one second into 1900-01-01.
    Bytes row1{0xD1, 7, 0, 0, 0,
               0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'h', 0, 2, 0, 0, 0, 'i', 0, 0, 0, 0, 0,
               7, 0xE8, 0x03, 0, 0, 0x5B, 0x95, 0x0A};
    // The null bits 0x05 are bits 0 and 2, so the int and the datetime2 are NULL and have no bytes
    // here. The text announces a total of 8, but its first chunk length is already zero; the tests
    // expect an empty string and not a NULL.
    Bytes row2{0xD2, 0x05, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Keeps the token and null bits (2), the total (8) and the closing chunk length (4). Further
    // zeros would be read as the next token, and 0 is not a token type.
    row2.resize(2 + 8 + 4);
    // Exactly 13 bytes long, which the packet size test relies on when it inserts a row in front
    // of this token.
    Bytes done{0xFD, 0x10, 0, 0xC1, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    return join({metadata, row1, row2, done});
}

// Token decoding reads a row as the token reader does, whatever the value and wherever the body ends: a
// row cut by the end of an open body waits (a sound one asking for at most the rest of it), one malformed
// before the cut fails with the reader's failure, and a cut in a complete body is malformed.
TEST(TDSBackendMessageValues, TokensEndingInACutRowWaitOrFailAsTheReaderDoes) {
    std::vector<std::pair<const char*, std::pair<TypeInfo, Bytes>>> cases;
    for (const auto& c : wireForms())
        cases.push_back({c.name, {c.info, c.bytes}});
    for (const auto& c : malformedValues())
        cases.push_back({c.name, {c.info, c.bytes}});
    // A sound token ahead of the row shows that what was decoded before the cut is kept, and makes
    // the expected positions differ from zero.
    const Bytes returnStatus{0x79, 1, 0, 0, 0};
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        for (const Bytes& prefix : {Bytes{0xD1}, Bytes{0xD2, 0}}) {
            RowToken token(prefix, value.first, value.second);
            // Tells whether the uncut row is sound. The upper bound on the needed length further
            // down holds just for such rows.
            std::optional<TDSTokenReader::Failure> wholeFailure;
            token.read(token.bytes.size(), true, wholeFailure);
            // Starts at 1 because without a byte of the row the body would be a lone return status
            // and there would be nothing to compare.
            for (std::size_t length = 1; length <= token.bytes.size(); ++length) {
                for (bool isComplete : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << "prefix " << prefix.size() << " length " << length << " complete " << isComplete);
                    std::optional<TDSTokenReader::Failure> expected;
                    M::Row expectedRow = token.read(length, isComplete, expected);

                    TDSBackendMessageDecoderContext context;
                    // The body has no COLMETADATA, so the columns are put into the context by
                    // hand; row tokens are decoded with them.
                    context.columns = *token.storage->columns;
                    Bytes body = join({returnStatus, Bytes(token.bytes.begin(),
                                                           token.bytes.begin() + static_cast<std::ptrdiff_t>(length))});
                    TinySequence<M> messages;
                    auto outcome = M::decodeTokens(body, isComplete, context, messages);
                    if (expected && expected->isShort) {
                        ASSERT_FALSE(outcome.error) << outcome.error->description;
                        // Only the five bytes of the return status count as consumed. The caller
                        // must keep the rest from the row's token byte on, as the row is read
                        // again from its start.
                        EXPECT_EQ(outcome.consumed, returnStatus.size());
                        // A needed length no larger than the body would let the caller try again
                        // at once without new bytes.
                        EXPECT_GT(outcome.neededLength, body.size());
                        // Asking for more than the sound row holds could wait for bytes that never
                        // come. A malformed row may announce more than it has, like the variant
                        // that claims 9 bytes, so the bound is left out there.
                        if (!wholeFailure) {
                            EXPECT_LE(outcome.neededLength, returnStatus.size() + token.bytes.size());
                        }
                        EXPECT_EQ(messages.count(), 1);
                    } else if (expected) {
                        ASSERT_TRUE(outcome.error);
                        EXPECT_EQ(outcome.error->description, expected->error.description);
                    } else {
                        ASSERT_FALSE(outcome.error) << outcome.error->description;
                        EXPECT_EQ(outcome.consumed, body.size());
                        // Rows that follow each other may share one message, so they are split to
                        // one message per row before counting and indexing.
                        auto apart = eachRowApart(messages);
                        ASSERT_EQ(apart.size(), 2u);
                        EXPECT_EQ(apart[1].as<M::Row>().values(), expectedRow.values());
                    }
                }
            }
        }
    }
}

// Rows after the first of a run are often laid out exactly like it. Whether a later row differs only in
// its values or is malformed where the first was sound, every row reads or fails as that row alone does,
// in a whole body and in one cut anywhere.
TEST(TDSBackendMessageValues, RowsLaidOutLikeTheOneBeforeReadAsEachAlone) {
    struct Case {
        const char* name;
        TypeInfo info;
        Bytes first;
        Bytes second;
    };
    // The two values of a case have equal byte counts, so the second row has the layout of the
    // first and differs in content alone. A decoder that reuses the layout must still look at the
    // content: 0x00, 0xDC has a correct length but is half of a surrogate pair.
    const std::vector<Case> cases{
        {"intN", typeInfo(TDSDataType::intN, 4), {4, 1, 0, 0, 0}, {4, 2, 0, 0, 0}},
        {"intN NULL", typeInfo(TDSDataType::intN, 4), {0}, {0}},
        {"bitN", typeInfo(TDSDataType::bitN, 1), {1, 1}, {1, 0}},
        {"varbinary", typeInfo(TDSDataType::bigVarBin, 10), {2, 0, 1, 2}, {2, 0, 3, 4}},
        {"nvarchar", typeInfo(TDSDataType::nVarChar, 20), text16(u"ab"), text16(u"cd")},
        {"nvarchar NULL", typeInfo(TDSDataType::nVarChar, 20), {0xFF, 0xFF}, {0xFF, 0xFF}},
        {"nvarchar bad utf16", typeInfo(TDSDataType::nVarChar, 20), {2, 0, 'a', 0}, {2, 0, 0x00, 0xDC}},
        {"nvarchar high surrogate last of eighteen", typeInfo(TDSDataType::nVarChar, 40), text16(u"abcdefghijklmnopqr"),
         text16(u"abcdefghijklmnopq" + std::u16string(1, char16_t{0xD83D}))},
        {"datetime", typeInfo(TDSDataType::datetime), {0, 0, 0, 0, 0x2C, 1, 0, 0}, {1, 0, 0, 0, 0x2C, 1, 0, 0}},
        {"datetime before year 1",
         typeInfo(TDSDataType::datetime),
         {0, 0, 0, 0, 0x2C, 1, 0, 0},
         {0, 0, 0, 0x80, 0, 0, 0, 0}},
        {"datetimeN", typeInfo(TDSDataType::datetimeN, 8), {8, 0, 0, 0, 0, 1, 0, 0, 0}, {8, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"datetimeN before year 1",
         typeInfo(TDSDataType::datetimeN, 8),
         {8, 0, 0, 0, 0, 1, 0, 0, 0},
         {8, 0, 0, 0, 0x80, 0, 0, 0, 0}},
        {"datetime2",
         typeInfo(TDSDataType::datetime2N, 7, 3),
         {7, 0xE8, 0x03, 0, 0, 0x5B, 0x95, 0x0A},
         {7, 0xE9, 0x03, 0, 0, 0x5B, 0x95, 0x0A}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RowToken first({0xD1}, c.info, c.first);
        RowToken second({0xD1}, c.info, c.second);
        std::optional<TDSTokenReader::Failure> firstFailure;
        const M::Row firstAlone = first.read(first.bytes.size(), true, firstFailure);
        // The first row must be sound, because the loop below takes the second row as the one that
        // may fail.
        ASSERT_FALSE(firstFailure);
        std::optional<TDSTokenReader::Failure> secondFailure;
        const M::Row secondAlone = second.read(second.bytes.size(), true, secondFailure);
        // The first row, then the second and the first again, twice over.
        const Bytes body = join({first.bytes, second.bytes, first.bytes, second.bytes, first.bytes});
        // Even positions in the body hold the first row and odd ones the second, so `sizes[k % 2]`
        // is the size of row `k`.
        const std::size_t sizes[] = {first.bytes.size(), second.bytes.size()};
        for (std::size_t length = 1; length <= body.size(); ++length) {
            for (bool isComplete : {true, false}) {
                // A cut in a complete body is always an error, so complete bodies are tried at
                // full length only.
                if (isComplete && length < body.size())
                    continue;
                SCOPED_TRACE(testing::Message() << "length " << length);
                TDSBackendMessageDecoderContext context;
                // The first row's columns serve for both rows, since both were built from the same
                // type.
                context.columns = *first.storage->columns;
                TinySequence<M> messages;
                auto outcome = M::decodeTokens(std::span(body).first(length), isComplete, context, messages);
                // The rows wholly in the bytes, up to the malformed one.
                std::size_t whole = 0;
                // Walks row by row while the next one still fits, and stops in front of a
                // malformed second row. For the intN case each row has 1 + 5 + 4 = 10 bytes, so a
                // length of 25 gives two whole rows ending at 20.
                std::size_t wholeEnd = 0;
                while (wholeEnd + sizes[whole % 2] <= length && !(whole % 2 == 1 && secondFailure))
                    wholeEnd += sizes[whole++ % 2];
                // True once at least one byte of the malformed row is in the cut; a cut right
                // before it is checked like a sound body.
                if (whole % 2 == 1 && secondFailure && length > wholeEnd) {
                    // The malformed row fails once its bad value is there; before, it may wait.
                    const bool isThere = length >= wholeEnd + sizes[1];
                    // A cut malformed row may fail early or wait. If it fails, the text must
                    // already be the one of the full row; if it waits, the checks below apply and
                    // the rows before it must have been delivered.
                    if (isThere || outcome.error) {
                        ASSERT_TRUE(outcome.error);
                        EXPECT_EQ(outcome.error->description, secondFailure->error.description);
                        continue;
                    }
                }
                ASSERT_FALSE(outcome.error) << outcome.error->description;
                // Consumption ends after the last whole row, so a partly received row is still
                // there for the next attempt.
                EXPECT_EQ(outcome.consumed, wholeEnd);
                const auto rows = eachRowApart(messages);
                ASSERT_EQ(rows.size(), whole);
                for (std::size_t k = 0; k < whole; ++k)
                    EXPECT_EQ(rows[k].as<M::Row>().values(), (k % 2 ? secondAlone : firstAlone).values()) << k;
            }
        }
    }
}

TEST(TDSBackendMessageValues, StreamsRowsAcrossPacketsAtEveryCut) {
    Bytes body = rowsBody();
    // Cuts run from 1 to one less than the size, so both packets carry at least one byte of the
    // body.
    for (std::size_t cut = 1; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The context is shared with the decoder so that the test can look at the kept columns
        // after the last packet.
        auto context = std::make_shared<TDSBackendMessageDecoder::Context>();
        TDSBackendMessageDecoder decoder(context);
        ByteBuffer input;
        std::vector<M> messages;
        // Status 0 on the first packet says that the message goes on, and status 1 on the second
        // ends it.
        for (auto [from, to, status] : {std::tuple{std::size_t{0}, cut, std::uint8_t{0}},
                                        std::tuple{cut, body.size(), std::uint8_t{1}}}) {
            // The packet length includes the 8 header bytes and, unlike the token lengths, is
            // written high byte first.
            std::size_t length = to - from + 8;
            Bytes packet{0x04, status, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                         0, 0, 1, 0};
            packet.insert(packet.end(), body.begin() + static_cast<std::ptrdiff_t>(from),
                          body.begin() + static_cast<std::ptrdiff_t>(to));
            input.writeBytes(packet);
            auto step = decoder.decode(input);
            ASSERT_FALSE(step.error) << step.error->description;
            // A call may bring no batch, for instance when the packet ends inside the first token,
            // so messages are gathered over both calls.
            if (step.batch)
                for (const auto& container : *step.batch)
                    for (const auto& message : eachRowApart(container.messages))
                        messages.push_back(message);
        }
        // The metadata, two rows and the DONE. A row read again after the cut must not appear
        // twice.
        ASSERT_EQ(messages.size(), 4u);
        const auto& row1 = messages[1].as<M::Row>().values();
        ASSERT_EQ(row1.size(), 3u);
        EXPECT_EQ(row1[0], TDSData::int32(7));
        EXPECT_EQ(row1[1], TDSData::string("hi"));
        EXPECT_EQ(row1[2], TDSData::datetime2(dateTime(1900, 1, 1, 0, 0, 1, 0, 3)));
        const auto& row2 = messages[2].as<M::Row>().values();
        EXPECT_EQ(row2, (std::vector<TDSData>{TDSData(), TDSData::string(""), TDSData()}));
        EXPECT_EQ(context->columns.size(), 3u);
    }
}

// The messages of `body` sent in packets of `packetSize` bytes of payload, one packet per call, a message
// per row.
std::vector<M> decodeInPackets(const Bytes& body, std::size_t packetSize) {
    // One decoder serves all the packets, since it must remember unfinished tokens from one call
    // to the next.
    TDSBackendMessageDecoder decoder(std::make_shared<TDSBackendMessageDecoder::Context>());
    ByteBuffer input;
    std::vector<M> messages;
    for (std::size_t from = 0; from < body.size(); from += packetSize) {
        std::size_t to = std::min(body.size(), from + packetSize);
        std::size_t length = to - from + 8;
        // The status becomes 1 for the packet that reaches the end of the body. An empty body
        // sends no packet at all, because the loop does not run.
        Bytes packet{0x04, static_cast<std::uint8_t>(to == body.size() ? 1 : 0), static_cast<std::uint8_t>(length >> 8),
                     static_cast<std::uint8_t>(length), 0, 0, 1, 0};
        packet.insert(packet.end(), body.begin() + static_cast<std::ptrdiff_t>(from),
                      body.begin() + static_cast<std::ptrdiff_t>(to));
        input.writeBytes(packet);
        auto step = decoder.decode(input);
        EXPECT_FALSE(step.error) << step.error->description;
        if (step.batch)
            for (const auto& container : *step.batch)
                for (const auto& message : eachRowApart(container.messages))
                    messages.push_back(message);
    }
    return messages;
}

// Tokens that span many packets, a value whose chunks are cut anywhere, and tails kept between packets
// decode to the same messages as the body in one packet.
TEST(TDSBackendMessageValues, DecodesTheSameRowsInPacketsOfEverySize) {
    // 200 characters of UTF-16 in chunks of 199 and 201 bytes, so each chunk ends inside a character.
    Bytes text;
    std::string expectedText;
    // Characters 99 and 199 are é, which takes two bytes in UTF-8 and two in UTF-16. The wire text
    // is thus 400 bytes, while the expected text is 202.
    for (int i = 0; i < 200; ++i) {
        if (i % 100 == 99) {
            text.insert(text.end(), {0xE9, 0}); // é
            expectedText += "\xC3\xA9";
            continue;
        }
        char letter = static_cast<char>('a' + i % 26);
        text.insert(text.end(), {static_cast<std::uint8_t>(letter), 0});
        expectedText += letter;
    }
    // The length announced, or not.
    for (bool announced : {false, true}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        // A ROW token with the int 1; the text and the datetime2 are appended below.
        Bytes longRow{0xD1, 1, 0, 0, 0};
        // The total 400 is 0x0190, so the cast keeps 0x90 and the next byte is a fixed 1. A text
        // of another size class would need another second byte.
        if (announced)
            longRow.insert(longRow.end(), {static_cast<std::uint8_t>(text.size()), 1, 0, 0, 0, 0, 0, 0});
        else
            longRow.insert(longRow.end(), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        // The fixed 1 above and the chunk lengths 199 and 201 hold for exactly 400 bytes, so a
        // change to the loop has to fail here.
        ASSERT_EQ(text.size(), 400u);
        // Byte 198 is the low half of character 99, so the first chunk ends with 0xE9 and the
        // second starts with the zero that completes the é.
        longRow.insert(longRow.end(), {199, 0, 0, 0});
        longRow.insert(longRow.end(), text.begin(), text.begin() + 199);
        longRow.insert(longRow.end(), {201, 0, 0, 0});
        longRow.insert(longRow.end(), text.begin() + 199, text.end());
        longRow.insert(longRow.end(), {0, 0, 0, 0, 0}); // the last chunk, then a NULL datetime2
        Bytes body = rowsBody();
        body.insert(body.end() - 13, longRow.begin(), longRow.end()); // before the DONE

        // The result for a single packet is the reference, and its row is checked against known
        // values before the other sizes are compared with it.
        std::vector<M> whole = decodeInPackets(body, body.size());
        ASSERT_EQ(whole.size(), 5u);
        EXPECT_EQ(whole[3].as<M::Row>().values(),
                  (std::vector<TDSData>{TDSData::int32(1), TDSData::string(expectedText), TDSData()}));
        // Starts at one byte of payload per packet, so every position inside a length, a chunk or
        // a character becomes a packet border once.
        for (std::size_t packetSize = 1; packetSize < body.size(); ++packetSize) {
            SCOPED_TRACE(packetSize);
            std::vector<M> messages = decodeInPackets(body, packetSize);
            ASSERT_EQ(messages.size(), whole.size());
            for (std::size_t i = 0; i < whole.size(); ++i) {
                EXPECT_EQ(messages[i].debugDescription(), whole[i].debugDescription());
                // Rows are compared by value as well, so the test does not depend on what the
                // description of a row shows.
                if (whole[i].is<M::Row>()) {
                    EXPECT_EQ(messages[i].as<M::Row>().values(), whole[i].as<M::Row>().values());
                }
            }
        }
    }
}

TEST(TDSBackendMessageValues, RowsOfALaterMessageUseTheKeptColumns) {
    TDSBackendMessageDecoderContext context;
    TinySequence<M> messages;
    Bytes body = rowsBody();
    // Only the context outlives this call for the decoder: it now holds the three columns of the
    // metadata.
    ASSERT_FALSE(M::decodeMessage(body, TDSPacket::MessageType::preloginLoginOrTablularResponse, context, messages));
    // The int 9, a NULL text as eight 0xFF bytes, and a NULL datetime2 as a length of zero.
    // Without columns from the earlier message these bytes could not be split into values.
    Bytes row{0xD1, 9, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // A sequence of its own, so that index 0 below is the new row and not the metadata of the
    // first message.
    TinySequence<M> later;
    ASSERT_FALSE(M::decodeMessage(row, TDSPacket::MessageType::preloginLoginOrTablularResponse, context, later));
    EXPECT_EQ(eachRowApart(later)[0].as<M::Row>().values(),
              (std::vector<TDSData>{TDSData::int32(9), TDSData(), TDSData()}));
}

} // namespace
} // namespace zezuzu
