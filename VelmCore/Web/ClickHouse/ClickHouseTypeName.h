#pragma once

#include <cstddef>
#include <string_view>

namespace velm {

// The type inside Nullable(...) and LowCardinality(...), as often as they are nested. The wrappers are
// matched in any case: the server writes "Nullable(", a type typed by hand may say "NULLABLE(".
inline std::string_view clickHouseInnerType(std::string_view type) {
    const auto startsWith = [](std::string_view text, std::string_view prefix) {
        if (text.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    for (;;) {
        std::string_view inner = type;
        for (std::string_view wrapper : {"nullable(", "lowcardinality("})
            if (startsWith(type, wrapper) && type.ends_with(')'))
                inner = type.substr(wrapper.size(), type.size() - wrapper.size() - 1);
        if (inner == type)
            return type;
        type = inner;
    }
}

} // namespace velm
