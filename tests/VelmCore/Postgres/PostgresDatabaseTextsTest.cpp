/*
 * Checks how PostgresDatabase writes values and table names into SQL text and how it turns
 * catalogue rows into columns. The helpers are called as static functions, so no server is needed.
 * Expected strings carry C++ escaping on top of SQL escaping.
 */
#include "Postgres/PostgresDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velm {
namespace {

TEST(PostgresDatabaseTexts, Literals) {
    struct Case {
        const char* name;
        SQLValue value;
        // Whether plain quotes leave a backslash alone. When false, text with a backslash needs
        // the E'' form with it doubled: C:\dir' becomes E'C:\\dir'''. Blobs use the E'' form
        // either way.
        bool conforming;
        std::string literal;
    };
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Case> cases{
        {"integer", SQLValue::integer(-42), true, "-42"},
        {"real", SQLValue::real(2.5), true, "2.5"},
        {"whole real", SQLValue::real(3), true, "3.0"},
        {"NaN", SQLValue::real(std::nan("")), true, "'NaN'"},
        {"infinity", SQLValue::real(inf), true, "'Infinity'"},
        {"negative infinity", SQLValue::real(-inf), true, "'-Infinity'"},
        {"text", SQLValue::text("O'Brien"), true, "'O''Brien'"},
        {"backslash kept", SQLValue::text("C:\\dir"), true, "'C:\\dir'"},
        {"backslash, strings not conforming", SQLValue::text("C:\\dir'"), false, "E'C:\\\\dir'''"},
        {"blob", SQLValue::blob({0x01, 0xAB}), true, "E'\\\\x01ab'"},
        {"blob, strings not conforming", SQLValue::blob({0x00}), false, "E'\\\\x00'"},
        {"null", SQLValue::null(), true, "NULL"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PostgresDatabase::postgresLiteral(c.value, c.conforming), c.literal);
    }
}

TEST(PostgresDatabaseTexts, TableNamesSplitAtTheFirstPeriod) {
    EXPECT_EQ(PostgresDatabase::quotedTableName("orders"), "\"public\".\"orders\"");
    EXPECT_EQ(PostgresDatabase::quotedTableName("sales.orders.2024"), "\"sales\".\"orders.2024\"");
    // Quotes inside a name are doubled after the split, so each part stays one identifier.
    EXPECT_EQ(PostgresDatabase::quotedTableName("we\"ird.t\"x"), "\"we\"\"ird\".\"t\"\"x\"");
}

TEST(PostgresDatabaseTexts, CatalogueRowsBecomeColumnsOrAreSkipped) {
    auto t = [](const char* s) { return SQLValue::text(s); };
    auto column = PostgresDatabase::tableColumn({t("2"), t("id"), t("integer"), t("NO"), t("nextval('s')"), t("1")});
    ASSERT_TRUE(column);
    EXPECT_EQ(*column, (TableColumn{2, "id", "integer", true, "nextval('s')", 1}));

    // Missing trailing cells and a null type fall back to defaults, and a leading plus sign is
    // accepted.
    auto sparse = PostgresDatabase::tableColumn({t("+3"), t("note"), SQLValue::null()});
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse, (TableColumn{3, "note", "", false, std::nullopt, 0}));

    // A row is skipped when it has no name cell or its number isn't a whole integer.
    for (auto row : std::vector<SQLRow>{{t("1")}, {t(""), t("x")}, {t("1.5"), t("x")}, {t("two"), t("x")}}) {
        SCOPED_TRACE(row[0].displayText());
        EXPECT_FALSE(PostgresDatabase::tableColumn(row));
    }
}

} // namespace
} // namespace velm
