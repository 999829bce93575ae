/*
 * Formats the console entry of a query: both entry() overloads obtain an ICU time zone, pass its
 * ownership to format() and append the SQL to the dated comment line.
 */
#include "Store/QueryLog.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace velm {
namespace {

// ICU counts time in whole milliseconds since 1970, held in a double. Going through a double of
// nanoseconds would round 09.250 down to 09.2499...
UDate toUDate(Date at) {
    using namespace std::chrono;
    return static_cast<UDate>(floor<milliseconds>(at.time_since_epoch()).count());
}

std::string format(Date at, std::unique_ptr<icu::TimeZone> zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale posix("en_US_POSIX");
    // The fixed locale keeps the user's settings out of the text. ICU has only milliseconds, so
    // the fourth fraction digit is 0: 09.250 prints as 09.2500.
    icu::SimpleDateFormat formatter(icu::UnicodeString(u"yyyy-MM-dd HH:mm:ss.SSSS"), posix, status);
    if (U_FAILURE(status))
        return {};
    // Ownership moves twice: the calendar adopts the zone and the formatter adopts the calendar.
    // On the early return above, the zone is still freed by its unique_ptr.
    formatter.adoptCalendar(new icu::GregorianCalendar(zone.release(), posix, status));
    icu::UnicodeString text;
    formatter.format(toUDate(at), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string QueryLog::entry(Date at, std::string_view sql, std::string_view timeZoneID) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size())))));
    std::string out = "-- " + format(at, std::move(zone));
    out += '\n';
    out += sql;
    return out;
}

std::string QueryLog::entry(Date at, std::string_view sql) {
    std::string out = "-- " + format(at, std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault()));
    out += '\n';
    out += sql;
    return out;
}

} // namespace velm
