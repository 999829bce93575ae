#pragma once

#include <string>
#include <string_view>

namespace velm::SQLIdentifier {

// The identifier in double quotes, every double quote inside doubled; nothing else escaped.
inline std::string quote(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A text literal in single quotes, every single quote inside doubled; nothing else is escaped.
inline std::string quoteText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\'')
            out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// ClickHouse reads backslash escapes inside quoted names and literals, so backslashes are escaped
// before the quotes: a name ending in "\" would otherwise escape the closing quote.
// A name in double quotes, every double quote inside doubled.
inline std::string quoteClickHouse(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        if (c == '\\' || c == '"')
            out.push_back(c);
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A string literal in single quotes, every single quote inside written as "\'".
inline std::string quoteClickHouseText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\\' || c == '\'')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

} // namespace velm::SQLIdentifier
