/*
 * Pins down, without a server, how PostgresWireProfile adapts to the PostgreSQL-compatible
 * drivers: feature flags, schema filters and the text of catalogue queries. The tests build a
 * profile from a driver and compare its answers with literal text, while literal quoting and
 * vendor detection are plain calls that need no profile. No state passes from one test to the
 * next. The PostgreSQL, CockroachDB and Vertica exclusion lists appear both in the filter table
 * and inside full query texts, so changing one means updating both.
 */
#include "Postgres/PostgresWireProfile.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

using D = DatabaseDriver;

TEST(PostgresWireProfile, FlagsPerDriver) {
    struct Case {
        D driver;
        bool scram, indexes, functions, materializedViews;
    };
    // The flags vary independently: CockroachDB differs from PostgreSQL only in materialized
    // views, Vertica keeps SCRAM but lists none of the three object kinds, and Redshift has every
    // flag off.
    for (auto c : {Case{D::postgresql, true, true, true, true}, Case{D::cockroachdb, true, true, true, false},
                   Case{D::greenplum, true, true, true, true}, Case{D::redshift, false, false, false, false},
                   Case{D::vertica, true, false, false, false}}) {
        SCOPED_TRACE(rawValue(c.driver));
        PostgresWireProfile profile(c.driver);
        EXPECT_EQ(profile.driver, c.driver);
        EXPECT_EQ(profile.prefersSCRAM, c.scram);
        EXPECT_EQ(profile.listsIndexes, c.indexes);
        EXPECT_EQ(profile.listsFunctions, c.functions);
        EXPECT_EQ(profile.listsMaterializedViews, c.materializedViews);
    }
}

TEST(PostgresWireProfile, SchemaFiltersHideTheFlavoursSystemSchemas) {
    // The flag called system asks for system schemas to be included. Turning it on shortens the
    // list to pg_toast for the three drivers tried, so the vendor schemas such as crdb_internal
    // and v_catalog become visible too.
    struct Case {
        D driver;
        bool system;
        std::string filter;
    };
    std::vector<Case> cases{
        {D::postgresql, false, "table_schema NOT IN ('pg_catalog', 'information_schema', 'pg_toast')"},
        {D::cockroachdb, false,
         "table_schema NOT IN ('pg_catalog', 'information_schema', 'pg_toast', 'crdb_internal')"},
        {D::vertica, false,
         "table_schema NOT IN ('v_catalog', 'v_internal', 'v_monitor', 'v_func', 'pg_catalog', 'information_schema')"},
        {D::greenplum, false, "table_schema NOT IN ('pg_catalog', 'information_schema', 'pg_toast')"},
        {D::postgresql, true, "table_schema NOT IN ('pg_toast')"},
        {D::cockroachdb, true, "table_schema NOT IN ('pg_toast')"},
        {D::vertica, true, "table_schema NOT IN ('pg_toast')"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.driver)) + (c.system ? " with system schemas" : ""));
        PostgresWireProfile profile(c.driver);
        EXPECT_EQ(profile.schemaFilter(c.system), c.filter);
        // The index filter must be the same condition on another column. Only the leading column
        // name is swapped, so "table_schema NOT IN ('pg_toast')" becomes "schemaname NOT IN
        // ('pg_toast')", which is why each expected filter has to begin with table_schema.
        std::string index = c.filter;
        index.replace(0, std::string("table_schema").size(), "schemaname");
        EXPECT_EQ(profile.indexSchemaFilter(c.system), index);
    }
}

TEST(PostgresWireProfile, CatalogueTexts) {
    PostgresWireProfile postgres(D::postgresql);
    // Materialized views are missing from information_schema.tables in PostgreSQL, so they are
    // added from pg_matviews by UNION ALL. Both halves need their own schema filter, each on its
    // own column name, and the ORDER BY at the end sorts the combined rows.
    EXPECT_EQ(postgres.tablesSQL(false),
              "SELECT table_schema, table_name, table_type\nFROM information_schema.tables\n"
              "WHERE table_schema NOT IN ('pg_catalog', 'information_schema', 'pg_toast')\n"
              "UNION ALL\n"
              "SELECT schemaname::text, matviewname::text, 'MATERIALIZED VIEW'\nFROM pg_matviews\n"
              "WHERE schemaname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')\n"
              "ORDER BY table_schema, table_name");
    // The exclusion list is the one from the schema filter, but applied to routine_schema, the
    // column that information_schema.routines offers.
    EXPECT_EQ(PostgresWireProfile(D::cockroachdb).routinesSQL(false),
              "SELECT routine_schema, routine_name\nFROM information_schema.routines\n"
              "WHERE routine_schema NOT IN ('pg_catalog', 'information_schema', 'pg_toast', 'crdb_internal')\n"
              "ORDER BY routine_schema, routine_name");
    // The catalogue's own routine query and the PostgreSQL profile's must stay identical, so a
    // change to one alone fails here.
    EXPECT_EQ(PostgresCatalog::routinesSQL(true), postgres.routinesSQL(true));

    PostgresWireProfile vertica(D::vertica);
    // The constant 'BASE TABLE' fills the third column, so rows have the same three-column layout
    // as the PostgreSQL listing. There is no materialized view half, in line with the flag being
    // off for this driver.
    EXPECT_EQ(vertica.tablesSQL(false),
              "SELECT table_schema, table_name, 'BASE TABLE'\nFROM v_catalog.tables\n"
              "WHERE table_schema NOT IN ('v_catalog', 'v_internal', 'v_monitor', 'v_func', 'pg_catalog', "
              "'information_schema')\nORDER BY table_schema, table_name");
    // With system schemas the table listing hides only Vertica's internal schema.
    EXPECT_EQ(vertica.tablesSQL(true), "SELECT table_schema, table_name, 'BASE TABLE'\nFROM v_catalog.tables\n"
                                       "WHERE table_schema NOT IN ('v_internal')\nORDER BY table_schema, table_name");
}

