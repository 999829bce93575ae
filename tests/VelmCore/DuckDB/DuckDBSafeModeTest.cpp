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
