#include "SQLite/SQLiteDatabase.h"

#include "CancelledCall.h"
#include "SQLValuePrinter.h"
#include "SQLite/SQLiteError.h"
#include "TempFolder.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

using namespace velm;

namespace {

// Statements that run for many seconds unless they are stopped, and end by themselves if not (the
// insert adds 100,000 rows).
const char* const longInsert = "INSERT INTO t WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < "
                               "100000000) SELECT i FROM r WHERE i % 1000 = 0";
const char* const longRead =
    "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100000000) SELECT max(i) FROM r";

std::string shell(const std::filesystem::path& file, const std::string& input) {
    const std::filesystem::path script = file.string() + ".input";
    std::ofstream(script) << input;
    return test::toolOutput("sqlite3 -batch -init /dev/null '" + file.string() + "' < '" + script.string() + "'");
}

// The call stopped by the engine: the library's own interrupt, on a connection that goes on.
void expectInterrupted(const std::exception_ptr& failure) {
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code(), SQLITE_INTERRUPT);
        EXPECT_STREQ(error.what(), "interrupted");
        EXPECT_TRUE(error.connectionSurvived());
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not interrupted by the library: " << error.what();
    }
}

class SQLiteCancelTest : public testing::Test {
protected:
    std::filesystem::path freshFile(const std::string& name) {
        std::filesystem::path file = folder / name;
        SQLiteDatabase(file.string(), "").execute("CREATE TABLE t(a)", 1);
        return file;
    }

    test::TempFolder folder;
};

} // namespace

// The sqlite3 shell interrupts the same script through its progress limit, the path Ctrl+C takes: the
// file ends the same, inside the user's transaction (which the library rolls back whole) or outside.
TEST_F(SQLiteCancelTest, AnInterruptedInsertLeavesTheFileAsTheShellLeavesIt) {
    for (const char* before : {"", "BEGIN; INSERT INTO t VALUES (0);"}) {
        SCOPED_TRACE(before);
        const std::filesystem::path velmFile = freshFile("velm.sqlite");
        const std::filesystem::path shellFile = freshFile("shell.sqlite");
        shell(shellFile, std::string(before) + "\n.progress 1000 --limit 20\n" + longInsert + ";\n");

        SQLiteDatabase db(velmFile.string(), "");
        db.execute(before, 1);
        expectInterrupted(test::cancelledCall([&] { db.execute(longInsert, 1); }, [&] { db.cancel(); }));

        EXPECT_FALSE(db.inTransaction());
        EXPECT_EQ(db.execute("SELECT count(*) FROM t", 1).at(0).rows.at(0).at(0), SQLValue::integer(0));
        db.close();
        EXPECT_EQ(shell(velmFile, ".dump\n"), shell(shellFile, ".dump\n"));
        EXPECT_EQ(shell(velmFile, "SELECT count(*) FROM t;\n"), "0\n");
        std::filesystem::remove(velmFile);
        std::filesystem::remove(shellFile);
    }
}

// A cancel stops only the call it was asked for: the rest of that call never starts, the clean-up after
// the stopped statement still runs, and neither a cancel asked between calls nor one whose call already
// stopped reaches a later call.
TEST_F(SQLiteCancelTest, ACancelReachesOnlyTheCallItWasAskedFor) {
    SQLiteDatabase db(freshFile("only.sqlite").string(), "");
    db.cancel();
    db.interrupt();
    EXPECT_EQ(db.execute("SELECT 7", 1).at(0).rows.at(0).at(0), SQLValue::integer(7));

    // The statement after the stopped one in the same text never runs.
    expectInterrupted(test::cancelledCall([&] { db.execute(std::string(longRead) + "; INSERT INTO t VALUES (1)", 1); },
                                          [&] { db.cancel(); }));
    EXPECT_EQ(db.execute("SELECT count(*) FROM t", 1).at(0).rows.at(0).at(0), SQLValue::integer(0));

    // A read held read-only gives the connection back writable.
    expectInterrupted(test::cancelledCall(
        [&] { db.executeStatement(StatementEffect{longRead, true}, 1, true); }, [&] { db.interrupt(); }));
    EXPECT_EQ(db.execute("PRAGMA query_only", 1).at(0).rows.at(0).at(0), SQLValue::integer(0));
    db.cancel();
    EXPECT_NO_THROW(db.execute("INSERT INTO t VALUES (2)", 1));

    // The preview stops too, and takes its savepoint with it.
    expectInterrupted(test::cancelledCall([&] { db.effects(longInsert); }, [&] { db.cancel(); }));
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(db.execute("SELECT count(*) FROM t", 1).at(0).rows.at(0).at(0), SQLValue::integer(1));
}

TEST_F(SQLiteCancelTest, TellsWhetherTheUsersTransactionIsOpen) {
    SQLiteDatabase db(freshFile("transaction.sqlite").string(), "");
    EXPECT_FALSE(db.inTransaction());
    db.execute("BEGIN", 1);
    EXPECT_TRUE(db.inTransaction());
    db.execute("SAVEPOINT s; RELEASE s", 1);
    EXPECT_TRUE(db.inTransaction());
    db.execute("COMMIT", 1);
    EXPECT_FALSE(db.inTransaction());
    EXPECT_FALSE(db.canLeaveCallBehind());
}
