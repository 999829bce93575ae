#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velm {

// The scripts of the non-SQL consoles (MongoDB find and aggregate lines, Redis commands): one
// command per line.
struct CommandScript {
    CommandScript() = delete;

    // The script's lines, split at every line break, each trimmed of white space and line ends;
    // empty lines and lines beginning with "#" are dropped.
    static std::vector<std::string> lines(std::string_view script);
};

} // namespace velm
