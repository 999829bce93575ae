#pragma once

#include "Model/SQLValue.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// SQL literals for MySQL-family servers. `backslashEscapes` is false while the session runs with
// NO_BACKSLASH_ESCAPES, where a backslash in a quoted string is an ordinary character.
struct MySQLLiteral {
    MySQLLiteral() = delete;

    // A quoted string literal: single quotes doubled, and backslashes doubled where they escape.
    static std::string text(std::string_view text, bool backslashEscapes = true);
    static std::string value(const SQLValue& value, bool backslashEscapes = true);
    // A utf8mb4 text written in hexadecimal (_utf8mb4 X'..'), which reads the same whether or not
    // backslashes escape.
    static std::string hexText(std::string_view text);
};

// Each byte as two upper-case hexadecimal digits, in order.
std::vector<std::string> upperHexByteStrings(std::span<const std::uint8_t> bytes);

} // namespace velm
