/*
 * Turns values into SQL literals: integers and reals bare, text in quotes, bytes in hexadecimal,
 * with both hexadecimal forms built from upperHexByteStrings.
 */
#include "MySQL/MySQLLiteral.h"
#include "Base/HexDigit.h"

namespace velm {

std::string MySQLLiteral::text(std::string_view text, bool backslashEscapes) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    // With escapes on, a\b's becomes 'a\\b''s'. With them off the backslash stays single, since
    // doubling it would store two.
    for (char c : text) {
        // A doubled quote ends no literal under either mode, unlike \'.
        if (c == '\'' || (c == '\\' && backslashEscapes))
            out.push_back(c);
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string MySQLLiteral::value(const SQLValue& value, bool backslashEscapes) {
    switch (value.valueCase()) {
    case SQLValue::Case::integer:
        return std::to_string(value.integerValue());
    case SQLValue::Case::real:
        return value.displayText();
    case SQLValue::Case::text:
        return text(value.textValue(), backslashEscapes);
    case SQLValue::Case::blob: {
        // An empty blob gives X'', a valid literal of no bytes.
        std::string out = "X'";
        for (auto& hex : upperHexByteStrings(value.blobValue()))
            out += hex;
        return out + "'";
    }
    case SQLValue::Case::null:
        break;
    }
    return "NULL";
}

std::string MySQLLiteral::hexText(std::string_view text) {
    // The introducer makes the bytes a utf8mb4 string; a bare X'..' is binary and would compare
    // byte by byte, without a collation.
    std::string out = "_utf8mb4 X'";
    for (auto& hex : upperHexByteStrings(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        out += hex;
    return out + "'";
}

std::vector<std::string> upperHexByteStrings(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> out;
    out.reserve(bytes.size());
    for (auto byte : bytes)
        out.push_back(hexString(std::span(&byte, 1), HexCase::upper));
    return out;
}

} // namespace velm
