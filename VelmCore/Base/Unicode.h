#pragma once

#include <string>
#include <string_view>

// Unicode text semantics on UTF-8 strings, backed by ICU.
namespace velm::unicode {

// Equal under canonical equivalence ("é" precomposed equals "e" + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Removes Unicode white space and line-break characters from both ends.
std::string trimmed(std::string_view text);

// Full Unicode case mapping ("ß" upper-cases to "SS").
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// Localized, case-insensitive ordering in the user's locale: negative, zero or positive.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

} // namespace velm::unicode
