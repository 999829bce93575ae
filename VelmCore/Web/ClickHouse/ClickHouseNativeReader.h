#pragma once

#include "Model/ResultRows.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm {

// How a server's text formats write the values whose text changed between releases, for the
// release and settings a connection found; none where they are not modelled.
struct ClickHouseTextForm {
    // Date and DateTime as 18.x writes them (zero values, days past its date table included).
    bool dates = true;
    // DateTime in date_time_output_format 'simple'.
    bool dateTimes = true;
    // Decimals padded to their scale (1.5000) rather than without trailing zeros (1.5).
    bool decimalTrailingZeros = true;

    friend bool operator==(const ClickHouseTextForm&, const ClickHouseTextForm&) = default;
};

// Reads ClickHouse's Native output format as it arrives over HTTP: blocks of columns, each a count of
// columns and of rows (LEB128), then per column its name and type (each a LEB128 length and the
// bytes) and its values one after another: fixed-width values little-endian, a String as a LEB128
// length and its bytes, a Nullable column's null flags (one byte each) before its values.
//
// Each value becomes what the server's text formats write for it, so a result reads exactly as it
// does in TabSeparatedWithNamesAndTypes: Int8 to Int64 and UInt8 to UInt32 as integers; every other
// value as the server's text: UInt64 in full, Float32 and Float64 in their shortest round-trip
// digits laid out as the server lays them out (1e21, 100000000000000000000, 0.000001, 1e-7, -0, nan,
// -inf), Decimal with its scale's digits (see TextForm), Date and DateTime as 2024-02-29 and
// 2024-02-29 23:59:58 in UTC (the zero day and second as 0000-00-00 and 0000-00-00 00:00:00, a day
// past the server's date table, 2106-02-07, as 1970-01-01), String and FixedString as their bytes.
//
// The columns and how each is read are known before the first block, from the server's description
// of the query (DESCRIBE TABLE (query), which runs nothing and names each DateTime's zone where the
// Native format of some servers does not): a caller reads in this format only a query whose every
// column has a plan, and reads any other in the text format.
//
// Only the first `rowLimit` rows are kept; once a row past them is seen (or the reply ends) the
// reader needs no more input.
class ClickHouseNativeReader {
public:
    using TextForm = ClickHouseTextForm;
    // The form of server release `version` ("18.16.1") with the session settings that change text
    // (date_time_output_format, output_format_decimal_trailing_zeros), where the server has them.
    static std::optional<TextForm> textFormOf(std::string_view version,
                                              const std::map<std::string, std::string, std::less<>>& settings);

    struct Plan;
    // The described columns, by name and type, and the plan of each (see planOf), in order.
    ClickHouseNativeReader(std::int64_t rowLimit, std::vector<std::string> columns, std::vector<std::string> types,
                           std::vector<Plan> plans);

    // Takes the next piece; false once a row past the limit was seen. Throws VelmError for a block
    // that is malformed or does not match the description, and with the server's own text when it
    // reports an error after its first blocks (it has answered 200 by then): recognised only where a
    // block of the described columns cannot start.
    bool feed(std::string_view piece);

    // Ends the input.
    void finish();

    std::vector<std::string>& columns() { return columns_; }
    // The column types as the server described them.
    std::vector<std::string>& types() { return types_; }
    ResultRows& rows() { return rows_; }
    // Whether a row past the limit came.
    bool more() const { return more_; }

    enum class Kind : std::uint8_t {
        int8, int16, int32, int64, uint8, uint16, uint32, uint64, float32, float64,
        decimal32, decimal64, decimal128, date, dateTime, string, fixedString
    };
    struct Plan {
        Kind kind = Kind::string;
        bool nullable = false;
        std::uint32_t width = 0; // bytes of one value; 0 for String
        std::uint32_t scale = 0; // of a Decimal
        bool trailingZeros = true; // of a Decimal

        friend bool operator==(const Plan&, const Plan&) = default;
    };
    // The date last written for a DateTime.
    struct DayText {
        std::uint32_t number = 0;
        bool known = false;
        char text[10] = {}; // YYYY-MM-DD
    };

    // How a column of `type` is read, or none when its values are not rendered exactly: a type the
    // reader does not write (arrays, tuples, enums, LowCardinality, a DateTime in a zone other than
    // UTC...), or one whose text `form` does not model. `plainDateTimeIsUTC`: the server's time zone
    // is UTC, so a DateTime without a zone of its own is written in UTC.
    static std::optional<Plan> planOf(std::string_view type, bool plainDateTimeIsUTC, const TextForm& form = {});

private:
    // Reads what the buffer holds of the current block; true when a whole block was taken.
    bool step();
    bool startsWithServerError(bool& undecided) const;
    void takeBlock();
    void appendValue(const Plan& plan, const char* at, std::size_t length);
    [[noreturn]] void malformed() const;

    struct Placed {
        std::size_t nullFlags = 0;
        std::size_t values = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> strings; // start and length of each String
    };
    enum class Phase { header, nullFlags, values };

    std::int64_t rowLimit_;
    std::int64_t kept_ = 0;
    bool done_ = false;
    bool more_ = false;
    bool serverError_ = false; // the rest of the reply is the server's error text
    std::vector<std::string> columns_;
    std::vector<std::string> types_;
    std::vector<Plan> plans_;
    ResultRows rows_;
    // From the start of the current block (megabytes; its memory is kept from block to block).
    // Bytes not read yet start at `consumed_`; the finished blocks before it go once per piece fed, not
    // once per block (a reply of many small blocks would move the rest of the buffer each time).
    std::vector<char> buffer_;
    std::size_t consumed_ = 0;
    std::string_view buffered() const noexcept { return {buffer_.data() + consumed_, buffer_.size() - consumed_}; }
    DayText lastDay_;

    // The current block, read up to `scan_` in `buffer_`.
    bool inBlock_ = false;
    std::size_t scan_ = 0;
    std::uint64_t blockColumns_ = 0;
    std::uint64_t blockRows_ = 0;
    std::size_t column_ = 0;
    Phase phase_ = Phase::header;
    std::vector<Placed> placed_;
};

} // namespace velm
