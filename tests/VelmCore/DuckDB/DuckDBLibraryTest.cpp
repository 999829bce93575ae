/*
 * Loads DuckDB's library in two situations: two threads opening in-memory databases at once, and
 * paths that cannot supply its functions. The first test reaches the library through
 * DuckDBDatabase, while the second calls DuckDBLibrary::load directly and checks the wording of
 * the VelmError it throws.
 */
#include "DuckDB/DuckDBLibrary.h"
#include "DuckDB/DuckDBDatabase.h"

#include "Base/VelmError.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace velm;

// Each test runs in its own process, so this one opens the first databases the process sees: both
// threads race to load the library.
TEST(DuckDBLibrary, TwoThreadsOpeningTheFirstDatabasesBothWork) {
    std::string answers[2];
    std::string failures[2];
    // An exception leaving a thread's function would end the process, so it is turned into text
    // here. Each thread writes only its own index and the arrays are read after both joins, so no
    // lock is needed.
    auto open = [&](int index) {
        try {
            DuckDBDatabase db(":memory:");
            auto pages = db.execute("SELECT " + std::to_string(40 + index) + " AS answer", 10);
            answers[index] = pages.at(0).rows.at(0).at(0).displayText();
        } catch (const std::exception& error) {
            failures[index] = error.what();
        }
    };
    std::thread first(open, 0);
    std::thread second(open, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    EXPECT_EQ(answers[0], "40");
    EXPECT_EQ(answers[1], "41");
}

TEST(DuckDBLibrary, AMissingLibraryOrFunctionIsASentence) {
    struct Case {
        const char* path;
        const char* detail;
        const char* ending;
    };
    // The C library loads but holds none of DuckDB's functions.
    for (Case item : {Case{"/nonexistent/libduckdb.so", "/nonexistent/libduckdb.so",
                           "). Run scripts/setup, which installs DuckDB."},
                      Case{"libc.so.6", "has no function duckdb_open_ext",
                           "). Run scripts/setup, which installs the DuckDB release Velm is built for."}}) {
        SCOPED_TRACE(item.path);
        try {
            DuckDBLibrary::load(item.path);
            ADD_FAILURE() << "loaded";
        } catch (const VelmError& error) {
            std::string text = error.what();
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a starts-with check.
            EXPECT_EQ(text.rfind(std::string("The library ") + item.path + " ", 0), 0u) << text;
            EXPECT_NE(text.find(item.detail), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with(item.ending)) << text;
        }
    }
}
