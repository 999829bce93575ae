/*
 * Replaces the global operator new and delete with malloc and free, and refuses requests above one
 * process-wide limit, which AllocationLimit lowers while it lives.
 */
#include "AllocationLimit.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> largestAllowed{std::numeric_limits<std::size_t>::max()};

void* allocate(std::size_t size) {
    if (size > largestAllowed.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    // malloc may return null for zero bytes, which would pass for exhausted memory, so an empty
    // request asks for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

} // namespace

namespace velm::test {

AllocationLimit::AllocationLimit(std::size_t bytes) { largestAllowed = bytes; }

// Goes back to no limit, not to an earlier one, so limits do not nest.
AllocationLimit::~AllocationLimit() { largestAllowed = std::numeric_limits<std::size_t>::max(); }

} // namespace velm::test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
