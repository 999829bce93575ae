/*
 * Checks how filter conditions become a WHERE clause in each engine's SQL. Conditions, the table's
 * known columns and optionally their types go in; out comes a clause, with separate bindings when
 * the dialect uses placeholders. Most tests compare the exact text, because quoting, LIKE escapes
 * and casts differ by engine. The SQLite clauses also run against a real database, and ClickHouse
 * clauses are read back with a small lexer to show that names and values end where they should.
 */
#include "Databases/RowPredicateSQL.h"

#include "Base/VelmError.h"
#include "DuckDB/DuckDBDialect.h"
#include "MySQL/MySQLDialect.h"
#include "Postgres/PostgresDialect.h"
#include "SQLServerDatabase/SQLServerDialect.h"
#include "SQLite/SQLiteDialect.h"
#include "Web/ClickHouse/ClickHouseDialect.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>

using velm::RowPredicate;
using velm::RowPredicateSQL;
using velm::SQLValue;
using Op = RowPredicate::Op;
using Predicates = std::vector<RowPredicate>;
using Columns = std::vector<std::string>;

namespace {

// The clause each engine's dialect writes.
namespace written {
// The clause-only writers share one signature, so a test can run through them as a list of
// function pointers.
std::string postgres(const Predicates& p, const Columns& c) {
    return RowPredicateSQL::where(velm::PostgresDialect(), p, c).clause;
}
std::string sqliteInline(const Predicates& p, const Columns& c) {
    return RowPredicateSQL::where(velm::SQLiteDialect(), p, c).clause;
}
std::string mysql(const Predicates& p, const Columns& c) {
    return RowPredicateSQL::where(velm::MySQLDialect(true), p, c).clause;
}
// The flag tells the dialect whether the server treats a backslash in a literal as an escape,
// which decides whether backslashes are doubled.
std::string mysqlNoBackslashEscapes(const Predicates& p, const Columns& c) {
    return RowPredicateSQL::where(velm::MySQLDialect(false), p, c).clause;
}
std::string clickhouse(const Predicates& p, const Columns& c) {
    return RowPredicateSQL::where(velm::ClickHouseDialect(), p, c).clause;
}
std::string tsql(const Predicates& p, const Columns& c) {
    return RowPredicateSQL::where(velm::SQLServerDialect(), p, c).clause;
}
// Passing true makes the dialect write placeholders, so the whole result is returned: the clause
// means nothing without its bindings, in the same order.
RowPredicateSQL::Bound sqlite(const Predicates& p, const Columns& c) {
    return RowPredicateSQL::where(velm::SQLiteDialect(true), p, c);
}
} // namespace written

RowPredicate on(std::string column, Op op, std::string value, bool enabled = true) {
    return RowPredicate{enabled, std::move(column), op, std::move(value)};
}

} // namespace

