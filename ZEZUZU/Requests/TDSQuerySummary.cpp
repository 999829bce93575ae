/*
 * Turns a SQL text into a short label such as "SELECT Users". The text is split into words on
 * grapheme boundaries, the first word is upper-cased as the operation, and for some operations a
 * target word is looked up and stripped of its quoting. The split is lexical only and parses no
 * grammar.
 */
#include <memory>
#include <optional>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "ZEZUZU/Requests/TDSQuery.h"

namespace zezuzu {
namespace {

// White space (a CR LF pair is one character) and "(", ")", "," and ";" separate words.
bool isSeparator(const icu::UnicodeString& character) {
    if (character.length() == 1) {
        const char16_t unit = character.charAt(0);
        if (unit == u'(' || unit == u')' || unit == u',' || unit == u';') return true;
    }
    // Steps by code point, so both halves of a CR LF pair are tested and a surrogate pair is read
    // whole. A space carrying a combining mark is not a separator.
    for (std::int32_t index = 0; index < character.length(); index = character.moveIndex32(index, 1)) {
        if (!u_isUWhiteSpace(character.char32At(index))) return false;
    }
    // An empty string passes the loop untested, so it is ruled out here.
    return character.length() > 0;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string uppercased(const std::string& word) {
    // The root locale keeps "i" mapping to "I" whatever the process locale is, which the keyword
    // comparisons rely on.
    return utf8(icu::UnicodeString::fromUTF8(word).toUpper(icu::Locale::getRoot()));
}

// The word without "[", "]", double quotes and backticks at either end.
std::string cleaned(const std::string& word) {
    constexpr std::string_view quotes = "[]\"`";
    const auto first = word.find_first_not_of(quotes);
    // A word made only of quotes has no start position, and substr would throw for npos. For
    // "[Users]" first is 1 and the last match 5, which gives five characters.
    if (first == std::string::npos) return {};
    return word.substr(first, word.find_last_not_of(quotes) - first + 1);
}

// The word after the first word that upper-cases to the marker.
std::optional<std::string> wordAfter(const std::vector<std::string>& words, std::string_view marker) {
    // Stops before the last word, so a marker at the very end finds nothing. The marker itself
    // must be given in upper case.
    for (std::size_t index = 0; index + 1 < words.size(); ++index) {
        if (uppercased(words[index]) == marker) return words[index + 1];
    }
    return std::nullopt;
}

std::string withTarget(const std::string& operation, const std::optional<std::string>& target) {
    return target ? operation + " " + cleaned(*target) : operation;
}

} // namespace

std::vector<std::string> TDSQuery::summaryTokens(std::string_view sql) {
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(sql.data(), static_cast<std::int32_t>(sql.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<std::string> words;
    // No words makes summary() fall back to "SQL".
    if (U_FAILURE(status)) return words;
    // The iterator refers to the text, which must stay alive and unchanged during the walk.
    characters->setText(text);
    icu::UnicodeString word;
    for (std::int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        const icu::UnicodeString character(text, start, end - start);
        if (!isSeparator(character)) {
            // A separator closes a word only if one was begun, so a run of separators adds no
            // empty words.
            word += character;
        } else if (!word.isEmpty()) {
            words.push_back(utf8(word));
            word.remove();
        }
    }
    // The last word has no separator after it to close it.
    if (!word.isEmpty()) words.push_back(utf8(word));
    return words;
}

std::string TDSQuery::summary() const {
    const auto words = summaryTokens(sql);
    if (words.empty()) return "SQL";
    const std::string keyword = uppercased(words.front());
    const std::optional<std::string> second = words.size() > 1 ? std::optional(words[1]) : std::nullopt;
    if (keyword == "SELECT" || keyword == "DELETE") return withTarget(keyword, wordAfter(words, "FROM"));
    if (keyword == "INSERT") return withTarget(keyword, wordAfter(words, "INTO"));
    if (keyword == "UPDATE" || keyword == "MERGE") return withTarget(keyword, second);
    if (keyword == "EXEC" || keyword == "EXECUTE") return withTarget("EXEC", second);
    // Other statements are labelled by the keyword alone: "create table T" gives "CREATE".
    return keyword;
}

} // namespace zezuzu
