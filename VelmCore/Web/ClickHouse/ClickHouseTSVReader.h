#pragma once

#include "Model/ResultRows.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// Reads ClickHouse's TabSeparatedWithNamesAndTypes output as it arrives: a line of column names,
// a line of column types, then one line per row, values separated by tabs, each written as the
// server writes it as text with tabs, line ends, quotes and backslashes escaped (arrays, tuples and
// maps in the server's quoted form, taken as written), and \N for null. A value
// of a column of an integer type that fits 64 signed bits (Int8 to Int64, UInt8 to UInt32, also
// Nullable or LowCardinality) becomes an integer; every other value is the server's text exactly
// (UInt64, Decimal, floats with nan and inf, arrays as ['a','b\'c'], dates).
//
// With `headed` false the reply is some other text format the statement asked for: each line is one
// row of a single column named `lineColumn`, as written.
//
// Only the first `rowLimit` rows are kept; once a row past them is seen, the reader needs no more input.
class ClickHouseTSVReader {
public:
    explicit ClickHouseTSVReader(std::int64_t rowLimit, bool headed = true, std::string lineColumn = {});

    // Takes the next piece; false once a row past the limit was seen. Throws VelmError for a row whose
    // values do not match the columns, and with the server's own text when it reports an error
    // in the middle of the rows (it has answered 200 by then): in a line that cannot be a row. A line
    // of text that can be a row and has the whole shape of the server's error is held back: it is a
    // row when another line follows it.
    bool feed(std::string_view piece);

    // Ends the input; throws with the server's text when the last line was its error. An empty reply
    // (a statement without a result) gives no columns.
    void finish();

    std::vector<std::string>& columns() { return columns_; }
    // The column types as the server named them.
    std::vector<std::string>& types() { return types_; }
    ResultRows& rows() { return rows_; }
    // Whether a row past the limit came.
    bool more() const { return more_; }

private:
    void line(std::string_view text);
    // Keeps `text` as a row, or notes a row past the limit.
    void keep(std::string_view text);
    void row(std::string_view text);
    // Whether `text` has one value for each column, each one its column's type can hold.
    bool isRow(std::string_view text) const;
    // A value with its escapes read, in scratch_ when it held any.
    std::string_view unescaped(std::string_view field);
    [[noreturn]] void malformed(std::string_view text) const;

    std::int64_t rowLimit_;
    std::int64_t kept_ = 0;
    bool headed_;
    bool done_ = false;
    bool more_ = false;
    int headerLines_ = 0; // of names and types, read so far
    std::vector<std::string> columns_;
    std::vector<std::string> types_;
    std::vector<bool> integral_;
    std::vector<bool> composite_; // values taken as written
    std::vector<bool> freeText_;  // values that may read like the server's error
    ResultRows rows_;
    std::string carry_; // the start of a line the next piece ends
    std::string held_;  // a line in the shape of the server's error, a row only if another line follows
    std::string scratch_;
};

} // namespace velm
