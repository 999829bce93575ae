/*
 * Splits command lines into a name and arguments the way redis-cli does, and decides from the
 * name, and where needed the arguments, whether a command only reads. A script is cut into lines
 * and each goes through the tokenizer; lines without a token drop out, while malformed ones stay
 * in the result, marked. The read-only test works from fixed tables and a few special cases, and
 * answers no for a name none of them covers, so an unknown or misspelt command counts as writing.
 */
#include "Redis/RedisCommandParser.h"

#include "Base/HexDigit.h"
#include "Base/Unicode.h"
#include "Databases/CommandScript.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace velm {

namespace {

// Commands that read whatever their arguments; sorted for binary search. SELECT, HELLO and AUTH
// are left out: they change what the connection (and the window's key browser) works on.
constexpr std::string_view readingCommands[] = {
    "BITCOUNT",   "BITPOS",      "COMMAND",       "DBSIZE",      "DUMP",        "ECHO",         "EVALSHA_RO",
    "EVAL_RO",    "EXISTS",      "FCALL_RO",      "GEODIST",     "GEOHASH",     "GEOPOS",       "GEOSEARCH",
    "GET",        "GETBIT",      "GETRANGE",      "HEXISTS",     "HGET",        "HGETALL",      "HKEYS",
    "HLEN",       "HMGET",       "HRANDFIELD",    "HSCAN",       "HSTRLEN",     "HVALS",        "INFO",
    "LASTSAVE",   "LCS",         "LINDEX",        "LLEN",        "LPOS",        "LRANGE",       "MGET",
    "OBJECT",     "PING",        "PTTL",          "RANDOMKEY",   "ROLE",        "SCAN",         "SCARD",
    "SDIFF",      "SINTER",      "SINTERCARD",    "SISMEMBER",   "SMEMBERS",    "SMISMEMBER",   "SORT_RO",
    "SRANDMEMBER", "SSCAN",      "STRLEN",        "SUBSTR",      "SUNION",      "TIME",         "TTL",
    "TYPE",       "XINFO",       "XLEN",          "XPENDING",    "XRANGE",      "XREAD",        "XREVRANGE",
    "ZCARD",      "ZCOUNT",      "ZDIFF",         "ZINTER",      "ZINTERCARD",  "ZLEXCOUNT",    "ZMSCORE",
    "ZRANDMEMBER", "ZRANGE",     "ZRANGEBYLEX",   "ZRANGEBYSCORE", "ZRANK",     "ZREVRANGE",    "ZREVRANGEBYLEX",
    "ZREVRANGEBYSCORE", "ZREVRANK", "ZSCAN",      "ZSCORE",      "ZUNION",
};

// One command and those of its subcommands that change nothing. Both are written in upper case,
// because isReadOnly upper-cases what it looks up.
struct SubcommandRule {
    std::string_view command;
    std::vector<std::string_view> readingSubcommands;
};

// Commands that administer the server: only these subcommands leave it unchanged. ACL LOG is read-only
// unless it resets the log, which is checked apart.
const std::array<SubcommandRule, 4>& subcommandRules() {
    static const std::array<SubcommandRule, 4> rules{{
        {"ACL", {"CAT", "DRYRUN", "GENPASS", "GETUSER", "HELP", "LIST", "LOG", "USERS", "WHOAMI"}},
        {"CLIENT", {"GETNAME", "GETREDIR", "HELP", "ID", "INFO", "LIST", "TRACKINGINFO"}},
        {"CONFIG", {"GET", "HELP"}},
        {"MEMORY", {"DOCTOR", "HELP", "MALLOC-STATS", "STATS", "USAGE"}},
    }};
    return rules;
}

bool isReadingCommand(std::string_view name) {
    // Built and sorted once, on the first call, so the lookup does not depend on the order in
    // which the table is written. Names must arrive upper-cased, since the comparison is byte for
    // byte.
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> names(std::begin(readingCommands), std::end(readingCommands));
        std::sort(names.begin(), names.end());
        return names;
    }();
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

} // namespace

bool RedisCommand::isReadOnly() const { return RedisCommandParser::isReadOnly(name, arguments); }

std::vector<RedisCommand> RedisCommandParser::commands(const std::string& script) {
    std::vector<RedisCommand> result;
    for (const std::string& line : CommandScript::lines(script)) {
        // A malformed line still yields a command here, so whoever runs the script can stop at it
        // with a message instead of skipping it.
        if (auto command = parse(line))
            result.push_back(std::move(*command));
    }
    return result;
}