TEST(RowPredicateSQL, ChoosesTheActiveConditions) {
    const Columns known{"id", "name"};
    struct Case {
        const char* name;
        Predicates predicates;
        Columns columns;
        std::string clause;
    };
    // Disabled and blank conditions are dropped before their column is looked up, so a missing
    // column in them raises no error. No column types are given here, so the value's form decides
    // the reading: " 42 " is trimmed to a number, "007" becomes 7 and "1.50" becomes 1.5. "4.2.1",
    // "1e3" and an integer one past the 64-bit range stay text and are compared through a cast. An
    // empty column name means any column and works only with contains.
    const Case cases[] = {
        {"no conditions", {}, known, ""},
        {"disabled rows only", {on("id", Op::equals, "1", false), on("", Op::contains, "x", false)}, known, ""},
        {"disabled row on a missing column", {on("nope", Op::equals, "1", false)}, known, ""},
        {"blank value", {on("name", Op::contains, " \n\t")}, known, ""},
        {"blank value on a missing column", {on("nope", Op::contains, "  ")}, known, ""},
        {"null test ignores the empty value", {on("name", Op::isNull, "")}, known, " WHERE \"name\" IS NULL"},
        {"any column needs contains", {on("", Op::equals, "x"), on("", Op::startsWith, "x")}, known, ""},
        {"any column needs known columns", {on("", Op::contains, "x")}, {}, ""},
        {"any column over every known column",
         {on("", Op::contains, "a_b"), on("id", Op::greaterThan, " 5 ")},
         known,
         " WHERE (CAST(\"id\" AS text) LIKE '%a\\_b%' ESCAPE '\\' OR CAST(\"name\" AS text) LIKE '%a\\_b%' ESCAPE "
         "'\\') AND \"id\" > 5"},
        {"numbers compare uncast, text cast",
         {on("id", Op::equals, " 42 "), on("id", Op::notEquals, "4.2.1"), on("id", Op::lessThan, "1e3"),
          on("id", Op::greaterOrEqual, "007"), on("id", Op::lessOrEqual, "1.50"),
          on("id", Op::equals, "9223372036854775808"), on("id", Op::equals, "-3")},
         known,
         " WHERE \"id\" = 42 AND CAST(\"id\" AS text) <> '4.2.1' AND CAST(\"id\" AS text) < '1e3' AND \"id\" >= 7 "
         "AND \"id\" <= 1.5 AND CAST(\"id\" AS text) = '9223372036854775808' AND \"id\" = -3"},
        {"a text comparison keeps the value as typed", {on("name", Op::equals, " a ")}, known,
         " WHERE CAST(\"name\" AS text) = ' a '"},
        {"an overflowing double stays text", {on("id", Op::greaterThan, "1.0e999")}, known,
         " WHERE CAST(\"id\" AS text) > '1.0e999'"},
        {"pattern operators",
         {on("name", Op::startsWith, "50%"), on("name", Op::endsWith, "c:\\")},
         known,
         " WHERE CAST(\"name\" AS text) LIKE '50\\%%' ESCAPE '\\' AND CAST(\"name\" AS text) LIKE '%c:\\\\' ESCAPE "
         "'\\'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written::postgres(c.predicates, c.columns), c.clause);
        auto bound = written::sqlite(c.predicates, c.columns);
        // With no clause there must be no bindings either, since a value without a placeholder
        // could not be bound.
        if (c.clause.empty()) {
            EXPECT_EQ(bound.clause, "");
            EXPECT_TRUE(bound.bindings.empty());
        }
    }
}

TEST(RowPredicateSQL, RefusesColumnsOutsideTheTable) {
    struct Case {
        Predicates predicates;
        Columns columns;
        std::string column;
    };
    // Names must match exactly, so "ID" is not "id". With no known columns a named column is an
    // error, unlike the any-column search, which is simply dropped. In the last case the valid
    // first condition does not save the rest: no partial clause comes back.
    const Case cases[] = {
        {{on("ID", Op::equals, "1")}, {"id"}, "ID"},
        {{on("id", Op::isNull, "")}, {}, "id"},
        {{on("id", Op::equals, "1"), on("x\"; DROP TABLE t; --", Op::equals, "1")}, {"id"}, "x\"; DROP TABLE t; --"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        for (auto builder : {&written::postgres, &written::sqliteInline, &written::mysql,
                             &written::mysqlNoBackslashEscapes, &written::clickhouse,
                             &written::tsql}) {
            try {
                builder(c.predicates, c.columns);
                ADD_FAILURE() << "no error";
            } catch (const velm::VelmError& e) {
                EXPECT_EQ(e.text(), "Unknown column " + c.column + ".");
            }
        }
        // Checked apart from the loop because it returns a clause with bindings, so its type does
        // not fit the list of pointers.
        EXPECT_THROW(written::sqlite(c.predicates, c.columns), velm::VelmError);
    }
}

TEST(RowPredicateSQL, RendersEachDialect) {
    // A column named with every dialect's quote character, a value with a quote, a backslash,
    // "%" and "_", a number, a text comparison and a null test.
    const std::string odd = "we\"ird`na]me";
    const Columns known{"id", odd};
    // One condition per kind of output: a pattern, a bare number, a text comparison and the two
    // null tests. Their order is also the order of the clause and of the bindings.
    const Predicates predicates{on(odd, Op::contains, "it's 5%_\\"), on("id", Op::greaterThan, "5"),
                                on(odd, Op::notEquals, "o'k"), on(odd, Op::isNull, ""),
                                on(odd, Op::isNotNull, "")};
    struct Case {
        const char* dialect;
        std::string clause;
    };
    const Case cases[] = {
        {"postgres",
         " WHERE CAST(\"we\"\"ird`na]me\" AS text) LIKE '%it''s 5\\%\\_\\\\%' ESCAPE '\\' AND \"id\" > 5 AND "
         "CAST(\"we\"\"ird`na]me\" AS text) <> 'o''k' AND \"we\"\"ird`na]me\" IS NULL AND \"we\"\"ird`na]me\" IS NOT "
         "NULL"},
        {"sqliteInline",
         " WHERE CAST(\"we\"\"ird`na]me\" AS TEXT) LIKE '%it''s 5\\%\\_\\\\%' ESCAPE '\\' AND \"id\" > 5 AND "
         "CAST(\"we\"\"ird`na]me\" AS TEXT) <> 'o''k' AND \"we\"\"ird`na]me\" IS NULL AND \"we\"\"ird`na]me\" IS NOT "
         "NULL"},
        {"mysql",
         " WHERE CAST(`we\"ird``na]me` AS CHAR) LIKE '%it''s 5\\\\%\\\\_\\\\\\\\%' ESCAPE '\\\\' AND `id` > 5 AND "
         "CAST(`we\"ird``na]me` AS CHAR) <> 'o''k' AND `we\"ird``na]me` IS NULL AND `we\"ird``na]me` IS NOT NULL"},
        // Under NO_BACKSLASH_ESCAPES a backslash in a literal is itself: only quotes are doubled.
        {"mysqlNoBackslashEscapes",
         " WHERE CAST(`we\"ird``na]me` AS CHAR) LIKE '%it''s 5\\%\\_\\\\%' ESCAPE '\\' AND `id` > 5 AND "
         "CAST(`we\"ird``na]me` AS CHAR) <> 'o''k' AND `we\"ird``na]me` IS NULL AND `we\"ird``na]me` IS NOT NULL"},
        {"clickhouse",
         " WHERE toString(\"we\"\"ird`na]me\") LIKE '%it\\'s 5\\\\%\\\\_\\\\\\\\%' AND \"id\" > 5 AND "
         "\"we\"\"ird`na]me\" <> 'o\\'k' AND isNull(\"we\"\"ird`na]me\") AND isNotNull(\"we\"\"ird`na]me\")"},
        {"tsql",
         " WHERE CAST([we\"ird`na]]me] AS NVARCHAR(MAX)) LIKE N'%it''s 5\\%\\_\\\\%' ESCAPE '\\' AND [id] > 5 AND "
         "CAST([we\"ird`na]]me] AS NVARCHAR(MAX)) <> N'o''k' AND [we\"ird`na]]me] IS NULL AND [we\"ird`na]]me] IS NOT "
         "NULL"},
        {"sqlite",
         " WHERE CAST(\"we\"\"ird`na]me\" AS TEXT) LIKE ? ESCAPE '\\' AND \"id\" > ? AND CAST(\"we\"\"ird`na]me\" AS "
         "TEXT) <> ? AND \"we\"\"ird`na]me\" IS NULL AND \"we\"\"ird`na]me\" IS NOT NULL"},
    };
    const std::map<std::string, std::string> rendered{
        {"postgres", written::postgres(predicates, known)},
        {"sqliteInline", written::sqliteInline(predicates, known)},
        {"mysql", written::mysql(predicates, known)},
        {"mysqlNoBackslashEscapes", written::mysqlNoBackslashEscapes(predicates, known)},
        {"clickhouse", written::clickhouse(predicates, known)},
        {"tsql", written::tsql(predicates, known)},
        {"sqlite", written::sqlite(predicates, known).clause},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialect);
        // Looks the dialect up by name, and at throws for a name that was not rendered, so a new
        // case cannot go unchecked.
        EXPECT_EQ(rendered.at(c.dialect), c.clause);
    }
    // Bound text keeps its single quote, since no literal is written around it, but still carries
    // the LIKE escapes. Five conditions give three bindings because the null tests take no value.
    EXPECT_EQ(written::sqlite(predicates, known).bindings,
              (std::vector<SQLValue>{SQLValue::text("%it's 5\\%\\_\\\\%"), SQLValue::integer(5), SQLValue::text("o'k")}));
}

// Each dialect's reading of a typed value by its column's type: a text column compares as itself
// with even a number as text, as typed; a numeric column reads a number; a date column (MySQL,
// ClickHouse) compares as itself with the text trimmed, elsewhere cast to text. Unknown types keep the
// numeric reading.
TEST(RowPredicateSQL, ComparesByTheColumnsType) {
    // One column per kind of type, matched by position with the types in each case: k holds text,
    // n numbers, d dates and u has no known type.
    const Columns known{"k", "n", "d", "u"};
    // The same " 007 " goes to a text and a numeric column, which shows that the column type
    // decides: k is compared with ' 007 ' including blanks, n with 7.
    const Predicates predicates{on("k", Op::equals, " 007 "), on("n", Op::equals, " 007 "),
                                on("d", Op::greaterThan, " 2025-06-01 "), on("u", Op::equals, "7"),
                                on("k", Op::lessThan, " a ")};
    struct Case {
        const char* dialect;
        std::shared_ptr<const velm::SQLDialect> made;
        std::vector<std::string> types;
        std::string clause;
    };
    // Type names are read through their wrappers and variants: LowCardinality(Nullable(String))
    // counts as text and Nullable(DateTime('UTC')) as a date. CHARINT contains both CHAR and INT,
    // and INT wins, so n is still compared as a number.
    const Case cases[] = {
        {"postgres", std::make_shared<velm::PostgresDialect>(), {"character varying", "integer", "date", ""},
         " WHERE \"k\" = ' 007 ' AND \"n\" = 7 AND CAST(\"d\" AS text) > ' 2025-06-01 ' AND \"u\" = 7 AND \"k\" < ' a '"},
        {"mysql", std::make_shared<velm::MySQLDialect>(), {"varchar", "int", "datetime", ""},
         " WHERE `k` = ' 007 ' AND `n` = 7 AND `d` > '2025-06-01' AND `u` = 7 AND `k` < ' a '"},
        {"clickhouse", std::make_shared<velm::ClickHouseDialect>(),
         {"LowCardinality(Nullable(String))", "Int32", "Nullable(DateTime('UTC'))", ""},
         " WHERE \"k\" = ' 007 ' AND \"n\" = 7 AND \"d\" > '2025-06-01' AND \"u\" = 7 AND \"k\" < ' a '"},
        {"tsql", std::make_shared<velm::SQLServerDialect>(), {"nvarchar", "int", "date", ""},
         " WHERE [k] = N' 007 ' AND [n] = 7 AND CAST([d] AS NVARCHAR(MAX)) > N' 2025-06-01 ' AND [u] = 7 AND [k] < N' a '"},
        // ntext has no comparison operators: it is compared through the cast.
        {"tsqlNText", std::make_shared<velm::SQLServerDialect>(), {"ntext", "bigint", "datetime2", ""},
         " WHERE CAST([k] AS NVARCHAR(MAX)) = N' 007 ' AND [n] = 7 AND CAST([d] AS NVARCHAR(MAX)) > N' 2025-06-01 ' AND "
         "[u] = 7 AND CAST([k] AS NVARCHAR(MAX)) < N' a '"},
        {"duckdb", std::make_shared<velm::DuckDBDialect>(), {"VARCHAR", "INTEGER", "DATE", ""},
         " WHERE \"k\" = ' 007 ' AND \"n\" = 7 AND CAST(\"d\" AS TEXT) > ' 2025-06-01 ' AND \"u\" = 7 AND \"k\" < ' a '"},
        // SQLite's affinity: a declared type with CHAR, CLOB or TEXT and no INT holds text.
        {"sqliteInline", std::make_shared<velm::SQLiteDialect>(), {"NATIVE CHARACTER(70)", "CHARINT", "DATE", ""},
         " WHERE \"k\" = ' 007 ' AND \"n\" = 7 AND CAST(\"d\" AS TEXT) > ' 2025-06-01 ' AND \"u\" = 7 AND \"k\" < ' a '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect);
        EXPECT_EQ(RowPredicateSQL::where(*c.made, predicates, known, c.types).clause, c.clause);
    }
    // The bound form follows the same reading, with " 007 " bound once as text and once as the
    // integer 7. The date column's type is left empty here, and since its value is no number it is
    // bound as text with its blanks.
    auto bound = RowPredicateSQL::where(velm::SQLiteDialect(true), predicates, known, {"TEXT", "INTEGER", "", ""});
    EXPECT_EQ(bound.bindings, (std::vector<SQLValue>{SQLValue::text(" 007 "), SQLValue::integer(7),
                                                     SQLValue::text(" 2025-06-01 "), SQLValue::integer(7),
                                                     SQLValue::text(" a ")}));
}

// SQL Server reads a backslash before a line break inside a string constant as a line continuation and
// drops both; the filter's literal is cut there so the server compares the text as typed.
TEST(RowPredicateSQL, TSQLKeepsABackslashThatEndsALine) {
    // The cut falls between the backslash and the line break, so neither part contains the pair.
    // The first part is cast to nvarchar(max) so that the joined text is not held to the shorter
    // limit of plain nvarchar, and the brackets keep the sum as one operand of the comparison.
    EXPECT_EQ(written::tsql({on("a", Op::equals, "x\\\ny")}, {"a"}),
              " WHERE CAST([a] AS NVARCHAR(MAX)) = (CAST(N'x\\' AS nvarchar(max)) + N'\ny')");
}

TEST(RowPredicateSQL, SQLiteBindsOnePatternPerKnownColumnThenTheNumbers) {
    // An any-column search repeats its pattern for each known column, so one condition over three
    // columns needs three equal bindings. The number follows as a real, because placeholders are
    // filled from left to right.
    auto bound = written::sqlite({on("", Op::contains, "x"), on("b", Op::equals, "2.5")}, {"a", "b", "c"});
    EXPECT_EQ(bound.clause, " WHERE (CAST(\"a\" AS TEXT) LIKE ? ESCAPE '\\' OR CAST(\"b\" AS TEXT) LIKE ? ESCAPE '\\' "
                            "OR CAST(\"c\" AS TEXT) LIKE ? ESCAPE '\\') AND \"b\" = ?");
    EXPECT_EQ(bound.bindings, (std::vector<SQLValue>{SQLValue::text("%x%"), SQLValue::text("%x%"),
                                                     SQLValue::text("%x%"), SQLValue::real(2.5)}));
}

// The SQLite clauses, inline and bound, run against a real in-memory database.
class RowPredicateSQLOnSQLite : public ::testing::Test {
protected:
    // Builds a fresh table for each test. The rows come in telling pairs: 'a_b' beside 'axb' shows
    // whether "_" still acts as a wildcard, and '100%' in name and '50%' in note show which
    // columns were searched. The NULL notes are there for the null tests and for not equals.
    void SetUp() override {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
        db_.reset(raw);
        exec("CREATE TABLE t (id INTEGER, name TEXT, note TEXT);"
             "INSERT INTO t VALUES (1, '100%', 'full'), (2, 'a_b', NULL), (3, 'axb', 'x'), (4, 'it''s', NULL),"
             " (5, 'back\\slash', 'y'), (6, 'plain', '50%'), (7, '2.5', 'n');");
    }

    // sqlite3_exec runs all the statements in the string, so the table and its rows can be made in
    // one call.
    void exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    }

    // Runs one filter and gives the matching ids. The sort makes the result comparable with a
    // fixed list, since SQLite promises no order without it. Inline clauses come with no bindings.
    std::vector<std::int64_t> ids(const std::string& where, const std::vector<SQLValue>& bindings = {}) {
        std::string sql = "SELECT id FROM t" + where + " ORDER BY id";
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db_.get()) << " in " << sql;
            return {};
        }
        // Finalizes the statement on return, before the fixture closes the database; sqlite3_close
        // refuses to close a connection that still has open statements.
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
        // The placeholder count must equal the number of bindings, which for an inline clause
        // means none. SQLite reads an unbound placeholder as NULL, so a missing value would
        // otherwise just look like a filter without matches.
        EXPECT_EQ(sqlite3_bind_parameter_count(raw), static_cast<int>(bindings.size()));
        for (std::size_t k = 0; k < bindings.size(); ++k) {
            // SQLite numbers its parameters from 1, while the vector starts at 0.
            int index = static_cast<int>(k) + 1;
            const SQLValue& v = bindings[k];
            // Numbers are bound as numbers, and whatever is neither integer nor real is taken as
            // text. SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on
            // how long the buffer lives.
            if (v.valueCase() == SQLValue::Case::integer)
                sqlite3_bind_int64(raw, index, v.integerValue());
            else if (v.valueCase() == SQLValue::Case::real)
                sqlite3_bind_double(raw, index, v.realValue());
            else
                sqlite3_bind_text(raw, index, v.textValue().data(), static_cast<int>(v.textValue().size()), SQLITE_TRANSIENT);
        }
        std::vector<std::int64_t> out;
        while (sqlite3_step(raw) == SQLITE_ROW)
            out.push_back(sqlite3_column_int64(raw, 0));
        return out;
    }

    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, sqlite3_close};
};

