/*
 * Checks how one description of a table page turns into SQL, and how the answers turn back into a
 * page. browseOf fills a browse from a shape and a dialect, and the statements it renders are
 * compared with the expected text character for character. The fetch test then puts a scripted
 * runner where a database would be. That runner picks its answer by call number, so fetch has to
 * ask for the count first and the page second. From those answers the test follows the row ids,
 * the visible columns and the editable flag.
 */
#include "Databases/TableBrowse.h"

#include "Databases/CatalogRowCap.h"
#include "DuckDB/DuckDBDialect.h"
#include "MySQL/MySQLDialect.h"
#include "Postgres/PostgresDialect.h"
#include "SQLServerDatabase/SQLServerDialect.h"
#include "SQLite/SQLiteDialect.h"
#include "Web/ClickHouse/ClickHouseDialect.h"

#include <gtest/gtest.h>

#include <memory>

using velm::CellView;
using velm::RowPredicate;
using velm::SQLRow;
using velm::SQLValue;
using velm::TableBrowse;
using Op = RowPredicate::Op;

namespace {

// A browse of the table "shop"."order" as each adapter describes it: with its key (tenant, id), with
// no key, or with a key and two filters, one of them off.
struct Shape {
    // The key's own order, which need not be the column order: the browse lists id before tenant,
    // while the two-part key here sorts by tenant first.
    std::vector<std::string> keys;
    std::vector<RowPredicate> filters;
    // Taken as requested, before any clamping, so values out of range are allowed here.
    std::int64_t limit, offset;
};
const Shape keyed{{"tenant", "id"}, {}, 100, 200};
// Both numbers are out of range: the expected pages show limit 0 raised to 1 and offset -5 raised
// to 0.
const Shape keyless{{}, {}, 0, -5};
// The filter that is off, id equals 1, must leave no trace in the WHERE text or in the bindings.
// The percent sign in 50% is data, so it has to come out escaped inside the LIKE pattern.
const Shape filtered{{"id"},
                     {{true, "note", Op::contains, "50%"}, {false, "id", Op::equals, "1"}, {true, "id", Op::greaterThan, "7"}},
                     10,
                     20};

// Joins what a shape says about the table with what an engine adds: the order used when there is
// no key, and the expression that locates a row. Empty strings mean the engine has neither.
TableBrowse browseOf(const velm::SQLDialect& dialect, const Shape& shape, const std::string& fallback,
                     const std::string& locator) {
    TableBrowse browse;
    // The dialect quotes the name here, so the source is already SQL text. The same dialect must
    // be passed on when the statement is built, or the quoting styles would mix.
    browse.source = dialect.qualifiedName("shop", "order");
    browse.columns = {"id", "tenant", "note"};
    browse.columnTypes = {"integer", "integer", "text"};
    browse.keyColumns = shape.keys;
    browse.fallbackOrder = fallback;
    browse.locator = locator;
    // The alias is set only together with a locator. It names the extra leading column that the
    // page statement selects and fetch later removes.
    browse.locatorName = locator.empty() ? "" : "velm_rowid";
    browse.filters = shape.filters;
    browse.limit = shape.limit;
    browse.offset = shape.offset;
    return browse;
}

// Each case renders three shapes through one dialect. A key wins over the fallback order even
// where a fallback exists, as in PostgreSQL, and with neither of them there is no ORDER BY.
TEST(TableBrowse, EachEngineOrdersByTheKeyElseItsFallbackAndPagesInItsDialect) {
    struct Case {
        const char* name;
        std::shared_ptr<const velm::SQLDialect> dialect;
        std::string fallback, locator;
        std::string keyedPage, keylessPage, filteredCount, filteredPage;
        // Values in the order of their placeholders. Empty for the dialects that write the values
        // into the SQL as literals.
        std::vector<SQLValue> bindings;
    };
    // The filter text 50% becomes the pattern %50\%%: the outer signs match anything and the inner
    // one is literal. Where a backslash is itself an escape in string literals, as in MySQL and
    // ClickHouse, it is doubled in the SQL. The bound form for local SQLite holds a single
    // backslash, because a bound value is not parsed as a literal.
    const Case cases[] = {
        {"PostgreSQL", std::make_shared<velm::PostgresDialect>(), "ctid", "",
         R"(SELECT * FROM "shop"."order" ORDER BY "tenant", "id" LIMIT 100 OFFSET 200)",
         R"(SELECT * FROM "shop"."order" ORDER BY ctid LIMIT 1 OFFSET 0)",
         R"(SELECT COUNT(*) FROM "shop"."order" WHERE CAST("note" AS text) LIKE '%50\%%' ESCAPE '\' AND "id" > 7)",
         R"(SELECT * FROM "shop"."order" WHERE CAST("note" AS text) LIKE '%50\%%' ESCAPE '\' AND "id" > 7 ORDER BY "id" LIMIT 10 OFFSET 20)",
         {}},
        {"MySQL", std::make_shared<velm::MySQLDialect>(), "", "",
         "SELECT * FROM `shop`.`order` ORDER BY `tenant`, `id` LIMIT 100 OFFSET 200",
         "SELECT * FROM `shop`.`order` LIMIT 1 OFFSET 0",
         R"(SELECT COUNT(*) FROM `shop`.`order` WHERE CAST(`note` AS CHAR) LIKE '%50\\%%' ESCAPE '\\' AND `id` > 7)",
         R"(SELECT * FROM `shop`.`order` WHERE CAST(`note` AS CHAR) LIKE '%50\\%%' ESCAPE '\\' AND `id` > 7 ORDER BY `id` LIMIT 10 OFFSET 20)",
         {}},
        // A local file binds the typed values; its rows carry their rowid first.
        {"SQLite", std::make_shared<velm::SQLiteDialect>(true), "rowid", "rowid",
         R"(SELECT rowid AS "velm_rowid", * FROM "shop"."order" ORDER BY "tenant", "id" LIMIT 100 OFFSET 200)",
         R"(SELECT rowid AS "velm_rowid", * FROM "shop"."order" ORDER BY rowid LIMIT 1 OFFSET 0)",
         R"(SELECT COUNT(*) FROM "shop"."order" WHERE CAST("note" AS TEXT) LIKE ? ESCAPE '\' AND "id" > ?)",
         R"(SELECT rowid AS "velm_rowid", * FROM "shop"."order" WHERE CAST("note" AS TEXT) LIKE ? ESCAPE '\' AND "id" > ? ORDER BY "id" LIMIT 10 OFFSET 20)",
         {SQLValue::text("%50\\%%"), SQLValue::integer(7)}},
        {"remote SQLite", std::make_shared<velm::SQLiteDialect>(), "rowid", "rowid",
         R"(SELECT rowid AS "velm_rowid", * FROM "shop"."order" ORDER BY "tenant", "id" LIMIT 100 OFFSET 200)",
         R"(SELECT rowid AS "velm_rowid", * FROM "shop"."order" ORDER BY rowid LIMIT 1 OFFSET 0)",
         R"(SELECT COUNT(*) FROM "shop"."order" WHERE CAST("note" AS TEXT) LIKE '%50\%%' ESCAPE '\' AND "id" > 7)",
         R"(SELECT rowid AS "velm_rowid", * FROM "shop"."order" WHERE CAST("note" AS TEXT) LIKE '%50\%%' ESCAPE '\' AND "id" > 7 ORDER BY "id" LIMIT 10 OFFSET 20)",
         {}},
        {"DuckDB", std::make_shared<velm::DuckDBDialect>(), "", "",
         R"(SELECT * FROM "shop"."order" ORDER BY "tenant", "id" LIMIT 100 OFFSET 200)",
         R"(SELECT * FROM "shop"."order" LIMIT 1 OFFSET 0)",
         R"(SELECT COUNT(*) FROM "shop"."order" WHERE CAST("note" AS TEXT) LIKE '%50\%%' ESCAPE '\' AND "id" > 7)",
         R"(SELECT * FROM "shop"."order" WHERE CAST("note" AS TEXT) LIKE '%50\%%' ESCAPE '\' AND "id" > 7 ORDER BY "id" LIMIT 10 OFFSET 20)",
         {}},
        {"ClickHouse", std::make_shared<velm::ClickHouseDialect>(), "", "",
         R"(SELECT * FROM "shop"."order" ORDER BY "tenant", "id" LIMIT 100 OFFSET 200)",
         R"(SELECT * FROM "shop"."order" LIMIT 1 OFFSET 0)",
         R"(SELECT COUNT(*) FROM "shop"."order" WHERE toString("note") LIKE '%50\\%%' AND "id" > 7)",
         R"(SELECT * FROM "shop"."order" WHERE toString("note") LIKE '%50\\%%' AND "id" > 7 ORDER BY "id" LIMIT 10 OFFSET 20)",
         {}},
        // OFFSET needs an ORDER BY: a table without a key asks for none in particular. COUNT(*) is an int.
        {"SQL Server", std::make_shared<velm::SQLServerDialect>(), "(SELECT NULL)", "",
         "SELECT * FROM [shop].[order] ORDER BY [tenant], [id] OFFSET 200 ROWS FETCH NEXT 100 ROWS ONLY",
         "SELECT * FROM [shop].[order] ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 1 ROWS ONLY",
         R"(SELECT COUNT_BIG(*) FROM [shop].[order] WHERE CAST([note] AS NVARCHAR(MAX)) LIKE N'%50\%%' ESCAPE '\' AND [id] > 7)",
         R"(SELECT * FROM [shop].[order] WHERE CAST([note] AS NVARCHAR(MAX)) LIKE N'%50\%%' ESCAPE '\' AND [id] > 7 ORDER BY [id] OFFSET 20 ROWS FETCH NEXT 10 ROWS ONLY)",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const velm::SQLDialect& dialect = *c.dialect;
        // The keyed shape is in range, so its limit 100 and offset 200 reach the SQL unchanged.
        EXPECT_EQ(browseOf(dialect, keyed, c.fallback, c.locator).pageStatement(dialect).sql, c.keyedPage);
        EXPECT_EQ(browseOf(dialect, keyless, c.fallback, c.locator).pageStatement(dialect).sql, c.keylessPage);
        // One browse gives both statements, so the count and the page share the same WHERE clause
        // and the total describes the rows being paged. The count carries no order, limit or
        // locator column.
        const TableBrowse browse = browseOf(dialect, filtered, c.fallback, c.locator);
        const TableBrowse::Statement count = browse.countStatement(dialect), page = browse.pageStatement(dialect);
        EXPECT_EQ(count.sql, c.filteredCount);
        EXPECT_EQ(page.sql, c.filteredPage);
        // The same bindings serve both statements, since limit and offset are written into the SQL
        // and never bound.
        EXPECT_TRUE(count.bindings == c.bindings && page.bindings == c.bindings);
    }
}

// The limit is clamped at both ends, and the statement has to use the clamped value, not the
// field.
TEST(TableBrowse, PagesHoldAtMostTheCapAndNeverLessThanOneRow) {
    velm::PostgresDialect dialect;
    TableBrowse browse = browseOf(dialect, keyed, "", "");
    // One more than the cap is the smallest limit that must be lowered.
    browse.limit = velm::catalogRowCap + 1;
    EXPECT_EQ(browse.pageLimit(), velm::catalogRowCap);
    EXPECT_EQ(browse.pageStatement(dialect).sql,
              R"(SELECT * FROM "shop"."order" ORDER BY "tenant", "id" LIMIT )" + std::to_string(velm::catalogRowCap) +
                  " OFFSET 200");
    // A negative limit becomes one row, the same lower bound that a limit of 0 meets.
    browse.limit = -1;
    EXPECT_EQ(browse.pageLimit(), 1);
}

// A runner that answers the count and the page with fixed rows, and notes what it was asked.
struct ScriptedRunner {
    TableBrowse::Rows count, page;
    // The SQL and row limit of each call, in call order. Its size also decides which answer is
    // given, so it must start empty for every fetch.
    std::vector<std::pair<std::string, std::int64_t>> asked;

    TableBrowse::Runner runner() {
        // The returned function holds a pointer to this object, so the object must outlive it and
        // must not be moved while it is in use.
        return [this](const TableBrowse::Statement& statement, std::int64_t rowLimit) {
            asked.emplace_back(statement.sql, rowLimit);
            // The call has already been noted, so a size of 1 means this is the first one and gets
            // the count. Later calls get the page.
            return asked.size() == 1 ? count : page;
        };
    }
};

// Builds a runner's answer from plain lists, adding the rows one at a time in the order given.
TableBrowse::Rows rowsOf(std::vector<std::string> columns, std::vector<SQLRow> rows) {
    TableBrowse::Rows out;
    out.columns = std::move(columns);
    for (const SQLRow& row : rows)
        out.rows.push_back(row);
    return out;
}

// Stands in for an adapter's identity function: it turns the identifying cells into one string, so
// a test can read off which cells arrived and in what order. Cells 7 and 1 give "7,1", and a null
// is spelled NULL instead of vanishing. It always returns a value, so it never declares a row
// unidentifiable.
std::optional<std::string> joined(std::span<const CellView> cells) {
    std::string out;
    for (const CellView& cell : cells)
        out += (out.empty() ? "" : ",") + (cell.isNull() ? std::string("NULL") : cell.displayText());
    return out;
}

// Four fetches, each with a fresh script and browse, cover a locator, a key, no identity and an
// empty answer.
TEST(TableBrowse, RowsAreFoundAgainByTheirLocatorOrTheirKeyInKeyOrder) {
    velm::SQLiteDialect dialect(true);
    {
        SCOPED_TRACE("locator: its column leaves the page, a table column of the same name stays");
        ScriptedRunner script{rowsOf({"COUNT(*)"}, {{SQLValue::integer(9)}}),
                              rowsOf({"velm_rowid", "id", "velm_rowid"},
                                     {{SQLValue::integer(11), SQLValue::text("a"), SQLValue::text("x")},
                                      {SQLValue::integer(12), SQLValue::text("b"), SQLValue::null()}}),
                              {}};
        // This browse has both a key and a locator. The ids expected below are 11 and 12, so the
        // locator takes precedence.
        TableBrowse browse = browseOf(dialect, keyed, "rowid", "rowid");
        browse.identity = joined;
        velm::TablePage page = browse.fetch(dialect, script.runner());
        EXPECT_EQ(page.totalCount, 9);
        // Only the leading column is removed. Dropping columns by name would also lose the table's
        // own velm_rowid and its values.
        EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "velm_rowid"}));
        EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::text("a"), SQLValue::text("x")},
                                                  {SQLValue::text("b"), SQLValue::null()}}));
        EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{"11", "12"}));
        // The types are taken from the browse, not from the answer, so three remain although this
        // answer shows two columns.
        EXPECT_EQ(page.columnTypes, (std::vector<std::string>{"integer", "integer", "text"}));
        EXPECT_TRUE(page.editable);
        ASSERT_EQ(script.asked.size(), 2u);
        // A count is a single row, so it is asked for with a limit of 1. The page is asked for
        // with the browse's limit of 100.
        EXPECT_EQ(script.asked[0].second, 1);
        EXPECT_EQ(script.asked[1].second, 100);
    }
    {
        SCOPED_TRACE("key: cells in key order, whatever the columns' order; a count sent as text");
        ScriptedRunner script{rowsOf({"count()"}, {{SQLValue::text("250")}}),
                              rowsOf({"id", "tenant", "note"},
                                     {{SQLValue::integer(1), SQLValue::integer(7), SQLValue::text("n")},
                                      {SQLValue::integer(2), SQLValue::null(), SQLValue::text("m")}}),
                              {}};
        // Without a locator the key columns must be found in the answer by name, because they
        // stand there as id, tenant.
        TableBrowse browse = browseOf(dialect, keyed, "", "");
        browse.identity = joined;
        velm::TablePage page = browse.fetch(dialect, script.runner());
        EXPECT_EQ(page.totalCount, 250);
        // The first row has id 1 and tenant 7, and the key is tenant then id, hence "7,1". A null
        // key cell is still handed to the identity function.
        EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{"7,1", "NULL,2"}));
        EXPECT_TRUE(page.editable);
    }
    {
        SCOPED_TRACE("no identity: read only; rows past the limit are dropped");
        ScriptedRunner script{rowsOf({"COUNT(*)"}, {}),
                              rowsOf({"id"}, {{SQLValue::integer(1)}, {SQLValue::integer(2)}, {SQLValue::integer(3)}}),
                              {}};
        TableBrowse browse = browseOf(dialect, keyed, "", "");
        // The runner ignores its row limit and returns three rows, so fetch itself has to stop at
        // two.
        browse.limit = 2;
        velm::TablePage page = browse.fetch(dialect, script.runner());
        // A count answer without rows reads as 0 and does not fail the fetch.
        EXPECT_EQ(page.totalCount, 0);
        EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::integer(1)}, {SQLValue::integer(2)}}));
        // There is still one entry per kept row, so ids and rows can be matched by index even when
        // there are no ids.
        EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
        EXPECT_FALSE(page.editable);
    }
    {
        SCOPED_TRACE("a page without a result keeps the table's columns");
        ScriptedRunner script{rowsOf({}, {}), rowsOf({}, {}), {}};
        TableBrowse browse = browseOf(dialect, keyless, "rowid", "rowid");
        browse.identity = joined;
        velm::TablePage page = browse.fetch(dialect, script.runner());
        // The answer names no columns at all, so the names fall back to those of the browse,
        // without the locator's alias.
        EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "tenant", "note"}));
        EXPECT_TRUE(page.rows.empty());
        // Whether the page can be edited depends on how its rows would be identified, not on
        // whether it has any.
        EXPECT_TRUE(page.editable);
    }
}

} // namespace
