#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velm {

// Enumerations that are stored or shown have text raw values equal to their case names.
// Specialise RawEnumTraits<E> with `static constexpr std::array<std::pair<E, std::string_view>, N> cases`
// listed in declaration order; the functions below then give rawValue, fromRawValue and allCases.
template <class E> struct RawEnumTraits;

template <class E> constexpr std::string_view rawValue(E value) {
    for (const auto& [c, raw] : RawEnumTraits<E>::cases)
        if (c == value)
            return raw;
    return {};
}

// Accepts exactly the raw values, compared character for character.
template <class E> constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [c, text] : RawEnumTraits<E>::cases)
        if (text == raw)
            return c;
    return std::nullopt;
}

template <class E> std::vector<E> allCases() {
    std::vector<E> out;
    out.reserve(RawEnumTraits<E>::cases.size());
    for (const auto& entry : RawEnumTraits<E>::cases)
        out.push_back(entry.first);
    return out;
}

} // namespace velm
