#pragma once

#include <string_view>

namespace zezuzu::detail {

// The text without the Unicode white space (line breaks included) at either end. Ill-formed UTF-8
// counts as content.
std::string_view trimmingWhiteSpace(std::string_view text);

// Whether the text holds nothing but Unicode white space.
inline bool isBlank(std::string_view text) {
    return trimmingWhiteSpace(text).empty();
}

} // namespace zezuzu::detail
