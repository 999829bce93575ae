/*
 * Covers both ends of reading a SQL Server schema: the catalogue queries the wire profile writes,
 * and the mapper that turns rows of their shape into schema objects, columns and key names. The
 * mapper is given bare rows and goes by cell position, so the order of a SELECT list and the
 * mapper's reading of it have to change together. No server is involved; the rows are written by
 * hand.
 */
#include "SQLServerDatabase/SQLServerWireProfile.h"

#include "SQLServerDatabase/SQLServerSchemaMapper.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

using K = SchemaObject::Kind;

// INFORMATION_SCHEMA and sys are left out in both cases. Without loadSystemSchemas the nine db_
// schemas named after the fixed database roles go too, so the flag set to true gives the shorter
// list.
TEST(SQLServerWireProfile, ListsTablesOutsideTheSystemSchemas) {
    struct Case {
        bool loadSystemSchemas;
        std::string sql;
    };
    for (const auto& c : {
             Case{true, "SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE\nFROM INFORMATION_SCHEMA.TABLES\n"
                        "WHERE TABLE_SCHEMA NOT IN ('INFORMATION_SCHEMA', 'sys')\nORDER BY TABLE_SCHEMA, TABLE_NAME"},
             Case{false, "SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE\nFROM INFORMATION_SCHEMA.TABLES\n"
                         "WHERE TABLE_SCHEMA NOT IN ('INFORMATION_SCHEMA', 'sys', 'db_accessadmin', "
                         "'db_backupoperator', 'db_datareader', 'db_datawriter', 'db_ddladmin', "
                         "'db_denydatareader', 'db_denydatawriter', 'db_owner', 'db_securityadmin')\n"
                         "ORDER BY TABLE_SCHEMA, TABLE_NAME"},
         }) {
        SCOPED_TRACE(c.loadSystemSchemas);
        // Both drivers send the same texts.
        for (auto driver : {DatabaseDriver::sqlserver, DatabaseDriver::azuresql})
            EXPECT_EQ(SQLServerWireProfile(driver).tablesSQL(c.loadSystemSchemas), c.sql);
    }
    // Profiles compare by driver even though their table queries are equal; otherwise a comparison
    // of profiles could not tell which driver was opened.
    EXPECT_NE(SQLServerWireProfile(DatabaseDriver::sqlserver), SQLServerWireProfile(DatabaseDriver::azuresql));
}

TEST(SQLServerWireProfile, NamesInCatalogueQueriesAreLiterals) {
    struct Case {
        std::string schema, table, columns, key;
    };
    // The join matches the constraint's schema as well as its name, since two schemas may each
    // hold a constraint of the same name.
    const std::string keyHead = "SELECT KCU.COLUMN_NAME\nFROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS AS TC\n"
                                "JOIN INFORMATION_SCHEMA.KEY_COLUMN_USAGE AS KCU\n"
                                "ON KCU.CONSTRAINT_SCHEMA = TC.CONSTRAINT_SCHEMA AND KCU.CONSTRAINT_NAME = "
                                "TC.CONSTRAINT_NAME\nWHERE TC.CONSTRAINT_TYPE = 'PRIMARY KEY' AND ";
    const std::string columnsHead = "SELECT ORDINAL_POSITION, COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT\n"
                                    "FROM INFORMATION_SCHEMA.COLUMNS\nWHERE ";
    // The two conditions differ only in the TC. prefix, needed because both joined views have
    // TABLE_SCHEMA and TABLE_NAME. An empty schema is still compared, as N'', rather than dropped.
    // The table name '' gives six quotes: two doubled to four, plus the enclosing pair. The N
    // prefix keeps Ünïcødé from passing through the database's code page.
    for (const auto& c : {
             Case{"dbo", "O'Neil", "TABLE_SCHEMA = N'dbo' AND TABLE_NAME = N'O''Neil'",
                  "TC.TABLE_SCHEMA = N'dbo' AND TC.TABLE_NAME = N'O''Neil'"},
             Case{"x'; DROP TABLE t; --", "Ünïcødé",
                  "TABLE_SCHEMA = N'x''; DROP TABLE t; --' AND TABLE_NAME = N'Ünïcødé'",
                  "TC.TABLE_SCHEMA = N'x''; DROP TABLE t; --' AND TC.TABLE_NAME = N'Ünïcødé'"},
             Case{"", "''", "TABLE_SCHEMA = N'' AND TABLE_NAME = N''''''",
                  "TC.TABLE_SCHEMA = N'' AND TC.TABLE_NAME = N''''''"},
         }) {
        SCOPED_TRACE(c.schema + "." + c.table);
        SQLServerWireProfile profile(DatabaseDriver::sqlserver);
        EXPECT_EQ(profile.columnsSQL(c.schema, c.table), columnsHead + c.columns + "\nORDER BY ORDINAL_POSITION");
        // Key columns are sorted by their place in the key, which may differ from their order in
        // the table.
        EXPECT_EQ(profile.primaryKeySQL(c.schema, c.table), keyHead + c.key + "\nORDER BY KCU.ORDINAL_POSITION");
    }
}

