/*
 * Checks how schema objects and cached columns become an outline tree, how a row becomes name and
 * value lines, and how a window's width is shared among three panes. The outline tests mostly
 * build their input with object() and column(), pass it through SchemaOutline::items and compare
 * the tree that render() flattens to text, so one string fixes grouping, order, counts and
 * subtitles together. No database or window is involved, and each test makes its own input.
 */
#include "Workspace/DetailPanel.h"
#include "Workspace/SchemaOutline.h"
#include "Workspace/WorkspaceSplit.h"

#include <gtest/gtest.h>

#include <algorithm>

using velm::DetailLine;
using velm::DetailPanel;
using velm::SchemaObject;
using velm::SchemaOutline;
using velm::SQLValue;
using velm::TableColumn;
using velm::WorkspaceSplit;
using Kind = SchemaObject::Kind;

namespace {

SchemaObject object(Kind kind, std::string name, std::string schema = "main") {
    return SchemaObject{kind, std::move(name), std::nullopt, std::move(schema)};
}

TableColumn column(std::string name, std::string type) {
    TableColumn c;
    c.name = std::move(name);
    c.type = std::move(type);
    return c;
}

// "title(subtitle)[children...]" for each row, to compare whole trees at a glance.
std::string render(const std::vector<SchemaOutline::Item>& items) {
    // Ids, objects and canExpand are left out of the text, so a table whose columns are not loaded
    // looks like a leaf here.
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += " ";
        out += item.title;
        if (!item.subtitle.empty())
            out += "(" + item.subtitle + ")";
        if (!item.children.empty())
            out += "[" + render(item.children) + "]";
    }
    return out;
}

class SchemaOutlineItems : public ::testing::Test {
protected:
    std::vector<SchemaObject> objects = {
        object(Kind::function, "touch"),   object(Kind::index, "users_email"), object(Kind::table, "users"),
        object(Kind::view, "active_users"), object(Kind::table, "Orders"),     object(Kind::table, "audit"),
        object(Kind::key, "users_pk"),
    };
    // The cache is keyed by object id, so the objects here must have the same kind, name and
    // schema as those above. The empty type of placed gives a row without parentheses.
    SchemaOutline::ColumnCache columns = {
        {object(Kind::table, "users").id(), {column("id", "integer"), column("email", "text")}},
        {object(Kind::table, "Orders").id(), {column("total", "numeric"), column("placed", "")}},
    };
};

} // namespace

TEST_F(SchemaOutlineItems, GroupsInKindOrderWithCountsAndSortedNames) {
    // Names sort without regard to case: by code point Orders would come before audit. Columns are
    // not sorted but keep the order of the cache, total before placed.
    auto items = SchemaOutline::items(objects, columns, std::nullopt, "");
    EXPECT_EQ(render(items), "Keys(1)[users_pk] Tables(3)[audit Orders[total(numeric) placed] users[id(integer) "
                             "email(text)]] Views(1)[active_users] Indexes(1)[users_email] Functions(1)[touch]");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[1].id, "group:table");
    EXPECT_TRUE(items[1].canExpand);
    EXPECT_FALSE(items[1].object);
    const auto& users = items[1].children[2];
    EXPECT_EQ(users.id, "main.table:users");
    EXPECT_EQ(users.object, object(Kind::table, "users"));
    // A column's id is its table's id, then # and the column name.
    EXPECT_EQ(users.children[0].id, "main.table:users#id");
    EXPECT_FALSE(users.children[0].canExpand);
    // Expandable by kind, whether or not columns are loaded.
    EXPECT_TRUE(items[0].children[0].canExpand);
    EXPECT_TRUE(items[1].children[0].canExpand);
    EXPECT_TRUE(items[2].children[0].canExpand);
    EXPECT_FALSE(items[3].children[0].canExpand);
    EXPECT_FALSE(items[4].children[0].canExpand);
}

TEST_F(SchemaOutlineItems, FiltersByObjectNameOrColumn) {
    struct Case {
        std::string filter;
        std::string tree;
    };
    // A blank filter is no filter. "numeric" matches a column's type, not its name, and "EMAIL"
    // also finds the index users_email by its own name.
    const std::vector<Case> cases = {
        {" \n\t", render(SchemaOutline::items(objects, columns, std::nullopt, ""))},
        // A column match keeps its table with just that column; the group counts the table.
        {"EMAIL", "Tables(1)[users[email(text)]] Indexes(1)[users_email]"},
        {"numeric", "Tables(1)[Orders[total(numeric)]]"},
        // A matching object keeps all its columns.
        {"ORDERS", "Tables(1)[Orders[total(numeric) placed]]"},
        {"touch", "Functions(1)[touch]"},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(render(SchemaOutline::items(objects, columns, std::nullopt, c.filter)), c.tree);
    }
}

