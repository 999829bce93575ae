/*
 * Holds a decimal number as a sign, a digit string and a power of ten, and converts it from and to
 * text. Both parse and the integer constructor go through the three-part constructor, which strips
 * zeros at both ends so that each value has one form. The size limits in parse and the output of
 * stringValue rely on that form.
 */
#include "ZEZUZU/Base/Decimal.h"

#include "ZEZUZU/Base/Hasher.h"

#include <algorithm>

namespace zezuzu {
namespace {

constexpr std::int64_t maximumDigits = 1000;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Digits "001200" with exponent -1 become "12" with exponent 1, which is still 120. Zero is always
// stored as no digits, exponent 0 and no minus sign, so "-0.00" equals "0".
Decimal::Decimal(bool isNegative, std::string digits, std::int64_t exponent)
    : isNegative_(isNegative), digits_(std::move(digits)), exponent_(exponent) {
    std::size_t leading = digits_.find_first_not_of('0');
    if (leading == std::string::npos) {
        digits_.clear();
        exponent_ = 0;
        isNegative_ = false;
        return;
    }
    digits_.erase(0, leading);
    std::size_t last = digits_.find_last_not_of('0');
    exponent_ += static_cast<std::int64_t>(digits_.size() - 1 - last);
    digits_.erase(last + 1);
}

Decimal::Decimal(std::int64_t integer)
    : Decimal(
          integer < 0,
          [integer] {
              // The magnitude of INT64_MIN does not fit in an int64: take it as unsigned.
              std::uint64_t magnitude =
                  integer < 0 ? 0 - static_cast<std::uint64_t>(integer) : static_cast<std::uint64_t>(integer);
              return std::to_string(magnitude);
          }(),
          0) {}

// Accepts surrounding whitespace, a sign, digits with an optional point, and an optional exponent.
// Digits may be missing on one side of the point, as in ".5" or "5.", but not on both.
std::optional<Decimal> Decimal::parse(std::string_view text) {
    std::size_t i = 0, end = text.size();
    while (i < end && isSpace(text[i]))
        ++i;
    while (end > i && isSpace(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::string digits;
    std::int64_t exponent = 0;
    bool sawDigit = false;
    while (i < end && isDigit(text[i])) {
        digits.push_back(text[i++]);
        sawDigit = true;
    }
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && isDigit(text[i])) {
            digits.push_back(text[i++]);
            --exponent;
            sawDigit = true;
        }
    }
    // Bounds the raw digits, zeros included, before normalising; the tighter limit below counts
    // what is left after it.
    if (!sawDigit || static_cast<std::int64_t>(digits.size()) > 4 * maximumDigits)
        return std::nullopt;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        // An "e" needs something after it, and a sign alone is not caught here: "1e+" ends the
        // loop below with power 0.
        if (i == end)
            return std::nullopt;
        std::int64_t power = 0;
        while (i < end && isDigit(text[i])) {
            // Saturates: anything this large is refused below.
            power = std::min<std::int64_t>(power * 10 + (text[i++] - '0'), 100 * maximumDigits);
        }
        exponent += negativeExponent ? -power : power;
    }
    // Anything left over, such as a second point or a letter, refuses the whole text.
    if (i != end)
        return std::nullopt;
    Decimal value(negative, std::move(digits), exponent);
    std::int64_t width = static_cast<std::int64_t>(value.digits_.size());
    // Checked after normalising, so "0e5000" passes as plain zero, while "1e1001" is refused.
    if (width > maximumDigits || value.exponent_ > maximumDigits || value.exponent_ < -maximumDigits)
        return std::nullopt;
    return value;
}

std::string Decimal::stringValue() const {
    if (digits_.empty())
        return "0";
    std::string out = isNegative_ ? "-" : "";
    if (exponent_ >= 0) {
        out += digits_;
        out.append(static_cast<std::size_t>(exponent_), '0');
        return out;
    }
    std::size_t fraction = static_cast<std::size_t>(-exponent_);
    // Digits "12" with exponent -5 need three zeros after the point: "0.00012". In the other
    // branch "12345" with exponent -2 splits into "123.45".
    if (fraction >= digits_.size()) {
        out += "0.";
        out.append(fraction - digits_.size(), '0');
        out += digits_;
    } else {
        out.append(digits_, 0, digits_.size() - fraction);
        out += '.';
        out.append(digits_, digits_.size() - fraction, std::string::npos);
    }
    return out;
}

// Equal values have identical fields after normalising, so 1.0 and 1 hash alike.
void Decimal::hash(Hasher& hasher) const {
    hasher.combine(isNegative_);
    hasher.combine(digits_);
    hasher.combine(exponent_);
}

} // namespace zezuzu
