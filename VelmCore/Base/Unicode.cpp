/*
 * Answers questions about UTF-8 text and transforms it, mostly through ICU. Several functions take
 * a quick path for ASCII; otherwise they step through the bytes scalar by scalar or convert to
 * ICU's UTF-16 strings. Positions handed to callers are byte offsets or views into their own text.
 * Malformed bytes never count as white space. The one piece of shared state is the collator for
 * comparisons, kept behind a mutex.
 */
#include "Base/Unicode.h"

#include "ZEZUZU/Base/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/utext.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace velm::unicode {
namespace {

bool isASCII(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The no-break space U+00A0 counts as white space here; the zero-width space U+200B does not.
bool isTrimmable(UChar32 c) {
    return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029 || (c >= 0x0A && c <= 0x0D);
}

} // namespace

bool isWhiteSpaceOrNewline(char32_t c) {
    return isTrimmable(static_cast<UChar32>(c));
}

// The Alphabetic property is wider than the letter categories: the Roman numeral U+2160 has it, so
// that character is both a letter and a number here.
bool isLetter(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Covers more than digits 0 to 9: "½" and "²" fall under U_OTHER_NUMBER.
bool isNumber(char32_t c) {
    int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// `index` must be below text.size(), since U8_NEXT reads a byte before it looks at the limit. It
// moves on by at least one byte even over malformed input, so a caller's loop ends. A malformed
// sequence and a real U+FFFD in the text look the same to the caller.
char32_t nextCharacter(std::string_view text, std::size_t& index) {
    int32_t i = static_cast<int32_t>(index);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    index = static_cast<std::size_t>(i);
    return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    // A size beyond int32_t does not survive the cast: 4 GiB plus 5 bytes would become 5, and only
    // those would be checked. Such a text is reported as invalid instead.
    if (static_cast<std::size_t>(length) != bytes.size())
        return false;
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        // U8_NEXT gives a negative value for truncated and overlong sequences and for encoded
        // surrogates.
        if (c < 0)
            return false;
    }
    return true;
}


// Canonical equivalence and lower-casing are the TDS library's, which Velm's text shares.
bool canonicallyEqual(std::string_view a, std::string_view b) {
    return zezuzu::canonicallyEqual(a, b);
}

std::string trimmed(std::string_view text) {
    // ICU's UTF-8 macros index with int32_t.
    int32_t begin = 0, end = static_cast<int32_t>(text.size());
    // `i` runs ahead and `begin` follows only once the character has proved trimmable, so the
    // character that stops the loop is kept whole, as are malformed bytes.
    while (begin < end) {
        UChar32 c;
        int32_t i = begin;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, end, c);
        if (c < 0 || !isTrimmable(c))
            break;
        begin = i;
    }
    while (end > begin) {
        UChar32 c;
        int32_t i = end;
        // `begin` is the floor for stepping back, so the bytes trimmed in front are not read
        // again. For "  a " the loops leave 2 and 3, and for blanks alone they meet and the result
        // is empty.
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, i, c);
        if (c < 0 || !isTrimmable(c))
            break;
        end = i;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool isBlank(std::string_view text) {
    // Stops at the first character that is not white space, so a long statement costs a few bytes.
    std::size_t index = 0;
    while (index < text.size()) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x80) {
            if (!isTrimmable(byte))
                return false;
            ++index;
            continue;
        }
        const char32_t c = nextCharacter(text, index);
        if (c == U'\uFFFD' || !isTrimmable(static_cast<UChar32>(c)))
            return false;
    }
    // An empty text gets here too and counts as blank.
    return true;
}

std::string uppercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString s = toUnicode(text);
    // The root locale keeps "i" becoming "I" even for a Turkish user. The full mapping may change
    // the length: "straße" becomes "STRASSE".
    s.toUpper(icu::Locale::getRoot());
    return toUTF8(s);
}

namespace {

// The length of the line break starting at `i`, or 0. A CR LF pair counts as two breaks with
// nothing between them, which the caller drops as an empty piece.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r')
        return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
        return 2; // U+0085 next line
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
        return 3; // U+2028 line separator, U+2029 paragraph separator
    return 0;
}

} // namespace

// The pieces are views into `text`, which must outlive them. "a\r\n\nb" gives "a" and "b"; a line
// holding only spaces is not empty and stays.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t length = lineBreakLength(text, i)) {
            if (i > start)
                lines.push_back(text.substr(start, i - start));
            i += length;
            start = i;
        } else {
            // Single-byte steps are enough: no break starts with a UTF-8 continuation byte, so
            // none can be matched inside another character.
            ++i;
        }
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string lowercased(std::string_view text) {
    return zezuzu::lowercased(text);
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    // The collator is shared; ICU collators are not thread-safe for compare, so serialise.
    static std::mutex mutex;
    // Built on the first call and kept, so a later change of the default locale has no effect. The
    // language makes this initialisation thread-safe, which is why it can stand before the lock.
    static std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Under LANG=C ICU's default locale is en_US_POSIX, whose collation orders like ASCII bytes
        // (every capital before every small letter); the root collation is the neutral choice there.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
            locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        // Secondary strength makes "a" and "A" equal while "e" and "é" still differ.
        if (U_SUCCESS(status) && c)
            c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    std::lock_guard lock(mutex);
    if (!collator) {
        std::string la = lowercased(a), lb = lowercased(b);
        return la < lb ? -1 : (la == lb ? 0 : 1);
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                               icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

// Gives the byte offset where each user-perceived character starts, then the text's end, so n
// characters give n + 1 entries and an empty text gives just 0.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    if (isASCII(text)) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (i == 0 || text[i - 1] != '\r' || text[i] != '\n')
                boundaries.push_back(i);
        boundaries.push_back(text.size());
        return boundaries;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the UTF-8 in place, so the iterator reports byte offsets and nothing has to
    // be mapped back from UTF-16.
    icu::LocalUTextPointer utext(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && iterator)
        iterator->setText(utext.getAlias(), status);
    if (U_FAILURE(status) || !iterator || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        // Without ICU's rules, one scalar per character.
        for (std::size_t i = 0; i < text.size();) {
            boundaries.push_back(i);
            nextCharacter(text, i);
        }
        boundaries.push_back(text.size());
        return boundaries;
    }
    for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
        boundaries.push_back(static_cast<std::size_t>(at));
    // Callers rely on the last entry being the end of the text, so it is added if the iterator did
    // not report it.
    if (boundaries.empty() || boundaries.back() != text.size())
        boundaries.push_back(text.size());
    return boundaries;
}

bool caseInsensitiveContains(std::string_view text, std::string_view part) {
    if (part.empty())
        return true;
    // Both sides must be ASCII, because an ASCII part can match other characters: the Kelvin sign
    // U+212A folds to "k".
    if (isASCII(text) && isASCII(part)) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return std::search(text.begin(), text.end(), part.begin(), part.end(),
                           [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
    }
    icu::UnicodeString folded = toUnicode(text);
    icu::UnicodeString foldedPart = toUnicode(part);
    // Folding goes further than lower-casing: "ß" becomes "ss", so "STRASSE" is found in "straße".
    // Nothing is normalised, so a composed "é" and an "e" with a combining accent stay different.
    folded.foldCase();
    foldedPart.foldCase();
    return folded.indexOf(foldedPart) >= 0;
}

} // namespace velm::unicode
