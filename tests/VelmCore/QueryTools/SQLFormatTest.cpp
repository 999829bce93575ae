#include "QueryTools/JSONText.h"
#include "QueryTools/SQLComplete.h"
#include "QueryTools/SQLFormat.h"
#include "QueryTools/SQLToken.h"

#include "PostgresReading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using velm::JSONText;
using velm::SQLComplete;
using velm::SQLFormat;

namespace {

struct Case {
    std::string input;
    std::string output;
};

void expectFormats(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(SQLFormat::format(c.input), c.output);
    }
}

} // namespace

TEST(SQLFormat, BreaksBeforeClauseWordsAndUpperCasesKeywords) {
    expectFormats({
        {"select * from t where a=1", "SELECT *\nFROM t\nWHERE a = 1"},
        {"SELECT * FROM a LEFT JOIN b ON a.id = b.id JOIN c ON 1 = 1",
         "SELECT *\nFROM a LEFT JOIN b ON a.id = b.id\nJOIN c ON 1 = 1"},
        {"select a from t natural join u", "SELECT a\nFROM t natural\nJOIN u"},
        {"select a from t left outer join u", "SELECT a\nFROM t LEFT outer JOIN u"},
        {"select count(*) from t group by a having count(*) > 1 order by 1 desc limit 10 offset 5",
         "SELECT count ( * )\nFROM t\nGROUP BY a\nHAVING count ( * ) > 1\nORDER BY 1 DESC\nLIMIT 10\nOFFSET 5"},
        {"select 1 union all select 2", "SELECT 1\nUNION ALL SELECT 2"},
        {"select 1; select 2", "SELECT 1; SELECT 2"},
        {"select 'from' from t", "SELECT 'from'\nFROM t"},
        {"SELECT text FROM notes", "SELECT TEXT\nFROM notes"},
        {"select a /* keep\nthis */ from t", "SELECT a /* keep\nthis */\nFROM t"},
        {"", ""},
        {" \n\t ", ""},
        {"from t", "FROM t"},
        {"  select\n\n  x  ", "SELECT x"},
        // Qualified names keep their dots; a comma or semicolon follows its item directly.
        {"select i.InvoiceId, i.InvoiceDate from Invoice i;", "SELECT i.InvoiceId, i.InvoiceDate\nFROM Invoice i;"},
        {"select \"s\".\"t\".*, t.* , db..x from t", "SELECT \"s\".\"t\".*, t.*, db..x\nFROM t"},
        {"select a . b from t", "SELECT a . b\nFROM t"},
    });
}

