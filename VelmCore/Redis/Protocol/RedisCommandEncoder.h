#pragma once

#include <span>
#include <string>

namespace velm {

// Writes commands as the server reads them: an array of bulk strings, each argument's bytes unchanged
// (spaces, quotes, CR LF and NUL included).
struct RedisCommandEncoder {
    RedisCommandEncoder() = delete;

    // Appends one command to `out`, so several can go out in one write.
    static void append(std::span<const std::string> arguments, std::string& out);
    static std::string encode(std::span<const std::string> arguments) {
        std::string out;
        append(arguments, out);
        return out;
    }
};

} // namespace velm
