#include "SQLite/SQLiteDatabase.h"

#include "Databases/SQLScript.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

using namespace velm;

namespace {

class SQLiteScriptTest : public testing::Test {
protected:
    test::TempFolder folder;
    SQLiteDatabase db{(folder / "script.sqlite").string(), ""};
};

} // namespace

// The library reads these texts itself, yet a ";" inside them withholds the read-only verdict as it
// does on every engine.
TEST_F(SQLiteScriptTest, AStatementHoldingASemicolonIsNeverReadOnly) {
    struct Case {
        std::string sql;
        bool readOnly;
    };
    const Case cases[] = {
        {"SELECT 1;", true},
        {"SELECT 1", true},
        {"SELECT ';'", false},
        {"SELECT 1 /* ; */;", false},
        {"SELECT \"a;b\" FROM (SELECT 1 AS \"a;b\")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto effects = db.effects(c.sql);
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(effects[0].readOnly, c.readOnly);
        auto pages = db.execute(c.sql, 10);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].readOnly, c.readOnly);
    }
}

// A script run statement by statement, as the query pane runs it, keeps each trigger whole.
TEST_F(SQLiteScriptTest, TriggerScriptsRunStatementByStatement) {
    const std::string script = "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER);\n"
                               "CREATE TABLE log (id INTEGER, note TEXT);\n"
                               "CREATE TEMP TRIGGER t_log AFTER UPDATE ON t BEGIN\n"
                               "  INSERT INTO log VALUES (new.id, CASE WHEN new.n > 0 THEN 'up; ' ELSE 'down' END);\n"
                               "  DELETE FROM log WHERE id IS NULL;\n"
                               "END;\n"
                               "INSERT INTO t VALUES (1, 0);\n"
                               "UPDATE t SET n = 5;\n"
                               "SELECT id, note FROM log;";
    auto statements = SQLScript::statements(script);
    ASSERT_EQ(statements.size(), 6u);
    std::vector<QueryPage> last;
    for (const auto& statement : statements)
        last = db.execute(statement, 10);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].rows, (std::vector<SQLRow>{{SQLValue::integer(1), SQLValue::text("up; ")}}));
}
