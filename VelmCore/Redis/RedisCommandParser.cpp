#include "Redis/RedisCommandParser.h"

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
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> names(std::begin(readingCommands), std::end(readingCommands));
        std::sort(names.begin(), names.end());
        return names;
    }();
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

bool isWhiteSpaceCharacter(std::string_view character) {
    std::size_t index = 0;
    const char32_t first = unicode::nextCharacter(character, index);
    return unicode::isWhiteSpaceOrNewline(first);
}

} // namespace

bool RedisCommand::isReadOnly() const { return RedisCommandParser::isReadOnly(name, arguments); }

std::vector<RedisCommand> RedisCommandParser::commands(const std::string& script) {
    std::vector<RedisCommand> result;
    for (const std::string& line : CommandScript::lines(script)) {
        if (auto command = parse(line))
            result.push_back(std::move(*command));
    }
    return result;
}

std::optional<RedisCommand> RedisCommandParser::parse(const std::string& line) {
    const std::vector<std::size_t> boundaries = unicode::characterBoundaries(line);
    std::vector<std::string> tokens;
    std::string token;
    char quote = 0;
    const std::string_view text = line;
    for (std::size_t k = 0; k + 1 < boundaries.size(); ++k) {
        const std::string_view character = text.substr(boundaries[k], boundaries[k + 1] - boundaries[k]);
        const bool isSingleQuote = character == "'";
        const bool isDoubleQuote = character == "\"";
        if (quote == 0) {
            if (isSingleQuote || isDoubleQuote) {
                quote = character.front();
            } else if (isWhiteSpaceCharacter(character)) {
                if (!token.empty())
                    tokens.push_back(std::move(token));
                token.clear();
            } else {
                token += character;
            }
        } else if (quote == '"') {
            if (isDoubleQuote)
                quote = 0;
            else
                token += character;
        } else if (isSingleQuote) {
            const bool doubled = k + 2 < boundaries.size() &&
                                 text.substr(boundaries[k + 1], boundaries[k + 2] - boundaries[k + 1]) == "'";
            if (doubled) {
                token += '\'';
                ++k;
            } else {
                quote = 0;
            }
        } else {
            token += character;
        }
    }
    if (!token.empty())
        tokens.push_back(std::move(token));
    if (tokens.empty())
        return std::nullopt;
    RedisCommand command;
    command.raw = line;
    command.name = unicode::uppercased(tokens.front());
    command.arguments.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
    return command;
}

bool RedisCommandParser::isReadOnly(std::string_view name, std::span<const std::string> arguments) {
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
