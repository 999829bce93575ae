#include "SQLite/SQLiteDatabase.h"

#include "SQLValuePrinter.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

using namespace velm;

namespace {

// What another program sees in the file: the sqlite3 shell's output for `sql`, errors included.
std::string shellOutput(const std::filesystem::path& file, const std::string& sql) {
    std::string command = "sqlite3 -batch -init /dev/null '" + file.string() + "' '" + sql + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return "(no shell)";
    std::string output;
    char buffer[256];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, count);
    return output;
}

// The connection settings a preview could change, as one text.
std::string connectionState(SQLiteDatabase& db) {
    std::string state;
    for (const char* pragma : {"journal_mode", "locking_mode", "writable_schema", "query_only", "temp_store_directory",
                               "foreign_keys", "user_version"}) {
        state += pragma;
        for (const auto& page : db.execute(std::string("PRAGMA ") + pragma, 10))
            for (const auto& row : page.rows)
                for (const auto& value : row)
                    state += " " + value.displayText();
        state += "\n";
    }
    return state;
}

std::vector<bool> readOnlyFlags(const std::vector<StatementEffect>& effects) {
    std::vector<bool> flags;
    for (const auto& effect : effects)
        flags.push_back(effect.readOnly);
    return flags;
}

const char* const endlessInsert =
    "INSERT INTO t WITH RECURSIVE r(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM r) SELECT i FROM r;";

class SQLiteDatabasePreviewTest : public testing::Test {
protected:
    // A file holding t with the rows 1, 2 and 3, and a connection on it that has done nothing yet.
    std::unique_ptr<SQLiteDatabase> freshFile(const std::string& name) {
        file = folder / name;
        SQLiteDatabase(file.string(), "").execute("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3)", 1);
        return std::make_unique<SQLiteDatabase>(file.string(), "");
    }
    std::int64_t count(SQLiteDatabase& db) {
        return db.execute("SELECT count(*) FROM t", 1).at(0).rows.at(0).at(0).integerValue();
    }

    test::TempFolder folder;
    std::filesystem::path file;
};

} // namespace

