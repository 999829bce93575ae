#include "Store/QueryHistoryStore.h"

#include "Base/Unicode.h"
#include "Store/StoreFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

namespace velm {
namespace {

using nlohmann::json;
using test::readFile;
using test::TempFolder;

const UUID profileA = *UUID::parse("11111111-2222-4333-8444-555555555555");
const UUID profileB = *UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

Date at(double referenceSeconds) {
    return storefile::dateFromReferenceSeconds(referenceSeconds);
}

// A clock that moves one second forward on every reading, so "later" needs no waiting.
struct SteppingClock {
    double seconds = 700000000.5;
    Date operator()() { return at(seconds += 1); }
};

class QueryHistoryStoreTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return temp_ / "data" / "Velm"; }
    QueryHistoryStore store() {
        return QueryHistoryStore(folder(), [this] { return clock_(); });
    }
    void writeHistory(const std::string& contents) {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() / "query-history.json", std::ios::binary) << contents;
    }
    static std::vector<std::string> texts(const std::vector<QueryRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records)
            out.push_back(r.sql);
        return out;
    }

    TempFolder temp_;
    SteppingClock clock_;
};

TEST_F(QueryHistoryStoreTest, FirstRememberCreatesTheFolderAndAPrivateFile) {
    store().remember("SELECT 1", profileA);

    auto path = folder() / "query-history.json";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    json file = json::parse(readFile(path));
    ASSERT_TRUE(file.is_array());
    ASSERT_EQ(file.size(), 1u);
    const json& object = file[0];
    EXPECT_EQ(object["sql"], "SELECT 1");
    EXPECT_EQ(object["favorite"], false);
    EXPECT_TRUE(object["updatedAt"].is_number());
    EXPECT_EQ(object["connectionID"], "11111111-2222-4333-8444-555555555555");
    std::string id = object["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, unicode::uppercased(id));
    EXPECT_TRUE(UUID::parse(id));
    EXPECT_EQ(readFile(path).find('\n'), std::string::npos) << "written compactly";
}

TEST_F(QueryHistoryStoreTest, BlankTextsTouchNothing) {
    for (std::string blank : {"", "   ", " \n\t\r\n ", "\u2028\u00A0"}) {
        SCOPED_TRACE(blank);
        store().remember(blank, profileA);
        store().setFavorite(blank, true, profileA);
        EXPECT_FALSE(std::filesystem::exists(temp_ / "data"));
    }
}

TEST_F(QueryHistoryStoreTest, RememberingTheSameTextUpdatesTheRecordInPlace) {
    store().remember("  SELECT 1 \r\n", profileA);
    auto first = store().load();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].sql, "SELECT 1");

    store().remember("SELECT 1", profileA);
    auto second = store().load();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_GT(second[0].updatedAt, first[0].updatedAt);

    // Letter case and inner spaces make another text; canonically equal spellings do not.
    store().remember("select 1", profileA);
    store().remember("SELECT  1", profileA);
    store().remember("SELECT 'caf\u00E9'", profileA);
    store().remember("SELECT 'cafe\u0301'", profileA);
    EXPECT_EQ(store().load().size(), 4u);
}

TEST_F(QueryHistoryStoreTest, RecordsAreKeptPerConnection) {
    store().remember("SELECT 1", profileA);
    store().remember("SELECT 1", profileB);
    store().remember("SELECT 1", std::nullopt);
    store().remember("SELECT 2", profileA);
    store().remember("SELECT 1", std::nullopt);

    EXPECT_EQ(store().load().size(), 4u);
    auto mine = store().records(profileA);
    EXPECT_EQ(texts(mine), (std::vector<std::string>{"SELECT 2", "SELECT 1"}));
    for (const auto& record : mine)
        EXPECT_EQ(record.connectionID, profileA);
    EXPECT_EQ(store().records(profileB).size(), 1u);
}

TEST_F(QueryHistoryStoreTest, FavouritesComeFirstThenNewestWithTiesInFileOrder) {
    auto record = [](std::string sql, bool favorite, double updatedAt, std::string id) {
        return json{{"id", id},
                    {"sql", sql},
                    {"favorite", favorite},
                    {"updatedAt", updatedAt},
                    {"connectionID", profileA.uuidString()}};
    };
    writeHistory(json::array({
                                 record("D", false, 100, "00000000-0000-4000-8000-000000000001"),
                                 record("A", true, 200, "00000000-0000-4000-8000-000000000002"),
                                 record("C", false, 400, "00000000-0000-4000-8000-000000000003"),
                                 record("B", true, 300, "00000000-0000-4000-8000-000000000004"),
                                 record("E", false, 100, "00000000-0000-4000-8000-000000000005"),
                             })
                     .dump());

    EXPECT_EQ(texts(store().load()), (std::vector<std::string>{"B", "A", "C", "D", "E"}));
    EXPECT_EQ(texts(store().records(profileA)), (std::vector<std::string>{"B", "A", "C", "D", "E"}));
}

