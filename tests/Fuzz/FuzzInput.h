#pragma once

// What the fuzz targets of the reply readers share: the input as text, and a call whose refusal of
// malformed input (a VelmError) is the expected outcome. Anything else that escapes is a finding.
#include "Base/VelmError.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velm::fuzz {

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

template <class Call>
void refusalAllowed(Call&& call) {
    try {
        call();
    } catch (const VelmError&) {
    }
}

} // namespace velm::fuzz
