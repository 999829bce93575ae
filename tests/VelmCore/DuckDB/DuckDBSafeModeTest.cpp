#include "DuckDB/DuckDBDatabase.h"

#include "DeletingScripts.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velm;

namespace {

std::int64_t victimRows(DuckDBDatabase& db) {
    auto pages = db.execute("SELECT count(*) FROM victim", 1);
    return std::stoll(std::string(pages.at(0).rows.at(0).at(0).textValue()));
}

bool allReadOnly(const std::vector<StatementEffect>& effects) {
    return std::all_of(effects.begin(), effects.end(), [](const StatementEffect& e) { return e.readOnly; });
}

} // namespace

TEST(DuckDBSafeMode, ScriptsThatDeleteAreNeverReportedReadOnly) {
    int deletingOnDuckDB = 0;
    DuckDBDatabase db(":memory:");
    for (const std::string& script : test::deletingScripts()) {
        SCOPED_TRACE(script);
        db.execute("CREATE OR REPLACE TABLE victim AS SELECT * FROM range(3) t(i)", 1);
        EXPECT_FALSE(allReadOnly(db.effects(script)));
        bool deleted = false;
        try {
            auto pages = db.execute(script, 10);
            deleted = victimRows(db) < 3;
            if (deleted) {
                EXPECT_FALSE(std::all_of(pages.begin(), pages.end(), [](const QueryPage& p) { return p.readOnly; }));
            }
        } catch (const std::exception&) {
            // A script DuckDB cannot read deletes nothing; the preview's verdict above still holds.
        }
        deletingOnDuckDB += deleted ? 1 : 0;
    }
    // The scripts are real attacks here, not texts that DuckDB refuses anyway.
    EXPECT_GT(deletingOnDuckDB, 1);
}

// DuckDB holds no single statement read-only, so the verdict must see the writes inside reads:
// each case judged a read leaves the rows, the sequence and the settings as they were, and each
// case judged a change really changes one of them.
TEST(DuckDBSafeMode, ReadsChangeNothingAndWritesWrite) {
    struct Case {
        std::string sql;
        bool readOnly;
    };
    const Case cases[] = {
        {"SELECT count(*) FROM victim", true},
        {"-- count rows\nSELECT count(*) FROM victim", true},
        {"/* c */ SELECT 1; -- just reading", true},
        {"PRAGMA table_info('victim')", true},
        {"PRAGMA version", true},
        {"SELECT nextval('victim_seq')", false},
        {"SELECT i, nextval('victim_seq') FROM victim", false},
        {"PRAGMA memory_limit='1MB'", false},
        {"PRAGMA threads=1", false},
        {"DELETE FROM victim WHERE i = 0", false},
    };
    DuckDBDatabase db(":memory:");
    auto state = [&] {
        std::string text;
        for (const char* sql : {"SELECT count(*) FROM victim", "SELECT current_setting('memory_limit')",
                                "SELECT current_setting('threads')"})
            text += db.execute(sql, 1).at(0).rows.at(0).at(0).displayText() + "|";
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        db.execute("CREATE OR REPLACE TABLE victim AS SELECT * FROM range(3) t(i);"
                   "DROP SEQUENCE IF EXISTS victim_seq; CREATE SEQUENCE victim_seq;"
                   "RESET memory_limit; RESET threads",
                   1);
        // The sequence's next value after the case shows whether the case stepped it.
        auto sequenceValue = [&] {
            return db.execute("SELECT nextval('victim_seq')", 1).at(0).rows.at(0).at(0).displayText();
        };
        const std::string before = state();
        std::vector<StatementEffect> effects = db.effects(c.sql);
        ASSERT_FALSE(effects.empty());
        EXPECT_EQ(allReadOnly(effects), c.readOnly);
        for (const StatementEffect& effect : effects)
            db.executeStatement(effect, 10, true);
        const bool changed = state() != before || sequenceValue() != "1";
        EXPECT_EQ(changed, !c.readOnly);
    }
}
