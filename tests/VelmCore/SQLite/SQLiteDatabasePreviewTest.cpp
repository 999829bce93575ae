#include "SQLite/SQLiteDatabase.h"

#include "SQLValuePrinter.h"
#include "TempFolder.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace velm;

namespace {

// What another program sees in the file: the sqlite3 shell's output for `sql`, errors included.
std::string shellOutput(const std::filesystem::path& file, const std::string& sql) {
    const std::filesystem::path input = file.string() + ".input";
    std::ofstream(input) << sql << "\n";
    return test::toolOutput("sqlite3 -batch -init /dev/null '" + file.string() + "' < '" + input.string() + "'");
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

std::vector<std::string> texts(const std::vector<StatementEffect>& effects) {
    std::vector<std::string> out;
    for (const auto& effect : effects)
        out.push_back(effect.sql);
    return out;
}

// A script run as a query tab runs it: Silent mode cuts it without judging and holds no read
// read-only; every other safe mode judges it with the preview (the gate then lets it run) and holds
// its reads.
enum class Judgement { silent, gated };

std::vector<QueryPage> runAsTab(SQLiteDatabase& db, const std::string& script, Judgement judgement) {
    const bool gated = judgement == Judgement::gated;
    std::vector<QueryPage> pages;
    for (const StatementEffect& effect : gated ? db.effects(script) : db.unjudgedEffects(script))
        for (QueryPage& page : db.executeStatement(effect, 100, gated))
            pages.push_back(std::move(page));
    return pages;
}

// The rows of `pages` as the sqlite3 shell prints them.
std::string shellText(const std::vector<QueryPage>& pages) {
    std::string text;
    for (const QueryPage& page : pages)
        for (RowView row : page.rows) {
            for (std::size_t c = 0; c < row.size(); ++c)
                text += (c ? "|" : "") + row[c].displayText();
            text += "\n";
        }
    return text;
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
        // Silent mode's cut runs nothing either, and gives the same pieces.
        std::vector<StatementEffect> unjudged = db->unjudgedEffects(c.script);
        EXPECT_EQ(readOnlyFlags(unjudged), c.readOnly);
        EXPECT_EQ(connectionState(*db), untouched);
        std::vector<StatementEffect> judged = db->effects(c.script);
        EXPECT_EQ(readOnlyFlags(judged), c.readOnly);
        EXPECT_EQ(texts(unjudged), texts(judged));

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

// Scripts whose later statements need what earlier ones set up, which the preview does not run: the
// preview stops judging there and counts the rest as writes, so each runs as in the sqlite3 shell.
TEST_F(SQLiteDatabasePreviewTest, ScriptsTheShellRunsRunInEveryMode) {
    const std::filesystem::path other = folder / "other.sqlite";
    test::toolOutput("sqlite3 '" + other.string() + "' 'CREATE TABLE t(x); INSERT INTO t VALUES (10), (20);'");
    struct Case {
        std::string before; // run in the session first, as its own query
        std::string script;
        std::string after;
    };
    const Case cases[] = {
        {"", "ATTACH '" + other.string() + "' AS o; SELECT * FROM o.t;", ""},
        {"BEGIN", "CREATE TABLE n(x); INSERT INTO n VALUES (1);", "COMMIT"},
        // The preview keeps the PRAGMA from taking effect, so the DELETE fails in it.
        {"", "CREATE TABLE parent(id INTEGER PRIMARY KEY); CREATE TABLE child(p REFERENCES parent(id));"
             " INSERT INTO parent VALUES (1); INSERT INTO child VALUES (1);"
             " PRAGMA foreign_keys=OFF; DELETE FROM parent; SELECT count(*) FROM parent;",
         ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        for (Judgement judgement : {Judgement::silent, Judgement::gated}) {
            SCOPED_TRACE(c.script + (judgement == Judgement::silent ? " (silent)" : " (gated)"));
            auto db = freshFile("velm" + std::to_string(index) + ".sqlite");
            const std::filesystem::path velmFile = file;
            freshFile("shell" + std::to_string(index++) + ".sqlite");
            const std::filesystem::path shellFile = file;
            const std::string shellRows = shellOutput(shellFile, c.before + ";" + c.script + ";" + c.after + ";");

            std::vector<QueryPage> pages;
            try {
                db->execute(c.before, 1);
                pages = runAsTab(*db, c.script, judgement);
                db->execute(c.after, 1);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
            EXPECT_EQ(shellText(pages), shellRows);
            db.reset();
            EXPECT_EQ(shellOutput(velmFile, ".dump"), shellOutput(shellFile, ".dump"));
        }
    }
}

// Silent mode runs no preview: each write runs once, as the connection's own change counter shows.
TEST_F(SQLiteDatabasePreviewTest, SilentModeRunsEachStatementOnce) {
    auto db = freshFile("once.sqlite");
    auto totalChanges = [&] { return db->execute("SELECT total_changes()", 1).at(0).rows.at(0).at(0).integerValue(); };
    const std::int64_t before = totalChanges();
    runAsTab(*db, "INSERT INTO t VALUES (4); UPDATE t SET a = a + 1; DELETE FROM t WHERE a = 2", Judgement::silent);
    EXPECT_EQ(totalChanges() - before, 1 + 4 + 1);
    EXPECT_EQ(shellOutput(file, "SELECT a FROM t ORDER BY a;"), "3\n4\n5\n");
}
