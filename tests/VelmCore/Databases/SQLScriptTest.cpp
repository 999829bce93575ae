/*
 * Tables of SQL texts pin down how SQLScript cuts a script into statements, recognizes dollar tags
 * and judges whether a statement only reads, and how keywordTokens breaks text into words. The
 * splitter and the read-only check treat doubt differently. Unclosed quotes, comments or bodies
 * still give a statement that runs to the end of the script, while the read-only check answers
 * false for text it cannot judge. Each table row is independent, and its name or SQL text is
 * attached to a failure by SCOPED_TRACE.
 */
#include "Databases/SQLScript.h"

#include <gtest/gtest.h>

using velm::SQLScript;
using Statements = std::vector<std::string>;

// Expected statements come without their closing semicolon and with outer white space trimmed.
// Comments next to code stay in the text, but a piece holding only comments or white space is
// dropped. So "SELECT 1 -- not; here\n; SELECT 2" gives "SELECT 1 -- not; here" and "SELECT 2":
// the first semicolon is comment text, the second one splits.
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
        {"comment after the last semicolon", "SELECT 1;\n-- done", {"SELECT 1"}},
        {"comments alone are no statement", "-- a\n/* b */ ; /* c */ -- d\n; SELECT 1; -- just reading",
         {"SELECT 1"}},
        {"nothing but a comment", "/* only */", {}},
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
        {"block comment", "/* a; b */ SELECT 1; SELECT 2", {"/* a; b */ SELECT 1", "SELECT 2"}},
        {"quote inside a block comment", "/* it's */ SELECT 1; SELECT 2", {"/* it's */ SELECT 1", "SELECT 2"}},
        {"line comment inside a block comment", "SELECT 1 /* -- x\n; */; SELECT 2",
         {"SELECT 1 /* -- x\n; */", "SELECT 2"}},
        {"block comments nest", "/* a /* b; */ c; */ SELECT 1; SELECT 2", {"/* a /* b; */ c; */ SELECT 1", "SELECT 2"}},
        {"block comment mark inside quotes and line comments", "SELECT '/*'; SELECT 2 -- /*\n; SELECT 3",
         {"SELECT '/*'", "SELECT 2 -- /*", "SELECT 3"}},
        {"unclosed block comment runs to the end", "SELECT 1; SELECT 2 /* a; b", {"SELECT 1", "SELECT 2 /* a; b"}},
        {"a comment close alone is no comment", "SELECT 2 */ 1; SELECT 3", {"SELECT 2 */ 1", "SELECT 3"}},
        {"backslash escapes are not special", "SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"}},
        {"unclosed quote runs to the end", "SELECT 1; SELECT 'a; b", {"SELECT 1", "SELECT 'a; b"}},
        {"unclosed dollar body runs to the end", "SELECT 1; DO $$ a; b", {"SELECT 1", "DO $$ a; b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SQLScript::statements(c.script), c.expected);
    }
}

