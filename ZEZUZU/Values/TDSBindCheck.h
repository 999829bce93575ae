#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZEZUZU/Values/TDSData.h"

namespace zezuzu {

// A decimal parameter's text read for the wire: the number is `digits` (no leading zeros, "0" for
// zero) divided by 10^scale.
struct TDSDecimalDigits {
    bool isNegative = false;
    std::string digits;
    std::uint8_t precision = 1;
    std::uint8_t scale = 0;

    friend bool operator==(const TDSDecimalDigits&, const TDSDecimalDigits&) = default;
};

// Reads a plain numeral: optional surrounding white space, an optional "+" or "-", digits, and an
// optional "." followed by more digits; no exponent. Precision and scale come from the digits. None
// for any other text and for more than 38 digits, SQL Server's largest precision.
std::optional<TDSDecimalDigits> parseDecimalText(std::string_view text);

// Reads a money parameter's text, a plain numeral as above, as a count of ten-thousandths. None for
// any other text, for digits beyond the fourth place that are not zero, and for amounts outside
// money's range (-922 337 203 685 477.5808 ... 922 337 203 685 477.5807).
std::optional<std::int64_t> parseMoneyText(std::string_view text);

// Throws TDSBindError when the value could only be sent as something it is not: a decimal or money
// text that does not parse, a GUID text that is not a GUID, or a table-valued parameter with a cell
// of another case than its column's, an integer outside its column's width, a text or byte string
// longer than its column, more cells than columns, a name longer than 255 UTF-16 code units, more
// than 65535 columns, a column of the max form, or a collation that is not five bytes.
void checkBindValue(const TDSData& value);

} // namespace zezuzu
