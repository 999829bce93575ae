#pragma once

#include "Model/ResultRows.h"

namespace zezuzu {
class TDSData;
class TDSRow;
} // namespace zezuzu

namespace velm {

// How a SQL Server value reaches the grid. Integers stay integers and floating-point numbers reals;
// every other value that is not NULL becomes its text in SQL Server's own notation (bit "1"/"0",
// decimal and money exactly, dates and times with their fraction and offset, binary as 0x..., xml,
// json, upper-case GUIDs), so no value the server sent shows as NULL.
struct SQLServerCell {
    SQLServerCell() = delete;

    // Appends the value to the unfinished row of `rows`.
    static void append(ResultRows& rows, const zezuzu::TDSData& data);
    // Appends the row's value at `column` (below row.count()) the same way; Unicode text goes straight
    // from the bytes it arrived in.
    static void append(ResultRows& rows, const zezuzu::TDSRow& row, std::int64_t column);
};

} // namespace velm
