/*
 * Compares, character for character, the T-SQL that raw names and values are turned into, without
 * a server. Texts and bracketed names are the base: qualified names, values, the LIKE predicate
 * and the DELETE and UPDATE statements further down contain the same quoted forms, so a change to
 * the quoting shows up in several tests at once. Most tests walk a table of cases, and
 * SCOPED_TRACE names the one that failed.
 */
#include "SQLServerDatabase/SQLServerLiteral.h"

#include "Base/VelmError.h"
#include "Databases/RowPredicateSQL.h"
#include "SQLServerDatabase/SQLServerDialect.h"
#include "SQLServerDatabase/SQLServerTableSQL.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

#include <limits>

namespace velm {
namespace {

// Each form doubles only its own closing character: ' in a text, ] in a name. So "]]''" becomes
// N']]''''' as a text, with four quotes inside and one to close, and []]]]''] as a name. A
// backslash in the middle or at the end stays single.
TEST(SQLServerLiteral, QuotesTextsAndNamesSoNothingEscapes) {
    struct Case {
        std::string raw, text, bracket;
    };
    for (const auto& c : {
             Case{"", "N''", "[]"},
             Case{"O'Brien", "N'O''Brien'", "[O'Brien]"},
             Case{"a]b", "N'a]b'", "[a]]b]"},
             Case{"'; DROP TABLE t; --", "N'''; DROP TABLE t; --'", "['; DROP TABLE t; --]"},
             Case{"x]; DROP TABLE t; --", "N'x]; DROP TABLE t; --'", "[x]]; DROP TABLE t; --]"},
             Case{"]]''", "N']]'''''", "[]]]]'']"},
             Case{"back\\slash\\", "N'back\\slash\\'", "[back\\slash\\]"},
             Case{"日本語 ✓", "N'日本語 ✓'", "[日本語 ✓]"},
             Case{"[a].[b]", "N'[a].[b]'", "[[a]].[b]]]"},
         }) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(SQLServerLiteral::text(c.raw), c.text);
        EXPECT_EQ(SQLServerLiteral::bracket(c.raw), c.bracket);
    }
}

// T-SQL drops a backslash together with the line break right after it, even inside a literal, so
// the text is cut between the two and joined with +. The CAST to nvarchar(max) on the first piece
// keeps a long concatenation from being truncated. Two such breaks give three pieces but one CAST;
// a space between backslash and break needs no cut.
TEST(SQLServerLiteral, KeepsABackslashBeforeALineBreak) {
    struct Case {
        std::string raw, text;
    };
    for (const auto& c : {
             Case{"C:\\dir\\\nnext", "(CAST(N'C:\\dir\\' AS nvarchar(max)) + N'\nnext')"},
             Case{"a\\\r\nb'\\\n", "(CAST(N'a\\' AS nvarchar(max)) + N'\r\nb''\\' + N'\n')"},
             Case{"\\\n", "(CAST(N'\\' AS nvarchar(max)) + N'\n')"},
             Case{"a\\ \nb", "N'a\\ \nb'"},
         }) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(SQLServerLiteral::text(c.raw), c.text);
        EXPECT_EQ(SQLServerLiteral::value(SQLValue::text(c.raw)), c.text);
    }
}

// An empty schema leaves out the prefix and its dot. A dot inside a name stays within the
// brackets: a].[b becomes [a]].[b], still one identifier.
TEST(SQLServerLiteral, QualifiesWithTheSchemaWhenThereIsOne) {
    EXPECT_EQ(SQLServerLiteral::qualified("", "T"), "[T]");
    EXPECT_EQ(SQLServerLiteral::qualified("Sales", "Order Details"), "[Sales].[Order Details]");
    EXPECT_EQ(SQLServerLiteral::qualified("a].[b", "c]"), "[a]].[b].[c]]]");
}

TEST(SQLServerLiteral, WritesEachKindOfValue) {
    struct Case {
        SQLValue value;
        std::string literal;
    };
    // A whole real keeps its ".0" so that the server does not read it as an integer. Blobs take
    // two hex digits a byte, so 0x0A keeps its leading zero, and an empty blob is a bare 0x,
    // distinct from NULL.
    for (const auto& c : {
             Case{SQLValue::integer(-7), "-7"},
             Case{SQLValue::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
             Case{SQLValue::real(3.5), "3.5"},
             Case{SQLValue::real(2), "2.0"},
             Case{SQLValue::real(-1.5e300), "-1.5e+300"},
             Case{SQLValue::real(1e-5), "1e-05"},
             Case{SQLValue::text("a'b"), "N'a''b'"},
             Case{SQLValue::text("O'Brien"), "N'O''Brien'"},
             Case{SQLValue::blob({0x00, 0xAB}), "0x00AB"},
             Case{SQLValue::blob({0x0A, 0xFF}), "0x0AFF"},
             Case{SQLValue::blob({}), "0x"},
             Case{SQLValue::null(), "NULL"},
         }) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(SQLServerLiteral::value(c.value), c.literal);
    }
}

// T-SQL has no literal for NaN or the infinities, so both the literal and the UPDATE built from it
// throw before there is any statement to run.
TEST(SQLServerLiteral, RefusesRealsThatAreNotNumbers) {
    for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(SQLServerLiteral::value(SQLValue::real(value)), VelmError);
        EXPECT_THROW(SQLServerTableSQL::updateSQL("dbo", "t", "c", SQLValue::real(value), "id = 1"), VelmError);
    }
}

// Every character T-SQL's LIKE reads as a wildcard or a set gets the escape; ] and ^ outside a set
// are plain characters already.
TEST(SQLServerLiteral, EscapesEveryCharacterLIKEGivesAMeaning) {
    for (const auto& [text, escaped] : std::vector<std::pair<std::string, std::string>>{
             {"[x]", "\\[x]"},
             {"5%_off", "5\\%\\_off"},
             {"a\\b", "a\\\\b"},
             {"[^a-z]", "\\[^a-z]"},
             {"plain ]^ text", "plain ]^ text"},
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SQLServerLiteral::likeEscaped(text), escaped);
    }
    // LIKE has no escape character in T-SQL unless the clause names one, so the escaped text works
    // only together with ESCAPE '\'. The outer % signs are added after escaping and stay
    // wildcards.
    EXPECT_EQ(RowPredicateSQL::where(SQLServerDialect(), {RowPredicate{true, "name", RowPredicate::Op::contains, "[x]"}}, {"name"})
                  .clause,
              " WHERE CAST([name] AS NVARCHAR(MAX)) LIKE N'%\\[x]%' ESCAPE '\\'");
}

// The table and column names and the new value are quoted here, but the condition after WHERE is
// copied as given, so its caller must have quoted it already.
TEST(SQLServerTableSQL, EditsWithQuotedNames) {
    EXPECT_EQ(SQLServerTableSQL::deleteSQL("dbo", "t]; DROP TABLE x; --", "[id] = 1"),
              "DELETE FROM [dbo].[t]]; DROP TABLE x; --] WHERE [id] = 1");
    EXPECT_EQ(SQLServerTableSQL::updateSQL("dbo", "People", "last]name", SQLValue::text("O'Brien'; --"), "[id] = 1"),
              "UPDATE [dbo].[People] SET [last]]name] = N'O''Brien''; --' WHERE [id] = 1");
    EXPECT_EQ(SQLServerTableSQL::updateSQL("dbo", "People", "photo", SQLValue::null(), "[id] = 1"),
              "UPDATE [dbo].[People] SET [photo] = NULL WHERE [id] = 1");
}

} // namespace
} // namespace velm
