#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velm {

// Reads a 64-bit signed decimal integer: an optional "+" or "-", then one or more ASCII digits and
// nothing else (no white space). None when the text does not have that form or leaves the range.
std::optional<std::int64_t> parseInt64(std::string_view text);

} // namespace velm
