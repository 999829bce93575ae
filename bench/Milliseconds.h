#pragma once

#include <chrono>

namespace velm::bench {

using Clock = std::chrono::steady_clock;

// Wall time since `start`, in milliseconds.
inline double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace velm::bench
