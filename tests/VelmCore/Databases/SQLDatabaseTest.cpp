/*
 * Checks how the base class's fetchTable overload turns an optional column and an optional search
 * text into a filter list, then hands the call to the adapter's own fetchTable. The test calls
 * through a base reference and reads the recorded arguments back from the adapter object. It also
 * expects an adapter's error to reach the caller unchanged and relationDetails to be empty for a
 * table.
 */
#include "Databases/SQLDatabase.h"

#include "Base/VelmError.h"

#include <gtest/gtest.h>

using namespace velm;

namespace {

// Records what reaches the adapter; answers nothing else. Callers hold adapters through the
// contract, where the convenience fetchTable is visible.
class RecordingDatabase : public SQLDatabase {
public:
    void close() override {}
    std::vector<SchemaObject> schemaObjects() override { return {}; }
    std::vector<TableColumn> columns(const std::string&) override { return {}; }
    std::vector<StatementEffect> effects(const std::string&) override { return {}; }
    std::vector<QueryPage> execute(const std::string&, std::int64_t) override { return {}; }
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override {
        // Throws before the record is written, so a failed call leaves lastCall as it was.
        if (table == "broken")
            throw VelmError::message("The table is gone.");
        lastCall = {table, limit, offset, filters};
        return TablePage{{"id"}, {{SQLValue::integer(1)}}, {"rowid = 1"}, 1, true, {}};
    }
    void insertDefaultRow(const std::string&) override {}
    void deleteRow(const std::string&, const std::string&) override {}
    void updateCell(const std::string&, const std::string&, const std::string&, const SQLValue&) override {}

    struct Call {
        std::string table;
        std::int64_t limit = 0, offset = 0;
        std::vector<RowPredicate> filters;
    };
    Call lastCall;
};

} // namespace

TEST(SQLDatabase, SingleTextFilterBecomesOneContainsCondition) {
    using Filters = std::vector<RowPredicate>;
    struct Case {
        const char* name;
        std::optional<std::string> column, text;
        Filters filters;
    };
    // Blank text, here including the wide space U+2003, must give no filter at all. Otherwise the
    // ends are trimmed and inner spaces stay: "  bob\n" becomes "bob", but "a b" is kept whole. A
    // missing column becomes an empty column name.
    const Case cases[] = {
        {"no text", "name", std::nullopt, {}},
        {"blank text", "name", " \n\t\u2003", {}},
        {"text on a column", "name", "  bob\n", {{true, "name", RowPredicate::Op::contains, "bob"}}},
        {"text on any column", std::nullopt, "a b", {{true, "", RowPredicate::Op::contains, "a b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new adapter for each case keeps an earlier case's record from passing for this one's.
        RecordingDatabase db;
        SQLDatabase& contract = db;
        TablePage page = contract.fetchTable("main.t", 100, 200, c.column, c.text);
        EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{"rowid = 1"}));
        EXPECT_EQ(db.lastCall.table, "main.t");
        EXPECT_EQ(db.lastCall.limit, 100);
        EXPECT_EQ(db.lastCall.offset, 200);
        EXPECT_EQ(db.lastCall.filters, c.filters);
    }
    RecordingDatabase db;
    SQLDatabase& contract = db;
    try {
        contract.fetchTable("broken", 1, 0, std::nullopt, std::optional<std::string>("x"));
        // Reached only when nothing was thrown; without it a swallowed error would let the test
        // pass.
        ADD_FAILURE() << "no error";
    } catch (const VelmError& e) {
        EXPECT_EQ(e, VelmError::message("The table is gone."));
    }
    // The shared default gives no detail lines, for tables too.
    EXPECT_TRUE(contract.relationDetails(SchemaObject{SchemaObject::Kind::table, "t", std::nullopt, "main"}).empty());
}
