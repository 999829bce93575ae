#include "Mongo/MongoConnectionText.h"

#include <gtest/gtest.h>

using namespace velm;

namespace {

SavedConnection mongoProfile() {
    SavedConnection connection;
    connection.driver = DatabaseDriver::mongodb;
    connection.sslMode = SSLMode::disable;
    return connection;
}

} // namespace

TEST(MongoConnectionText, BuildsTheTextFromTheProfile) {
    struct Case {
        std::string name;
        std::string user;
        std::string password;
        std::string host;
        std::int64_t port;
        std::string database;
        SSLMode ssl;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"defaults", "", "", "db1", 27017, "", SSLMode::disable, "mongodb://db1/admin"},
        {"other port, TLS", "", "", "db1", 27018, "", SSLMode::require, "mongodb://db1:27018/admin?tls=true"},
        {"port 0 left out", "", "", "db1", 0, " shop\n", SSLMode::prefer, "mongodb://db1/shop?tls=true"},
        {"negative port left out", "", "", "db1", -5, "shop", SSLMode::verifyFull, "mongodb://db1/shop?tls=true"},
        {"password without user not sent", "", "secret", "db1", 27017, "", SSLMode::disable, "mongodb://db1/admin"},
        {"user and password encoded", "us:er", "p@ss:%word", "10.0.0.5", 27019, "shop", SSLMode::disable,
         "mongodb://us%3Aer:p%40ss%3A%25word@10.0.0.5:27019/shop"},
        {"unreserved characters kept", "a-._~!$&'()*+,;=z", "\xC3\xA9 /?#", "db1", 27017, "", SSLMode::disable,
         "mongodb://a-._~!$&'()*+,;=z:%C3%A9%20%2F%3F%23@db1/admin"},
        {"user with empty password", "reader", "", "db1", 27017, "", SSLMode::disable, "mongodb://reader:@db1/admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavedConnection connection = mongoProfile();
        connection.user = c.user;
        connection.databaseName = c.database;
        connection.sslMode = c.ssl;
        connection.host = "ignored.example"; // the host argument is the one to reach
        EXPECT_EQ(MongoConnectionText::build(connection, c.password, c.host, c.port), c.expected);
    }
}

TEST(MongoConnectionText, UsesASavedTextTrimmedAndIgnoresTheOtherFields) {
    SavedConnection connection = mongoProfile();
    connection.httpURL = "  mongodb+srv://cluster0.example.net/app?retryWrites=true \n";
    connection.user = "admin";
    connection.sslMode = SSLMode::require;
    EXPECT_EQ(MongoConnectionText::build(connection, "secret", "db1", 27018),
              "mongodb+srv://cluster0.example.net/app?retryWrites=true");
}

TEST(MongoConnectionText, PutsTheStoredPasswordBackIntoASavedText) {
    SavedConnection connection = mongoProfile();
    connection.httpURL = "mongodb://reader@db1,db2:27018/shop?replicaSet=rs0";
    EXPECT_EQ(MongoConnectionText::build(connection, "p@ss/word", "x", 1),
              "mongodb://reader:p%40ss%2Fword@db1,db2:27018/shop?replicaSet=rs0");
    EXPECT_EQ(MongoConnectionText::build(connection, "", "x", 1), connection.httpURL);
    // A text with its own password, or without a user, is used as it is.
    connection.httpURL = "mongodb://reader:own@db1/shop";
    EXPECT_EQ(MongoConnectionText::build(connection, "stored", "x", 1), "mongodb://reader:own@db1/shop");
    connection.httpURL = "mongodb://db1/shop?authSource=a@b";
    EXPECT_EQ(MongoConnectionText::build(connection, "stored", "x", 1), "mongodb://db1/shop?authSource=a@b");
}

TEST(MongoConnectionText, TakesThePasswordOutOfATextAndPutsItBackUnchanged) {
    struct Case {
        std::string text;
        std::string without;
        std::optional<std::string> password;
    };
    const std::vector<Case> cases = {
        {"mongodb://us%3Aer:p%40ss%3A%25word@db1:27018/shop?tls=true", "mongodb://us%3Aer@db1:27018/shop?tls=true",
         "p@ss:%word"},
        {"mongodb://user:Secr3t@Pass@db1/shop", "mongodb://user@db1/shop", "Secr3t@Pass"},
        {"mongodb://user:bad%zz%4@db1", "mongodb://user@db1", "bad%zz%4"},
        {"mongodb+srv://u:p@cluster.example.net/?w=majority", "mongodb+srv://u@cluster.example.net/?w=majority", "p"},
        {"mongodb://user:@db1/x", "mongodb://user@db1/x", ""},
        {"mongodb://user@db1/x", "mongodb://user@db1/x", std::nullopt},
        {"mongodb://db1/x?opt=a:b@c", "mongodb://db1/x?opt=a:b@c", std::nullopt},
        {"not a connection text", "not a connection text", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MongoConnectionText::Split split = MongoConnectionText::withoutPassword(c.text);
        EXPECT_EQ(split.text, c.without);
        EXPECT_EQ(split.password, c.password);
        if (c.password && !c.password->empty()) {
            std::string back = MongoConnectionText::withPassword(split.text, *c.password);
            EXPECT_EQ(MongoConnectionText::withoutPassword(back).password, c.password);
        }
    }
}

TEST(MongoConnectionText, MovesOnlyAMongoProfilesPasswordAndMakesTheKeychainItsStorage) {
    SavedConnection connection = mongoProfile();
    connection.passwordStorage = PasswordStorage::none;
    connection.httpURL = " mongodb://reader:s%3Acret@db1/shop \n";
    EXPECT_EQ(MongoConnectionText::takePassword(connection), "s:cret");
    EXPECT_EQ(connection.httpURL, "mongodb://reader@db1/shop");
    EXPECT_EQ(connection.passwordStorage, PasswordStorage::keychain);
    EXPECT_EQ(MongoConnectionText::takePassword(connection), std::nullopt) << "nothing left to move";

    SavedConnection withoutPassword = mongoProfile();
    withoutPassword.passwordStorage = PasswordStorage::ask;
    withoutPassword.httpURL = "mongodb://reader@db1/shop";
    EXPECT_EQ(MongoConnectionText::takePassword(withoutPassword), std::nullopt);
    EXPECT_EQ(withoutPassword.passwordStorage, PasswordStorage::ask);

    SavedConnection other = mongoProfile();
    other.driver = DatabaseDriver::clickhouse;
    other.httpURL = "https://user:pw@ch.example";
    EXPECT_EQ(MongoConnectionText::takePassword(other), std::nullopt);
    EXPECT_EQ(other.httpURL, "https://user:pw@ch.example");
}

TEST(MongoConnectionText, HidesThePasswordInMessages) {
    EXPECT_EQ(MongoConnectionText::hidingPassword("bad mongodb://u:p%40ssword@h and p@ssword", "p@ssword"),
              "bad mongodb://u:****@h and ****");
    EXPECT_EQ(MongoConnectionText::hidingPassword("Authentication failed", "a"), "Authentication failed");
}