// Whatever the layout, the formatted text must mean what the input meant.
TEST(SQLFormat, NeverChangesWhatTheQueryMeans) {
    expectFormats({
        // A line comment ends its output line; otherwise the next clause would be commented out.
        {"select a -- the key\n, b from t", "SELECT a -- the key\n, b\nFROM t"},
        {"-- first\r\nselect 1", "-- first\nSELECT 1"},
        {"select a # note\n, b from t", "SELECT a # note\n, b\nFROM t"},
        // Quoted identifiers stay whole, even when they hold clause words or quotes.
        {"select \"My Col\" from \"Order Lines\"", "SELECT \"My Col\"\nFROM \"Order Lines\""},
        {"select \"from\", \"it's\" from t", "SELECT \"from\", \"it's\"\nFROM t"},
        {"select \"a\"\"b\" from t", "SELECT \"a\"\"b\"\nFROM t"},
        {"select `my col`, [Other Col] from t", "SELECT `my col`, [Other Col]\nFROM t"},
        // Operators of several characters stay whole.
        {"select a::int, j->'k', j->>'k', a<=b, a>=b, a<>b, a!=b, a||b from t",
         "SELECT a :: int, j -> 'k', j ->> 'k', a <= b, a >= b, a <> b, a != b, a || b\nFROM t"},
        {"select * from t where tags @> array[1] and f(x => 1)",
         "SELECT *\nFROM t\nWHERE tags @> array [1] AND f ( x => 1 )"},
        // Parameters, variables and numbers written in one piece stay in one piece.
        {"select $1, :name, @id, @@rowcount, ?", "SELECT $1, :name, @id, @@rowcount, ?"},
        {"select 1e5, 2.5E-3, .5, 0x1F", "SELECT 1e5, 2.5E-3, .5, 0x1F"},
        // String prefixes belong to their strings.
        {"select E'a', N'b', X'ff', U&'d\\0061t', _utf8'x'", "SELECT E'a', N'b', X'ff', U&'d\\0061t', _utf8'x'"},
        // Backslashes escape quotes for some servers and not for others: leave such text alone.
        {"select 'it\\'s  here' from t", "SELECT 'it\\'s  here' from t"},
        {"select 'it\\'s  here', 'x  y' from t", "SELECT 'it\\'s  here', 'x  y' from t"},
        {"select 'a\\\\b', 'x  y' from t", "SELECT 'a\\\\b', 'x  y'\nFROM t"},
        {"select 'C:\\' from t where b = 'x  y'", "SELECT 'C:\\' from t where b = 'x  y'"},
        // Adjacent literals on separate lines are one literal in PostgreSQL.
        {"select 'a'\n'b' from t", "SELECT 'a'\n'b'\nFROM t"},
        {"select $$ from $$ from t", "SELECT $$ from $$\nFROM t"},
        // Block comments nest in PostgreSQL: a "/*" inside keeps the comment open past the first "*/".
        {"/* old: /* note */ don't */ select 'a  b' from t", "/* old: /* note */ don't */ select 'a  b' from t"},
        {"select 1 /* a /* b */ -- c */ from t", "SELECT 1 /* a /* b */ -- c */ from t"},
        {"select 1 /* a */ from t /* b */", "SELECT 1 /* a */\nFROM t /* b */"},
        // Brackets are names to some servers and subscripts or lists holding strings to others.
        {"select array['a','b'], x[1] from t", "SELECT array ['a','b'], x [1]\nFROM t"},
        {"select array['[1]', 'x y'] from t", "SELECT array ['[1]', 'x y'] from t"},
        {"select array['a]b'] from t", "SELECT array ['a]b'] from t"},
        {"select [Order Lines].id from [Order Lines]", "SELECT [Order Lines].id\nFROM [Order Lines]"},
        // Names may hold "$" and characters beyond ASCII; "$1" and "$a$" inside one start nothing.
        {"select a$b, my_col$1, a$$x$$, price€ from t", "SELECT a$b, my_col$1, a$$x$$, price€\nFROM t"},
        {"select 1e1$a$ from t", "SELECT 1e1 $a$ from t"},
        // "#" begins PostgreSQL's JSON operators and a MySQL comment: its line stays whole.
        {"select j #>> '{a}', j#-'{b}'\nfrom t", "SELECT j #>> '{a}', j#-'{b}'\nFROM t"},
        {"select j -#> 1\nfrom t", "SELECT j -#> 1\nFROM t"},
        {"select j #> 'a\nb  c' from t", "SELECT j #> 'a\nb  c' from t"},
    });
}

