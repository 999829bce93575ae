#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velm {

// Reads a 64-bit signed decimal integer: an optional "+" or "-", then one or more ASCII digits and
// nothing else (no white space). None when the text does not have that form or leaves the range.
// Inline, so the I/O-free protocol libraries read integers by the same rule.
inline std::optional<std::int64_t> parseInt64(std::string_view text) {
    // from_chars takes a "-" but no "+"; "+-5" must fail, so the sign is checked by hand.
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    const char* begin = text.front() == '+' ? text.data() + 1 : text.data();
    const char* end = text.data() + text.size();
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace velm
