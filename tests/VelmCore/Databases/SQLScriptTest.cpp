#include "Databases/SQLScript.h"

#include <gtest/gtest.h>

using velm::SQLScript;
using Statements = std::vector<std::string>;

TEST(SQLScript, SplitsOnlyAtSemicolonsOutsideQuotesCommentsAndDollarBodies) {
    struct Case {
        const char* name;
        std::string script;
        Statements expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"only separators", " ;\n;\t; ", {}},
        {"no semicolon", "  SELECT 1 \n", {"SELECT 1"}},
        {"two statements", "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
        {"single quotes", "SELECT 'a;b'; SELECT 2", {"SELECT 'a;b'", "SELECT 2"}},
        {"double quotes", "SELECT \"a;b\" FROM t; SELECT 2", {"SELECT \"a;b\" FROM t", "SELECT 2"}},
        {"doubled single quote stays doubled", "SELECT 'it''s; fine'; SELECT 2", {"SELECT 'it''s; fine'", "SELECT 2"}},
        {"doubled double quote", "SELECT \"a\"\";b\"; SELECT 2", {"SELECT \"a\"\";b\"", "SELECT 2"}},
        {"line comment", "SELECT 1 -- not; here\n; SELECT 2", {"SELECT 1 -- not; here", "SELECT 2"}},
        {"comment after the last semicolon", "SELECT 1;\n-- done", {"SELECT 1", "-- done"}},
        {"quote inside a line comment", "SELECT 1 -- it's\n; SELECT 2", {"SELECT 1 -- it's", "SELECT 2"}},
        {"dollar body",
         "CREATE FUNCTION f() AS $$ BEGIN; RETURN; END $$ LANGUAGE plpgsql; SELECT 1",
         {"CREATE FUNCTION f() AS $$ BEGIN; RETURN; END $$ LANGUAGE plpgsql", "SELECT 1"}},
        {"named dollar body not closed by $$ or another name",
         "DO $fn$ x; $$ y; $other$ z; $fn$; SELECT 1",
         {"DO $fn$ x; $$ y; $other$ z; $fn$", "SELECT 1"}},
        {"dollar tag with a digit first and a non-ASCII letter", "DO $1é$ ; $1é$; SELECT 1",
         {"DO $1é$ ; $1é$", "SELECT 1"}},
        {"placeholders are no delimiters", "SELECT $1, $2 ; SELECT $3 ;", {"SELECT $1, $2", "SELECT $3"}},
        {"quote inside a dollar body", "DO $$ it's; $$; SELECT 1", {"DO $$ it's; $$", "SELECT 1"}},
        {"comment marker inside a dollar body", "DO $$ -- x\n; $$; SELECT 1", {"DO $$ -- x\n; $$", "SELECT 1"}},
        {"block comments are not special", "SELECT 1 /* a; b */", {"SELECT 1 /* a", "b */"}},
        {"quote inside a block comment opens a quote", "/* it's */ SELECT 1; SELECT 2",
         {"/* it's */ SELECT 1; SELECT 2"}},
        {"backslash escapes are not special", "SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"}},
        {"unclosed quote runs to the end", "SELECT 1; SELECT 'a; b", {"SELECT 1", "SELECT 'a; b"}},
        {"unclosed dollar body runs to the end", "SELECT 1; DO $$ a; b", {"SELECT 1", "DO $$ a; b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SQLScript::statements(c.script), c.expected);
    }
}

TEST(SQLScript, DollarTagNeedsAClosingDollarAfterWordCharacters) {
    struct Case {
        std::string text;
        std::size_t position;
        std::optional<std::string> tag;
    };
    const Case cases[] = {
        {"$$", 0, "$$"},
        {"x $body$ y", 2, "$body$"},
        {"$1$", 0, "$1$"},
        {"$a_b9$", 0, "$a_b9$"},
        {"$名前$", 0, "$名前$"},
        {"$", 0, std::nullopt},
        {"$1, $2", 0, std::nullopt},
        {"$a b$", 0, std::nullopt},
        {"$abc", 0, std::nullopt},
        {"a$$", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SQLScript::dollarTag(c.position, c.text), c.tag);
    }
}

TEST(SQLScript, KeywordTokensSplitAtWhiteSpaceAndOpeningParentheses) {
    EXPECT_EQ(velm::keywordTokens("(SELECT  a)\n\tFROM\u00A0t(x"),
              (Statements{"SELECT", "a)", "FROM", "t", "x"}));
    EXPECT_EQ(velm::keywordTokens(" \n( "), Statements{});
}

TEST(SQLScript, ReadOnlyByFirstWord) {
    struct Case {
        std::string sql;
        bool readOnly;
    };
    const Case cases[] = {
        {"select * from t", true},
        {"  (SELECT 1) UNION (SELECT 2)", true},
        {"SHOW TABLES", true},
        {"TABLE t", true},
        {"VALUES (1), (2)", true},
        {"PRAGMA table_info(t)", true},
        {"EXPLAIN SELECT 1", true},
        {"EXPLAIN DELETE FROM t", true}, // without ANALYZE nothing runs
        {"WITH a AS (SELECT 1) SELECT * FROM a", true},
        {"WITH a AS (SELECT 1) SELECT * FROM t FOR UPDATE", true},
        {"SELECT updated_at, inserted_by FROM t", true},
        {"SELECT* FROM t", false},
        {"", false},
        {"   \n", false},
        {"-- note\nSELECT 1", false},
        {"INSERT INTO t VALUES (1)", false},
        {"delete from t", false},
        {"selectx 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SQLScript::isReadOnly(c.sql), c.readOnly);
    }
}

TEST(SQLScript, StatementsThatWriteBehindAReadOnlyWordAreNotReadOnly) {
    const char* writers[] = {
        "WITH gone AS (SELECT id FROM t) DELETE FROM t WHERE id IN (SELECT id FROM gone)",
        "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
        "with s as (select 1) insert into t select * from s",
        "WITH s AS (SELECT 1) UPDATE t SET a = 1",
        "WITH s AS (SELECT 1) MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE",
        "WITH s AS (SELECT 1) SELECT * INTO copy FROM s",
        "SELECT * INTO backup FROM t",
        "(SELECT a INTO OUTFILE '/tmp/x' FROM t)",
        "EXPLAIN ANALYZE DELETE FROM t",
        "explain analyse update t set a = 1",
        "EXPLAIN (ANALYZE, BUFFERS) INSERT INTO t VALUES (1)",
        "EXPLAIN ANALYZE VERBOSE WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
        "EXPLAIN ANALYZE SELECT * INTO t2 FROM t",
        "EXPLAIN ANALYZE",
    };
    for (const char* sql : writers) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(SQLScript::isReadOnly(sql));
    }
    const char* readers[] = {
        "EXPLAIN ANALYZE SELECT * FROM t",
        "EXPLAIN (ANALYZE true, FORMAT JSON) SELECT 1",
        "EXPLAIN ANALYZE FORMAT=TREE SELECT 1",
        "EXPLAIN ANALYZE WITH a AS (SELECT 1) SELECT * FROM a",
    };
    for (const char* sql : readers) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(SQLScript::isReadOnly(sql));
    }
}
