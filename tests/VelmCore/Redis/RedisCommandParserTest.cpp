#include "Redis/RedisCommandParser.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

RedisCommand command(std::string raw, std::string name, std::vector<std::string> arguments) {
    return RedisCommand{std::move(raw), std::move(name), std::move(arguments)};
}

TEST(RedisCommandParser, SplitsAScriptIntoTrimmedCommandLines) {
    EXPECT_EQ(RedisCommandParser::commands("GET a\n\n# note\n  set b 1  "),
              (std::vector{command("GET a", "GET", {"a"}), command("set b 1", "SET", {"b", "1"})}));
    // Every line break splits, a CR LF pair once; a "#" inside a line is ordinary.
    const std::vector expected{command("GET a # b", "GET", {"a", "#", "b"}), command("PING", "PING", {}),
                               command("ECHO x", "ECHO", {"x"})};
    EXPECT_EQ(RedisCommandParser::commands("GET a # b\r\nPING\r\nECHO x"), expected);
    EXPECT_EQ(RedisCommandParser::commands("GET a # b\nPING\nECHO x"), expected);
    EXPECT_EQ(RedisCommandParser::commands("GET a # b\u2028PING\vECHO x"), expected);
    EXPECT_TRUE(RedisCommandParser::commands("").empty());
    EXPECT_TRUE(RedisCommandParser::commands("# only\n   \n\"\"").empty());
}

TEST(RedisCommandParser, TokenizesWithQuotesAndNoOtherEscape) {
    struct Case {
        std::string line;
        std::optional<RedisCommand> expected;
    };
    const std::vector<Case> cases{
        {"get Key", command("get Key", "GET", {"Key"})},
        {"SET k 'it''s here'", command("SET k 'it''s here'", "SET", {"k", "it's here"})},
        {"SET k \"it's\" 'say \"hi\"'", command("SET k \"it's\" 'say \"hi\"'", "SET", {"k", "it's", "say \"hi\""})},
        // The backslash stays; the quote after it closes.
        {"SET k \"a\\\" b", command("SET k \"a\\\" b", "SET", {"k", "a\\", "b"})},
        {"ECHO \"\"", command("ECHO \"\"", "ECHO", {})},
        {"\"\"", std::nullopt},
        {"   ", std::nullopt},
        {"ECHO 'open quote", command("ECHO 'open quote", "ECHO", {"open quote"})},
        {"ECHO ab'c d'e", command("ECHO ab'c d'e", "ECHO", {"abc de"})},
        {"ECHO\ta\u00A0b", command("ECHO\ta\u00A0b", "ECHO", {"a", "b"})},
        // A quote carrying a combining mark is one character, and not a quote.
        {"ECHO '\u0301x", command("ECHO '\u0301x", "ECHO", {"'\u0301x"})},
        {"stra\u00dfe x", command("stra\u00dfe x", "STRASSE", {"x"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(RedisCommandParser::parse(c.line), c.expected);
    }
}

TEST(RedisCommandParser, CallsReadOnlyOnlyWhatLeavesTheServerUnchanged) {
    struct Case {
        std::string line;
        bool readOnly;
    };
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
    EXPECT_TRUE(RedisCommandParser::isReadOnly(" get "));
    EXPECT_FALSE(RedisCommandParser::isReadOnly(""));
    EXPECT_FALSE(RedisCommandParser::isReadOnly("client"));
}

} // namespace
} // namespace velm
