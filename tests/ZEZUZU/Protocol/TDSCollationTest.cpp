/*
 * Runs a table of collations through TDSCollation::codePage and TDSCollation::text, so that both
 * the chosen code page and the text decoded with it are checked for the same five bytes. The
 * expected text is UTF-8 in every case, whatever encoding the stored bytes use.
 */
#include "ZEZUZU/Protocol/TDSCollation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zezuzu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Converts char by char, so "\xE9" becomes the byte 0xE9 even where char is signed.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Each collation's bytes decode in the code page Windows gives it; a _UTF8 collation stays UTF-8.
TEST(TDSCollation, DecodesByTheCollationsCodePage) {
    struct Case {
        const char* name;
        // The first two bytes are the language id, low byte first (0x09, 0x04 is 0x0409), and the
        // last is the sort id. A sort id can outrank the language: with 0x2A the same 0x0409 gives
        // 850 instead of 1252.
        Bytes collation;
        // Empty when the stored bytes are already UTF-8 and need no code page.
        std::optional<std::uint32_t> codePage;
        std::string stored;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {"SQL_Latin1_General_CP1_CI_AS (sort id 52)", {0x09, 0x04, 0xD0, 0x00, 0x34}, 1252, "caf\xE9", "café"},
             {"Latin1_General_CI_AS", {0x09, 0x04, 0xD0, 0x00, 0x00}, 1252, "\x80 5", "€ 5"},
             {"SQL_Latin1_General_CP850_CI_AS (sort id 42)", {0x09, 0x04, 0xD0, 0x00, 0x2A}, 850, "caf\x82", "café"},
             {"Cyrillic_General_CI_AS", {0x19, 0x04, 0xD0, 0x00, 0x00}, 1251, "\xCF\xF0\xE8", "При"},
             {"Polish_CI_AS", {0x15, 0x04, 0xD0, 0x00, 0x00}, 1250, "\xB3\xF3\xBF", "łóż"},
             {"Greek_CI_AS", {0x08, 0x04, 0xD0, 0x00, 0x00}, 1253, "\xE1\xE2", "αβ"},
             {"Japanese_CI_AS", {0x11, 0x04, 0xD0, 0x00, 0x00}, 932, "\x93\xFA\x96\x7B", "日本"},
             {"Chinese_PRC_CI_AS", {0x04, 0x08, 0xD0, 0x00, 0x00}, 936, "\xD6\xD0", "中"},
             {"Chinese_Taiwan_Stroke_CI_AS", {0x04, 0x04, 0xD0, 0x00, 0x00}, 950, "\xA4\xA4", "中"},
             {"Latin1_General_100_CI_AS_SC_UTF8", {0x09, 0x04, 0xD0, 0x04, 0x00}, std::nullopt, "caf\xC3\xA9", "café"},
             {"ASCII in any code page", {0x11, 0x04, 0xD0, 0x00, 0x00}, 932, "plain", "plain"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TDSCollation::codePage(c.collation), c.codePage);
        EXPECT_EQ(TDSCollation::text(bytesOf(c.stored), c.collation), c.text);
    }
    // Bytes that are not a collation are read as UTF-8.
    EXPECT_EQ(TDSCollation::codePage(Bytes{0x09, 0x04}), std::nullopt);
    EXPECT_EQ(TDSCollation::text(bytesOf("caf\xC3\xA9"), Bytes{}), "café");
}

} // namespace
} // namespace zezuzu
