#include "Store/KeychainStore.h"

#include "Base/VelmError.h"
#include "MemorySecretBackend.h"

#include <gtest/gtest.h>

#include <set>

namespace velm {
namespace {

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override { KeychainStore::setBackend(backend); }
    void TearDown() override {
        KeychainStore::setUsesMemoryOnly(false);
        KeychainStore::setBackend(nullptr);
    }

    static SavedConnection profile(DatabaseDriver driver, PasswordStorage storage = PasswordStorage::keychain) {
        SavedConnection connection;
        connection.id = UUID::random();
        connection.driver = driver;
        connection.passwordStorage = storage;
        return connection;
    }

    std::set<std::string> accountsOf(const SavedConnection& connection) const {
        std::set<std::string> prefixes;
        const std::string id = connection.id.uuidString();
        for (const auto& [account, secret] : backend->items())
            if (account.size() > id.size() && account.ends_with(id))
                prefixes.insert(account.substr(0, account.size() - id.size()));
        return prefixes;
    }

    std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
};

TEST_F(KeychainStoreTest, AccountNamesUseThePrefixAndTheUpperCaseID) {
    const UUID id = *UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(KeychainStore::databaseAccount(id), "db-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(KeychainStore::passphraseAccount(id), "passphrase-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(KeychainStore::sshAccount(id), "ssh-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(KeychainStore::apiTokenAccount(id), "api-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(KeychainStore::privateKeyAccount(id), "private-key-0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(KeychainStore::llmAccount(LLMProvider::claude), "llm-claude");
    EXPECT_EQ(KeychainStore::llmAccount(LLMProvider::grok), "llm-grok");
}

TEST_F(KeychainStoreTest, PersistKeepsExactlyTheSecretsTheProfileUses) {
    struct Case {
        DatabaseDriver driver;
        PasswordStorage storage;
        std::set<std::string> kept;
    };
    const Case cases[] = {
        {DatabaseDriver::postgresql, PasswordStorage::keychain, {"db-", "passphrase-", "ssh-"}},
        {DatabaseDriver::postgresql, PasswordStorage::ask, {"passphrase-", "ssh-"}},
        {DatabaseDriver::mysql, PasswordStorage::none, {"passphrase-", "ssh-"}},
        {DatabaseDriver::clickhouse, PasswordStorage::keychain, {"db-", "passphrase-", "ssh-", "api-"}},
        {DatabaseDriver::bigquery, PasswordStorage::ask, {"passphrase-", "ssh-", "api-"}},
        {DatabaseDriver::snowflake, PasswordStorage::keychain, {"db-", "passphrase-", "ssh-", "private-key-"}},
        {DatabaseDriver::sqlite, PasswordStorage::keychain, {"db-", "passphrase-", "ssh-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.driver)) + "/" + std::string(rawValue(c.storage)));
        const auto connection = profile(c.driver, c.storage);
        // Every account holds an old secret first, so a skipped account shows up as a leftover.
        for (const auto& account :
             {KeychainStore::databaseAccount(connection.id), KeychainStore::passphraseAccount(connection.id),
              KeychainStore::sshAccount(connection.id), KeychainStore::apiTokenAccount(connection.id),
              KeychainStore::privateKeyAccount(connection.id)})
            KeychainStore::save(account, "old");
        KeychainStore::persist(connection, "pw", "phrase", "sshpw", "token", "-----BEGIN PRIVATE KEY-----");
        EXPECT_EQ(accountsOf(connection), c.kept);
        for (const auto& [account, secret] : backend->items())
            EXPECT_NE(secret, "old") << account;

        // Empty texts remove every account again.
        KeychainStore::persist(connection, "", "", "", "", "");
        EXPECT_TRUE(accountsOf(connection).empty());
    }
}

TEST_F(KeychainStoreTest, ReadersSkipTheKeyringForSecretsTheProfileCannotHave) {
    const auto postgres = profile(DatabaseDriver::postgresql, PasswordStorage::keychain);
    KeychainStore::persist(postgres, "pw", "phrase", "sshpw", "", "");
    EXPECT_EQ(KeychainStore::password(postgres), "pw");
    EXPECT_EQ(KeychainStore::passphrase(postgres), "phrase");
    EXPECT_EQ(KeychainStore::sshPassword(postgres), "sshpw");

    // A stored password is not handed out once the profile asks for it instead.
    auto asking = postgres;
    asking.passwordStorage = PasswordStorage::ask;
    auto mysql = profile(DatabaseDriver::mysql);
    KeychainStore::save(KeychainStore::apiTokenAccount(mysql.id), "stray");
    KeychainStore::save(KeychainStore::privateKeyAccount(mysql.id), "stray");
    const int calls = backend->callCount();
    EXPECT_EQ(KeychainStore::password(asking), "");
    EXPECT_EQ(KeychainStore::apiToken(mysql), "");
    EXPECT_EQ(KeychainStore::privateKey(mysql), "");
    EXPECT_EQ(backend->callCount(), calls) << "these readers must not reach the keyring";

    const auto clickhouse = profile(DatabaseDriver::clickhouse);
    KeychainStore::persist(clickhouse, "", "", "", "token", "");
    EXPECT_EQ(KeychainStore::apiToken(clickhouse), "token");
    EXPECT_EQ(KeychainStore::apiToken(profile(DatabaseDriver::d1)), "") << "nothing stored reads as empty";
}

TEST_F(KeychainStoreTest, AFailedWriteKeepsTheOldSecretAndStopsPersist) {
    // Only one kind of keyring write fails in each case, so a save that removed the old item before
    // storing the new one would lose it.
    struct Case {
        std::string name;
        bool storesFail;
        std::string error;
        std::string password, passphrase, sshPassword; // what the store holds afterwards
    };
    const Case cases[] = {
        {"stores fail", true, "Unable to store the password in the keyring (locked).", "old-pw", "old-phrase",
         "old-ssh"},
        {"removals fail", false, "Unable to remove the password from the keyring (locked).", "new-pw", "old-phrase",
         "old-ssh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto connection = profile(DatabaseDriver::postgresql);
        KeychainStore::persist(connection, "old-pw", "old-phrase", "old-ssh", "", "");
        if (c.storesFail)
            backend->failStores(c.error);
        else
            backend->failRemovals(c.error);
        try {
            // The passphrase is emptied, so its account is removed; the others are stored.
            KeychainStore::persist(connection, "new-pw", "", "new-ssh", "", "");
            FAIL() << "no error";
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), c.error);
        }
        backend->failStores("");
        backend->failRemovals("");
        EXPECT_EQ(KeychainStore::password(connection), c.password);
        EXPECT_EQ(KeychainStore::passphrase(connection), c.passphrase);
        EXPECT_EQ(KeychainStore::sshPassword(connection), c.sshPassword) << "persist stops at the first failure";
    }
}

TEST_F(KeychainStoreTest, AssistantKeysAreTrimmedAndBlankKeysRemoveTheAccount) {
    KeychainStore::saveLLMKey("  sk-ant-123\n", LLMProvider::claude);
    EXPECT_EQ(KeychainStore::llmKey(LLMProvider::claude), "sk-ant-123");
    EXPECT_EQ(backend->items().at("llm-claude"), "sk-ant-123");
    EXPECT_EQ(KeychainStore::llmKey(LLMProvider::grok), "");

    KeychainStore::saveLLMKey(" \t\r\n ", LLMProvider::claude);
    EXPECT_EQ(backend->items().count("llm-claude"), 0u);
    EXPECT_EQ(KeychainStore::llmKey(LLMProvider::claude), "");
}

TEST_F(KeychainStoreTest, SecretsThatAreNotUTF8ReadAsNothing) {
    const auto connection = profile(DatabaseDriver::sqlite);
    KeychainStore::save(KeychainStore::passphraseAccount(connection.id), std::string("\xff\xfe", 2));
    EXPECT_EQ(KeychainStore::load(KeychainStore::passphraseAccount(connection.id)), std::nullopt);
    EXPECT_EQ(KeychainStore::passphrase(connection), "");
    KeychainStore::save(KeychainStore::passphraseAccount(connection.id), "gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(KeychainStore::passphrase(connection), "gr\xc3\xbc\xc3\x9f");
}

TEST_F(KeychainStoreTest, RemovingAnAccountThatExistsNowhereSucceeds) {
    EXPECT_NO_THROW(KeychainStore::remove("db-" + UUID::random().uuidString()));
}

TEST_F(KeychainStoreTest, MemoryOnlyModeNeverReachesTheKeyringAndForgetsWhenSwitchedOff) {
    backend->store("ssh-shared", "from-keyring");
    KeychainStore::setUsesMemoryOnly(true);
    const int calls = backend->callCount();
    KeychainStore::save("ssh-shared", "in-memory");
    EXPECT_EQ(KeychainStore::load("ssh-shared"), "in-memory");
    KeychainStore::remove("ssh-shared");
    EXPECT_EQ(KeychainStore::load("ssh-shared"), std::nullopt);
    KeychainStore::save("ssh-shared", "in-memory");
    EXPECT_EQ(backend->callCount(), calls);
    EXPECT_EQ(backend->items().at("ssh-shared"), "from-keyring");

    KeychainStore::setUsesMemoryOnly(false);
    EXPECT_EQ(KeychainStore::load("ssh-shared"), "from-keyring");
    KeychainStore::setUsesMemoryOnly(true);
    EXPECT_EQ(KeychainStore::load("ssh-shared"), std::nullopt) << "switching off emptied the map";
}

TEST(KeychainMigration, TheFirstCopyFoundWinsAndOnlyALegacyOneIsCopied) {
    using D = KeychainMigration::Decision;
    struct Case {
        std::optional<std::string> cached, dataProtection, legacy;
        D expected;
    };
    const Case cases[] = {
        {"c", "d", "l", {"c", false}},
        {std::nullopt, "d", "l", {"d", false}},
        {std::nullopt, std::nullopt, "l", {"l", true}},
        {std::nullopt, std::nullopt, std::nullopt, {std::nullopt, false}},
        {"", std::nullopt, "l", {"", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legacy.value_or("-") + "/" + c.cached.value_or("-"));
        EXPECT_EQ(KeychainMigration::decide(c.cached, c.dataProtection, c.legacy), c.expected);
    }
}

} // namespace
} // namespace velm