TEST_F(QueryHistoryStoreTest, SetFavoriteCreatesMarksAndClearsWhileMovingTheTime) {
    store().setFavorite("SELECT 9", true, profileA);
    auto marked = store().records(profileA);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_TRUE(marked[0].favorite);

    store().remember("SELECT 10", profileA);
    EXPECT_EQ(texts(store().records(profileA)), (std::vector<std::string>{"SELECT 9", "SELECT 10"}));

    store().setFavorite(" SELECT 9\n", false, profileA);
    auto cleared = store().records(profileA);
    ASSERT_EQ(texts(cleared), (std::vector<std::string>{"SELECT 9", "SELECT 10"}));
    EXPECT_FALSE(cleared[0].favorite);
    EXPECT_EQ(cleared[0].id, marked[0].id);
    EXPECT_GT(cleared[0].updatedAt, cleared[1].updatedAt);

    // The flag belongs to one connection's record only.
    store().remember("SELECT 9", profileB);
    store().setFavorite("SELECT 9", true, profileB);
    EXPECT_FALSE(store().records(profileA)[0].favorite);
    EXPECT_TRUE(store().records(profileB)[0].favorite);
}

TEST_F(QueryHistoryStoreTest, FileRoundTripsFieldsAndKeepsRecordsWithoutAConnection) {
    writeHistory(R"([
        {"id":"00000000-0000-4000-8000-00000000000a","sql":"SELECT 'x'","favorite":true,
         "updatedAt":731505600.123456,"connectionID":"11111111-2222-4333-8444-555555555555","extra":[1,2]},
        {"id":"00000000-0000-4000-8000-00000000000B","sql":"no profile","favorite":false,"updatedAt":-5.25},
        {"id":"00000000-0000-4000-8000-00000000000C","sql":"null profile","favorite":false,"updatedAt":3,
         "connectionID":null}])");
    auto before = store().load();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0].updatedAt, at(731505600.123456));
    EXPECT_EQ(before[1].connectionID, std::nullopt);
    EXPECT_EQ(before[2].connectionID, std::nullopt);
    EXPECT_EQ(texts(store().records(profileA)), (std::vector<std::string>{"SELECT 'x'"}));

    store().remember("SELECT 2", profileB);
    auto after = store().load();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(std::vector<QueryRecord>(after.begin(), after.begin() + 1),
              std::vector<QueryRecord>(before.begin(), before.begin() + 1));
    EXPECT_EQ(std::vector<QueryRecord>(after.begin() + 2, after.end()),
              std::vector<QueryRecord>(before.begin() + 1, before.end()));

    json file = json::parse(readFile(store().file()));
    for (const auto& object : file) {
        EXPECT_FALSE(object.contains("extra"));
        if (object["sql"] != "SELECT 'x'" && object["sql"] != "SELECT 2") {
            EXPECT_FALSE(object.contains("connectionID")) << object.dump();
        }
    }
    EXPECT_EQ(file[0]["id"], "00000000-0000-4000-8000-00000000000A") << "identifiers are written in upper case";
}

TEST_F(QueryHistoryStoreTest, DamagedFileFailsEveryOperationAndStaysUntouched) {
    const std::string valid =
        R"({"id":"00000000-0000-4000-8000-000000000001","sql":"x","favorite":false,"updatedAt":1})";
    const std::vector<std::string> damaged = {
        "",
        "not json",
        "{}",
        "[1]",
        R"([{"id":"00000000-0000-4000-8000-000000000001","favorite":false,"updatedAt":1}])",
        R"([{"id":"not-a-uuid","sql":"x","favorite":false,"updatedAt":1}])",
        R"([{"id":"00000000-0000-4000-8000-000000000001","sql":"x","favorite":"yes","updatedAt":1}])",
        R"([{"id":"00000000-0000-4000-8000-000000000001","sql":"x","favorite":false,"updatedAt":"today"}])",
        R"([{"id":"00000000-0000-4000-8000-000000000001","sql":"x","favorite":false,"updatedAt":1e300}])",
        R"([{"id":"00000000-0000-4000-8000-000000000001","sql":"x","favorite":false,"updatedAt":1,"connectionID":7}])",
        "[" + valid + ",",
        "[\"\xff\"]",
    };
    for (const auto& contents : damaged) {
        SCOPED_TRACE(contents);
        writeHistory(contents);
        EXPECT_THROW(store().load(), json::exception);
        EXPECT_THROW(store().records(profileA), json::exception);
        EXPECT_THROW(store().remember("SELECT 1", profileA), json::exception);
        EXPECT_THROW(store().setFavorite("SELECT 1", true, profileA), json::exception);
        EXPECT_EQ(readFile(store().file()), contents);
    }
}

TEST_F(QueryHistoryStoreTest, UnreadableFileFailsWithoutBeingReplaced) {
    std::filesystem::create_directories(folder() / "query-history.json");
    EXPECT_THROW(store().load(), std::system_error);
    EXPECT_THROW(store().remember("SELECT 1", profileA), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(folder() / "query-history.json"));
}

TEST(QueryHistoryStoreDefault, LivesInTheApplicationDataFolder) {
    test::ScopedXDGHome home;
    QueryHistoryStore store;
    EXPECT_EQ(store.file(), home.path() / "home/.local/share/Velm/query-history.json");
    store.remember("SELECT 1", std::nullopt);
    EXPECT_EQ(store.load().size(), 1u);
}

} // namespace
} // namespace velm
