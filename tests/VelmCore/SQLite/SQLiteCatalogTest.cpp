// The SQLite catalogue's rows as schema objects and columns, for the local and the remote adapters.
#include "SQLite/SQLiteCatalog.h"

#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

// No page and an empty page both give an empty list instead of an error. Otherwise each row is
// judged alone, so a malformed one does not cost its neighbours.
TEST(SQLiteRemoteCatalog, MapsCatalogueRowsAndSkipsOthers) {
    EXPECT_TRUE(SQLiteRemoteCatalog::schemaObjects(std::nullopt).empty());
    EXPECT_TRUE(SQLiteRemoteCatalog::schemaObjects(RemoteQueryPage{}).empty());
    // A row needs three cells and a type of table or view. The view's null sql does not drop it;
    // it only leaves the definition empty.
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
    // Odd cells fall back instead of dropping the row: a null type becomes "", a not-null flag of
    // 2 counts as false, and a key place of "x" becomes 0.
    EXPECT_EQ(columns[1], (TableColumn{1, "price", "", false, "1.5", 0}));
}

} // namespace
} // namespace velm
