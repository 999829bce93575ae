#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// One line of a Redis command script.
struct RedisCommand {
    std::string raw;                    // the line as handed to the parser (trimmed in a script)
    std::string name;                   // the first token, upper-cased
    std::vector<std::string> arguments; // the other tokens, case kept
    // The line's quotes do not pair up (a quote left open, or text right after a closing quote): it
    // cannot be sent, and a script stops there.
    bool isMalformed = false;

    // Whether the command leaves the server's data and settings unchanged (by name and subcommand).
    bool isReadOnly() const;

    friend bool operator==(const RedisCommand&, const RedisCommand&) = default;
};

// Reads the command console's script. Pure: it never fails and never talks to a server.
struct RedisCommandParser {
    RedisCommandParser() = delete;

    // Every command of the script in order: one per line, each line trimmed; empty lines, lines
    // beginning with "#" and lines without a token are left out.
    static std::vector<RedisCommand> commands(const std::string& script);
    // One line's tokens, read as redis-cli reads them: ASCII white space separates them; double quotes
    // group with backslash escapes (\n, \r, \t, \b, \a, \xHH, and \ before any other byte for that
    // byte); single quotes group with \' as the one escape; "" is an empty argument. None without
    // tokens; a command marked isMalformed when the quotes do not pair up.
    static std::optional<RedisCommand> parse(const std::string& line);
    // Whether the command only reads. Commands whose subcommand decides (CONFIG, CLIENT, ACL, MEMORY)
    // are read-only only with a reading subcommand in `arguments`; without one they are not.
    static bool isReadOnly(std::string_view name, std::span<const std::string> arguments = {});
};

} // namespace velm
