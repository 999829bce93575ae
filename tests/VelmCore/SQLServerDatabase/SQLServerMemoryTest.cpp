// A result too large for memory, against the scripted TDS peer. Its own program: AllocationLimit
// replaces the global allocator.
#include "SQLServerDatabase/SQLServerDatabase.h"

#include "AllocationLimit.h"
#include "Failure.h"
#include "SQLServerPeerScript.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

using test::column;
using test::Json;

TEST(SQLServerMemory, ARunOutOfMemoryIsASentenceAndTheConnectionGoesOn) {
    VELM_REQUIRE_PYTHON();
    Json columns = {column("i", "int"), column("t", "nvarchar", 30)};
    zezuzu::test::TDSPeerProcess peer(
        test::peerScript(Json::array({
            {{"sql", "SELECT many"},
             {"reply", Json::array({{{"result", {{"columns", columns}, {"generate", 300000}}}},
                                    {{"done", {{"count", 300000}}}}})}},
            {{"sql", "SELECT 4242"}, {"reply", test::resultReply({column("", "int")}, {{4242}})}},
        })),
        "not-sup");
    SQLServerDatabase database(test::peerProfile(), test::peerPassword, "127.0.0.1", peer.port());
    // About 9 MB of rows: their storage grows past 1 MiB long before the end.
    EXPECT_EQ(test::failureOf([&] {
                  test::AllocationLimit limit(std::size_t(1) << 20);
                  database.execute("SELECT many", 3000000);
              }),
              "There is not enough memory for this result. Lower the row limit and run it again.");
    // The rest of that reply was cancelled, not taken for the answer to the next statement.
    auto pages = database.execute("SELECT 4242", 10);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{SQLValue::integer(4242)}}));
    EXPECT_EQ(database.execute("SELECT many", 3000000).at(0).rows.size(), 300000u);
    database.close();
}

} // namespace
} // namespace velm
