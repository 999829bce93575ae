/*
 * Compares two values of one type by overload: text by canonical equivalence, optionals, vectors
 * and tuples by recursion into their parts, and other types by their own ==. The container
 * overloads are declared ahead of their definitions so that they can call one another for nested
 * types, since argument-dependent lookup for a std type would not search this namespace.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ZEZUZU/Base/UnicodeText.h"

namespace zezuzu {

// Field-wise equality of the library's value types, with the library's string equality for text at
// any depth (inside optionals, lists and tuples too).
template <class T> bool equalFields(const T& a, const T& b);
inline bool equalFields(const std::string& a, const std::string& b) {
    return canonicallyEqual(a, b);
}
template <class T> bool equalFields(const std::optional<T>& a, const std::optional<T>& b);
template <class T> bool equalFields(const std::vector<T>& a, const std::vector<T>& b);
template <class... Ts> bool equalFields(const std::tuple<Ts...>& a, const std::tuple<Ts...>& b);

template <class T> bool equalFields(const T& a, const T& b) {
    return a == b;
}

template <class T> bool equalFields(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value())
        return false;
    // Both sides are in the same state here, so testing a alone keeps the dereference of b valid.
    return !a || equalFields(*a, *b);
}

template <class T> bool equalFields(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!equalFields(a[i], b[i]))
            return false;
    return true;
}

template <class... Ts> bool equalFields(const std::tuple<Ts...>& a, const std::tuple<Ts...>& b) {
    return std::apply(
        [&b](const auto&... left) {
            // The fold stops at the first unequal pair, and two empty tuples are equal.
            return std::apply([&left...](const auto&... right) { return (equalFields(left, right) && ...); }, b);
        },
        a);
}

} // namespace zezuzu
