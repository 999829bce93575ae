#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zezuzu {

class Hasher;

// An exact decimal number: significand digits times a power of ten, kept normalised (no leading
// or trailing zero digits, zero without a sign), so equal numbers have equal fields whatever text
// they were read from ("12.50" equals "12.5").
class Decimal {
public:
    Decimal() = default; // zero
    explicit Decimal(std::int64_t integer);

    // Reads a plain numeral with "." as the separator: optional surrounding white space, an optional
    // sign, digits with an optional fraction, an optional exponent ("1.5e3"). Anything else, and
    // numbers beyond 1000 significant digits or decimal places, give none.
    static std::optional<Decimal> parse(std::string_view text);

    // Digits with "." as the separator, "-" in front of a negative number, no exponent:
    // "1.5", "-0.05", "1200".
    std::string stringValue() const;

    bool isNegative() const { return isNegative_; }
    bool isZero() const { return digits_.empty(); }
    // The significand's digits without leading or trailing zeros; empty for zero.
    const std::string& significand() const { return digits_; }
    std::int64_t exponent() const { return exponent_; }

    friend bool operator==(const Decimal&, const Decimal&) = default;
    void hash(Hasher& hasher) const;

private:
    Decimal(bool isNegative, std::string digits, std::int64_t exponent);

    bool isNegative_ = false;
    std::string digits_;
    std::int64_t exponent_ = 0;
};

} // namespace zezuzu