TEST(PostgresWireProfile, RelationDetailsQuoteNamesForTheServersStringMode) {
    // The parent lookup sits in a subquery with COALESCE, so a relation that inherits from nothing
    // still yields its row, with '' in the last column. The quote in the schema name must come out
    // doubled, o'k as 'o''k'.
    EXPECT_EQ(PostgresWireProfile(D::postgresql).relationDetailsSQL("o'k", "t"),
              "SELECT pg_size_pretty(pg_total_relation_size(c.oid)),\n"
              "       pg_size_pretty(pg_relation_size(c.oid)),\n"
              "       pg_size_pretty(pg_indexes_size(c.oid)),\n"
              "       COALESCE(obj_description(c.oid, 'pg_class'), ''),\n"
              "       COALESCE((SELECT pn.nspname || '.' || p.relname FROM pg_inherits i\n"
              "                 JOIN pg_class p ON p.oid = i.inhparent\n"
              "                 JOIN pg_namespace pn ON pn.oid = p.relnamespace\n"
              "                 WHERE i.inhrelid = c.oid LIMIT 1), '')\n"
              "FROM pg_class c\n"
              "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
              "WHERE n.nspname = 'o''k' AND c.relname = 't'");
    EXPECT_EQ(PostgresWireProfile(D::redshift).relationDetailsSQL("s", "it's"),
              "SELECT\n"
              "  COALESCE(\"size\", '0') AS total_size,\n"
              "  COALESCE(\"tbl_rows\"::text, '0') AS data_size,\n"
              "  '0' AS index_size,\n"
              "  COALESCE(\"remarks\", '') AS comment\n"
              "FROM svv_table_info\n"
              "WHERE \"schema\" = 's' AND \"table\" = 'it''s'\nLIMIT 1");
    auto escaped = PostgresWireProfile(D::greenplum).relationDetailsSQL("a\\", "b'", false);
    ASSERT_TRUE(escaped);
    EXPECT_TRUE(escaped->ends_with("WHERE n.nspname = E'a\\\\' AND c.relname = E'b'''"));
}

TEST(PostgresWireProfile, TextLiterals) {
    // Quotes are doubled in both modes, while backslashes are doubled only in the non-conforming
    // one. So a\b stays 'a\b' when conforming, and a\b'c becomes E'a\\b''c' when not. The E prefix
    // is there even for empty text.
    std::vector<std::tuple<std::string, bool, std::string>> cases{
        {"O'Brien", true, "'O''Brien'"},
        {"a\\b", true, "'a\\b'"},
        {"a\\b'c", false, "E'a\\\\b''c'"},
        {"", false, "E''"},
    };
    for (auto& [text, conforming, literal] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(postgresTextLiteral(text, conforming), literal);
    }
}

TEST(PostgresWireProfile, VendorDetectionTakesTheFirstNameInOrder) {
    // What counts is the order in which the detector tries the names, not their position in the
    // text: the line with GREENPLUM ahead of redshift still gives Redshift. The same line shows
    // that case is ignored. Compatible servers may also call themselves PostgreSQL, so that word
    // alone gives no vendor, just as empty text does.
    std::vector<std::pair<std::string, std::optional<D>>> cases{
        {"PostgreSQL 15.18 (Debian 15.18-0+deb12u1) on x86_64-pc-linux-gnu", std::nullopt},
        {"CockroachDB CCL v23.1.0 (x86_64-pc-linux-gnu)", D::cockroachdb},
        {"PostgreSQL 8.0.2 on i686-pc-linux-gnu, Redshift 1.0.12103", D::redshift},
        {"PostgreSQL 9.4.26 (Greenplum Database 6.20.0 build commit)", D::greenplum},
        {"Vertica Analytic Database v12.0.4-0", D::vertica},
        {"mentions GREENPLUM before redshift", D::redshift},
        {"", std::nullopt},
    };
    for (auto& [text, driver] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PostgresWireProfile::detectVendor(text), driver);
    }
}

} // namespace
} // namespace velm