TEST_F(SQLiteDatabasePreviewTest, LeavesTheFileAndTheConnectionAsItFoundThem) {
    std::string untouched = connectionState(*freshFile("baseline.sqlite"));
    struct Case {
        std::string script;
        std::vector<bool> readOnly;
    };
    const Case cases[] = {
        {"PRAGMA journal_mode=OFF; DELETE FROM t", {false, false}},
        {"PRAGMA user_version=99", {false}},
        {"PRAGMA main.user_version(7); SELECT 1", {false, true}},
        {"PRAGMA locking_mode=EXCLUSIVE; DELETE FROM t", {false, false}},
        {"PRAGMA writable_schema=ON", {false}},
        {"PRAGMA query_only=1", {false}},
        {"PRAGMA temp_store_directory='" + folder.path().string() + "'", {false}},
        {"PRAGMA foreign_keys=OFF; DELETE FROM t", {false, false}},
        {"PRAGMA table_info(t); PRAGMA user_version; SELECT * FROM t", {true, true, true}},
        {"WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT i FROM r", {true}},
        {"DELETE FROM t; SELECT count(*) FROM t; UPDATE t SET a = a + 1", {false, true, false}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The preview is the first thing each connection does.
        auto db = freshFile("case" + std::to_string(index++) + ".sqlite");
        EXPECT_EQ(readOnlyFlags(db->effects(c.script)), c.readOnly);

        EXPECT_EQ(connectionState(*db), untouched);
        EXPECT_EQ(count(*db), 3);
        EXPECT_NO_THROW(db->execute("INSERT INTO t VALUES (4); DELETE FROM t WHERE a = 4", 1));
        EXPECT_EQ(shellOutput(file, "SELECT count(*) FROM t; PRAGMA user_version; PRAGMA integrity_check;"),
                  "3\n0\nok\n");
    }
}

TEST_F(SQLiteDatabasePreviewTest, RunsNoWriteWhoseRollbackIsNotCertain) {
    // Without a journal nothing can be rolled back.
    auto db = freshFile("unjournaled.sqlite");
    db->execute("PRAGMA journal_mode=OFF", 1);
    EXPECT_EQ(readOnlyFlags(db->effects("DELETE FROM t; SELECT count(*) FROM t")), (std::vector<bool>{false, true}));
    EXPECT_EQ(count(*db), 3);
    db.reset();
    EXPECT_EQ(shellOutput(file, "SELECT count(*) FROM t;"), "3\n");

    // Inside the user's own transaction an interrupted write would roll back the user's work too.
    db = freshFile("open-transaction.sqlite");
    db->setPreviewTimeLimit(std::chrono::milliseconds(20));
    db->execute("BEGIN; INSERT INTO t VALUES (4)", 1);
    EXPECT_EQ(readOnlyFlags(db->effects(endlessInsert)), (std::vector<bool>{false}));
    db->execute("COMMIT", 1);
    EXPECT_EQ(count(*db), 4);
}

TEST_F(SQLiteDatabasePreviewTest, StopsRunningWhenItsTimeIsUpAndCountsTheRestAsWrites) {
    auto db = freshFile("endless.sqlite");
    db->setPreviewTimeLimit(std::chrono::milliseconds(20));
    std::string rest = " SELECT 1;\nCREATE TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM t; SELECT 2; END;"
                       "\n-- done\n SELECT * FROM later";
    auto effects = db->effects(endlessInsert + rest);
    EXPECT_EQ(effects, (std::vector<StatementEffect>{
                           {endlessInsert, false},
                           {" SELECT 1;", false},
                           {"\nCREATE TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM t; SELECT 2; END;", false},
                           {"\n-- done\n SELECT * FROM later", false},
                       }));
    EXPECT_EQ(count(*db), 3);
    EXPECT_EQ(db->schemaObjects().size(), 1u);
    // The interrupted statement took the savepoint with it; the connection is back in autocommit.
    db.reset();
    EXPECT_EQ(shellOutput(file, "BEGIN IMMEDIATE; SELECT count(*) FROM t; ROLLBACK;"), "3\n");
}

// Each case judged, then run as a query tab outside Silent mode runs it (reads held read-only);
// the sqlite3 shell tells whether the file changed.
TEST_F(SQLiteDatabasePreviewTest, ReadsChangeNothingAndWritesWrite) {
    const std::string copy = (folder.path() / "copy.sqlite").string();
    struct Case {
        std::string sql;
        bool readOnly;
    };
    const Case cases[] = {
        {"SELECT count(*) FROM t", true},
        {"-- count rows\nSELECT count(*) FROM t", true},
        {"/* c */ SELECT 1; -- just reading", true},
        {"PRAGMA user_version", true},
        {"PRAGMA user_version=99", false},
        {"DELETE FROM t WHERE a = 1", false},
        // VACUUM cannot run inside the preview's savepoint; it is judged without being tried.
        {"VACUUM INTO '" + copy + "'", false},
        {"DELETE FROM t WHERE a = 2; VACUUM", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto db = freshFile("verdict" + std::to_string(index++) + ".sqlite");
        std::filesystem::remove(copy);
        const std::string before = shellOutput(file, "SELECT count(*) FROM t; PRAGMA user_version;");
        std::vector<StatementEffect> effects = db->effects(c.sql);
        ASSERT_FALSE(effects.empty());
        EXPECT_EQ(std::all_of(effects.begin(), effects.end(), [](const auto& e) { return e.readOnly; }), c.readOnly);
        for (const StatementEffect& effect : effects)
            EXPECT_NO_THROW(db->executeStatement(effect, 10, true));
        const bool changed = shellOutput(file, "SELECT count(*) FROM t; PRAGMA user_version;") != before ||
                             std::filesystem::exists(copy);
        EXPECT_EQ(changed, !c.readOnly);
    }
}

TEST_F(SQLiteDatabasePreviewTest, AHeldReadCannotWriteEvenInsideTheUsersTransaction) {
    auto db = freshFile("held.sqlite");
    // A verdict that wrongly calls a write a read: query_only still stops it.
    const StatementEffect mistaken{"DELETE FROM t", true};
    EXPECT_THROW(db->executeStatement(mistaken, 10, true), std::exception);
    EXPECT_EQ(shellOutput(file, "SELECT count(*) FROM t;"), "3\n");

    db->execute("BEGIN; INSERT INTO t VALUES (4)", 1);
    EXPECT_THROW(db->executeStatement(mistaken, 10, true), std::exception);
    // The user's transaction goes on, with the connection writable again.
    db->execute("INSERT INTO t VALUES (5); COMMIT", 1);
    EXPECT_EQ(shellOutput(file, "SELECT count(*) FROM t;"), "5\n");
    EXPECT_EQ(db->execute("PRAGMA query_only", 1).at(0).rows.at(0).at(0), SQLValue::integer(0));
}
