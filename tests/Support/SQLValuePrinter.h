/*
 * Prints results in layers: rows call the row printer, rows of cells call the cell printer, and a
 * cell is turned into a value. The functions sit in the namespace of their types because
 * GoogleTest finds PrintTo by argument-dependent lookup.
 */
#pragma once

#include "Model/ResultRows.h"
#include "Model/SQLValue.h"

#include <ostream>

namespace velm {

// Lets GoogleTest show values by case and text instead of their bytes.
inline void PrintTo(const SQLValue& value, std::ostream* out) {
    // Indexed by the number of valueCase(), so the names must keep that enum's order and cover
    // each case.
    static const char* const names[] = {"integer", "real", "text", "blob", "null"};
    *out << names[static_cast<int>(value.valueCase())] << "(" << value.displayText() << ")";
}

inline void PrintTo(const CellView& cell, std::ostream* out) {
    PrintTo(cell.toValue(), out);
}

inline void PrintTo(const RowView& row, std::ostream* out) {
    *out << "[";
    const char* separator = "";
    for (CellView cell : row) {
        *out << separator;
        PrintTo(cell, out);
        separator = ", ";
    }
    *out << "]";
}

inline void PrintTo(const ResultRows& rows, std::ostream* out) {
    *out << "{";
    const char* separator = "";
    for (RowView row : rows) {
        *out << separator;
        PrintTo(row, out);
        separator = ", ";
    }
    *out << "}";
}

} // namespace velm
