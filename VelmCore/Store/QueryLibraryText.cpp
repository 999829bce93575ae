#include "Store/QueryLibraryText.h"

#include <unicode/datefmt.h>

#include <memory>
#include <optional>

namespace velm {
namespace {

std::string formattedDate(Date at) {
    using namespace std::chrono;
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    if (!formatter)
        return {};
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(floor<milliseconds>(at.time_since_epoch()).count()), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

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

std::optional<std::string_view> firstLine(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t length = lineBreakLength(text, i)) {
            if (i > start)
                return text.substr(start, i - start);
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        return text.substr(start);
    return std::nullopt;
}

} // namespace

std::string QueryLibraryText::historyTitle(std::string_view sql, Date at) {
    std::string title = formattedDate(at);
    title += "  ";
    title += firstLine(sql).value_or(sql);
    return title;
}

} // namespace velm
