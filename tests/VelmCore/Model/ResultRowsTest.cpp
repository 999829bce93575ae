/*
 * Holds ResultRows to the behaviour of plain SQLValue and SQLRow data. The helpers build values of
 * each case, and the tests store them either as whole rows or cell by cell with a closing
 * finishRow, then read them back through CellView and RowView. A view must compare, print and
 * convert just as the value it was stored from. Some tests also compare data pointers, because
 * views have to stay valid while rows are appended and when the container is moved.
 */
#include "Model/ResultRows.h"

#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using velm::CellView;
using velm::ResultRows;
using velm::RowView;
using velm::SQLRow;
using velm::SQLValue;

namespace {

// The letters repeat every 23 bytes, from a to w with the default seed, so a read that is shifted
// by a few bytes gives a different text.
std::string textOf(std::size_t size, char seed = 'a') {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return text;
}

SQLValue blobOf(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The cast keeps the low eight bits: i = 37 gives 262, stored as 6. Since 7 is odd, the
    // pattern passes through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return SQLValue::blob(bytes);
}

// Values of every case at the sizes where an encoding changes form.
std::vector<SQLValue> valuesOfEveryCase() {
    std::vector<SQLValue> values;
    // The integers lie on both sides of the signed one-byte range (127 and 128, -128 and -129), go
    // on through wider ones and end at the 64-bit limits.
    for (std::int64_t v :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{127}, std::int64_t{128}, std::int64_t{-128},
          std::int64_t{-129}, std::int64_t{255}, std::int64_t{32767}, std::int64_t{-32769}, std::int64_t{1} << 40,
          -(std::int64_t{1} << 55), std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
        values.push_back(SQLValue::integer(v));
    for (double v : {0.0, -0.0, 2.5, 1e300, 5e-324, -HUGE_VAL, HUGE_VAL})
        values.push_back(SQLValue::real(v));
    // 255 and 65535 are the largest lengths that fit in one and two bytes, so each is paired with
    // the next size up.
    for (std::size_t size : {0, 1, 22, 23, 28, 29, 255, 256, 65535, 65536, 1 << 20}) {
        values.push_back(SQLValue::text(textOf(size)));
        values.push_back(blobOf(size));
    }
    // The length is given because a string built from the literal alone would end at the NUL.
    values.push_back(SQLValue::text(std::string("a\0b", 3)));
    values.push_back(SQLValue::text("h\xC3\xA9llo"));
    values.push_back(SQLValue::null());
    return values;
}

// Compares one cell with the value it was stored from, through each way of reading it. A wrong
// case leaves only this function, so the typed reads below run on a matching case and the caller's
// loop goes on.
void expectCellReadsLike(const CellView& cell, const SQLValue& value) {
    ASSERT_EQ(cell.valueCase(), value.valueCase());
    EXPECT_EQ(cell.isNull(), value.isNull());
    switch (value.valueCase()) {
    case SQLValue::Case::integer:
        EXPECT_EQ(cell.integerValue(), value.integerValue());
        break;
    case SQLValue::Case::real:
        // 0.0 and -0.0 compare equal, so the sign needs a check of its own. NaN would fail the
        // next line, and the value list holds none.
        EXPECT_EQ(std::signbit(cell.realValue()), std::signbit(value.realValue()));
        EXPECT_EQ(cell.realValue(), value.realValue());
        break;
    case SQLValue::Case::text:
        EXPECT_EQ(cell.textValue(), value.textValue());
        break;
    case SQLValue::Case::blob:
        EXPECT_TRUE(std::ranges::equal(cell.blobValue(), value.blobValue()));
        EXPECT_EQ(cell.blobValue().size(), value.blobValue().size());
        break;
    case SQLValue::Case::null:
        break;
    }
    EXPECT_EQ(cell.displayText(), value.displayText());
    EXPECT_EQ(cell.toValue(), value);
    EXPECT_TRUE(cell == value);
}

// A reproducible random value; now and then a large one.
SQLValue randomValue(std::mt19937& random) {
    // Of the twenty equally likely draws, one gives a null, two a real, four an integer, one a
    // blob and one a long text. The other eleven give texts of at most 40 bytes.
    std::uniform_int_distribution<int> kind(0, 19);
    switch (kind(random)) {
    case 0:
        return SQLValue::null();
    case 1:
    case 2:
        return SQLValue::real(std::uniform_real_distribution<double>(-1e6, 1e6)(random));
    case 3:
    case 4:
    case 5:
        // The generator yields 32 unsigned bits, so subtracting 2^31 spreads the result over both
        // signs, from -2147483648 to 2147483647.
        return SQLValue::integer(static_cast<std::int64_t>(random()) - (std::int64_t{1} << 31));
    case 6:
        // At most 32 bits moved up by 30 stay below 2^62, so the shift cannot overflow.
        return SQLValue::integer(static_cast<std::int64_t>(random()) << 30);
    case 7:
        return blobOf(std::uniform_int_distribution<std::size_t>(0, 40)(random));
    case 8:
        if (random() % 16 == 0)
            return SQLValue::text(textOf(std::uniform_int_distribution<std::size_t>(65000, 70000)(random)));
        return SQLValue::text(textOf(std::uniform_int_distribution<std::size_t>(200, 3000)(random)));
    default:
        return SQLValue::text(
            textOf(std::uniform_int_distribution<std::size_t>(0, 40)(random), static_cast<char>('a' + random() % 26)));
    }
}

} // namespace

TEST(ResultRows, ReadsEveryValueCaseInPlace) {
    std::vector<SQLValue> values = valuesOfEveryCase();
    // Each value alone in a row, then all of them in one row.
    ResultRows rows;
    for (const SQLValue& value : values)
        rows.push_back(SQLRow{value});
    rows.push_back(values);
    ASSERT_EQ(rows.size(), values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].size(), 1u);
        expectCellReadsLike(rows[i][0], values[i]);
        // The last row holds value i in column i, so each value is read both as a lone cell and
        // behind cells of other sizes.
        expectCellReadsLike(rows.cell(values.size(), i), values[i]);
    }
    EXPECT_EQ(rows.back(), values);
    EXPECT_EQ(rows.back().toValues(), values);
}

