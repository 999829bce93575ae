#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zezuzu {

// The five collation bytes of a char, varchar or text column: the locale (LCID) and flags in a
// little-endian 32-bit value, then the sort id of the older SQL collations. They tell how the
// column's bytes are encoded.
struct TDSCollation {
    // The Windows code page of the column's bytes; none when they are UTF-8 (a _UTF8 collation) or
    // when the bytes are not a collation at all.
    static std::optional<std::uint32_t> codePage(std::span<const std::uint8_t> collation);
    // The bytes of a value in that code page as UTF-8 text; UTF-8 stays as it is (both with invalid
    // sequences as U+FFFD).
    static std::string text(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> collation);
};

} // namespace zezuzu
