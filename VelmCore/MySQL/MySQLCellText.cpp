#include "MySQL/MySQLCellText.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace velm {
namespace {

std::optional<double> realOf(std::string_view text) {
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.front() == '+' || rest.front() == '-')
        return std::nullopt;
    auto format = std::chars_format::general;
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        rest.remove_prefix(2);
        format = std::chars_format::hex;
        if (rest.empty() || rest.front() == '+' || rest.front() == '-')
            return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, format);
    // Past the range of a double: strtod gives the nearest value, infinity or zero, as the text means.
    if (error == std::errc::result_out_of_range && end == rest.data() + rest.size())
        return std::strtod(std::string(text).c_str(), nullptr);
    if (error != std::errc() || end != rest.data() + rest.size())
        return std::nullopt;
    return negative ? -value : value;
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isASCII(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool mayBeNumber(std::string_view text) {
    // Every number form begins with a sign, a digit, a period, or the i/n of inf and nan.
    char c = text.front();
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N';
}

} // namespace

void appendMySQLCell(ResultRows& rows, std::string_view text) {
    if (!text.empty() && mayBeNumber(text)) {
        if (auto integer = parseInt64(text)) {
            rows.appendInteger(*integer);
            return;
        }
        if (auto real = realOf(text)) {
            rows.appendReal(*real);
            return;
        }
    }
    if (isASCII(text) || unicode::isValidUTF8(text)) {
        rows.appendText(text);
        return;
    }
    std::string repaired;
    repaired.reserve(text.size() + 8);
    for (std::size_t index = 0; index < text.size();)
        appendUTF8(repaired, unicode::nextCharacter(text, index));
    rows.appendText(repaired);
}

} // namespace velm
