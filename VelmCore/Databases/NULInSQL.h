#pragma once

#include "Base/VelmError.h"

#include <string_view>

namespace velm {

// Libraries that take SQL as a C string read it up to its first NUL byte, so "DELETE FROM t<NUL> WHERE
// ..." would delete every row while the statement shown holds the condition. Such SQL is refused.
inline void refuseNULInSQL(std::string_view sql) {
    if (sql.find('\0') != std::string_view::npos)
        throw VelmError::message("The SQL text contains a NUL byte. Remove it and run the text again.");
}

} // namespace velm
