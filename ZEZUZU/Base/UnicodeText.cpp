/*
 * Compares, normalizes, lower-cases and re-encodes UTF-8 text. Work that needs Unicode rules goes
 * through an icu::UnicodeString, which holds UTF-16, and comes back as UTF-8. Several functions
 * first test for pure ASCII and then answer from the bytes alone, without calling ICU.
 */
#include "ZEZUZU/Base/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace zezuzu {
namespace {

// The loop variable is unsigned on purpose: where char is signed, bytes from 0x80 up would be
// negative and pass the test. Empty text counts as ASCII.
bool isASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU owns this shared instance, so callers get a reference and must not delete it.
const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr)
        throw std::runtime_error("The Unicode normalization data is missing.");
    return *normalizer;
}

} // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    // ASCII is its own canonical form, but a non-ASCII string may still normalize to ASCII
    // (KELVIN SIGN becomes "K"), so only two ASCII strings can be judged by their bytes.
    if (isASCII(a) && isASCII(b))
        return false;
    return canonicalForm(a) == canonicalForm(b);
}

std::string canonicalForm(std::string_view text) {
    if (isASCII(text))
        return std::string(text);
    // ICU calls do nothing when handed a status that already holds a failure, so it has to start
    // as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = nfc().normalize(fromUTF8(text), status);
    if (U_FAILURE(status))
        throw std::runtime_error("Unicode normalization failed.");
    return toUTF8(normalized);
}

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString unicode = fromUTF8(text);
    // The root locale keeps the result the same on every machine; under Turkish rules "I" would
    // become a dotless "ı". The result may differ in length from the input.
    unicode.toLower(icu::Locale::getRoot());
    return toUTF8(unicode);
}

std::size_t utf16Length(std::string_view text) {
    if (isASCII(text))
        return text.size();
    // Counts code units, not characters: U+1F600 takes four bytes in UTF-8 and counts as 2 here, a
    // surrogate pair.
    return static_cast<std::size_t>(fromUTF8(text).length());
}

std::vector<std::uint8_t> utf16LEBytes(std::string_view text) {
    icu::UnicodeString unicode = fromUTF8(text);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(unicode.length()) * 2);
    for (std::int32_t i = 0; i < unicode.length(); ++i) {
        char16_t unit = unicode.charAt(i);
        // Low byte first: the euro sign U+20AC is written as AC 20.
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

std::string textFromUTF16LE(const std::vector<std::uint8_t>& bytes) {
    icu::UnicodeString unicode;
    std::size_t pairs = bytes.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i)
        unicode.append(static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    if (bytes.size() % 2 != 0)
        unicode.append(static_cast<char16_t>(0xFFFD));
    // toUTF8String replaces unpaired surrogates with U+FFFD.
    return toUTF8(unicode);
}

std::string textFromUTF8(const std::vector<std::uint8_t>& bytes) {
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (isASCII(raw))
        return std::string(raw);
    // fromUTF8 replaces each ill-formed sequence with U+FFFD.
    return toUTF8(fromUTF8(raw));
}

} // namespace zezuzu
