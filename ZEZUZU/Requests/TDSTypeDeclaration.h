#pragma once

#include <string>

#include "ZEZUZU/Values/TDSData.h"
#include "ZEZUZU/Values/TDSSQLType.h"

namespace zezuzu {

// The SQL Server type declared for a bound value in a parameter declaration list. Present time
// values keep their stored scale; a decimal is declared from the digits of its text.
std::string sqlTypeDeclaration(const TDSData& value);

// The type declared for a NULL of the type: fixed lengths within 8000 bytes, scales within 7,
// precision within 1...38, and 65535 bytes as the max form of the variable-length types.
std::string sqlTypeDeclaration(const TDSSQLType& type);

} // namespace zezuzu