TEST(SchemaOutline, FilterIgnoresCaseButNotAccents) {
    const std::vector<SchemaObject> objects = {object(Kind::table, "Caf\u00E9"), object(Kind::table, "cafe\u0301_log"),
                                               object(Kind::table, "CAFETERIA"), object(Kind::table, "r\u00E9sum\u00E9")};
    struct Case {
        std::string filter;
        std::string tree;
    };
    const std::vector<Case> cases = {
        {"cafe", "Tables(1)[CAFETERIA]"},
        {"e", "Tables(1)[CAFETERIA]"},
        {"CAF\u00C9", "Tables(2)[Caf\u00E9 cafe\u0301_log]"},
        {"e\u0301", "Tables(3)[Caf\u00E9 cafe\u0301_log r\u00E9sum\u00E9]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(render(SchemaOutline::items(objects, {}, std::nullopt, c.filter)), c.tree);
    }
}

TEST(SchemaOutline, ShowsSchemasOnlyAcrossSeveralOfThem) {
    const std::vector<SchemaObject> objects = {object(Kind::table, "b", "sales"), object(Kind::table, "a", "public"),
                                               object(Kind::view, "v", "Sales")};
    // sales and Sales count as two schemas, so with public there are three and each object shows
    // its own.
    EXPECT_EQ(render(SchemaOutline::items(objects, {}, std::nullopt, "")), "Tables(2)[a(public) b(sales)] Views(1)[v(Sales)]");
    // An empty choice means the same as none.
    EXPECT_EQ(render(SchemaOutline::items(objects, {}, std::string(), "")), "Tables(2)[a(public) b(sales)] Views(1)[v(Sales)]");
    // A chosen schema matches exactly, case included, and never shows subtitles.
    EXPECT_EQ(render(SchemaOutline::items(objects, {}, std::string("sales"), "")), "Tables(1)[b]");
    EXPECT_EQ(render(SchemaOutline::items({object(Kind::table, "a", "x")}, {}, std::nullopt, "")), "Tables(1)[a]");
}

TEST(SchemaOutline, NamesEqualIgnoringCaseKeepTheirInputOrder) {
    std::vector<SchemaObject> objects = {object(Kind::table, "Users"), object(Kind::table, "b"),
                                               object(Kind::table, "users"), object(Kind::table, "A")};
    EXPECT_EQ(render(SchemaOutline::items(objects, {}, std::nullopt, "")), "Tables(4)[A b Users users]");
    // The reversed input is A, users, b, Users. Only the tied pair changes places in the result,
    // which an unstable sort would not guarantee.
    std::reverse(objects.begin(), objects.end());
    EXPECT_EQ(render(SchemaOutline::items(objects, {}, std::nullopt, "")), "Tables(4)[A b users Users]");
}

TEST(SchemaOutline, SchemaNamesAreDistinctInCodePointOrder) {
    EXPECT_TRUE(SchemaOutline::schemaNames({}).empty());
    EXPECT_EQ(SchemaOutline::schemaNames({object(Kind::table, "a", "main"), object(Kind::view, "b", "main")}),
              std::vector<std::string>{"main"});
    const std::vector<SchemaObject> objects = {object(Kind::table, "a", "sales"), object(Kind::table, "b", "Zeta"),
                                               object(Kind::table, "c", ""),      object(Kind::table, "d", "caf\u00E9"),
                                               object(Kind::table, "e", "cafe\u0301"), object(Kind::table, "f", "sales")};
    EXPECT_EQ(SchemaOutline::schemaNames(objects), (std::vector<std::string>{"", "Zeta", "caf\u00E9", "sales"}));
}

TEST(DetailPanel, PairsNamesWithDisplayTexts) {
    EXPECT_TRUE(DetailPanel::row({"a"}, std::nullopt).isEmpty());
    EXPECT_TRUE(DetailPanel::row({"a"}, std::vector<SQLValue>{}).isEmpty());
    EXPECT_TRUE(DetailPanel::row({}, std::vector<SQLValue>{SQLValue::integer(1)}).isEmpty());
    EXPECT_EQ(DetailPanel::row({}, std::nullopt), DetailPanel());

    // The shorter list decides: three values leave the fourth name out, and further down one name
    // leaves the second value out.
    auto panel = DetailPanel::row({"id", "price", "name", "ignored"},
                                  std::vector<SQLValue>{SQLValue::integer(-7), SQLValue::real(2.0), SQLValue::null()});
    EXPECT_EQ(panel, DetailPanel({{"id", "-7"}, {"price", "2.0"}, {"name", "NULL"}}));
    EXPECT_NE(panel, DetailPanel());
    EXPECT_EQ(DetailPanel::row({"b"}, std::vector<SQLValue>{SQLValue::blob({1, 2}), SQLValue::text("x")}).lines(),
              (std::vector<DetailLine>{{"b", "<2 bytes>"}}));
}

TEST(WorkspaceSplit, SidePanesGiveWayToTheCentreDownToTheirMinimums) {
    struct Case {
        double total, sidebar, details, divider;
        bool detailsVisible;
        WorkspaceSplit::Widths expected;
    };
    // The numbers fit a centre minimum of 360 and two dividers. At 800 the sides may take 800 - 2
    // - 360 = 438: the sidebar gives way first, to its minimum of 160, and the details get 278. At
    // 700 both sides stop at their minimums, so the centre gets 700 - 2 - 160 - 200 = 338. At 300
    // the centre falls to 0 and the minimums stand, although their sum is wider than the window.
    const Case cases[] = {
        {1000, 240, 280, 1, true, {240, 478, 280}},
        {700, 240, 280, 1, true, {160, 338, 200}},
        {300, 240, 280, 1, true, {160, 0, 200}},
        {800, 300, 280, 1, true, {160, 360, 278}},
        {1000, 240, 280, 1, false, {240, 758, 0}},
        {1, 240, 280, 1, true, {160, 0, 200}},
        {1, 240, 280, 1, false, {160, 0, 0}},
        // Remembered widths below the minimums come back as the minimums.
        {2000, 10, 50, 1, true, {160, 1638, 200}},
        // A wide window keeps what was remembered.
        {2000, 500, 600, 2, true, {500, 896, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " " << c.sidebar << " " << c.details << " " << c.detailsVisible);
        auto w = WorkspaceSplit::widths(c.total, c.sidebar, c.details, c.divider, c.detailsVisible);
        EXPECT_EQ(w.sidebar, c.expected.sidebar);
        EXPECT_EQ(w.center, c.expected.center);
        EXPECT_EQ(w.details, c.expected.details);
    }
}
