#include "Postgres/PostgresDatabase.h"

#include "Failure.h"
#include "PostgresTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// This test program replaces the global operator new so that a test can make large allocations fail
// on its own thread, as they do when the address space runs out mid-reply.
namespace {

thread_local std::size_t failingFrom = 0; // 0: nothing fails

} // namespace

void* operator new(std::size_t size) {
    if (failingFrom != 0 && size >= failingFrom)
        throw std::bad_alloc();
    for (;;) {
        if (void* block = std::malloc(size == 0 ? 1 : size))
            return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

// The library's operator delete releases with free(), which matches the malloc() above.

namespace velm {
namespace {

using test::env;
using test::failureOf;

// While it lives, every allocation of at least `size` bytes on this thread fails.
class LargeAllocationsFail {
public:
    explicit LargeAllocationsFail(std::size_t size) { failingFrom = size; }
    ~LargeAllocationsFail() { failingFrom = 0; }
};

std::unique_ptr<PostgresDatabase> openTrusted() {
    auto profile = test::postgresProfile(env("VELM_PG_TRUST_USER"));
    return std::make_unique<PostgresDatabase>(profile, "", profile.host, profile.port,
                                              PostgresWireProfile(DatabaseDriver::postgresql));
}

TEST(PostgresMemory, RunningOutMidReplyClosesTheConnectionWithASentence) {
    if (env("VELM_PG_PORT").empty()) {
        if (env("CI") == "true")
            FAIL() << "VELM_PG_PORT is not set: the PostgreSQL test server is not running";
        GTEST_SKIP() << "VELM_PG_PORT is not set: the PostgreSQL test server is not running";
    }
    auto db = openTrusted();
    // About 30 MB of reply: far more than is read when the rows' storage first grows past 1 MiB.
    const std::string large = "SELECT repeat('x', 100) FROM generate_series(1, 300000)";
    EXPECT_EQ(failureOf([&] {
                  LargeAllocationsFail failing(std::size_t(1) << 20);
                  db->execute(large, 1000000);
              }),
              "There is not enough memory for this result. Lower the row limit and run it again.");
    // The rest of that reply is never taken for the answer to another statement.
    EXPECT_EQ(failureOf([&] { db->execute("SELECT 4242", 10); }), "The PostgreSQL connection is closed.");
    EXPECT_EQ(failureOf([&] { db->fetchTable("pg_catalog.pg_am", 10, 0, std::vector<RowPredicate>{}); }),
              "The PostgreSQL connection is closed.");

    auto fresh = openTrusted();
    auto pages = fresh->execute("SELECT 4242", 10);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{SQLValue::text("4242")}}));
    EXPECT_EQ(fresh->execute(large, 1000000).at(0).rows.size(), 300000u);
}

} // namespace
} // namespace velm
