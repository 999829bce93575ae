#include "DuckDB/DuckDBDatabase.h"

#include "CancelledCall.h"
#include "DuckDB/DuckDBError.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

using namespace velm;

namespace {

// Runs for minutes unless it is stopped; ends by itself if not.
const char* const longQuery = "SELECT sum(hash(i)) AS s FROM range(20000000000) r(i)";

std::string firstValue(DuckDBDatabase& db, const std::string& sql) {
    return std::string(db.execute(sql, 1).at(0).rows.at(0).at(0).displayText());
}

std::string tablesNamed(DuckDBDatabase& db, const std::string& name) {
    return firstValue(db, "SELECT count(*) FROM duckdb_tables() WHERE table_name = '" + name + "'");
}

// The call stopped by the engine: DuckDB's own interrupt error, on a database that goes on.
void expectInterrupted(const std::exception_ptr& failure) {
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const DuckDBError& error) {
        EXPECT_STREQ(error.what(), "INTERRUPT Error: Interrupted!");
        EXPECT_TRUE(error.connectionSurvived());
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not interrupted by the library: " << error.what();
    }
}

// Whether DuckDB itself holds a transaction open: it refuses BEGIN inside one. Ends what it began.
bool engineHoldsTransaction(DuckDBDatabase& db) {
    try {
        db.execute("BEGIN", 1);
    } catch (const DuckDBError&) {
        return true;
    }
    db.execute("ROLLBACK", 1);
    return false;
}

} // namespace

TEST(DuckDBCancel, AnInterruptedCreateTableAsLeavesNoTable) {
    test::TempFolder folder;
    const std::string file = (folder / "cancel.duckdb").string();
    {
        DuckDBDatabase db(file);
        expectInterrupted(test::cancelledCall([&] { db.execute(std::string("CREATE TABLE big AS ") + longQuery, 1); },
                                              [&] { db.cancel(); }));
        EXPECT_EQ(tablesNamed(db, "big"), "0");
        EXPECT_EQ(firstValue(db, "SELECT 42"), "42");
        EXPECT_FALSE(db.inTransaction());
        db.close();
    }
    // A handle opened once the first one is closed finds no table either.
    DuckDBDatabase again(file);
    EXPECT_EQ(tablesNamed(again, "big"), "0");
}

// A cancel stops only the call it was asked for: the rest of that call never starts, and neither a
// cancel asked between calls nor one whose call already stopped reaches a later call.
TEST(DuckDBCancel, ACancelReachesOnlyTheCallItWasAskedFor) {
    DuckDBDatabase db(":memory:");
    db.cancel();
    db.interrupt();
    EXPECT_EQ(firstValue(db, "SELECT 7"), "7");

    expectInterrupted(test::cancelledCall(
        [&] { db.execute(std::string(longQuery) + "; CREATE TABLE later AS SELECT 1 AS x", 1); },
        [&] { db.interrupt(); }));
    EXPECT_EQ(tablesNamed(db, "later"), "0");
    EXPECT_EQ(firstValue(db, "SELECT 8"), "8");

    // Inside the user's transaction DuckDB keeps the transaction, aborted, until the user ends it.
    db.execute("BEGIN", 1);
    expectInterrupted(test::cancelledCall([&] { db.execute(std::string("CREATE TABLE big AS ") + longQuery, 1); },
                                          [&] { db.cancel(); }));
    EXPECT_TRUE(db.inTransaction());
    db.execute("ROLLBACK", 1);
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(tablesNamed(db, "big"), "0");
    EXPECT_FALSE(db.canLeaveCallBehind());
}

// What the adapter says about the transaction agrees with what DuckDB itself holds after each script.
TEST(DuckDBCancel, TellsWhetherTheUsersTransactionIsOpen) {
    const std::vector<std::vector<std::string>> scripts = {
        {},
        {"BEGIN"},
        {"BEGIN TRANSACTION", "CREATE TABLE t(x INTEGER PRIMARY KEY)", "INSERT INTO t VALUES (1)"},
        {"BEGIN", "SELECT * FROM missing"},
        {"BEGIN", "COMMIT"},
        {"START TRANSACTION", "ROLLBACK"},
        {"BEGIN", "SELECT * FROM missing", "COMMIT"},
        {"BEGIN", "ABORT"},
        {"BEGIN", "END"},
        {"COMMIT"},
        {"CREATE TABLE u(x INTEGER PRIMARY KEY)", "INSERT INTO u VALUES (1)", "BEGIN", "INSERT INTO u VALUES (1)",
         "COMMIT"},
    };
    for (const std::vector<std::string>& script : scripts) {
        DuckDBDatabase db(":memory:");
        std::string trace;
        for (const std::string& statement : script) {
            trace += statement + "; ";
            try {
                db.execute(statement, 1);
            } catch (const DuckDBError&) {
            }
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(db.inTransaction(), engineHoldsTransaction(db));
    }
}
