/*
 * Builds the title of a history item from an ICU-formatted date and one line of the query.
 */
#include "Store/QueryLibraryText.h"

#include "Base/Unicode.h"

#include <unicode/datefmt.h>

#include <memory>

namespace velm {
namespace {

std::string formattedDate(Date at) {
    using namespace std::chrono;
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    // Without a formatter the date is empty and the title starts with the two spaces.
    if (!formatter)
        return {};
    icu::UnicodeString text;
    // ICU wants milliseconds since 1970; floor also rounds times before 1970 down, so -0.5 ms
    // becomes -1.
    formatter->format(static_cast<UDate>(floor<milliseconds>(at.time_since_epoch()).count()), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string QueryLibraryText::historyTitle(std::string_view sql, Date at) {
    std::string title = formattedDate(at);
    title += "  ";
    std::vector<std::string_view> lines = unicode::nonEmptyLines(sql);
    title += lines.empty() ? std::string_view(sql) : lines.front();
    return title;
}

} // namespace velm
