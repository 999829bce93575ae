#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Base/Equality.h"
#include "ZEZUZU/Base/Hasher.h"

#include <gtest/gtest.h>

namespace {

std::size_t textHash(const std::string& text) {
    zezuzu::Hasher hasher;
    hasher.combine(text);
    return hasher.finalize();
}

} // namespace

TEST(UnicodeText, CanonicallyEquivalentStringsAreEqualAndHashAlike) {
    struct Case {
        std::string a, b;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", "cafe\xCC\x81"},            // precomposed é and e + combining acute
        {"\xE2\x84\xAA", "K"},                      // KELVIN SIGN and the letter K
        {"\xE2\x84\xAB", "\xC3\x85"},               // ANGSTROM SIGN and Å
        {"a\xCC\xA3\xCC\x87", "a\xCC\x87\xCC\xA3"}, // combining marks in either canonical order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_TRUE(zezuzu::canonicallyEqual(c.a, c.b));
        EXPECT_EQ(textHash(c.a), textHash(c.b));
    }
}

TEST(UnicodeText, EqualityStaysExactAndCaseSensitive) {
    EXPECT_FALSE(zezuzu::canonicallyEqual("id", "ID"));
    EXPECT_FALSE(zezuzu::canonicallyEqual("caf\xC3\xA9", "cafe"));
    EXPECT_FALSE(zezuzu::canonicallyEqual("\xEF\xAC\x81", "fi")); // a ligature is only compatibly equal
    EXPECT_TRUE(zezuzu::canonicallyEqual("", ""));
    EXPECT_TRUE(zezuzu::equalFields(std::vector<std::string>{"caf\xC3\xA9"}, std::vector<std::string>{"cafe\xCC\x81"}));
}

TEST(UnicodeText, ConvertsUTF16AndCountsItsCodeUnits) {
    std::string text = "a\xC3\xA9\xF0\x9F\x98\x80"; // a, é, an emoji outside the BMP
    EXPECT_EQ(zezuzu::utf16Length(text), 4u);
    auto bytes = zezuzu::utf16LEBytes(text);
    EXPECT_EQ(bytes.size(), 8u);
    EXPECT_EQ(zezuzu::textFromUTF16LE(bytes), text);
    // An odd last byte and a lone surrogate show as replacement characters, never as garbage.
    EXPECT_EQ(zezuzu::textFromUTF16LE({0x41, 0x00, 0x42}), "A\xEF\xBF\xBD");
    EXPECT_EQ(zezuzu::textFromUTF16LE({0x00, 0xD8}), "\xEF\xBF\xBD");
    EXPECT_EQ(zezuzu::textFromUTF8({0x61, 0xFF, 0x62}), "a\xEF\xBF\xBD"
                                                        "b");
}

TEST(UnicodeText, LowerCasesFullUnicode) {
    EXPECT_EQ(zezuzu::lowercased("E621E1F8-ABCD"), "e621e1f8-abcd");
    EXPECT_EQ(zezuzu::lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}
