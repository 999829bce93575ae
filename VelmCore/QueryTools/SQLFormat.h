#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velm {

// Re-lays out SQL: tokens separated by single spaces, keywords upper-cased, a new line before each
// main clause word. It never changes what the text means to any server: quoted identifiers,
// strings with their prefixes, names holding "$", parameters and runs of operator characters stay
// whole, a line comment always ends its output line, and where servers read a stretch differently
// (brackets, "#", backslashes in literals, nested comments) it stays exactly as written.
struct SQLFormat {
    SQLFormat() = delete;

    static constexpr std::array<std::string_view, 8> clauseWords{"from",  "where", "group", "order",
                                                                 "limit", "having", "union", "offset"};
    // A "join" right after one of these stays on its line.
    static constexpr std::array<std::string_view, 5> joinModifiers{"left", "right", "inner", "cross", "full"};

    static std::string format(std::string_view text);
};

} // namespace velm
