#pragma once

#include "Base/VelmError.h"

#include <new>

namespace velm {

// What an adapter reports instead of std::bad_alloc when a result does not fit in memory.
inline VelmError outOfMemoryError() {
    return VelmError::message("There is not enough memory for this result. Lower the row limit and run it again.");
}

// Runs one operation that builds a result and reports a result too large for memory in a sentence.
// The caller makes sure its connection has read the reply to its end, or been closed, by then.
template <class Operation> auto reportingOutOfMemory(Operation&& operation) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    }
}

} // namespace velm
