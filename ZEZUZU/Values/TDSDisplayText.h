#pragma once

#include <string>

#include "ZEZUZU/Values/TDSData.h"

namespace zezuzu {

// The text that shows a value in a grid, in SQL Server's own notation. Never fails:
// - NULL (typed or not): "NULL"; bit: "1" or "0"; integers: decimal digits;
// - real and float: the shortest text that reads back as the same number ("1.5", "3.0", "1e+300");
// - decimal, money and string: their text; GUID: upper case, as SQL Server shows it;
// - date "2024-02-29"; time "13:05:09" with `scale` fraction digits ("13:05:09.1234567");
//   datetime and datetime2 the two joined by a space; datetimeoffset followed by " +01:30";
// - binary: "0x" and upper-case hex digits; xml (UTF-16LE) and json (UTF-8) as text, ill-formed
//   sequences shown as U+FFFD; a table-valued parameter as its type and row count.
std::string displayText(const TDSData& value);

std::string displayText(const TDSDate& date);
std::string displayText(const TDSTime& time);
std::string displayText(const TDSDateTime& dateTime);
std::string displayText(const TDSDateTimeOffset& dateTimeOffset);

// The same texts appended to `out`, which a caller can reuse for many values.
void appendDisplayText(std::string& out, const TDSData& value);
void appendDisplayText(std::string& out, const TDSDate& date);
void appendDisplayText(std::string& out, const TDSTime& time);
void appendDisplayText(std::string& out, const TDSDateTime& dateTime);
void appendDisplayText(std::string& out, const TDSDateTimeOffset& dateTimeOffset);

} // namespace zezuzu