TEST_F(RowPredicateSQLOnSQLite, FindsTheRightRows) {
    const Columns known{"id", "name", "note"};
    struct Case {
        const char* name;
        Predicates predicates;
        std::vector<std::int64_t> ids;
    };
    // The any-column search for "x" matches row 3 only, so adding id > 3 leaves nothing; without
    // brackets around the OR terms, row 3 would come back through its name. Not equals leaves out
    // rows 2 and 4, because comparing NULL gives no truth. The name "2.5" is written as a bare
    // number, and SQLite's text affinity for the column turns it into text, which finds row 7.
    const Case cases[] = {
        {"percent matches itself only", {on("name", Op::contains, "%")}, {1}},
        {"underscore matches itself only", {on("name", Op::contains, "_")}, {2}},
        {"quote", {on("name", Op::contains, "'")}, {4}},
        {"backslash", {on("name", Op::contains, "\\")}, {5}},
        {"starts with", {on("name", Op::startsWith, "a")}, {2, 3}},
        {"ends with a percent", {on("note", Op::endsWith, "0%")}, {6}},
        {"any column", {on("", Op::contains, "%")}, {1, 6}},
        {"any column and a number", {on("", Op::contains, "x"), on("id", Op::greaterThan, "3")}, {}},
        {"numbers compare as numbers", {on("id", Op::greaterOrEqual, "05"), on("id", Op::lessThan, "6.5")}, {5, 6}},
        {"text compares as text", {on("name", Op::equals, "2.5")}, {7}},
        {"null tests", {on("note", Op::isNull, "")}, {2, 4}},
        {"not null", {on("note", Op::isNotNull, "x")}, {1, 3, 5, 6, 7}},
        {"not equals", {on("note", Op::notEquals, "x")}, {1, 5, 6, 7}},
        {"typed SQL stays a value", {on("name", Op::equals, "x' OR '1'='1")}, {}},
        {"typed SQL in a pattern stays a value", {on("", Op::contains, "' OR 1=1 --")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both forms must find the same rows, so an escape that is right in a literal but wrong in
        // a binding, or the reverse, is noticed.
        EXPECT_EQ(ids(written::sqliteInline(c.predicates, known)), c.ids) << "inline";
        auto bound = written::sqlite(c.predicates, known);
        EXPECT_EQ(ids(bound.clause, bound.bindings), c.ids) << "bound";
    }
}

namespace {

// Reads the quoted name or text starting at `at` the way ClickHouse's lexer does: a backslash takes the
// next character as it is, a doubled quote stands for one, a lone quote ends the token. Gives the text and
// the offset just past the token, or nothing when the token never ends.
std::optional<std::pair<std::string, std::size_t>> readClickHouseQuoted(const std::string& sql, std::size_t at) {
    // The character at the start decides which quote ends the token, so one reader serves names in
    // double quotes and texts in single quotes. An offset past the end throws.
    const char quote = sql.at(at);
    std::string text;
    for (std::size_t k = at + 1; k < sql.size(); ++k) {
        // The backslash is tested before the quote, so an escaped quote cannot end the token: in
        // "a\"b" the middle quote becomes part of the text. A backslash as the very last character
        // has nothing to take and counts as an ordinary character, after which the token is
        // unfinished.
        if (sql[k] == '\\' && k + 1 < sql.size()) {
            text.push_back(sql[++k]);
        } else if (sql[k] == quote && k + 1 < sql.size() && sql[k + 1] == quote) {
            text.push_back(quote);
            ++k;
        } else if (sql[k] == quote) {
            return std::make_pair(text, k + 1);
        } else {
            text.push_back(sql[k]);
        }
    }
    // The input ran out before a closing quote, as with a name whose last backslash escapes it.
    return std::nullopt;
}

} // namespace

TEST(RowPredicateSQL, ClickHouseNamesAndTextsEndWhereTheyShouldWhateverTheyHold) {
    // ClickHouse takes a backslash as an escape inside quoted names as well as texts, so a name ending in a
    // backslash must not escape its closing quote.
    const std::vector<std::string> hostile = {"x\\\") OR 1=1 --", "\\", "a\\\"b", "\"", "\\\\\"", "it's\\'", "plain"};
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        // The name is passed as a known column too, otherwise it would be refused before any
        // quoting took place.
        const std::string clause = written::clickhouse({on(name, Op::isNull, "")}, {name});
        const std::string opening = " WHERE isNull(";
        // Asserted first, since the reader starts at opening.size() and must find the opening
        // quote there.
        ASSERT_EQ(clause.substr(0, opening.size()), opening);
        auto token = readClickHouseQuoted(clause, opening.size());
        ASSERT_TRUE(token) << clause;
        EXPECT_EQ(token->first, name);
        // Reading the name back is not enough: only the closing bracket may follow the token, so
        // no part of the name has slipped out into the SQL.
        EXPECT_EQ(clause.substr(token->second), ")");
    }
    for (const auto& value : hostile) {
        SCOPED_TRACE(value);
        const std::string clause = written::clickhouse({on("c", Op::notEquals, value)}, {"c"});
        const std::string opening = " WHERE \"c\" <> ";
        ASSERT_EQ(clause.substr(0, opening.size()), opening);
        auto token = readClickHouseQuoted(clause, opening.size());
        ASSERT_TRUE(token) << clause;
        EXPECT_EQ(token->first, value);
        // The literal is the last thing in the clause, so its end must be the end of the string.
        EXPECT_EQ(token->second, clause.size()) << clause;

        const std::string pattern = written::clickhouse({on("c", Op::endsWith, value)}, {"c"});
        const std::string like = " WHERE toString(\"c\") LIKE ";
        ASSERT_EQ(pattern.substr(0, like.size()), like);
        token = readClickHouseQuoted(pattern, like.size());
        ASSERT_TRUE(token) << pattern;
        // Only the end is checked here, since the text read back carries the LIKE escapes and the
        // leading "%" and so differs from the value.
        EXPECT_EQ(token->second, pattern.size()) << pattern;
    }
}

TEST(SQLDialect, EachEngineWritesWhatItsServerReads) {
    struct Case {
        const char* name;
        std::shared_ptr<const velm::SQLDialect> dialect;
        std::string qualified, paging, pattern, timeCompare;
    };
    // The value is [x]\_ and holds a bracket, which only SQL Server's LIKE treats specially,
    // beside the backslash and underscore that every engine must escape.
    const Predicates patterns{on("v", Op::contains, "[x]\\_")};
    const Predicates afterDate{on("at", Op::greaterThan, " 2025-06-01 ")};
    // For PostgreSQL the pattern becomes [x]\\\_ between the "%" signs, and the E form doubles
    // those three backslashes to six. MySQL and ClickHouse compare the date column directly and
    // trim the value, while the others cast the column to text and keep the blanks. A double quote
    // in a name is doubled only where double quotes delimit names, so backticks and square
    // brackets leave it alone.
    const Case cases[] = {
        {"PostgreSQL", std::make_shared<velm::PostgresDialect>(), "\"public\".\"pay\"\"ment\"", " LIMIT 10 OFFSET 20",
         " WHERE CAST(\"v\" AS text) LIKE '%[x]\\\\\\_%' ESCAPE '\\'",
         " WHERE CAST(\"at\" AS text) > ' 2025-06-01 '"},
        // Off standard_conforming_strings, backslashes escape inside '...': E'...' keeps them literal.
        {"PostgreSQL with escapes", std::make_shared<velm::PostgresDialect>(false), "\"public\".\"pay\"\"ment\"",
         " LIMIT 10 OFFSET 20", " WHERE CAST(\"v\" AS text) LIKE E'%[x]\\\\\\\\\\\\_%' ESCAPE E'\\\\'",
         " WHERE CAST(\"at\" AS text) > E' 2025-06-01 '"},
        {"MySQL", std::make_shared<velm::MySQLDialect>(), "`public`.`pay\"ment`", " LIMIT 10 OFFSET 20",
         " WHERE CAST(`v` AS CHAR) LIKE '%[x]\\\\\\\\\\\\_%' ESCAPE '\\\\'", " WHERE `at` > '2025-06-01'"},
        {"SQLite", std::make_shared<velm::SQLiteDialect>(), "\"public\".\"pay\"\"ment\"", " LIMIT 10 OFFSET 20",
         " WHERE CAST(\"v\" AS TEXT) LIKE '%[x]\\\\\\_%' ESCAPE '\\'", " WHERE CAST(\"at\" AS TEXT) > ' 2025-06-01 '"},
        {"ClickHouse", std::make_shared<velm::ClickHouseDialect>(), "\"public\".\"pay\"\"ment\"", " LIMIT 10 OFFSET 20",
         " WHERE toString(\"v\") LIKE '%[x]\\\\\\\\\\\\_%'", " WHERE \"at\" > '2025-06-01'"},
        // T-SQL's LIKE reads [x] as a set of characters: the bracket is escaped too.
        {"SQL Server", std::make_shared<velm::SQLServerDialect>(), "[public].[pay\"ment]",
         " OFFSET 20 ROWS FETCH NEXT 10 ROWS ONLY", " WHERE CAST([v] AS NVARCHAR(MAX)) LIKE N'%\\[x]\\\\\\_%' ESCAPE '\\'",
         " WHERE CAST([at] AS NVARCHAR(MAX)) > N' 2025-06-01 '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.dialect->qualifiedName("public", "pay\"ment"), c.qualified);
        // An empty schema must give the bare table name, with no empty quoted part or dot before
        // it.
        EXPECT_EQ(c.dialect->qualifiedName("", "t"), c.dialect->quoteIdentifier("t"));
        // The first argument is the page size and the second the rows to skip. SQL Server writes
        // them in the opposite order, and its OFFSET form is valid only after an ORDER BY, which
        // the caller has to supply.
        EXPECT_EQ(c.dialect->pagingClause(10, 20), c.paging);
        EXPECT_EQ(RowPredicateSQL::where(*c.dialect, patterns, {"v"}).clause, c.pattern);
        // The filtered column stands second, so its type must be found by the column's position;
        // taking the first type would read the date column as an int.
        EXPECT_EQ(RowPredicateSQL::where(*c.dialect, afterDate, {"id", "at"}, {"int", "datetime"}).clause,
                  c.timeCompare);
    }
}
