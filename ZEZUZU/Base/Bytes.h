#pragma once

#include <cstdint>
#include <vector>

namespace zezuzu {

// An owned run of bytes.
using Bytes = std::vector<std::uint8_t>;

} // namespace zezuzu
