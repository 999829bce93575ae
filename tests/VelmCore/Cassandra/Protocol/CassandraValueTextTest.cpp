/*
 * Checks how raw Cassandra values become the cells a user sees. A type option is decoded from its
 * wire form, the value bytes are rendered with that type, and the result is compared with the
 * expected text. Ordinary values come from a reference file, while edge values and broken ones are
 * spelled out in the tests. Bytes that do not fit their type must fall back to plain hex, and type
 * options that cannot be read must be refused.
 */
#include "Cassandra/Protocol/CassandraValueText.h"

#include "CassandraWire.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

using velm::CassandraByteReader;
using velm::CassandraCell;
using velm::CassandraType;
namespace cql = velm::test::cql;

// Value bytes encoded by the reference encoder, by case name.
std::map<std::string, std::string> referenceValues() {
    // Each line is a case name, a tab and the value in hex. Lines without a tab are skipped, and a
    // repeated name keeps its last value. A file that cannot be opened gives an empty map, which
    // shows up later as a case missing from the reference file.
    std::ifstream file(CASSANDRA_REFERENCE_VALUES);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(file, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos)
            values[line.substr(0, tab)] = cql::fromHex(line.substr(tab + 1));
    }
    return values;
}

CassandraType typeOf(const std::string& option) {
    CassandraByteReader reader(std::span(reinterpret_cast<const std::uint8_t*>(option.data()), option.size()));
    auto type = CassandraType::read(reader);
    // Leftover bytes count as a failure too, so a wrongly built option cannot pass by decoding
    // only its front. On failure an empty type is returned, because a function that returns a
    // value cannot use a fatal assertion.
    EXPECT_TRUE(type && reader.atEnd()) << "type option does not decode";
    return type.value_or(CassandraType{});
}

