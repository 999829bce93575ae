#pragma once

#include "Model/ResultRows.h"

#include <string_view>

namespace velm {

// Appends one cell of a text-protocol row by the form of its text, not by the column's type: a decimal
// integer within 64 bits is an integer, another number (decimal or hexadecimal, with or without an
// exponent, infinity or not-a-number) a real, anything else text, with invalid UTF-8 replaced by U+FFFD.
void appendMySQLCell(ResultRows& rows, std::string_view text);

} // namespace velm