// A SQLite trigger's body runs from the BEGIN before the statement's first ";" to the END that
// closes it; other CREATE TRIGGER forms end at their semicolon.
TEST(SQLScript, KeepsASQLiteTriggerBodyWhole) {
    struct Case {
        const char* name;
        std::string script;
        Statements expected;
    };
    // Holds the traps for finding the closing END: a semicolon inside a string, and two nested
    // CASE expressions. The pair "END END" closes the inner and outer CASE, so only the END on the
    // last line may close the body. Stopping at the first END would cut the trigger at the
    // semicolon after "new.id".
    const std::string sqliteTrigger =
        "CREATE TRIGGER log_change AFTER UPDATE ON t BEGIN\n"
        "  INSERT INTO log VALUES (new.id, 'changed; really');\n"
        "  UPDATE t SET n = CASE WHEN new.n > 0 THEN 1 ELSE CASE new.n WHEN 0 THEN 0 END END WHERE id = new.id;\n"
        "END";
    // The word begin stands here before the first semicolon, but as a column name after a dot.
    // Taking it for the start of a body would swallow the statements that follow the trigger.
    const std::string pgTrigger =
        "CREATE TRIGGER log_change AFTER UPDATE ON t FOR EACH ROW WHEN (OLD.begin IS DISTINCT FROM NEW.begin) "
        "EXECUTE FUNCTION log_change()";
    // Keywords match in either case and as whole words, so the table name begin_end opens nothing.
    // A leading comment does not hide CREATE TRIGGER. Once a trigger has ended at its semicolon, a
    // later BEGIN is a statement of its own, which is why that case yields four statements.
    const Case cases[] = {
        {"SQLite trigger", sqliteTrigger + ";\nSELECT 1;", {sqliteTrigger, "SELECT 1"}},
        {"temporary trigger", "create temp trigger x before delete on t begin delete from u; end; select 2",
         {"create temp trigger x before delete on t begin delete from u; end", "select 2"}},
        {"TEMPORARY and a comment before", "/* c */ CREATE TEMPORARY TRIGGER x AFTER INSERT ON t BEGIN SELECT 1; END",
         {"/* c */ CREATE TEMPORARY TRIGGER x AFTER INSERT ON t BEGIN SELECT 1; END"}},
        {"body words inside quotes and comments do not count",
         "CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 'end'; -- end\n SELECT \"end\" /* end */; END; SELECT 3",
         {"CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 'end'; -- end\n SELECT \"end\" /* end */; END",
          "SELECT 3"}},
        {"PostgreSQL trigger", pgTrigger + ";\nSELECT 1;", {pgTrigger, "SELECT 1"}},
        {"BEGIN after the first semicolon is a transaction",
         "CREATE TRIGGER x AFTER INSERT ON t EXECUTE FUNCTION f(); BEGIN; UPDATE t SET a = 1; END;",
         {"CREATE TRIGGER x AFTER INSERT ON t EXECUTE FUNCTION f()", "BEGIN", "UPDATE t SET a = 1", "END"}},
        {"mixed script",
         "BEGIN;\n" + pgTrigger + ";\n" + sqliteTrigger + ";\nCREATE TABLE begin_end (a);\nCOMMIT;",
         {"BEGIN", pgTrigger, sqliteTrigger, "CREATE TABLE begin_end (a)", "COMMIT"}},
        {"not a trigger", "CREATE TABLE t (a); SELECT 1 FROM x WHERE begin = 1; END",
         {"CREATE TABLE t (a)", "SELECT 1 FROM x WHERE begin = 1", "END"}},
        {"unclosed body runs to the end", "CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 1; SELECT 2",
         {"CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 1; SELECT 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SQLScript::statements(c.script), c.expected);
    }
}

TEST(SQLScript, DollarTagNeedsAClosingDollarAfterWordCharacters) {
    struct Case {
        std::string text;
        // The tag must start exactly at this index: "a$$" at 0 gives none, although one starts at
        // 1. The returned tag includes both dollar signs.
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
    // An opening parenthesis separates and disappears, while a closing one stays with its word,
    // hence "a)". The no-break space U+00A0 counts as white space, and a run of separators
    // produces no empty tokens.
    EXPECT_EQ(velm::keywordTokens("(SELECT  a)\n\tFROM\u00A0t(x"),
              (Statements{"SELECT", "a)", "FROM", "t", "x"}));
    EXPECT_EQ(velm::keywordTokens(" \n( "), Statements{});
}

// Accepts a statement only when its first word is a known reading one and nothing later speaks
// against it. A wrong false is tolerated: "SELECT* FROM t" only reads, yet is refused because the
// star is attached to the word.
TEST(SQLScript, ReadOnlyByFirstWord) {
    struct Case {
        std::string sql;
        bool readOnly;
    };
    // Words are compared whole, so updated_at is not UPDATE, and the UPDATE in FOR UPDATE does not
    // count as a write. A semicolon anywhere but at the end means false, even in a string or
    // comment, because engines disagree on where strings end. With E'\'' a reader without
    // backslash escapes takes "; DELETE FROM victim; SELECT " for quoted text, while PostgreSQL
    // ends the string earlier and runs the DELETE.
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
        {"-- note\nSELECT 1", true},
        {"/* c */ SELECT 1", true},
        {" -- a\n /* b */\n-- c\nselect 1", true},
        {"-- note\nDELETE FROM t", false},
        {"/* c */ DELETE FROM t", false},
        // Comments MySQL runs or reads as hints, and nested ones some engines read otherwise, hide nothing.
        {"/*! DELETE FROM t */ SELECT 1", false},
        {"/*M! DELETE FROM t */ SELECT 1", false},
        {"/* a /* b */ DELETE FROM t */ SELECT 1", false},
        {"/* open SELECT 1", false},
        {"VALUES (1) INTO OUTFILE '/tmp/x'", false},
        {"TABLE t INTO OUTFILE '/tmp/x'", false},
        {"INSERT INTO t VALUES (1)", false},
        {"delete from t", false},
        {"selectx 1", false},
        {"SELECT ';'", false},
        {"SELECT 1 /* ; */", false},
        {"SELECT E'\\''; DELETE FROM victim; SELECT ''", false},
        {"SELECT 1;", true}, // only a terminating semicolon
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SQLScript::isReadOnly(c.sql), c.readOnly);
    }
}

TEST(SQLScript, StatementsThatWriteBehindAReadOnlyWordAreNotReadOnly) {
    // WITH may lead to a write either inside its parentheses or in the main statement after them,
    // and SELECT writes when it has INTO. EXPLAIN with ANALYZE, also spelled analyse or given in
    // an option list, executes what it explains, so that inner statement decides. With no inner
    // statement there is nothing to accept, and the answer is false.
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
    // Options between ANALYZE and the explained statement, such as "FORMAT=TREE" or a
    // parenthesized list, must be passed over to reach the SELECT or WITH that decides.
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
