#include "Store/ConnectionStore.h"

#include "Base/VelmError.h"
#include "MemorySecretBackend.h"
#include "Model/SavedConnectionJSON.h"
#include "Mongo/MongoConnectionText.h"
#include "Store/KeychainStore.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace velm;

namespace {

SavedConnection named(std::string name) {
    SavedConnection c;
    c.id = UUID::random();
    c.name = std::move(name);
    c.createdAt = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{12};
    return c;
}

std::vector<std::string> names(const std::vector<SavedConnection>& connections) {
    std::vector<std::string> out;
    for (const auto& c : connections)
        out.push_back(c.name);
    return out;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(ConnectionStore, NewFolderStartsEmptyAndWritesNothing) {
    test::TempFolder temp;
    ConnectionStore store(temp / "a" / "b" / "Velm");
    EXPECT_TRUE(std::filesystem::is_directory(temp / "a" / "b" / "Velm"));
    EXPECT_EQ(store.fileURL(), temp / "a" / "b" / "Velm" / "connections.json");
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
    ConnectionStore again(temp / "a" / "b" / "Velm"); // an existing folder is fine

    writeText(temp / "plain-file", "x");
    EXPECT_THROW(ConnectionStore(temp / "plain-file"), std::filesystem::filesystem_error);
}

TEST(ConnectionStore, SavesInGivenOrderAndLoadsSortedByName) {
    test::TempFolder temp;
    ConnectionStore store(temp.path());
    SavedConnection beta = named("beta");
    beta.driver = DatabaseDriver::sqlite;
    beta.filePath = "/home/me/db/shop.sqlite";
    beta.createdAt += std::chrono::milliseconds(750);
    std::vector<SavedConnection> saved{beta, named("Alpha"), named("alpha"), named("Éclair"), named("zed"),
                                       named("Delta")};
    store.save(saved);

    std::string file = test::readFile(store.fileURL());
    // The file keeps the saved order.
    EXPECT_LT(file.find("\"beta\""), file.find("\"Alpha\""));
    // Keys are sorted and slashes escaped.
    EXPECT_LT(file.find("\"awsRegion\""), file.find("\"bootstrapSQL\""));
    EXPECT_LT(file.find("\"sslNegotiation\""), file.find("\"statusColor\""));
    EXPECT_NE(file.find(R"("filePath": "\/home\/me\/db\/shop.sqlite")"), std::string::npos);
    EXPECT_EQ(file.find("\"/"), std::string::npos);
    EXPECT_NE(file.find("\"createdAt\": \"2024-05-01T12:00:00Z\""), std::string::npos);
    EXPECT_NE(file.find("\n  {\n    \"awsRegion\""), std::string::npos) << "pretty-printed";
    struct stat st {};
    ASSERT_EQ(::stat(store.fileURL().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<SavedConnection> loaded = store.load();
    // Localized and case-insensitive: Alpha and alpha compare equal and keep the file's order;
    // É sorts with E, not after z.
    EXPECT_EQ(names(loaded), (std::vector<std::string>{"Alpha", "alpha", "beta", "Delta", "Éclair", "zed"}));
    const SavedConnection& readBeta = loaded[2];
    EXPECT_EQ(readBeta.filePath, "/home/me/db/shop.sqlite");
    EXPECT_EQ(readBeta.createdAt, std::chrono::floor<std::chrono::seconds>(beta.createdAt));
    beta.createdAt = readBeta.createdAt;
    EXPECT_EQ(readBeta, beta);
}

TEST(ConnectionStore, EmptyListRoundTrips) {
    test::TempFolder temp;
    ConnectionStore store(temp.path());
    store.save({named("x")});
    store.save({});
    EXPECT_EQ(nlohmann::json::parse(test::readFile(store.fileURL())), nlohmann::json::array());
    EXPECT_TRUE(store.load().empty());
}

TEST(ConnectionStore, ReadsTheLegacyForm) {
    test::TempFolder temp;
    ConnectionStore store(temp.path());
    writeText(store.fileURL(), R"([{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "old",
        "path": "\/Users\/me\/old.db", "startupSQL": "PRAGMA foreign_keys = ON",
        "createdAt": "2023-01-02T03:04:05Z"}])");
    std::vector<SavedConnection> loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(loaded[0].driver, DatabaseDriver::sqlite);
    EXPECT_EQ(loaded[0].filePath, "/Users/me/old.db");
    EXPECT_EQ(loaded[0].bootstrapSQL, "PRAGMA foreign_keys = ON");
    EXPECT_EQ(loaded[0].createdAt, *parseISO8601("2023-01-02T03:04:05Z"));

    store.save(loaded);
    std::string file = test::readFile(store.fileURL());
    EXPECT_EQ(file.find("\"path\""), std::string::npos);
    EXPECT_EQ(file.find("\"startupSQL\""), std::string::npos);
    EXPECT_EQ(store.load(), loaded);
}

TEST(ConnectionStore, UnreadableFilesFailAndStayUntouched) {
    const std::string files[] = {
        R"([{"name": "ok"}, {"name": "bad", "driver": "Oracle"}])",
        R"([{"driver": "sqlite"}])",
        R"([{"name": "x"})",
        "",
    };
    for (const auto& text : files) {
        SCOPED_TRACE(text);
        test::TempFolder temp;
        ConnectionStore store(temp.path());
        writeText(store.fileURL(), text);
        EXPECT_ANY_THROW(store.load());
        EXPECT_EQ(test::readFile(store.fileURL()), text);
    }
}

TEST(ConnectionStore, FailedSaveKeepsTheOldFile) {
    test::TempFolder temp;
    ConnectionStore store(temp.path());
    store.save({named("kept")});
    std::string before = test::readFile(store.fileURL());
    // A file size limit below the new text makes the write fail part-way, whoever runs the test.
    SavedConnection large = named("large");
    large.bootstrapSQL = std::string(256 * 1024, 'x');
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_ANY_THROW(store.save({large}));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(test::readFile(store.fileURL()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

TEST(ConnectionStore, TextThatIsNotUTF8NeverStopsTheOtherProfilesBeingSaved) {
    // Linux paths are bytes; such a path is refused where it enters a profile, and should one get in
    // anyway its bad bytes are saved as U+FFFD rather than failing every later save.
    test::TempFolder temp;
    ConnectionStore store(temp.path());
    SavedConnection good = named("good");
    good.filePath = "/data/good.sqlite";
    SavedConnection bad = named("bad \xFF name");
    bad.filePath = "/data/caf\xE9.sqlite";
    store.save({good, bad});
    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u); // sorted by name: "bad …" first
    EXPECT_EQ(loaded[1], good);
    EXPECT_EQ(loaded[0].id, bad.id);
    EXPECT_EQ(loaded[0].name, "bad \xEF\xBF\xBD name");
    EXPECT_EQ(loaded[0].filePath, "/data/caf\xEF\xBF\xBD.sqlite");
}

TEST(ConnectionStore, ApplicationSupportLivesUnderTheDataHome) {
    test::ScopedXDGHome home;
    ConnectionStore store = ConnectionStore::applicationSupport();
    EXPECT_EQ(store.fileURL().parent_path().filename(), "Velm");
    EXPECT_EQ(store.fileURL().filename(), "connections.json");
    EXPECT_EQ(store.fileURL().string().rfind(home.path().string(), 0), 0u);
}

TEST(ConnectionStore, MovesAMongoConnectionTextsPasswordIntoTheKeychain) {
    test::TempFolder temp;
    auto backend = std::make_shared<MemorySecretBackend>();
    KeychainStore::setBackend(backend);
    ConnectionStore store(temp.path());

    SavedConnection mongo = named("mongo");
    mongo.driver = DatabaseDriver::mongodb;
    mongo.passwordStorage = PasswordStorage::none;
    mongo.httpURL = "mongodb://reader:s%40cret-Pw@db1.example:27018/shop?tls=true";
    SavedConnection other = named("clickhouse");
    other.driver = DatabaseDriver::clickhouse;
    other.httpURL = "https://ch.example:8443";

    // A failing keychain ends the save before the file is written.
    backend->failStores("The keychain is locked.");
    EXPECT_THROW(store.save({mongo, other}), VelmError);
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
    backend->failStores("");

    store.save({mongo, other});
    std::string file = ConnectionStore::encodedFile({mongo, other});
    EXPECT_EQ(file.find("cret-Pw"), std::string::npos);
    std::ifstream in(store.fileURL());
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, file);
    EXPECT_EQ(backend->items(), (std::map<std::string, std::string>{
                                    {KeychainStore::databaseAccount(mongo.id), "s@cret-Pw"}}));

    std::vector<SavedConnection> loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].httpURL, "mongodb://reader@db1.example:27018/shop?tls=true");
    EXPECT_EQ(loaded[1].passwordStorage, PasswordStorage::keychain);
    EXPECT_EQ(loaded[0], other);
    // Opening puts the stored password back.
    EXPECT_EQ(MongoConnectionText::build(loaded[1], KeychainStore::password(loaded[1]), "ignored", 1),
              "mongodb://reader:s%40cret-Pw@db1.example:27018/shop?tls=true");
    KeychainStore::setBackend(nullptr);
}
