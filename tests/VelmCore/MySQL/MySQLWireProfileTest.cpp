/*
 * Checks the text-level helpers for the MySQL family against exact expected strings and lists,
 * with no server connection. Version text is turned into a server flavour, listing queries are
 * built around a schema filter, values and names are quoted for use in SQL, and rows shaped like
 * the results of those queries are mapped to schema objects. The tests share no state, and the
 * table-driven ones name the failing input through SCOPED_TRACE.
 */
#include "MySQL/MySQLWireProfile.h"

#include "MySQL/MySQLIdentifier.h"
#include "MySQL/MySQLLiteral.h"
#include "MySQL/MySQLSchemaMapper.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

using D = DatabaseDriver;
using F = MySQLServerFlavor;

TEST(MySQLWireProfile, DetectsTheFlavourFromTheVersionText) {
    struct Case {
        std::string version;
        F flavor;
    };
    // A product name in the text outranks the leading number and is matched in either case, so
    // "5.5.5-10.11.6-MariaDB-log" is mariadb. Without such a name, three number parts mean mysql
    // once surrounding blanks are ignored, while "8.0" has too few parts and stays unknown.
    for (const auto& c :
         {Case{"8.0.36", F::mysql}, Case{"  8.0.36 \n", F::mysql}, Case{"5.5.5-10.11.6-MariaDB-log", F::mariadb},
          Case{"11.4.2-MariaDB", F::mariadb}, Case{"8.0.30-MemSQL", F::singlestore},
          Case{"5.7.32-SingleStoreDB", F::singlestore}, Case{"SINGLESTORE 8.5", F::singlestore},
          Case{"8.0.36-mysql", F::mysql}, Case{"v8", F::unknown}, Case{"8.0", F::unknown}, Case{"", F::unknown}}) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(MySQLWireProfile::detectFlavor(c.version), c.flavor);
    }
}

TEST(MySQLWireProfile, AnUndetectedVersionFallsBackToTheDriversFlavour) {
    struct Case {
        D driver;
        F flavor;
    };
    // PostgreSQL has no flavour in this family, so its fallback is itself unknown.
    for (auto c : {Case{D::mysql, F::mysql}, Case{D::mariadb, F::mariadb}, Case{D::singlestore, F::singlestore},
                   Case{D::postgresql, F::unknown}}) {
        SCOPED_TRACE(std::string(rawValue(c.driver)));
        MySQLWireProfile profile(c.driver);
        EXPECT_EQ(profile.resolvedFlavor(std::nullopt), c.flavor);
        // "8.0" is present but not detectable, so it must take the same fallback as a missing
        // version.
        EXPECT_EQ(profile.resolvedFlavor("8.0"), c.flavor);
        EXPECT_EQ(profile.resolvedFlavor(""), c.flavor);
        // A recognised version wins over the driver: even the mysql profile resolves to mariadb
        // here.
        EXPECT_EQ(profile.resolvedFlavor("10.11.6-MariaDB"), F::mariadb);
    }
}

TEST(MySQLWireProfile, ListingTextsHideTheSystemSchemas) {
    MySQLWireProfile profile(D::singlestore);
    // Passing true leaves 'mysql' and 'sys' out of the exclusion list, so those two schemas would
    // be listed.
    EXPECT_EQ(profile.schemaFilter(true), "table_schema NOT IN ('information_schema', 'performance_schema')");
    EXPECT_EQ(profile.schemaFilter(false),
              "table_schema NOT IN ('information_schema', 'mysql', 'performance_schema', 'sys')");
    EXPECT_EQ(profile.tablesSQL(false),
              "SELECT table_schema, table_name, table_type\nFROM information_schema.tables\nWHERE table_schema NOT IN "
              "('information_schema', 'mysql', 'performance_schema', 'sys')\nORDER BY table_schema, table_name");
    // Routines are filtered on routine_schema where tables use table_schema; the rest of the
    // condition is the same.
    EXPECT_EQ(profile.routinesSQL(true),
              "SELECT routine_schema, routine_name\nFROM information_schema.routines\nWHERE routine_schema NOT IN "
              "('information_schema', 'performance_schema')\nORDER BY routine_schema, routine_name");
}

