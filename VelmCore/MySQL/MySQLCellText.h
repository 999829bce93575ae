#pragma once

#include "Model/ResultRows.h"

#include <cstdint>
#include <string_view>

namespace velm {

// How the cells of one result column are read, decided by the column's type alone, never by the look
// of a cell's text: a character column holding "007" or "NaN" is text like any other.
enum class MySQLCellKind : std::uint8_t {
    integer, // signed and unsigned integer types; a value past 64 signed bits stays its exact text
    text,    // character, decimal, floating-point, date and time types: the server's own text
    bytes,   // binary strings, BLOBs, BIT and geometry: the bytes as sent
};

// The kind of a column from its field metadata (MYSQL_FIELD's `type`, `flags` and `charsetnr`).
MySQLCellKind mySQLCellKind(unsigned int fieldType, unsigned int flags, unsigned int charsetNumber);

// Appends one cell of a text-protocol row as its column's kind reads it. Text that is not valid
// UTF-8 has each invalid byte replaced by U+FFFD.
void appendMySQLCell(ResultRows& rows, MySQLCellKind kind, std::string_view text);

} // namespace velm
