#pragma once

#include "Base/Date.h"

#include <string>
#include <string_view>

namespace velm {

// The text of one console entry of an executed query.
struct QueryLog {
    // "-- yyyy-MM-dd HH:mm:ss.SSSS" in `timeZoneID` (an IANA name such as "Europe/Berlin", or
    // "UTC"; an unknown name is read as UTC), a line feed, then `sql` unchanged.
    static std::string entry(Date at, std::string_view sql, std::string_view timeZoneID);
    // The same in the system's current time zone.
    static std::string entry(Date at, std::string_view sql);
};

} // namespace velm