TEST(ResultRows, AppendersStoreWhatTheyAreGiven) {
    std::string big = textOf(1 << 20, 'A');
    ResultRows rows;
    // Appended cells collect in an open row. size() and empty() count finished rows only, so
    // nothing shows until finishRow closes it.
    rows.appendInteger(-5);
    rows.appendReal(0.25);
    rows.appendText(big);
    rows.appendBlob({});
    rows.appendNull();
    rows.append(SQLValue::text(""));
    EXPECT_TRUE(rows.empty()) << "an unfinished row is not shown";
    rows.finishRow();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (SQLRow{SQLValue::integer(-5), SQLValue::real(0.25), SQLValue::text(big), SQLValue::blob({}),
                               SQLValue::null(), SQLValue::text("")}));
    // An empty blob and an empty text have no bytes to tell them apart, so the case itself must
    // have been stored.
    EXPECT_EQ(rows[0][3].valueCase(), SQLValue::Case::blob);
    EXPECT_EQ(rows[0][5].valueCase(), SQLValue::Case::text);
}

TEST(ResultRows, EqualityFollowsSQLValueRules) {
    struct Case {
        SQLValue a;
        SQLValue b;
    };
    const Case cases[] = {
        {SQLValue::integer(1), SQLValue::real(1.0)},
        {SQLValue::integer(1), SQLValue::text("1")},
        {SQLValue::text("NULL"), SQLValue::null()},
        {SQLValue::text("ab"), SQLValue::blob({'a', 'b'})},
        {SQLValue::real(std::nan("")), SQLValue::real(std::nan(""))},
        {SQLValue::real(0.0), SQLValue::real(-0.0)},
        {SQLValue::text("caf\xC3\xA9"), SQLValue::text("cafe\xCC\x81")},
        {SQLValue::text("cafe"), SQLValue::text("caf\xC3\xA9")},
        {SQLValue::text(""), SQLValue::blob({})},
        {SQLValue::null(), SQLValue::null()},
        {SQLValue::integer(7), SQLValue::integer(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.displayText() + " / " + c.b.displayText());
        // The outer braces list the rows and the inner ones the cells, so this is one row of two
        // cells.
        ResultRows rows{{c.a, c.b}};
        // The expectation comes from SQLValue's own operator, so views must follow it in the odd
        // cases too: NaN differs from itself, 0.0 equals -0.0, and the two spellings of é are
        // equal.
        bool expected = c.a == c.b;
        EXPECT_EQ(rows[0][0] == rows[0][1], expected);
        EXPECT_EQ(rows[0][0] == c.b, expected);
        EXPECT_EQ(rows[0][1] == c.a, expected);
        EXPECT_EQ(ResultRows{{c.a}} == ResultRows{{c.b}}, expected);
    }
    EXPECT_TRUE(CellView().isNull());
    EXPECT_EQ(CellView(), SQLValue::null());
    EXPECT_NE((ResultRows{{SQLValue::integer(1)}}), (ResultRows{{SQLValue::integer(1), SQLValue::null()}}));
    // The trailing empty braces are a finished row without cells. It still counts, so one row does
    // not equal two.
    EXPECT_NE((ResultRows{{SQLValue::integer(1)}}), (ResultRows{{SQLValue::integer(1)}, {}}));
    EXPECT_EQ((ResultRows{{SQLValue::integer(1)}, {}}), (std::vector<SQLRow>{{SQLValue::integer(1)}, {}}));
}

TEST(ResultRows, MatchesARowListAcrossBlocksWideRowsAndLargeValues) {
    std::mt19937 random(20261217);
    std::vector<SQLRow> expected;
    ResultRows rows;
    rows.reserve(3000);
    // Views of the first row, kept while thousands of rows (and new blocks) are appended.
    std::vector<CellView> firstRowCells;
    std::vector<const char*> firstRowData;
    for (int r = 0; r < 3000; ++r) {
        // The first matching test wins: row 97 is empty, row 50 has 1000 cells, row 13 has 33 and
        // row 1 has 5. Row 650 divides by both 50 and 13 and gets 1000.
        std::size_t width = r % 97 == 0 ? 0 : r % 50 == 0 ? 1000 : r % 13 == 0 ? 33 : 5;
        SQLRow row;
        for (std::size_t c = 0; c < width; ++c)
            row.push_back(randomValue(random));
        if (r == 1500)
            row.push_back(blobOf(std::size_t{3} << 20)); // longer than any block
        expected.push_back(row);
        // Both ways of adding a row alternate in one container, so each has to continue correctly
        // after the other.
        if (r % 2 == 0) {
            rows.push_back(row);
        } else {
            for (const SQLValue& value : row)
                rows.append(value);
            rows.finishRow();
        }
        // Row 0 has no cells, since 0 % 97 is 0, so the views are taken from row 1 with its five
        // cells.
        if (r == 1) {
            for (CellView cell : rows[1]) {
                firstRowCells.push_back(cell);
                firstRowData.push_back(cell.textValue().data());
            }
        }
    }
    ASSERT_EQ(rows.size(), expected.size());
    // Comparing by value works here because randomValue never produces NaN, which would be unequal
    // to its own copy.
    EXPECT_EQ(rows, expected);
    std::size_t r = 0;
    for (RowView row : rows) {
        SCOPED_TRACE(r);
        ASSERT_EQ(row.size(), expected[r].size());
        // Random access to every column agrees with walking the row.
        std::size_t c = 0;
        for (CellView cell : row) {
            ASSERT_TRUE(row[c] == cell);
            ASSERT_TRUE(rows.cell(r, c) == expected[r][c]);
            ++c;
        }
        ++r;
    }
    ASSERT_EQ(firstRowCells.size(), expected[1].size());
    for (std::size_t c = 0; c < firstRowCells.size(); ++c) {
        EXPECT_EQ(firstRowCells[c], expected[1][c]);
        // An unchanged address shows that later appends did not move bytes already stored. Storage
        // that reallocated would leave these views dangling.
        EXPECT_EQ(firstRowCells[c].textValue().data(), firstRowData[c]);
    }
}

TEST(ResultRows, CopiesAreIndependentAndMovesKeepViews) {
    std::string long1 = textOf(100, 'k');
    ResultRows rows{{SQLValue::integer(1), SQLValue::text(long1)}, {SQLValue::null()}};
    rows.appendText("unfinished");

    ResultRows copy(rows);
    EXPECT_EQ(copy, rows);
    EXPECT_NE(copy[0][1].textValue().data(), rows[0][1].textValue().data());
    // The copy took the open row along, although == does not see it. Closing it here gives a third
    // row with one cell, while the original adds an integer to its own open row first.
    copy.finishRow();
    rows.appendInteger(2);
    rows.finishRow();
    EXPECT_EQ(copy,
              (std::vector<SQLRow>{
                  {SQLValue::integer(1), SQLValue::text(long1)}, {SQLValue::null()}, {SQLValue::text("unfinished")}}));
    EXPECT_EQ(rows[2], (SQLRow{SQLValue::text("unfinished"), SQLValue::integer(2)}));

    // A move hands over the storage itself, so this view keeps its address under each new owner.
    // The source is left empty but usable, which the later push_back into rows relies on.
    CellView kept = rows[0][1];
    ResultRows moved(std::move(rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(kept.textValue().data(), moved[0][1].textValue().data());
    EXPECT_EQ(kept, SQLValue::text(long1));

    ResultRows assigned;
    assigned = std::move(moved);
    EXPECT_EQ(kept.textValue().data(), assigned[0][1].textValue().data());
    // Self-assignment keeps the rows (through a reference, which compilers do not warn about).
    ResultRows& alias = assigned;
    assigned = alias;
    assigned = std::move(alias);
    EXPECT_EQ(assigned.size(), 3u);
    ResultRows other;
    other = assigned;
    EXPECT_EQ(other, assigned);

    // Rows appended after a move or a copy land after the rows already there.
    rows.push_back(SQLRow{SQLValue::integer(3)});
    EXPECT_EQ(rows, (std::vector<SQLRow>{{SQLValue::integer(3)}}));
    other.push_back(SQLRow{});
    EXPECT_EQ(other.size(), 4u);
    EXPECT_TRUE(other.back().empty());
}

TEST(ResultRows, CopiesCellsAndRowsFromViews) {
    ResultRows source{{SQLValue::integer(-300), SQLValue::text(textOf(23)), SQLValue::blob({0, 1}), SQLValue::null(),
                       SQLValue::real(-1.5)}};
    ResultRows rows;
    // Appending a row of itself, over and over, while it grows into new blocks.
    rows.push_back(source[0]);
    // Row i is read while row i + 1 is being written to the same container, so the source view
    // must stay readable when a new block starts.
    for (int i = 0; i < 2000; ++i)
        rows.push_back(rows[static_cast<std::size_t>(i)]);
    for (CellView cell : source[0])
        rows.append(cell);
    rows.finishRow();
    // One first row, 2000 copies and one row built cell by cell make 2002.
    ASSERT_EQ(rows.size(), 2002u);
    for (RowView row : rows)
        ASSERT_EQ(row, source[0]);
}

TEST(ResultRows, BoundsClearAndReserve) {
    ResultRows rows{{SQLValue::integer(1)}};
    EXPECT_THROW((void)rows.at(1), std::out_of_range);
    EXPECT_THROW((void)rows.at(0).at(1), std::out_of_range);
    EXPECT_EQ(rows.at(0).at(0), SQLValue::integer(1));
    EXPECT_EQ(rows.front().front(), SQLValue::integer(1));

    rows.appendText("left open");
    // clear also drops the open row. If it did not, the finishRow below would close a row that
    // still held the text.
    rows.clear();
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(rows.begin(), rows.end());
    rows.finishRow(); // a row without cells
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].empty());
    EXPECT_EQ(rows[0].begin(), rows[0].end());

    ResultRows reserved;
    // The count is only a hint: neither an impossible size nor a negative one may throw or disturb
    // later appends.
    reserved.reserve(std::numeric_limits<std::int64_t>::max());
    reserved.reserve(-1);
    reserved.push_back(SQLRow{SQLValue::text("x")});
    EXPECT_EQ(reserved, (std::vector<SQLRow>{{SQLValue::text("x")}}));
}