std::optional<RedisCommand> RedisCommandParser::parse(const std::string& line) {
    // The rules of redis-cli, byte by byte: ASCII white space separates; inside double quotes a
    // backslash escapes (\n \r \t \b \a, \xHH, any other byte stands for itself); inside single
    // quotes only \' does; a closing quote must end its argument; "" is an empty argument.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    RedisCommand command;
    command.raw = line;
    std::vector<std::string> tokens;
    const std::size_t size = line.size();
    std::size_t p = 0;
    for (;;) {
        while (p < size && isSpace(line[p]))
            ++p;
        if (p == size)
            break;
        std::string token;
        char quote = 0;
        for (bool done = false; !done;) {
            // The loop runs once more at the end of the line: that pass ends an unquoted token and
            // is where a quote left open is noticed.
            const bool atEnd = p == size;
            const char c = atEnd ? '\0' : line[p];
            if (quote == '"') {
                if (atEnd) {
                    command.isMalformed = true;
                    break;
                }
                // Both digits must lie inside the line. \x41 gives 4 * 16 + 1 = 65, the letter A;
                // with fewer than two hex digits the next branch takes the x as itself, so \x4
                // reads as x4.
                if (c == '\\' && p + 3 < size && line[p + 1] == 'x' && hexDigitValue(line[p + 2]) >= 0 &&
                    hexDigitValue(line[p + 3]) >= 0) {
                    token += static_cast<char>(hexDigitValue(line[p + 2]) * 16 + hexDigitValue(line[p + 3]));
                    // Stops on the second digit, because the shared step at the end of the loop
                    // moves past it.
                    p += 3;
                } else if (c == '\\' && p + 1 < size) {
                    ++p;
                    switch (line[p]) {
                    case 'n': token += '\n'; break;
                    case 'r': token += '\r'; break;
                    case 't': token += '\t'; break;
                    case 'b': token += '\b'; break;
                    case 'a': token += '\a'; break;
                    default: token += line[p]; break;
                    }
                } else if (c == '"') {
                    // Text right after the closing quote, as in "a"b, makes the line malformed, so
                    // a quoted part can only be the last of its token.
                    if (p + 1 < size && !isSpace(line[p + 1])) {
                        command.isMalformed = true;
                        break;
                    }
                    done = true;
                } else {
                    token += c;
                }
            } else if (quote == '\'') {
                if (atEnd) {
                    command.isMalformed = true;
                    break;
                }
                // Any other backslash in single quotes stays in the token: '\n' is two bytes, a
                // backslash and an n.
                if (c == '\\' && p + 1 < size && line[p + 1] == '\'') {
                    ++p;
                    token += '\'';
                } else if (c == '\'') {
                    if (p + 1 < size && !isSpace(line[p + 1])) {
                        command.isMalformed = true;
                        break;
                    }
                    done = true;
                } else {
                    token += c;
                }
            } else if (atEnd || isSpace(c)) {
                done = true;
            } else if (c == '"' || c == '\'') {
                // A quote may open in the middle of a token without being part of it: ab"c d"
                // reads as abc d.
                quote = c;
            } else {
                token += c;
            }
            if (p < size)
                ++p;
        }
        if (command.isMalformed)
            break;
        // An empty token is pushed as well, which is how "" becomes an empty argument.
        tokens.push_back(std::move(token));
    }
    // Only the tokens finished before the fault count: SET k "v keeps the name SET, while the
    // arguments stay empty. A fault in the first token leaves the name empty too.
    if (command.isMalformed) {
        command.name = tokens.empty() ? std::string() : unicode::uppercased(tokens.front());
        return command;
    }
    if (tokens.empty())
        return std::nullopt;
    command.name = unicode::uppercased(tokens.front());
    command.arguments.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
    return command;
}

bool RedisCommandParser::isReadOnly(std::string_view name, std::span<const std::string> arguments) {
    // Normalised here as well, so a name that did not come from parse, such as " get", is still
    // found.
    const std::string command = unicode::uppercased(unicode::trimmed(name));
    if (command.empty())
        return false;
    if (isReadingCommand(command))
        return true;
    // SORT reads unless it stores its result.
    if (command == "SORT")
        return std::none_of(arguments.begin(), arguments.end(),
                            [](const std::string& argument) { return unicode::uppercased(argument) == "STORE"; });
    for (const SubcommandRule& rule : subcommandRules()) {
        if (rule.command != command)
            continue;
        if (arguments.empty())
            return false;
        const std::string subcommand = unicode::uppercased(arguments.front());
        if (std::find(rule.readingSubcommands.begin(), rule.readingSubcommands.end(), subcommand) ==
            rule.readingSubcommands.end())
            return false;
        if (command == "ACL" && subcommand == "LOG")
            return std::none_of(arguments.begin() + 1, arguments.end(),
                                [](const std::string& argument) { return unicode::uppercased(argument) == "RESET"; });
        return true;
    }
    return false;
}

} // namespace velm
