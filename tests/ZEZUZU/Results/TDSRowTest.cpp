/*
 * Checks reading a row by position, by name, as a tuple or as a whole type, both for rows built
 * from decoded values and for rows that keep the server's bytes. The helpers join hand-written
 * tokens, run them through the message decoder and pair the Row messages with a shared column
 * list. TDSRow answers a repeated name with its first column and TDSRandomAccessRow with its last;
 * their decode calls report failures as TDSDecodingError. The appendText tests hold its direct
 * conversion to what operator[] decodes, and the last test turns whole result sets into Person
 * values.
 */
#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Protocol/TDSBackendMessageDecoderContext.h"
#include "ZEZUZU/Results/TDSRandomAccessRow.h"
#include "ZEZUZU/Results/TDSResultSet.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "../Support/TDSTestMessages.h"

using zezuzu::TDSColumn;
using zezuzu::TDSData;
using zezuzu::TDSDataType;
using zezuzu::TDSDecodingError;
using zezuzu::TDSRow;
using Code = TDSDecodingError::Code;

namespace {

TDSColumn column(std::string name, TDSDataType type = TDSDataType::intN) {
    return TDSColumn{std::move(name), type, {}};
}

// Columns 0 and 2 share the name "id".
TDSRow duplicateIDs() {
    return TDSRow({column("id"), column("name", TDSDataType::nVarChar), column("id")},
                  {TDSData::int_(1), TDSData::string("first"), TDSData::int_(3)});
}

// Runs the call and hands back the TDSDecodingError it throws. Exceptions of other types pass
// through and fail the test. When nothing is thrown, a failure is recorded and a nullValue error
// returned, so that the caller's checks can go on.
template <class Call> TDSDecodingError failureOf(Call call) {
    try {
        call();
    } catch (const TDSDecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "no decoding error";
    return TDSDecodingError(Code::nullValue(), {}, {}, {}, "", 0);
}

// The rows of a server's answer as the decoder reads them: an int column "id" and an nvarchar column
// "name", then ROW (7, "ab") and NBCROW (NULL, "c"). The bytes they were read from are gone on return.
std::vector<TDSRow> decodedRows(const std::vector<zezuzu::Bytes>& tokens, std::vector<TDSColumn> columnList) {
    zezuzu::Bytes body;
    for (const auto& token : tokens)
        body.insert(body.end(), token.begin(), token.end());
    zezuzu::TDSBackendMessageDecoderContext context;
    zezuzu::TinySequence<zezuzu::TDSBackendMessage> messages;
    EXPECT_FALSE(zezuzu::TDSBackendMessage::decodeMessage(
        body, zezuzu::TDSPacket::MessageType::preloginLoginOrTablularResponse, context, messages));
    // The names and types the rows show come from columnList and not from the COLMETADATA token,
    // so a caller must list columns that fit its own tokens. The rows share this one list.
    auto columns = std::make_shared<const std::vector<TDSColumn>>(std::move(columnList));
    std::vector<TDSRow> rows;
    for (const auto& message : zezuzu::test::eachRowApart(messages))
        if (message.is<zezuzu::TDSBackendMessage::Row>())
            rows.emplace_back(columns, message.as<zezuzu::TDSBackendMessage::Row>());
    return rows;
}

std::vector<TDSRow> serverRows() {
    // Numbers go low byte first: the 4, 0 before the text is a length of four bytes, which is two
    // UTF-16 characters. In the NBCROW, bit 0 of the bitmap 0x01 marks the first column as NULL
    // and no bytes are sent for it, so the length of name follows at once.
    const std::vector<zezuzu::Bytes> tokens{
        {0x81, 2, 0},                                         // COLMETADATA, two columns
        {0, 0, 0, 0, 1, 0, 0x26, 4, 2, 'i', 0, 'd', 0},       // intN(4) "id"
        {0, 0, 0, 0, 1, 0, 0xE7, 20, 0, 9, 4, 0xD0, 0, 0x34}, // nvarchar(10), collation
        {4, 'n', 0, 'a', 0, 'm', 0, 'e', 0},                  // "name"
        {0xD1, 4, 7, 0, 0, 0, 4, 0, 'a', 0, 'b', 0},          // ROW
        {0xD2, 0x01, 2, 0, 'c', 0},                           // NBCROW, id NULL
        {0xFD, 0x10, 0, 0xC1, 0, 2, 0, 0, 0, 0, 0, 0, 0},     // DONE, count 2
    };
    return decodedRows(tokens, {column("id"), column("name", TDSDataType::nVarChar)});
}

// A type whose conversion fails with an error of its own.
struct Unconvertible {};

// A row type made from a whole row; counts how many rows it was given.
struct Person {
    // Both members are decoded before the body runs, so made rises only for a row that decoded
    // fully; a row that throws is not counted.
    explicit Person(const TDSRow& row) : id(row.decode<std::int64_t>("id")), name(row.decode<std::string>("name")) {
        ++made;
    }
    std::int64_t id;
    std::string name;
    // One counter serves the whole program, so a test has to reset it before it counts.
    static inline int made = 0;
};

} // namespace

// The error type is unrelated to TDSDecodingError, which lets a test tell whether decode wraps
// foreign exceptions or passes them on.
template <> struct zezuzu::TDSDecodable<Unconvertible> {
    static Unconvertible decode(const TDSData&) { throw std::runtime_error("not mine"); }
};

TEST(TDSRow, TheFirstOfRepeatedNamesAnswersWhileRandomAccessTakesTheLast) {
    TDSRow row = duplicateIDs();
    // The lookups by name have to agree on position 0, or cell and decode could answer for
    // different columns.
    EXPECT_EQ(row["id"], TDSData::int_(1));
    EXPECT_EQ(row.firstIndexOfColumn("id"), 0);
    EXPECT_EQ(row.cell("id")->columnIndex, 0);
    EXPECT_EQ(row.decode<std::int64_t>("id"), 1);
    EXPECT_TRUE(row.contains("name"));

    // Here the later id, at position 2, replaces the one at 0 under that name. Positions are not
    // affected, as decoding by 1 shows.
    zezuzu::TDSRandomAccessRow random = row.makeRandomAccess();
    EXPECT_EQ(random["id"].columnIndex, 2);
    EXPECT_EQ(random["id"].value, TDSData::int_(3));
    EXPECT_EQ(random.decode<std::int64_t>("id"), 3);
    EXPECT_EQ(random.decode<std::string>(1), "first");
    EXPECT_EQ(random, zezuzu::TDSRandomAccessRow(row));
    EXPECT_EQ(zezuzu::hashValue(random), zezuzu::hashValue(zezuzu::TDSRandomAccessRow(row)));
    // Subscripting with an unknown name throws std::out_of_range, not the TDSDecodingError that
    // decode raises.
    EXPECT_THROW((void)random["missing"], std::out_of_range);
}

TEST(TDSRow, CellsCarryTheirColumnsDescription) {
    TDSColumn::Metadata metadata;
    // Set so that the cell's metadata can be told from metadata that was never filled in.
    metadata.userType = 4;
    TDSRow row({TDSColumn{"total", TDSDataType::moneyN, metadata}}, {TDSData::money("1.0000")});
    std::optional<zezuzu::TDSCell> cell = row.cell(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->value, TDSData::money("1.0000"));
    EXPECT_EQ(cell->dataType, TDSDataType::moneyN);
    EXPECT_EQ(cell->columnName, "total");
    EXPECT_EQ(cell->columnMetadata.userType, 4u);
    EXPECT_EQ(cell->decode<std::string>(), "1.0000");
    // cell gives an empty optional and does not throw, for a position on either side of the row as
    // for a name in another case.
    EXPECT_FALSE(row.cell(-1));
    EXPECT_FALSE(row.cell(1));
    EXPECT_FALSE(row.cell("Total"));
}

TEST(TDSRow, MissingColumnsThrowWithTheCallersLocation) {
    TDSRow row = duplicateIDs();
    // The decode call must stay on the very next line, because its line number is what the error
    // has to report.
    int line = __LINE__ + 1;
    TDSDecodingError byName = failureOf([&] { row.decode<std::int64_t>("ID"); });
    EXPECT_EQ(byName.code, Code::missingColumn("ID"));
    // The name asked for stands in the code alone, as no column was found that these fields could
    // describe.
    EXPECT_FALSE(byName.columnName);
    EXPECT_FALSE(byName.columnIndex);
    // The path is expected without its leading folders, so the check does not depend on where the
    // sources lie.
    EXPECT_EQ(byName.file, "Results/TDSRowTest.cpp");
    EXPECT_EQ(byName.line, line);

    // -1 and 3 lie just outside the positions 0 to 2. The signed type lets a negative position
    // arrive as itself and not as a huge unsigned number.
    for (std::int64_t position : {std::int64_t{-1}, std::int64_t{3}}) {
        SCOPED_TRACE(position);
        TDSDecodingError byPosition = failureOf([&] { row.decode<std::int64_t>(position); });
        EXPECT_EQ(byPosition.code, Code::missingColumnIndex(position));
        // Unlike a failed lookup by name, a failed lookup by position also puts what was asked for
        // in columnIndex.
        EXPECT_EQ(byPosition.columnIndex, position);
        EXPECT_FALSE(byPosition.columnName);
        TDSDecodingError random = failureOf([&] { row.makeRandomAccess().decode<std::int64_t>(position); });
        EXPECT_EQ(random.code, byPosition.code);
        EXPECT_EQ(random.columnIndex, position);
    }
    EXPECT_EQ(failureOf([&] { row.makeRandomAccess().decode<std::int64_t>("ID"); }).code, Code::missingColumn("ID"));
}

TEST(TDSRow, ConversionFailuresNameTheColumnAndOtherErrorsPassThrough) {
    TDSRow row({column("id"), column("name", TDSDataType::nVarChar), column("price", TDSDataType::decimalN)},
               {TDSData::int_(1), TDSData::string("x"), TDSData::decimal("1.50")});
    // Again the call has to follow on the next line for the reported number to match.
    int line = __LINE__ + 1;
    TDSDecodingError error = failureOf([&] { row.decode<double>("price"); });
    EXPECT_EQ(error.code, Code::typeMismatch("Double", TDSData::decimal("1.50")));
    // Conversion starts only once the column is found, so its name, zero-based position and type
    // are all known to the error.
    EXPECT_EQ(error.columnName, "price");
    EXPECT_EQ(error.columnIndex, 2);
    EXPECT_EQ(error.dataType, TDSDataType::decimalN);
    EXPECT_EQ(error.file, "Results/TDSRowTest.cpp");
    EXPECT_EQ(error.line, line);
    EXPECT_EQ(failureOf([&] { row.makeRandomAccess().decode<double>(2); }).columnName, "price");

    // A std::runtime_error from a conversion must arrive unchanged from both kinds of row; turned
    // into a TDSDecodingError it would hide the real cause.
    EXPECT_THROW(row.decode<Unconvertible>(0), std::runtime_error);
    EXPECT_THROW(row.makeRandomAccess().decode<Unconvertible>("id"), std::runtime_error);
    // The row is left as it was: another type can be tried.
    EXPECT_EQ(row.decode<std::string>("price"), "1.50");
}

TEST(TDSRow, TupleDecodesStopAtTheFirstMissingColumn) {
    TDSRow row = duplicateIDs();
    // Several types decode by position: the first type reads column 0, the next column 1, and
    // names play no part. That is how the second id is reached here, and its 64-bit 3 is read as a
    // std::int32_t.
    auto [id, name, again] = row.decode<std::int64_t, std::string, std::int32_t>();
    EXPECT_EQ(id, 1);
    EXPECT_EQ(name, "first");
    EXPECT_EQ(again, 3);
    TDSRow single({column("id")}, {TDSData::int_(1)});
    // The first type succeeds; the second asks for position 1 in a row of one column, and the code
    // names that position.
    EXPECT_EQ(failureOf([&] { single.decode<std::int64_t, std::int64_t>(); }).code, Code::missingColumnIndex(1));
    // A single type gives the plain value and not a tuple of one.
    EXPECT_EQ(single.decode<std::int64_t>(), 1);
}

TEST(TDSRow, CountsOnlyPositionsThatHaveValues) {
    // With three columns and two values, position 2 has a name but nothing to read. Counting and
    // iteration follow the values.
    TDSRow row({column("a"), column("b"), column("c")}, {TDSData::int_(1), TDSData::int_(2)});
    EXPECT_EQ(row.count(), 2);
    EXPECT_EQ(std::vector<TDSData>(row.begin(), row.end()).size(), 2u);
    EXPECT_FALSE(row.cell(2));
    EXPECT_FALSE(row["c"]);
    EXPECT_EQ(failureOf([&] { row.decode<std::int64_t>("c"); }).code, Code::missingColumn("c"));
    EXPECT_THROW((void)row[2], std::out_of_range);
    zezuzu::TDSRandomAccessRow random(row);
    EXPECT_EQ(random.count(), 2);
    // The random access row knows the name c even though it has no value. Decoding therefore gets
    // past the name and fails on position 2, whereas TDSRow above reports the name itself as
    // missing.
    EXPECT_TRUE(random.contains("c"));
    EXPECT_EQ(failureOf([&] { random.decode<std::int64_t>("c"); }).code, Code::missingColumnIndex(2));
    std::vector<std::string> names;
    for (const zezuzu::TDSCell& cell : random)
        names.push_back(cell.columnName);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(TDSRow, ARowWithoutColumnsHasNothingToFind) {
    TDSRow row;
    EXPECT_FALSE(row.contains(""));
    EXPECT_FALSE(row.contains("id"));
    EXPECT_EQ(row.makeRandomAccess().count(), 0);
    // Without a name, decoding starts at position 0, which this row does not have.
    EXPECT_EQ(failureOf([&] { row.decode<TDSData>(); }).code, Code::missingColumnIndex(0));
    EXPECT_EQ(failureOf([&] { row.decode<TDSData>("id"); }).code, Code::missingColumn("id"));
    TDSRow unnamed({column("")}, {TDSData::int_(5)});
    EXPECT_EQ(unnamed[""], TDSData::int_(5));
}

TEST(TDSRow, RowsShareTheirColumnListAndCompareByBothLists) {
    auto columns = std::make_shared<const std::vector<TDSColumn>>(std::vector<TDSColumn>{column("id")});
    // Both rows point at one list, so sharedColumns gives equal pointers. setColumns swaps the
    // pointer of second only, and since the list is const, a row cannot alter another's names
    // through it.
    TDSRow first(columns, {TDSData::int_(1)}), second(columns, {TDSData::int_(2)});
    EXPECT_EQ(first.sharedColumns(), second.sharedColumns());
    second.setColumns(std::make_shared<const std::vector<TDSColumn>>(std::vector<TDSColumn>{column("other")}));
    EXPECT_EQ(first.columns()[0].name, "id");
    TDSRow sameValues(std::vector<TDSColumn>{column("other")}, {TDSData::int_(1)});
    EXPECT_NE(first, sameValues);
    // Lists are compared by contents and not by pointer: this row has a list object of its own,
    // yet it is equal and hashes alike.
    EXPECT_EQ(first, TDSRow(std::vector<TDSColumn>{column("id")}, {TDSData::int_(1)}));
    EXPECT_EQ(zezuzu::hashValue(first),
              zezuzu::hashValue(TDSRow(std::vector<TDSColumn>{column("id")}, {TDSData::int_(1)})));
}

// A row of the server's answer keeps the bytes it was read from and decodes a value each time it is
// read, answering every reader as a row of decoded values does.
TEST(TDSRow, ARowOfTheServersAnswerReadsItsValuesFromTheBytesItKeeps) {
    const std::vector<TDSRow> rows = serverRows();
    ASSERT_EQ(rows.size(), 2u);
    // The four-byte intN arrives as int32, not as the 64-bit int_. In the second row the id is
    // NULL and takes no bytes, and reading name correctly after it shows that the gap shifts
    // nothing.
    const std::vector<std::vector<TDSData>> expected{{TDSData::int32(7), TDSData::string("ab")},
                                                     {TDSData::null(), TDSData::string("c")}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const TDSRow& row = rows[i];
        EXPECT_EQ(row.count(), 2);
        EXPECT_EQ(row.values(), expected[i]);
        EXPECT_EQ(std::vector<TDSData>(row.begin(), row.end()), expected[i]);
        EXPECT_EQ(row[1], expected[i][1]);
        EXPECT_EQ(row["id"], expected[i][0]);
        EXPECT_EQ(row.cell("name")->value, expected[i][1]);
        EXPECT_EQ(row.decode<std::string>("name"), expected[i][1].asText());
        // owned has the same columns but values that are already decoded. Equality and hash must
        // not reveal which way a row stores its data, or equal rows would act as different keys.
        const TDSRow owned(row.sharedColumns(), expected[i]);
        EXPECT_EQ(row, owned);
        EXPECT_EQ(zezuzu::hashValue(row), zezuzu::hashValue(owned));
        EXPECT_EQ(row.makeRandomAccess(), owned.makeRandomAccess());
        EXPECT_THROW((void)row[2], std::out_of_range);
    }
    EXPECT_EQ(rows[0].decode<std::int64_t>(), 7);
    EXPECT_NE(rows[0], rows[1]);
    // NULL does not convert to a plain std::int32_t, and the error describes the column just as it
    // does for a wrong type.
    TDSDecodingError null = failureOf([&] { rows[1].decode<std::int32_t>("id"); });
    EXPECT_EQ(null.columnName, "id");
    EXPECT_EQ(null.columnIndex, 0);
    EXPECT_EQ(null.dataType, TDSDataType::intN);

    // Replacing the values makes a row of decoded values.
    TDSRow replaced = rows[0];
    // replaced began as a copy that reads the server's bytes. Setting values has to switch that
    // copy alone, so rows[0] still gives 7 below.
    replaced.setValues({TDSData::int32(8)});
    EXPECT_EQ(replaced.values(), std::vector<TDSData>{TDSData::int32(8)});
    EXPECT_EQ(rows[0][0], TDSData::int32(7));
}

// A long Unicode value goes from its chunks to UTF-8, whatever characters the chunks cut.
TEST(TDSRow, AppendsLongUnicodeTextStraightFromItsChunks) {
    // The first chunk ends in 0x3D, the low byte of the surrogate 0xD83D, and the second begins
    // with its high byte 0xD8. The reader has to carry the odd byte over the cut before it can
    // pair that unit with 0xDE00. A chunk length of zero ends the value.
    const std::vector<TDSRow> rows = decodedRows(
        {
            {0x81, 1, 0, 0, 0, 0, 0, 1, 0, 0xE7, 0xFF, 0xFF, 9, 4, 0xD0, 0, 0x34, 1, 't', 0}, // nvarchar(max)
            // "a", U+1F600 and "b" in chunks of 3 and 5 bytes, the length announced.
            {0xD1, 8, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 0x3D, 5, 0, 0, 0, 0xD8, 0x00, 0xDE, 'b', 0, 0, 0, 0, 0},
            // "xy" in one chunk, the length not announced.
            {0xD1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0, 'x', 0, 'y', 0, 0, 0, 0, 0},
            {0xD1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, // NULL
            {0xFD, 0x10, 0, 0xC1, 0, 3, 0, 0, 0, 0, 0, 0, 0},
        },
        {column("t", TDSDataType::nVarChar)});
    ASSERT_EQ(rows.size(), 3u);
    // The literal is split because a hexadecimal escape takes in all hex digits after it, and b is
    // one: \x80b would be read as a single escape.
    const char* const texts[] = {"a\xF0\x9F\x98\x80"
                                 "b",
                                 "xy"};
    for (std::size_t i = 0; i < 2; ++i) {
        // Starting with x shows that the text is added behind what out already holds and does not
        // replace it.
        std::string out = "x";
        EXPECT_TRUE(rows[i].appendText(0, out));
        EXPECT_EQ(out, std::string("x") + texts[i]);
        EXPECT_EQ(rows[i][0], TDSData::string(texts[i]));
    }
    std::string out;
    // On false nothing has been appended, so a caller can go on to read the value through
    // operator[] with the same buffer.
    EXPECT_FALSE(rows[2].appendText(0, out));
    EXPECT_EQ(out, "");
}

// Unicode text goes from the bytes it arrived in to UTF-8 with nothing else made; every other value is
// left to operator[], and the text appended is what operator[] decodes.
TEST(TDSRow, AppendsInlineUnicodeTextStraightFromItsBytes) {
    // NULL comes in both its forms: the length 0xFFFF in a ROW and a set bit in an NBCROW. A
    // length of 0 is a value, the empty text, for which appendText returns true although it adds
    // nothing.
    const std::vector<TDSRow> rows = decodedRows(
        {
            {0x81, 1, 0, 0, 0, 0, 0, 1, 0, 0xE7, 20, 0, 9, 4, 0xD0, 0, 0x34, 1, 't', 0}, // nvarchar(10) "t"
            {0xD1, 4, 0, 'a', 0, 'b', 0},                                                // "ab"
            {0xD1, 6, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE},                               // e-acute, U+1F600
            {0xD1, 0, 0},                                                                // ""
            {0xD1, 0xFF, 0xFF},                                                          // NULL
            {0xD2, 0x01},                                                                // NULL by bitmap
            {0xFD, 0x10, 0, 0xC1, 0, 5, 0, 0, 0, 0, 0, 0, 0},
        },
        {column("t", TDSDataType::nVarChar)});
    ASSERT_EQ(rows.size(), 5u);
    const char* const texts[] = {"ab", "\xC3\xA9\xF0\x9F\x98\x80", ""};
    for (std::size_t i = 0; i < 3; ++i) {
        std::string out = "x";
        EXPECT_TRUE(rows[i].appendText(0, out));
        EXPECT_EQ(out, std::string("x") + texts[i]);
        EXPECT_EQ(rows[i][0], TDSData::string(texts[i]));
    }
    // One buffer runs through all the refused calls, so the check for an empty string further down
    // covers them together.
    std::string out;
    EXPECT_FALSE(rows[3].appendText(0, out));
    EXPECT_FALSE(rows[4].appendText(0, out));
    // Positions outside the row are refused with false, where operator[] throws.
    EXPECT_FALSE(rows[0].appendText(1, out));
    EXPECT_FALSE(rows[0].appendText(-1, out));
    const std::vector<TDSRow> mixed = serverRows();
    EXPECT_FALSE(mixed[0].appendText(0, out));       // an int
    EXPECT_FALSE(duplicateIDs().appendText(1, out)); // a row made from values
    EXPECT_EQ(out, "");
    EXPECT_TRUE(mixed[1].appendText(1, out));
    EXPECT_EQ(out, "c");
    // Columns given later change names, not how the bytes sent are read.
    TDSRow relabelled = rows[0];
    relabelled.setColumns(
        std::make_shared<const std::vector<TDSColumn>>(std::vector<TDSColumn>{column("t", TDSDataType::decimalN)}));
    std::string relabelledText;
    EXPECT_TRUE(relabelled.appendText(0, relabelledText));
    EXPECT_EQ(relabelledText, "ab");
}

// Decimals of up to eight bytes of magnitude are written from their bytes, exactly as the decoded value
// reads; longer ones and NULL are left to operator[].
TEST(TDSRow, AppendsShortDecimalsAsTheirDecodedTextReads) {
    struct Case {
        std::uint8_t scale;
        zezuzu::Bytes value; // after the ROW token: length byte, sign, magnitude
        bool appended;
    };
    // The length byte counts sign and magnitude: 5 is a sign and four bytes, 9 a sign and eight,
    // 13 a sign and twelve. The sign is 1 for plus and 0 for minus, and the magnitude goes low
    // byte first. 40 E2 01 00 is 0x0001E240, or 123456, which reads 0.123456 at scale 6. The case
    // of 2^64 - 1 fills a 64-bit integer to its top, and scale 38 needs zeros in front of the
    // single digit.
    const Case cases[] = {
        {6, {5, 1, 0x40, 0xE2, 0x01, 0x00}, true},                         // 0.123456
        {6, {5, 0, 0x87, 0xD6, 0x12, 0x00}, true},                         // -1.234567
        {6, {5, 1, 0x7B, 0, 0, 0}, true},                                  // 0.000123
        {6, {5, 0, 0, 0, 0, 0}, true},                                     // negative zero
        {0, {5, 0, 0x39, 0x30, 0, 0}, true},                               // -12345
        {2, {9, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true}, // 2^64 - 1, scaled
        {38, {9, 1, 1, 0, 0, 0, 0, 0, 0, 0}, true},                        // more scale than digits
        {2, {13, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, false},           // twelve bytes
        {2, {0}, false},                                                   // NULL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.value));
        zezuzu::Bytes row{0xD1};
        row.insert(row.end(), c.value.begin(), c.value.end());
        const std::vector<TDSRow> rows = decodedRows(
            {
                {0x81, 1, 0, 0, 0, 0, 0, 1, 0, 0x6A, 17, 38, c.scale, 1, 'd', 0}, // decimal(38, scale) "d"
                row,
                {0xFD, 0x10, 0, 0xC1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
            },
            {[&] {
                // The scale goes into the column as well as into the COLMETADATA token, so that
                // both descriptions of the column agree.
                TDSColumn d = column("d", TDSDataType::decimalN);
                d.metadata.scale = c.scale;
                return d;
            }()});
        ASSERT_EQ(rows.size(), 1u);
        std::string out = "x";
        EXPECT_EQ(rows[0].appendText(0, out), c.appended);
        // The expected text is taken from the decoded value, which holds both routes to one
        // format, negative zero included. A refused value must leave out as it was.
        if (c.appended)
            EXPECT_EQ(out, "x" + rows[0][0].asText());
        else
            EXPECT_EQ(out, "x");
    }
}

TEST(TDSRowDecoding, DecodesWholeRowsAndStopsAtTheFirstFailure) {
    auto columns = std::make_shared<const std::vector<TDSColumn>>(
        std::vector<TDSColumn>{column("id"), column("name", TDSDataType::nVarChar)});
    zezuzu::TDSResultSet set;
    // The row at index 2 gets an integer where Person wants text, so decoding has to fail there
    // and nowhere else.
    for (int i = 0; i < 5; ++i)
        set.rows.emplace_back(columns,
                              std::vector<TDSData>{TDSData::int_(i), i == 2 ? TDSData::int_(0) : TDSData::string("n")});
    EXPECT_EQ(set.rows[0].decode<Person>().id, 0);

    // The single decode above has already raised the counter.
    Person::made = 0;
    TDSDecodingError error = failureOf([&] { set.decodeRows<Person>(); });
    EXPECT_EQ(error.code, Code::typeMismatch("String", TDSData::int_(0)));
    EXPECT_EQ(error.columnName, "name");
    // The rows at index 0 and 1 were completed; the one at index 2 threw inside the constructor,
    // before the count.
    EXPECT_EQ(Person::made, 2); // rows 4 and 5 are never looked at

    // Without the bad row the other four decode in their order, so the last of them has id 4.
    set.rows.erase(set.rows.begin() + 2);
    std::vector<Person> people = set.decodeRows<Person>();
    ASSERT_EQ(people.size(), 4u);
    EXPECT_EQ(people[3].id, 4);
    EXPECT_TRUE(zezuzu::TDSResultSet().decodeRows<Person>().empty());
}
