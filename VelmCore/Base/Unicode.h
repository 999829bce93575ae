#pragma once

#include <string>
#include <string_view>
#include <vector>

// Unicode text semantics on UTF-8 strings, backed by ICU.
namespace velm::unicode {

// Equal under canonical equivalence ("é" precomposed equals "e" + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Unicode white space, line breaks included (the characters trimmed() removes).
bool isWhiteSpaceOrNewline(char32_t c);
// Letters and number characters of any script.
bool isLetter(char32_t c);
bool isNumber(char32_t c);

// Decodes the UTF-8 character starting at byte `index` and advances `index` past it. Ill-formed
// bytes decode as U+FFFD, one byte at a time.
char32_t nextCharacter(std::string_view text, std::size_t& index);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// The byte offsets at which the user-perceived characters (extended grapheme clusters) of `text`
// begin, followed by text.size(); a carriage return and line feed make one character.
std::vector<std::size_t> characterBoundaries(std::string_view text);
// The pieces of `text` between line breaks (line feed, vertical tab, form feed, carriage return,
// U+0085, U+2028, U+2029), empty pieces dropped; views into `text`.
std::vector<std::string_view> nonEmptyLines(std::string_view text);

// Removes Unicode white space and line-break characters from both ends.
std::string trimmed(std::string_view text);
// Whether `text` holds nothing but Unicode white space and line breaks (what trimmed() removes).
bool isBlank(std::string_view text);

// Full Unicode case mapping ("ß" upper-cases to "SS").
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);

// Localized, case-insensitive ordering in the user's locale: negative, zero or positive.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// Whether `text` contains `part` when letter case is ignored (full case folding); an empty part is
// contained in every text.
bool caseInsensitiveContains(std::string_view text, std::string_view part);

} // namespace velm::unicode
