/*
 * Converts instants to and from ISO 8601 text with calendar arithmetic alone; no time zone is
 * looked up. The parser walks one index through the text: each helper checks its piece and moves
 * the index past it only on success, so the first mismatch ends the parse with none.
 */
#include "Base/Date.h"

#include <cstdio>

namespace velm {
namespace {

// Takes exactly `count` ASCII digits, so a sign or a blank fails. On failure `i` stays put, though
// `value` may already be overwritten.
bool readDigits(std::string_view text, std::size_t& i, std::size_t count, int& value) {
    if (i + count > text.size())
        return false;
    value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        char c = text[i + k];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    i += count;
    return true;
}

bool expect(std::string_view text, std::size_t& i, char c) {
    if (i >= text.size() || text[i] != c)
        return false;
    ++i;
    return true;
}

} // namespace

std::string iso8601String(Date date) {
    using namespace std::chrono;
    // Floor, not a cast: half a second before 1970 must print as 1969-12-31T23:59:59Z, where
    // truncation toward zero would give 1970.
    auto seconds = floor<std::chrono::seconds>(date);
    auto days = floor<std::chrono::days>(seconds);
    year_month_day ymd{days};
    hh_mm_ss time{seconds - days};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

std::optional<Date> parseISO8601(std::string_view text) {
    using namespace std::chrono;
    std::size_t i = 0;
    int y, mo, d, h, mi, s;
    if (!readDigits(text, i, 4, y) || !expect(text, i, '-') || !readDigits(text, i, 2, mo) || !expect(text, i, '-') ||
        !readDigits(text, i, 2, d) || !expect(text, i, 'T') || !readDigits(text, i, 2, h) || !expect(text, i, ':') ||
        !readDigits(text, i, 2, mi) || !expect(text, i, ':') || !readDigits(text, i, 2, s))
        return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Two digits can still spell 2023-02-29, caught by ok(), or a leap second :60, refused here.
    // The test on `i` guards the read of text[i] below.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59 || i >= text.size())
        return std::nullopt;
    int offsetMinutes = 0;
    if (text[i] == 'Z') {
        ++i;
    } else if (text[i] == '+' || text[i] == '-') {
        int sign = text[i] == '-' ? -1 : 1;
        ++i;
        int oh, om;
        if (!readDigits(text, i, 2, oh))
            return std::nullopt;
        if (i < text.size() && text[i] == ':')
            ++i;
        if (!readDigits(text, i, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    Date date = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 12:00:00+02:00
    // gives 120 minutes and 10:00:00Z, while -05:30 gives -330 and moves later.
    return date - minutes{offsetMinutes};
}

} // namespace velm
