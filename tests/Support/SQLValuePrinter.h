#pragma once

#include "Model/SQLValue.h"

#include <ostream>

namespace velm {

// Lets GoogleTest show values by case and text instead of their bytes.
inline void PrintTo(const SQLValue& value, std::ostream* out) {
    static const char* const names[] = {"integer", "real", "text", "blob", "null"};
    *out << names[static_cast<int>(value.valueCase())] << "(" << value.displayText() << ")";
}

} // namespace velm
