#include "Databases/RemoteQueryPage.h"

#include "Base/VelmError.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

using namespace velm;

TEST(SQLiteRemoteRowID, StoresOnlyCanonicalDecimalRowIDs) {
    struct Case {
        const char* name;
        SQLValue value;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"negative integer", SQLValue::integer(-5), "-5"},
        {"largest integer", SQLValue::integer(INT64_MAX), "9223372036854775807"},
        {"text with blanks around", SQLValue::text(" 42\n"), "42"},
        {"negative text", SQLValue::text("-7"), "-7"},
        {"plus sign", SQLValue::text("+42"), std::nullopt},
        {"leading zero", SQLValue::text("042"), std::nullopt},
        {"negative zero", SQLValue::text("-0"), std::nullopt},
        {"decimal point", SQLValue::text("4.2"), std::nullopt},
        {"beyond 64 bits", SQLValue::text("9223372036854775808"), std::nullopt},
        {"real", SQLValue::real(42.0), std::nullopt},
        {"blob", SQLValue::blob({'4', '2'}), std::nullopt},
        {"null", SQLValue::null(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SQLiteRemoteRowID::storedID(c.value), c.stored);
    }
}

TEST(SQLiteRemoteRowID, WhereClauseReadsBackANumberOrFails) {
    const std::pair<const char*, const char*> accepted[] = {
        {"42", "rowid = 42"},         {"ROWID = 42", "rowid = 42"}, {"rowid = +42", "rowid = 42"},
        {" -3 \n", "rowid = -3"},     {"007", "rowid = 7"},         {"RowId =   9 ", "rowid = 9"},
    };
    for (const auto& [input, clause] : accepted) {
        SCOPED_TRACE(input);
        EXPECT_EQ(SQLiteRemoteRowID::whereClause(input), clause);
    }
    for (const char* input : {"", "abc", "99999999999999999999", "rowid = ", "42; DROP TABLE t", "rowid=42", "4 2"}) {
        SCOPED_TRACE(input);
        try {
            SQLiteRemoteRowID::whereClause(input);
            ADD_FAILURE() << "accepted";
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), "Missing row id");
        }
    }
}

TEST(SQLiteRemoteCatalog, MapsCatalogueRowsAndSkipsOthers) {
    EXPECT_TRUE(SQLiteRemoteCatalog::schemaObjects(std::nullopt).empty());
    EXPECT_TRUE(SQLiteRemoteCatalog::schemaObjects(RemoteQueryPage{}).empty());
    RemoteQueryPage catalogue{"", {"type", "name", "sql"}, {
        {SQLValue::text("table"), SQLValue::text("t"), SQLValue::text("CREATE TABLE t(a)")},
        {SQLValue::text("trigger"), SQLValue::text("tr"), SQLValue::text("CREATE TRIGGER ...")},
        {SQLValue::text("view"), SQLValue::text("v"), SQLValue::null()},
        {SQLValue::text("index"), SQLValue::text("short")},
        {SQLValue::integer(1), SQLValue::text("odd"), SQLValue::null()},
    }};
    auto objects = SQLiteRemoteCatalog::schemaObjects(catalogue);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0], (SchemaObject{SchemaObject::Kind::table, "t", "CREATE TABLE t(a)", "main"}));
    EXPECT_EQ(objects[1], (SchemaObject{SchemaObject::Kind::view, "v", std::nullopt, "main"}));

    EXPECT_TRUE(SQLiteRemoteCatalog::columns(std::nullopt).empty());
    RemoteQueryPage info{"", {}, {
        {SQLValue::integer(0), SQLValue::text("id"), SQLValue::text("INTEGER"), SQLValue::integer(1), SQLValue::null(),
         SQLValue::integer(1)},
        {SQLValue::integer(1), SQLValue::text("price"), SQLValue::null(), SQLValue::integer(2), SQLValue::real(1.5),
         SQLValue::text("x")},
        {SQLValue::text("1"), SQLValue::text("skipped"), SQLValue::text(""), SQLValue::integer(0), SQLValue::null(),
         SQLValue::integer(0)},
        {SQLValue::integer(3), SQLValue::text("short")},
    }};
    auto columns = SQLiteRemoteCatalog::columns(info);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0], (TableColumn{0, "id", "INTEGER", true, std::nullopt, 1}));
    EXPECT_EQ(columns[1], (TableColumn{1, "price", "", false, "1.5", 0}));
}
