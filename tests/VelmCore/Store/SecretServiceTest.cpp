// Runs against a real Secret Service: gnome-keyring in a private D-Bus session, started by
// scripts/servers/session-wrapper, which sets VELM_SECRET_SERVICE.
#include "Store/KeychainStore.h"

#include "Base/VelmError.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace velm {
namespace {

// Runs a shell command and returns its standard output (test helper; the inputs are our own).
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Account -> secret of every item of the service that secret-tool lists, keeping only the accounts
// that end in one of `ids` (other tests share the keyring). secret-tool prints attributes on standard
// error and secrets on standard output, so each secret is looked up by its account.
std::map<std::string, std::string> itemsInKeyring(const std::vector<UUID>& ids) {
    std::map<std::string, std::string> items;
    std::istringstream lines(run("secret-tool search --all service local.velm.database 2>&1 >/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("attribute.account = ", 0) != 0)
            continue;
        const std::string account = line.substr(20);
        for (const auto& id : ids)
            if (account.ends_with(id.uuidString()))
                items[account] = run("secret-tool lookup service local.velm.database account " + account);
    }
    return items;
}

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELM_REQUIRE_ENV(ready, "VELM_SECRET_SERVICE", "needs gnome-keyring from scripts/servers/session-wrapper");
        (void)ready;
        KeychainStore::setBackend(nullptr);
    }
};

TEST_F(SecretServiceTest, ProfileSecretsAreStoredReadCopiedToADuplicateAndDeleted) {
    struct Case {
        DatabaseDriver driver;
        std::string apiToken, privateKey;
        std::vector<std::string> accounts; // prefixes stored for the profile
    };
    const Case cases[] = {
        {DatabaseDriver::clickhouse, "ch-token", "", {"api-", "db-", "passphrase-", "ssh-"}},
        {DatabaseDriver::snowflake,
         "",
         "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n",
         {"db-", "passphrase-", "private-key-", "ssh-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.driver)));
        SavedConnection original;
        original.id = UUID::random();
        original.driver = c.driver;
        original.passwordStorage = PasswordStorage::keychain;
        KeychainStore::persist(original, "db pass", "phrase", "ssh pass", c.apiToken, c.privateKey);

        EXPECT_EQ(KeychainStore::password(original), "db pass");
        EXPECT_EQ(KeychainStore::passphrase(original), "phrase");
        EXPECT_EQ(KeychainStore::sshPassword(original), "ssh pass");
        EXPECT_EQ(KeychainStore::apiToken(original), c.apiToken);
        EXPECT_EQ(KeychainStore::privateKey(original), c.privateKey);

        // Duplicating a profile copies its secrets under the new id.
        SavedConnection duplicate = original;
        duplicate.id = UUID::random();
        KeychainStore::persist(duplicate, KeychainStore::password(original), KeychainStore::passphrase(original),
                               KeychainStore::sshPassword(original), KeychainStore::apiToken(original),
                               KeychainStore::privateKey(original));

        std::map<std::string, std::string> expected;
        for (const auto& prefix : c.accounts) {
            for (const auto& id : {original.id, duplicate.id})
                expected[prefix + id.uuidString()] = "";
        }
        auto items = itemsInKeyring({original.id, duplicate.id});
        std::vector<std::string> listed, wanted;
        for (const auto& [account, secret] : items)
            listed.push_back(account);
        for (const auto& [account, secret] : expected)
            wanted.push_back(account);
        EXPECT_EQ(listed, wanted);
        EXPECT_EQ(items["ssh-" + duplicate.id.uuidString()], "ssh pass");

        // Deleting a profile removes its five accounts and leaves the duplicate's.
        for (const auto& account :
             {KeychainStore::databaseAccount(original.id), KeychainStore::passphraseAccount(original.id),
              KeychainStore::sshAccount(original.id), KeychainStore::apiTokenAccount(original.id),
              KeychainStore::privateKeyAccount(original.id)})
            KeychainStore::remove(account);
        EXPECT_TRUE(itemsInKeyring({original.id}).empty());
        EXPECT_EQ(itemsInKeyring({duplicate.id}).size(), c.accounts.size());
        EXPECT_EQ(KeychainStore::password(original), "");
        EXPECT_EQ(KeychainStore::password(duplicate), "db pass");

        KeychainStore::persist(duplicate, "", "", "", "", "");
        EXPECT_TRUE(itemsInKeyring({duplicate.id}).empty());
    }
}

TEST_F(SecretServiceTest, SavingAgainReplacesTheItemInPlace) {
    SavedConnection connection;
    connection.id = UUID::random();
    const std::string account = KeychainStore::sshAccount(connection.id);
    KeychainStore::save(account, "first");
    KeychainStore::save(account, "second");
    const auto items = itemsInKeyring({connection.id});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->second, "second");
    EXPECT_EQ(KeychainStore::sshPassword(connection), "second");
    KeychainStore::remove(account);
    EXPECT_NO_THROW(KeychainStore::remove(account)) << "a missing item is no failure";
    EXPECT_EQ(KeychainStore::load(account), std::nullopt);
}

TEST_F(SecretServiceTest, AnItemWhoseBytesAreNotUTF8ReadsAsNothing) {
    SavedConnection connection;
    connection.id = UUID::random();
    connection.driver = DatabaseDriver::sqlite;
    const std::string account = KeychainStore::passphraseAccount(connection.id);
    run("printf '\\377\\376x' | secret-tool store --label=probe service local.velm.database account " + account +
        " xdg:schema local.velm.database");
    ASSERT_EQ(itemsInKeyring({connection.id}).size(), 1u) << "secret-tool could not store the probe item";
    EXPECT_EQ(KeychainStore::load(account), std::nullopt);
    EXPECT_EQ(KeychainStore::passphrase(connection), "");
    KeychainStore::remove(account);
}

} // namespace
} // namespace velm
