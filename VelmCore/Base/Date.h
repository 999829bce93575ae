#pragma once

#include <chrono>

namespace velm {

// An instant in time.
using Date = std::chrono::system_clock::time_point;

} // namespace velm
