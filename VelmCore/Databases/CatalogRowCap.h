#pragma once

#include <cstdint>

namespace velm {

// The most rows an adapter keeps from a statement of its own: a catalogue listing, a count, an edit,
// a table page.
inline constexpr std::int64_t catalogRowCap = 100000;

} // namespace velm
