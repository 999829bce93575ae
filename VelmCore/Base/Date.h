#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

// An instant in time.
using Date = std::chrono::system_clock::time_point;

// ISO 8601 internet date-time in UTC without fractional seconds: "2024-05-01T12:00:00Z".
// Fractions of a second are dropped (rounded toward the past).
std::string iso8601String(Date date);

// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+hh:mm" / "-hh:mm" offset (the colon may be
// left out); fractional seconds and anything else give none.
std::optional<Date> parseISO8601(std::string_view text);

} // namespace velm