// A row needs text in all three cells; a null, an integer name or a missing cell drops that row
// alone, so eight rows give four objects. The type is matched without regard to case, and the
// definition stays empty because the query fetches none.
TEST(SQLServerSchemaMapper, MapsTablesAndViewsAndSkipsMalformedRows) {
    ResultRows rows{{SQLValue::text("dbo"), SQLValue::text("Orders"), SQLValue::text("BASE TABLE")},
                    {SQLValue::text("dbo"), SQLValue::text("Recent"), SQLValue::text("VIEW")},
                    {SQLValue::text("dbo"), SQLValue::text("recent2"), SQLValue::text("view")},
                    {SQLValue::text("dbo"), SQLValue::text("lost"), SQLValue::null()},
                    {SQLValue::null(), SQLValue::text("lost"), SQLValue::text("BASE TABLE")},
                    {SQLValue::text("dbo"), SQLValue::integer(7), SQLValue::text("BASE TABLE")},
                    {SQLValue::text("dbo"), SQLValue::text("short")},
                    // Rows are kept as they come, repeats included.
                    {SQLValue::text("dbo"), SQLValue::text("Orders"), SQLValue::text("BASE TABLE")}};
    EXPECT_EQ(SQLServerSchemaMapper::mapTables(rows),
              (std::vector<SchemaObject>{{K::table, "Orders", std::nullopt, "dbo"},
                                         {K::view, "Recent", std::nullopt, "dbo"},
                                         {K::view, "recent2", std::nullopt, "dbo"},
                                         {K::table, "Orders", std::nullopt, "dbo"}}));
}

// The position may be an integer or text that is a whole number in full: "+4" gives 4, while "3a",
// a value too large for 64 bits and the real 7.0 drop the row. Name and type must be text. The
// cells after them may be missing: "bare" then counts as nullable with no default.
TEST(SQLServerSchemaMapper, ReadsColumnRows) {
    auto t = [](const char* text) { return SQLValue::text(text); };
    ResultRows rows{
        {SQLValue::integer(3), t("id"), t("int"), t("NO"), SQLValue::null()},
        {t("+4"), t("name"), t("nvarchar"), t("no"), t("(N'none')")},
        {t("5"), t("note"), t("ntext"), t("YES"), SQLValue::integer(0)},
        {SQLValue::integer(6), t("bare"), t("bit")},
        {t("3a"), t("skipped"), t("int"), t("NO"), SQLValue::null()},
        {SQLValue::null(), t("skipped"), t("int"), t("NO"), SQLValue::null()},
        {t("99999999999999999999"), t("skipped"), t("int")},
        {SQLValue::real(7.0), t("skipped"), t("int")},
        {SQLValue::integer(8), SQLValue::null(), t("int")},
        {SQLValue::integer(9), t("skipped"), SQLValue::integer(1)},
        {SQLValue::integer(10), t("short")},
    };
    // The fourth field is true for "NO" in either case. A default that is not text is kept as its
    // text, so integer 0 becomes "0". The last field, the place in the primary key, stays 0
    // because these rows do not carry it.
    EXPECT_EQ(SQLServerSchemaMapper::mapColumns(rows), (std::vector<TableColumn>{
                                                           {3, "id", "int", true, std::nullopt, 0},
                                                           {4, "name", "nvarchar", true, "(N'none')", 0},
                                                           {5, "note", "ntext", false, "0", 0},
                                                           {6, "bare", "bit", false, std::nullopt, 0},
                                                       }));
}

// Only the first cell is read, so the extra 2 is ignored; null and empty rows are skipped, and the
// rest keep their order, which matters for a key of several columns.
TEST(SQLServerSchemaMapper, ReadsKeyColumnNames) {
    ResultRows rows{{SQLValue::text("tenant")}, {SQLValue::null()}, {}, {SQLValue::text("id"), SQLValue::integer(2)}};
    EXPECT_EQ(SQLServerSchemaMapper::mapKeyColumns(rows), (std::vector<std::string>{"tenant", "id"}));
}

} // namespace
} // namespace velm
