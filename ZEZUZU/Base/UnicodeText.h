#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Unicode text on UTF-8 strings, backed by ICU.
namespace zezuzu {

// Exact, case-sensitive text equality under which canonically equivalent Unicode strings are equal
// (a precomposed "é" equals "e" followed by a combining acute accent).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFC form: canonically equivalent strings give the same bytes. Ill-formed UTF-8 becomes U+FFFD.
std::string canonicalForm(std::string_view text);

// Default (locale-independent) full Unicode lower-casing.
std::string lowercased(std::string_view text);

// The number of UTF-16 code units the text takes.
std::size_t utf16Length(std::string_view text);

// UTF-8 text as UTF-16LE bytes, and back. Ill-formed input becomes U+FFFD, an odd last byte too.
std::vector<std::uint8_t> utf16LEBytes(std::string_view text);
std::string textFromUTF16LE(const std::vector<std::uint8_t>& bytes);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string textFromUTF8(const std::vector<std::uint8_t>& bytes);

} // namespace zezuzu