TEST(MySQLLiteral, QuotesTextsForEitherBackslashMode) {
    struct Case {
        std::string text, escaping, plain;
    };
    for (const auto& c : {Case{"O'Brien", "'O''Brien'", "'O''Brien'"}, Case{"ends\\", "'ends\\\\'", "'ends\\'"},
                          Case{"", "''", "''"}, Case{"\\'; DROP", "'\\\\''; DROP'", "'\\''; DROP'"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MySQLLiteral::text(c.text), c.escaping);
        EXPECT_EQ(MySQLLiteral::text(c.text, false), c.plain);
    }
}

TEST(MySQLLiteral, WritesEachKindOfValue) {
    EXPECT_EQ(MySQLLiteral::value(SQLValue::integer(-42)), "-42");
    EXPECT_EQ(MySQLLiteral::value(SQLValue::real(3.5)), "3.5");
    EXPECT_EQ(MySQLLiteral::value(SQLValue::text("a'b")), "'a''b'");
    EXPECT_EQ(MySQLLiteral::value(SQLValue::blob({})), "X''");
    // Each byte takes two digits, so 0 is written as 00 and 171 as AB.
    EXPECT_EQ(MySQLLiteral::value(SQLValue::blob({0, 171})), "X'00AB'");
    EXPECT_EQ(MySQLLiteral::value(SQLValue::null()), "NULL");
    EXPECT_EQ(upperHexByteStrings(std::vector<std::uint8_t>{0x0f, 0xff}), (std::vector<std::string>{"0F", "FF"}));
}

TEST(MySQLIdentifier, DoublesBackticksAndKeepsPeriods) {
    EXPECT_EQ(MySQLIdentifier::quote("a`b"), "`a``b`");
    // The period stays inside one pair of backticks, so the result is a single name; a schema and
    // a table have to be quoted separately.
    EXPECT_EQ(MySQLIdentifier::quote("sales.orders"), "`sales.orders`");
}

TEST(MySQLSchemaMapper, SkipsRowsWithoutTextNamesAndTellsViews) {
    // Three of the six rows survive, in input order. A null schema, an integer name and a row
    // without its type column are each skipped, and the lower-case "system view" still counts as a
    // view.
    ResultRows tables{{SQLValue::text("app"), SQLValue::text("orders"), SQLValue::text("BASE TABLE")},
                      {SQLValue::null(), SQLValue::text("lost"), SQLValue::text("BASE TABLE")},
                      {SQLValue::text("app"), SQLValue::integer(2024), SQLValue::text("BASE TABLE")},
                      {SQLValue::text("app"), SQLValue::text("recent"), SQLValue::text("VIEW")},
                      {SQLValue::text("information_schema"), SQLValue::text("t"), SQLValue::text("system view")},
                      {SQLValue::text("app"), SQLValue::text("short")}};
    EXPECT_EQ(MySQLSchemaMapper::mapTables(tables),
              (std::vector<SchemaObject>{{SchemaObject::Kind::table, "orders", std::nullopt, "app"},
                                         {SchemaObject::Kind::view, "recent", std::nullopt, "app"},
                                         {SchemaObject::Kind::view, "t", std::nullopt, "information_schema"}}));
    // The second row has a null name and the third has no name column at all, so only "refresh" is
    // mapped.
    ResultRows routines{{SQLValue::text("app"), SQLValue::text("refresh")},
                        {SQLValue::text("app"), SQLValue::null()},
                        {SQLValue::text("app")}};
    EXPECT_EQ(MySQLSchemaMapper::mapRoutines(routines),
              (std::vector<SchemaObject>{{SchemaObject::Kind::function, "refresh", std::nullopt, "app"}}));
}

} // namespace
} // namespace velm
