#pragma once

#include <cstdint>
#include <vector>

namespace velm {

using Bytes = std::vector<std::uint8_t>;

} // namespace velm
