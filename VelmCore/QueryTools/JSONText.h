#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velm {

struct JSONText {
    JSONText() = delete;

    // Text holding a JSON object or array, pretty-printed with sorted keys; none when the trimmed
    // text does not begin with "{" or "[" or is not exactly one JSON value. Numbers keep the digits
    // they were written with.
    static std::optional<std::string> pretty(std::string_view text);
};

} // namespace velm
