#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velm {

// Completion candidates for the word being typed.
struct SQLComplete {
    SQLComplete() = delete;

    // The names that begin with the prefix, ignoring case, sorted by the user's localized
    // case-insensitive order; names that compare equal keep their order. An empty prefix gives none.
    static std::vector<std::string> suggestions(std::string_view prefix, const std::vector<std::string>& names);
};

} // namespace velm