TEST(SQLComplete, MatchesPrefixesIgnoringCaseInLocalizedOrder) {
    const std::vector<std::string> names = {"orders", "users", "Users", "user_roles", "Audit", "audit_log"};
    struct Completion {
        std::string prefix;
        std::vector<std::string> expected;
    };
    const std::vector<Completion> cases = {
        {"", {}},
        {"US", {"user_roles", "users", "Users"}},
        {"user_", {"user_roles"}},
        {"a", {"Audit", "audit_log"}},
        {"x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(SQLComplete::suggestions(c.prefix, names), c.expected);
    }
    EXPECT_EQ(SQLComplete::suggestions("t", {"t", "t", "T"}), (std::vector<std::string>{"t", "t", "T"}));
}

TEST(JSONText, RefusesWhatIsNotOneObjectOrArray) {
    for (const char* text : {"", "   ", "hello", "42", "\"text\"", "{bad", "[1] x", "[1,]", "{\"a\":1}}", "[\"\xFF\"]"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(JSONText::pretty(text), std::nullopt);
    }
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_EQ(JSONText::pretty(deep), std::nullopt);
}

TEST(JSONText, PrettyPrintsWithSortedKeysAtEveryLevel) {
    EXPECT_EQ(JSONText::pretty(" \n{\"b\": 1, \"a\": [2, 1]}\r\n "), "{\n  \"a\" : [\n    2,\n    1\n  ],\n  \"b\" : 1\n}");
    EXPECT_EQ(JSONText::pretty("[{\"z\":{\"y\":null,\"x\":true}},[],{}]"),
              "[\n  {\n    \"z\" : {\n      \"x\" : true,\n      \"y\" : null\n    }\n  },\n  [],\n  {}\n]");
}

TEST(JSONText, KeepsNumbersAndTextAsWritten) {
    EXPECT_EQ(JSONText::pretty("[12345678901234567890123, 0.1, 1.50, 2E3, -0, 18446744073709551615]"),
              "[\n  12345678901234567890123,\n  0.1,\n  1.50,\n  2E3,\n  0,\n  18446744073709551615\n]");
    EXPECT_EQ(JSONText::pretty("{\"k\\u00e9\":\"a\\\"b\\n\U0001F600\"}"), "{\n  \"k\u00e9\" : \"a\\\"b\\n\U0001F600\"\n}");
}

namespace {

// Texts stitched from fragments that open, close or confuse literals and comments. A fixed seed
// keeps the run repeatable.
std::vector<std::string> stitchedTexts() {
    const char* const fragments[] = {"'", "\"", "`", "[", "]", "$", "$a$", "--", "/*", "*/", "#", "\\", "\r\n", "\n",
                                     " ", "e", "E", "1", ".", "-", "+", ":", "@", "&", "u", "from", "select",
                                     "join", "left", "x", "\u0301", "\u00E9", "\U0001F600", "\xFF"};
    std::vector<std::string> texts;
    std::uint32_t state = 12345;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        int length = 1 + static_cast<int>(state % 12);
        for (int j = 0; j < length; ++j) {
            state = state * 1664525u + 1013904223u;
            text += fragments[(state >> 8) % std::size(fragments)];
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

std::string withoutSpaceLowercased(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

} // namespace

TEST(SQLFormat, ChangesOnlyWhiteSpaceAndKeywordCase) {
    for (const auto& text : stitchedTexts()) {
        SCOPED_TRACE(text);
        EXPECT_EQ(withoutSpaceLowercased(SQLFormat::format(text)), withoutSpaceLowercased(text));
        std::string joined;
        for (const auto& token : velm::SQLToken::tokenize(text))
            joined += token.text;
        EXPECT_EQ(joined, text);
    }
}

namespace {

// Texts stitched from the shapes PostgreSQL reads in its own way: subscripts and list literals
// holding strings, names holding "$", operators beginning with "#", escape strings, joined literals.
std::vector<std::string> stitchedPostgresTexts(const std::vector<std::string>& fragments, std::uint32_t seed) {
    std::vector<std::string> texts;
    std::uint32_t state = seed;
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        int length = 1 + static_cast<int>(state % 10);
        for (int j = 0; j < length; ++j) {
            state = state * 1664525u + 1013904223u;
            text += fragments[(state >> 8) % fragments.size()];
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

} // namespace

TEST(SQLFormat, KeepsWhatPostgreSQLReads) {
    const std::vector<std::string> fragments = {
        "'", "\"", "[", "]", "$", "$a$", "$1", "--", "/*", "*/", "#", "#>", "#>>", "#-", "\\", "\n", " ", "  ",
        "e", "E", "1", ".", "-", ">", ":", "@", "&", "u", "from", "select", "array", "a$b", "x", "'x y'", "['",
        "']", "[1]", "'a]b'", ",", "(", ")", "\u00E9", "\U0001F600", "E'", "\\'", "'\n'", "::", "U&",
        "where", "join", "1e", "\t"};
    int failures = 0;
    for (const auto& text : stitchedPostgresTexts(fragments, 4242)) {
        std::string formatted = SQLFormat::format(text);
        if (velm::test::postgresReading(formatted) != velm::test::postgresReading(text)) {
            if (++failures <= 40)
                ADD_FAILURE() << "input:  " << testing::PrintToString(text) << "\noutput: "
                              << testing::PrintToString(formatted);
        }
    }
    EXPECT_EQ(failures, 0);
}
