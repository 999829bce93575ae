#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace zezuzu {

// A forward iterator over anything indexed by 0-based int64 positions through operator[]; it yields
// what operator[] gives (a reference or a value made on the spot).
template <class Container, class Value> class PositionIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;

    PositionIterator() = default;
    PositionIterator(const Container* container, std::int64_t position) : container_(container), position_(position) {}

    decltype(auto) operator*() const { return (*container_)[position_]; }
    PositionIterator& operator++() {
        ++position_;
        return *this;
    }
    PositionIterator operator++(int) {
        PositionIterator before = *this;
        ++position_;
        return before;
    }
    friend bool operator==(const PositionIterator& a, const PositionIterator& b) { return a.position_ == b.position_; }

private:
    const Container* container_ = nullptr;
    std::int64_t position_ = 0;
};

} // namespace zezuzu
