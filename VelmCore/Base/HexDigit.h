#pragma once

#include "ZEZUZU/Base/Hex.h"

namespace velm {

// Hexadecimal digits are read and written by the TDS library's helpers, for the whole tree.
using zezuzu::appendHex;
using zezuzu::appendHexByte;
using zezuzu::HexCase;
using zezuzu::hexDigit;
using zezuzu::hexDigitValue;
using zezuzu::hexString;

} // namespace velm
