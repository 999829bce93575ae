#pragma once

#include <cstddef>

namespace velm::test {

// While alive, every allocation through operator new larger than `bytes` fails with std::bad_alloc, as
// it does when the address space runs out. Needs AllocationLimit.cpp among the test executable's
// own sources, which replaces the global operator new and delete.
class AllocationLimit {
public:
    explicit AllocationLimit(std::size_t bytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

} // namespace velm::test
