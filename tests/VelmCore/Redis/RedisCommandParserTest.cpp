/*
 * Checks how Redis command text is split into lines, how a line is cut into a name and arguments,
 * and which commands count as read-only. The commands function takes a whole script and parse a
 * single line, and both give RedisCommand values that keep the raw line beside its tokens. A line
 * without a command gives no value, while one with unpaired quotes gives a value marked malformed.
 */
#include "Redis/RedisCommandParser.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

RedisCommand command(std::string raw, std::string name, std::vector<std::string> arguments) {
    return RedisCommand{std::move(raw), std::move(name), std::move(arguments)};
}

TEST(RedisCommandParser, SplitsAScriptIntoTrimmedCommandLines) {
    // Blank lines and lines starting with "#" give no command. The raw text is trimmed but keeps
    // its case, so "set b 1" stands beside the name "SET".
    EXPECT_EQ(RedisCommandParser::commands("GET a\n\n# note\n  set b 1  "),
              (std::vector{command("GET a", "GET", {"a"}), command("set b 1", "SET", {"b", "1"})}));
    // Every line break splits, a CR LF pair once; a "#" inside a line is ordinary.
    const std::vector expected{command("GET a # b", "GET", {"a", "#", "b"}), command("PING", "PING", {}),
                               command("ECHO x", "ECHO", {"x"})};
    EXPECT_EQ(RedisCommandParser::commands("GET a # b\r\nPING\r\nECHO x"), expected);
    EXPECT_EQ(RedisCommandParser::commands("GET a # b\nPING\nECHO x"), expected);
    EXPECT_EQ(RedisCommandParser::commands("GET a # b\u2028PING\vECHO x"), expected);
    EXPECT_TRUE(RedisCommandParser::commands("").empty());
    EXPECT_TRUE(RedisCommandParser::commands("# only\n   \n").empty());
}

TEST(RedisCommandParser, TokenizesAsRedisCliDoes) {
    struct Case {
        std::string line;
        std::optional<std::vector<std::string>> tokens; // name first; none for no command
    };
    using T = std::vector<std::string>;
    // Only the name is uppercased, by full Unicode rules, so ß becomes SS. A \x without two hex
    // digits is an ordinary escape: "\x4" loses its backslash and leaves "x4". Quotes can open in
    // the middle of an argument, as in ab"c d", and a no-break space doesn't separate arguments.
    const std::vector<Case> cases{
        {"get Key", T{"GET", "Key"}},
        {"SET k \"it's\" 'say \"hi\"'", T{"SET", "k", "it's", "say \"hi\""}},
        // Escapes inside double quotes: control bytes, hex bytes, and any other byte for itself.
        {R"(GET "key\nlf")", T{"GET", "key\nlf"}},
        {R"(SET "a\r\t\b\a" "\x00\xfF\x4a")", T{"SET", "a\r\t\b\a", std::string("\x00\xff" "J", 3)}},
        {R"(ECHO "say \"hi\" \\ \q \x4")", T{"ECHO", "say \"hi\" \\ q x4"}},
        // Inside single quotes only \' escapes.
        {R"(SET k 'it\'s \n')", T{"SET", "k", "it's \\n"}},
        // An empty quoted argument is an argument.
        {"GET \"\"", T{"GET", ""}},
        {"SET '' x", T{"SET", "", "x"}},
        {"ECHO ab\"c d\"", T{"ECHO", "abc d"}},
        {"ECHO\ta\u00A0b", T{"ECHO", "a\u00A0b"}},
        {"stra\u00dfe x", T{"STRASSE", "x"}},
        {"ECHO \xff\xfe", T{"ECHO", "\xff\xfe"}},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = RedisCommandParser::parse(c.line);
        // Leaves before parsed is dereferenced, since a blank line has no command to compare.
        if (!c.tokens) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(parsed->isMalformed);
        EXPECT_EQ(parsed->raw, c.line);
        T tokens{parsed->name};
        tokens.insert(tokens.end(), parsed->arguments.begin(), parsed->arguments.end());
        EXPECT_EQ(tokens, *c.tokens);
    }
    // Quotes that do not pair up make a line that cannot be sent.
    for (const char* line : {"ECHO 'open quote", "ECHO \"open", "ECHO \"a\"b", "ECHO 'a'b", "GET \"a\\\""})
        EXPECT_TRUE(RedisCommandParser::parse(line).value().isMalformed) << line;
}

TEST(RedisCommandParser, CallsReadOnlyOnlyWhatLeavesTheServerUnchanged) {
    struct Case {
        std::string line;
        bool readOnly;
    };
    // The name alone doesn't decide. SORT reads until a STORE appears among its arguments, in
    // either case, and CONFIG, CLIENT, ACL and MEMORY depend on the subcommand: ACL LOG 10 reads,
    // ACL LOG RESET doesn't. False doesn't mean that a command writes, as KEYS and SCRIPT EXISTS
    // show, so a command must be known as read-only to pass.
    const std::vector<Case> cases{
        {" get a ", true},   {"Select 3", false},         {"hello 2", false},       {"SCAN 0", true},
        {"AUTH user pass", false}, {"HGETALL h", true},   {"SORT l", true},         {"SORT l STORE d", false},
        {"sort l limit 0 5 store d", false}, {"SORT_RO l", true}, {"EVAL_RO 'return 1' 0", true},
        {"EVALSHA abc 0", false}, {"FCALL f 0", false},   {"FCALL_RO f 0", true},   {"SINTERSTORE d a b", false},
        {"ZUNIONSTORE d 2 a b", false}, {"XREADGROUP GROUP g c STREAMS s >", false}, {"SCRIPT FLUSH", false},
        {"SCRIPT EXISTS abc", false}, {"DEBUG SLEEP 0", false}, {"SHUTDOWN", false}, {"FLUSHDB", false},
        {"XINFO STREAM s", true}, {"MEMORY USAGE k", true}, {"CONFIG GET maxmemory", true},
        {"client list", true}, {"ACL WHOAMI", true},      {"ACL LOG 10", true},     {"COMMAND COUNT", true},
        {"SET a 1", false},  {"DEL a", false},            {"KEYS *", false},        {"EVAL 'return 1' 0", false},
        {"CONFIG SET maxmemory 1", false}, {"config rewrite", false}, {"CONFIG RESETSTAT", false},
        {"CONFIG", false},   {"CLIENT KILL ID 5", false}, {"client pause 1000", false}, {"CLIENT SETNAME x", false},
        {"ACL SETUSER eve on", false}, {"ACL DELUSER eve", false}, {"ACL LOG RESET", false}, {"acl log 5 reset", false},
        {"MEMORY PURGE", false}, {"FLUSHALL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = RedisCommandParser::parse(c.line);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->isReadOnly(), c.readOnly);
    }
    // The overload that takes text gives false when there is no command or when a subcommand is
    // needed and absent.
    EXPECT_TRUE(RedisCommandParser::isReadOnly(" get "));
    EXPECT_FALSE(RedisCommandParser::isReadOnly(""));
    EXPECT_FALSE(RedisCommandParser::isReadOnly("client"));
}

} // namespace
} // namespace velm
