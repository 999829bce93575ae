#pragma once

#include "Base/VelmError.h"

namespace velm {

// What an adapter reports instead of std::bad_alloc when a result does not fit in memory.
inline VelmError outOfMemoryError() {
    return VelmError::message("There is not enough memory for this result. Lower the row limit and run it again.");
}

} // namespace velm
