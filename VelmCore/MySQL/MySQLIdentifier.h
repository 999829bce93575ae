#pragma once

#include <string>
#include <string_view>

namespace velm::MySQLIdentifier {

// The name in backticks, every backtick inside doubled; a period stays part of the one name.
inline std::string quote(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('`');
    for (char c : name) {
        if (c == '`')
            out.push_back('`');
        out.push_back(c);
    }
    out.push_back('`');
    return out;
}

} // namespace velm::MySQLIdentifier
