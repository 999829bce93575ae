/*
 * Turns the bytes of a non-Unicode column value into UTF-8 text. The conversion first works out a
 * Windows code page from the five collation bytes, by sort id and failing that by locale, then
 * goes through ICU twice: code page to UTF-16, and UTF-16 to UTF-8. Values without a code page,
 * pure ASCII values and values ICU cannot take to UTF-16 are read as UTF-8 instead. Opened
 * converters are kept per thread and used again for later values.
 */
#include "ZEZUZU/Protocol/TDSCollation.h"

#include "ZEZUZU/Base/UnicodeText.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace zezuzu {
namespace {

// Bit 26 of the little-endian value is bit 2 (0x04) of the fourth collation byte.
constexpr std::uint32_t utf8Flag = 1u << 26;

// The sort ids of the SQL collations (SQL_Latin1_General_CP1_CI_AS is 52) by code page.
std::optional<std::uint32_t> codePageOfSortID(std::uint8_t sortID) {
    if (sortID >= 30 && sortID <= 34)
        return 437;
    if ((sortID >= 40 && sortID <= 44) || sortID == 49 || (sortID >= 55 && sortID <= 61))
        return 850;
    if ((sortID >= 51 && sortID <= 54) || (sortID >= 71 && sortID <= 75) || (sortID >= 183 && sortID <= 186) ||
        (sortID >= 210 && sortID <= 217))
        return 1252;
    if (sortID >= 80 && sortID <= 96)
        return 1250;
    if (sortID >= 104 && sortID <= 108)
        return 1251;
    if ((sortID >= 112 && sortID <= 114) || (sortID >= 120 && sortID <= 124))
        return 1253;
    if (sortID >= 128 && sortID <= 130)
        return 1254;
    if (sortID >= 136 && sortID <= 138)
        return 1255;
    if (sortID >= 144 && sortID <= 146)
        return 1256;
    if (sortID >= 152 && sortID <= 160)
        return 1257;
    // An id in none of the ranges, such as 35, gives no page, and codePage then goes by the
    // locale.
    return std::nullopt;
}

// The ANSI code page Windows gives a locale, by its language (and, for Chinese and Serbian, its region).
std::uint32_t codePageOfLocale(std::uint32_t lcid) {
    // The low ten bits hold the language, the bits above them the region: 0x0409 gives 0x09, which
    // has no case below and so ends at 1252.
    const std::uint32_t language = lcid & 0x3FF;
    switch (language) {
    case 0x04: // Chinese: simplified in the PRC and Singapore, traditional elsewhere
        return (lcid == 0x0804 || lcid == 0x1004) ? 936 : 950;
    case 0x11:
        return 932;
    case 0x12:
        return 949;
    case 0x1E:
        return 874;
    case 0x2A:
        return 1258;
    case 0x08:
        return 1253;
    case 0x0D:
        return 1255;
    case 0x01:
    case 0x20:
    case 0x29:
        return 1256;
    case 0x25:
    case 0x26:
    case 0x27:
        return 1257;
    case 0x1F:
    case 0x2C:
    case 0x43:
        return 1254;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x44:
    case 0x50:
        return 1251;
    case 0x1A: // Serbian and Croatian: Cyrillic in the Cyrillic regions, Latin elsewhere
        return (lcid == 0x0C1A || lcid == 0x1C1A) ? 1251 : 1250;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x1C:
    case 0x24:
        return 1250;
    default:
        return 1252;
    }
}

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// One converter per code page and thread: opening one costs far more than a value's conversion.
UConverter* converter(std::uint32_t codePage) {
    // A UConverter carries conversion state, so threads must not share one. The map owns the
    // converters until the thread ends; callers must not close the pointer they get.
    thread_local std::map<std::uint32_t, std::unique_ptr<UConverter, ConverterClose>> converters;
    auto& slot = converters[codePage];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        const std::string name = "windows-" + std::to_string(codePage);
        slot.reset(ucnv_open(name.c_str(), &status));
        if (U_FAILURE(status))
            slot.reset();
    }
    // Null when ICU could not open the converter. The slot then stays empty, so the next call
    // tries again.
    return slot.get();
}

} // namespace

std::optional<std::uint32_t> TDSCollation::codePage(std::span<const std::uint8_t> collation) {
    if (collation.size() != 5)
        return std::nullopt;
    // Widened before the shifts, since a high byte moved up 24 bits may not fit a signed int.
    // Bytes 09 04 D0 00 34 give 0x00D00409, and the last byte, 52, leads to 1252.
    const std::uint32_t info = collation[0] | std::uint32_t{collation[1]} << 8 | std::uint32_t{collation[2]} << 16 |
                               std::uint32_t{collation[3]} << 24;
    if (info & utf8Flag)
        return std::nullopt;
    if (collation[4] != 0)
        if (auto page = codePageOfSortID(collation[4]))
            return page;
    return codePageOfLocale(info & 0xFFFFF);
}

std::string TDSCollation::text(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> collation) {
    auto page = codePage(collation);
    // An empty value counts as ASCII too, so the ICU calls below have at least one byte to
    // convert.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
    UConverter* from = page && !ascii ? converter(*page) : nullptr;
    if (!from)
        return textFromUTF8(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // Every code page here gives at most one UTF-16 unit per byte (two-byte characters give one).
    std::u16string wide(bytes.size(), u'\0');
    UErrorCode status = U_ZERO_ERROR;
    // The converter is shared by successive values on this thread; nothing of the previous one may
    // carry over.
    ucnv_reset(from);
    const std::int32_t units =
        ucnv_toUChars(from, wide.data(), static_cast<std::int32_t>(wide.size()),
                      reinterpret_cast<const char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return textFromUTF8(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // Three bytes are the most one UTF-16 unit needs, and U+FFFD takes three as well; a surrogate
    // pair takes four for its two units. In 1252 the byte E9 gives one unit, three reserved bytes
    // and a final length of two.
    std::string out(static_cast<std::size_t>(units) * 3, '\0');
    std::int32_t length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, wide.data(), units, 0xFFFD, nullptr,
                       &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
}

} // namespace zezuzu
