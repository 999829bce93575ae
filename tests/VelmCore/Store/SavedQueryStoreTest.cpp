#include "Store/SavedQueryStore.h"

#include "Base/VelmError.h"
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

class SavedQueryStoreTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return temp_ / "Velm"; }
    SavedQueryStore store() {
        return SavedQueryStore(folder(), [this] { return storefile::dateFromReferenceSeconds(seconds_ += 1); });
    }
    void writeLibrary(const std::string& contents) {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() / "saved-queries.json", std::ios::binary) << contents;
    }
    ino_t inode() {
        struct stat info {};
        ::stat(store().file().c_str(), &info);
        return info.st_ino;
    }
    static std::vector<std::string> names(const std::vector<SavedQuery>& queries) {
        std::vector<std::string> out;
        for (const auto& q : queries)
            out.push_back(q.name);
        return out;
    }

    TempFolder temp_;
    double seconds_ = 730000000.25;
};

TEST_F(SavedQueryStoreTest, InvalidInputIsRefusedBeforeTheFileIsRead) {
    struct Case {
        std::string sql, name, message;
    };
    const std::vector<Case> cases = {
        {"   ", "", "Enter a query before saving it."},
        {"\r\n\t", "Daily", "Enter a query before saving it."},
        {"SELECT 1", "   ", "Name the saved query."},
        {"SELECT 1", "\u2029\u00A0", "Name the saved query."},
    };
    writeLibrary("damaged");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql + "|" + c.name);
        try {
            store().save(profileA, c.name, c.sql);
            ADD_FAILURE() << "saved";
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), c.message);
        }
    }
    EXPECT_EQ(readFile(store().file()), "damaged");
}

TEST_F(SavedQueryStoreTest, SaveTrimsAppendsAndRoundTripsThroughTheFile) {
    SavedQuery daily = store().save(profileA, " Daily ", "  SELECT 1  \n");
    EXPECT_EQ(daily.name, "Daily");
    EXPECT_EQ(daily.sql, "SELECT 1");
    EXPECT_FALSE(daily.favorite);
    EXPECT_EQ(daily.connectionID, profileA);

    SavedQuery again = store().save(profileA, "Daily", "SELECT 2");
    EXPECT_NE(again.id, daily.id);
    EXPECT_EQ(store().queries(profileA), (std::vector<SavedQuery>{daily, again}));

    struct stat info {};
    ASSERT_EQ(::stat(store().file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    json file = json::parse(readFile(store().file()));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0]["id"], daily.id.uuidString());
    EXPECT_EQ(file[0]["connectionID"], "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(file[0]["name"], "Daily");
    EXPECT_EQ(file[0]["sql"], "SELECT 1");
    EXPECT_EQ(file[0]["favorite"], false);
    EXPECT_DOUBLE_EQ(file[0]["updatedAt"].get<double>(), 730000001.25);
    EXPECT_EQ(file[1]["sql"], "SELECT 2");
}

TEST_F(SavedQueryStoreTest, ListsOneProfileFavouritesFirstThenByNameIgnoringCase) {
    store().save(profileA, "beta", "SELECT 'b'");
    store().save(profileA, "Zeta", "SELECT 'Z'");
    store().save(profileA, "Alpha", "SELECT 'A'");
    auto gamma = store().save(profileA, "gamma", "SELECT 'g'");
    store().save(profileB, "aardvark", "SELECT 'other profile'");
    store().save(profileA, "alpha", "SELECT 'a, saved later'");
    store().setFavorite(gamma.id, true);

    auto listed = store().queries(profileA);
    EXPECT_EQ(names(listed), (std::vector<std::string>{"gamma", "Alpha", "alpha", "beta", "Zeta"}));
    EXPECT_EQ(listed[1].sql, "SELECT 'A'") << "equal names keep the order of saving";
    EXPECT_EQ(names(store().queries(profileB)), (std::vector<std::string>{"aardvark"}));
}

TEST_F(SavedQueryStoreTest, SetFavoriteChangesOnlyTheFlagAndIgnoresUnknownIDs) {
    auto saved = store().save(profileA, "Daily", "SELECT 1");
    store().setFavorite(saved.id, true);
    auto marked = store().queries(profileA);
    ASSERT_EQ(marked.size(), 1u);
    SavedQuery expected = saved;
    expected.favorite = true;
    EXPECT_EQ(marked[0], expected);

    std::string before = readFile(store().file());
    ino_t inodeBefore = inode();
    store().setFavorite(profileB, false);
    EXPECT_EQ(readFile(store().file()), before);
    EXPECT_EQ(inode(), inodeBefore) << "an unknown id must not rewrite the file";

    store().setFavorite(saved.id, false);
    EXPECT_EQ(store().queries(profileA)[0], saved);
}

TEST_F(SavedQueryStoreTest, MissingFileIsAnEmptyLibrary) {
    EXPECT_TRUE(store().queries(profileA).empty());
    store().setFavorite(profileA, true);
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(SavedQueryStoreTest, DamagedFileFailsAndStaysUntouched) {
    const std::string id = R"("id":"00000000-0000-4000-8000-000000000001")";
    const std::vector<std::string> damaged = {
        "",
        "[",
        "{\"id\":1}",
        "[null]",
        "[{" + id + R"(,"name":"n","sql":"s","favorite":false,"updatedAt":1}])",
        "[{" + id + R"(,"connectionID":null,"name":"n","sql":"s","favorite":false,"updatedAt":1}])",
        "[{" + id +
            R"(,"connectionID":"11111111-2222-4333-8444-555555555555","sql":"s","favorite":false,"updatedAt":1}])",
        "[{" + id +
            R"(,"connectionID":"11111111-2222-4333-8444-55555555555","name":"n","sql":"s","favorite":false,"updatedAt":1}])",
        "[{" + id +
            R"(,"connectionID":"11111111-2222-4333-8444-555555555555","name":"n","sql":"s","favorite":0,"updatedAt":1}])",
    };
    for (const auto& contents : damaged) {
        SCOPED_TRACE(contents);
        writeLibrary(contents);
        EXPECT_THROW(store().save(profileA, "Daily", "SELECT 1"), json::exception);
        EXPECT_THROW(store().queries(profileA), json::exception);
        EXPECT_THROW(store().setFavorite(profileA, true), json::exception);
        EXPECT_EQ(readFile(store().file()), contents);
    }
}

TEST_F(SavedQueryStoreTest, WriteFailureReturnsNoSavedQuery) {
    // A regular file where the folder should be: the folder cannot be created.
    std::ofstream(temp_ / "blocker") << "x";
    SavedQueryStore blocked(temp_ / "blocker" / "Velm");
    EXPECT_THROW(blocked.save(profileA, "Daily", "SELECT 1"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace velm