std::span<const std::uint8_t> span(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Marks cells delivered as a number with "integer ", so the expected strings tell a numeric 42
// from the text "42". The text is copied out because it may point into scratch, which ends with
// this call.
std::string render(const CassandraType& type, const std::string& bytes) {
    std::string scratch;
    CassandraCell cell = velm::cassandraCell(type, span(bytes), scratch);
    if (cell.kind == CassandraCell::Kind::integer)
        return "integer " + std::to_string(cell.integer);
    return std::string(cell.text);
}

TEST(CassandraValueText, RendersEveryTypeFromReferenceBytes) {
    const auto values = referenceValues();
    const std::string text = cql::type(0x0D), integer = cql::type(0x09);
    // Of the numeric types only int is expected as an integer cell; bigint, smallint, tinyint and
    // varint are expected as text. The bigint is one past 2^53 in size, so a detour through a
    // double would change its last digit. Top-level text appears bare, but inside a collection,
    // tuple or user type it is quoted.
    const struct {
        const char* name;
        std::string type;
        const char* expected;
    } cases[] = {
        {"text", text, "héllo 'quoted'"},
        {"ascii", cql::type(0x01), "plain"},
        {"int", integer, "integer 42"},
        {"int-negative", integer, "integer -2147483648"},
        {"bigint", cql::type(0x02), "-9007199254740993"},
        {"smallint", cql::type(0x13), "-300"},
        {"tinyint", cql::type(0x14), "-7"},
        {"boolean-true", cql::type(0x04), "true"},
        {"boolean-false", cql::type(0x04), "false"},
        {"double", cql::type(0x07), "0.1"},
        {"double-whole", cql::type(0x07), "3"},
        {"float", cql::type(0x08), "1.5"},
        {"decimal", cql::type(0x06), "-12.345"},
        {"decimal-small", cql::type(0x06), "0.001"},
        {"decimal-whole", cql::type(0x06), "1234"},
        {"varint", cql::type(0x0E), "123456789012345678901234567890"},
        {"varint-negative", cql::type(0x0E), "-129"},
        {"varint-zero", cql::type(0x0E), "0"},
        {"uuid", cql::type(0x0C), "123e4567-e89b-12d3-a456-426614174000"},
        {"timeuuid", cql::type(0x0F), "c1d2e3f4-0a1b-11ef-9c2d-0242ac120002"},
        {"timestamp", cql::type(0x0B), "2024-02-29T12:34:56.789Z"},
        {"timestamp-before-epoch", cql::type(0x0B), "1969-12-31T23:59:59.999Z"},
        {"date", cql::type(0x11), "2024-02-29"},
        {"date-before-epoch", cql::type(0x11), "1960-01-01"},
        {"time", cql::type(0x12), "12:34:56.123456789"},
        {"inet4", cql::type(0x10), "192.168.1.2"},
        {"inet6-loopback", cql::type(0x10), "::1"},
        {"inet6", cql::type(0x10), "2001:db8::ff00:42:8329"},
        {"blob", cql::type(0x03), "0x00ff10"},
        {"duration", cql::type(0x15), "1y2mo3d4h5m6s7ms"},
        {"duration-negative", cql::type(0x15), "-3d2h"},
        {"list-int", cql::listOf(integer), "[1, 2, 3]"},
        {"set-text", cql::setOf(text), "{'a', 'b'}"},
        {"map-text-int", cql::mapOf(text, integer), "{'a': 1, 'b': 2}"},
        {"tuple-int-text", cql::tupleOf({integer, text}), "(7, 'x')"},
        {"udt", cql::udtOf("ks", "person", {{"name", text}, {"age", integer}}), "{name: 'Ann', age: 41}"},
        {"list-of-maps", cql::listOf(cql::mapOf(text, cql::listOf(integer))), "[{'k': [1]}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Looking the bytes up by name ties each row to the reference file: a case added here
        // needs a line with the same name there, or the test stops at it.
        auto found = values.find(c.name);
        ASSERT_NE(found, values.end()) << "missing from the reference file";
        EXPECT_EQ(render(typeOf(c.type), found->second), c.expected);
    }
}

TEST(CassandraValueText, NullAndTextCellsNeedNoRendering) {
    std::string scratch = "untouched";
    const CassandraType text = typeOf(cql::type(0x0D));
    EXPECT_EQ(velm::cassandraCell(text, std::nullopt, scratch).kind, CassandraCell::Kind::null);
    const std::string bytes = "it's";
    CassandraCell cell = velm::cassandraCell(text, span(bytes), scratch);
    EXPECT_EQ(cell.kind, CassandraCell::Kind::text);
    EXPECT_EQ(cell.text, "it's");
    // The preset content proves that a text cell is passed through without being written to
    // scratch, so large text costs no rendering.
    EXPECT_EQ(scratch, "untouched");
}

TEST(CassandraValueText, EdgeValuesRender) {
    // A decimal is a 4-byte scale followed by a two's complement number: scale -3 with 0x7b, or
    // 123, gives 123E+3, and scale 1000 with 1 gives 1E-1000 in place of a thousand digits. The
    // varint 2^64 takes nine bytes, one more than a 64-bit integer holds. In addresses a run of
    // zero groups shrinks to "::", but a single zero group stays "0". A tuple may end before its
    // last field, and then shows only the fields sent.
    const struct {
        const char* name;
        std::string type;
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"nested null", cql::listOf(cql::type(0x09)), cql::int32(2) + cql::nullBytes() + cql::bytes(cql::int32(5)),
         "[null, 5]"},
        {"tuple ending early", cql::tupleOf({cql::type(0x09), cql::type(0x0D)}), cql::bytes(cql::int32(1)), "(1)"},
        {"negative scale", cql::type(0x06), cql::int32(-3) + cql::fromHex("7b"), "123E+3"},
        {"scale past the plain limit", cql::type(0x06), cql::int32(1000) + cql::fromHex("01"), "1E-1000"},
        {"varint -1", cql::type(0x0E), cql::fromHex("ff"), "-1"},
        {"varint 2^64", cql::type(0x0E), cql::fromHex("010000000000000000"), "18446744073709551616"},
        {"varint -2^63", cql::type(0x0E), cql::fromHex("8000000000000000"), "-9223372036854775808"},
        {"float nan", cql::type(0x08), cql::fromHex("7fc00000"), "NaN"},
        {"double -inf", cql::type(0x07), cql::fromHex("fff0000000000000"), "-Infinity"},
        {"inet all zero", cql::type(0x10), std::string(16, '\0'), "::"},
        {"inet single zero group stays", cql::type(0x10), cql::fromHex("20010db8000100000001000100010001"),
         "2001:db8:1:0:1:1:1:1"},
        {"inet trailing run", cql::type(0x10), cql::fromHex("fe800000000000000000000000000000"), "fe80::"},
        {"zero duration", cql::type(0x15), cql::fromHex("000000"), "0s"},
        {"earliest timestamp", cql::type(0x0B), cql::fromHex("8000000000000000"), "-292275055-05-16T16:47:04.192Z"},
        {"midnight time", cql::type(0x12), std::string(8, '\0'), "00:00:00.000000000"},
        {"empty blob", cql::type(0x03), "", "0x"},
        {"custom type as hex", cql::type(0x00) + cql::string("org.example.Point"), cql::fromHex("0102"), "0x0102"},
        {"text quote doubled inside", cql::setOf(cql::type(0x0D)), cql::int32(1) + cql::bytes("o'k"), "{'o''k'}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(typeOf(c.type), c.bytes), c.expected);
    }
}

TEST(CassandraValueText, BytesThatDoNotFitTheirTypeShowAsHex) {
    // Each value is too short, too long or out of range for its type. The time 0x0000ffffffffffff
    // is about 281 trillion nanoseconds, while a day has 86.4 trillion. A duration is three
    // variable-length numbers, so a fourth zero byte is left over. The cut list declares a 4-byte
    // element and holds 2 bytes.
    const struct {
        const char* name;
        std::string type;
        std::string bytes;
    } cases[] = {
        {"short int", cql::type(0x09), cql::fromHex("0102")},
        {"long boolean", cql::type(0x04), cql::fromHex("0101")},
        {"uuid of 15 bytes", cql::type(0x0C), std::string(15, 'a')},
        {"inet of 5 bytes", cql::type(0x10), std::string(5, 'a')},
        {"time past a day", cql::type(0x12), cql::fromHex("0000ffffffffffff")},
        {"duration with a byte left", cql::type(0x15), cql::fromHex("00000000")},
        {"duration cut inside a vint", cql::type(0x15), cql::fromHex("0000ff")},
        {"list count beyond the bytes", cql::listOf(cql::type(0x09)), cql::int32(1000000)},
        {"list element cut", cql::listOf(cql::type(0x09)), cql::int32(1) + cql::int32(4) + "ab"},
        {"list with bytes left over", cql::listOf(cql::type(0x09)), cql::int32(0) + "x"},
        {"negative list count", cql::listOf(cql::type(0x09)), cql::int32(-1)},
        {"decimal without unscaled value", cql::type(0x06), cql::int32(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hex = "0x";
        // Builds the expected hex from the whole value, so a list that breaks halfway must show
        // all its bytes and no half-rendered elements. The byte is unsigned so that 0xff gives the
        // digits 15 and 15, where a negative char would index outside the table.
        for (unsigned char byte : c.bytes) {
            const char digits[] = "0123456789abcdef";
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        EXPECT_EQ(render(typeOf(c.type), c.bytes), hex);
    }
}

TEST(CassandraType, RefusesUnknownCutAndTooDeepOptions) {
    std::string deep;
    // Forty lists around an int must be refused, which keeps the recursion over nested types
    // bounded. The bound must still admit the list of maps of lists rendered above.
    for (int i = 0; i < 40; ++i)
        deep += cql::shortInt(0x20);
    deep += cql::type(0x09);
    // Besides unknown ids, the options end too early: a map with one type where it needs two, one
    // byte of a two-byte id, and a user type cut after 12 bytes. They are read directly, because
    // typeOf would report the refusal as a test failure.
    for (const std::string& option :
         {cql::type(0x0A), cql::type(0x40), cql::shortInt(0x21) + cql::type(0x09), std::string("\x00", 1),
          cql::udtOf("ks", "u", {{"a", cql::type(0x09)}}).substr(0, 12), deep}) {
        CassandraByteReader reader(span(option));
        EXPECT_FALSE(CassandraType::read(reader));
    }
}

} // namespace
