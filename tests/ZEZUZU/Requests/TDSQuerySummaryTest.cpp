/*
 * Runs tables of SQL text through the word splitting and the short summary of a query.
 * Parentheses, commas, semicolons and blanks separate words, while quotes, brackets and dots stay
 * inside them. The expected summary is the first word in upper case and, for some verbs, a target
 * picked by its place among the words and not by parsing the SQL.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZEZUZU/Requests/TDSQuery.h"

using namespace zezuzu;

namespace {

TEST(TDSQuerySummary, Words) {
    const struct {
        std::string sql;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {" ( ),;\t\r\n", {}},
        {"SELECT COUNT(*) FROM dbo.Orders WHERE x = 1",
         {"SELECT", "COUNT", "*", "FROM", "dbo.Orders", "WHERE", "x", "=", "1"}},
        {"a\tb\r\nc\u00A0d\u2028e", {"a", "b", "c", "d", "e"}},
        {"[dbo].[T] 'a b'", {"[dbo].[T]", "'a", "b'"}},
        // A combining mark on a blank makes one character that is no separator.
        {"a \u0301b", {"a \u0301b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(TDSQuery::summaryTokens(c.sql), c.words) << c.sql;
}

TEST(TDSQuerySummary, Summary) {
    // SELECT takes the word after FROM, even a nested SELECT; INSERT needs INTO and DELETE needs
    // FROM before a target is taken. UPDATE and MERGE take whatever comes second, so MERGE INTO t
    // gives INTO. Brackets, quotes and backticks are cut from the ends only: [dbo].[Orders]
    // becomes dbo].[Orders.
    const struct {
        std::string sql;
        std::string summary;
    } cases[] = {
        {"", "SQL"},
        {" ;( ) ,", "SQL"},
        {"select a from t", "SELECT t"},
        {"SELECT COUNT(*) FROM dbo.Orders WHERE x = 1", "SELECT dbo.Orders"},
        {"SELECT 1", "SELECT"},
        {"SELECT * FROM", "SELECT"},
        {"SELECT * FROM [dbo].[Orders]", "SELECT dbo].[Orders"},
        {"SELECT * FROM \"`T`\"", "SELECT T"},
        {"SELECT * FROM (SELECT 1)", "SELECT SELECT"},
        {"INSERT INTO [T] (a) VALUES (1)", "INSERT T"},
        {"INSERT T VALUES (1)", "INSERT"},
        {"UPDATE t SET a = 1", "UPDATE t"},
        {"MERGE INTO t USING s", "MERGE INTO"},
        {"UPDATE", "UPDATE"},
        {"DELETE FROM t", "DELETE t"},
        {"DELETE t WHERE a = 1", "DELETE"},
        {"EXECUTE dbo.p 1", "EXEC dbo.p"},
        {"exec", "EXEC"},
        {"WITH c AS (SELECT 1) SELECT * FROM c", "WITH"},
        {"create table t(a int)", "CREATE"},
        {"select\ta\nfrom\r\nOrders", "SELECT Orders"},
        {"stra\u00DFe x", "STRASSE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDSQuery::unsafeSQL(c.sql).summary(), c.summary) << c.sql;
    }
}

} // namespace
