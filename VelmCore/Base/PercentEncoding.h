#pragma once

#include "Base/HexDigit.h"

#include <string>
#include <string_view>

namespace velm {

// Appends `text` percent-encoded for a URL: ASCII letters and digits, "-._~" and the characters of
// `alsoKept` stay as they are; every other byte becomes "%" and two upper-case hexadecimal digits.
inline void appendPercentEncoded(std::string& out, std::string_view text, std::string_view alsoKept = {}) {
    for (char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::string_view("-._~").find(c) != std::string_view::npos ||
                          alsoKept.find(c) != std::string_view::npos;
        if (kept) {
            out.push_back(c);
        } else {
            out.push_back('%');
            appendHexByte(out, static_cast<unsigned char>(c), HexCase::upper);
        }
    }
}

} // namespace velm
