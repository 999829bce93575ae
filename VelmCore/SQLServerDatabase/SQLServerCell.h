#pragma once

#include "Model/ResultRows.h"

namespace zezuzu {
class TDSData;
}

namespace velm {

// How a SQL Server value reaches the grid. Integers stay integers and floating-point numbers reals;
// every other value that is not NULL becomes its text in SQL Server's own notation (bit "1"/"0",
// decimal and money exactly, dates and times with their fraction and offset, binary as 0x..., xml,
// json, upper-case GUIDs), so no value the server sent shows as NULL.
struct SQLServerCell {
    SQLServerCell() = delete;

    // Appends the value to the unfinished row of `rows`.
    static void append(ResultRows& rows, const zezuzu::TDSData& data);
};

} // namespace velm
