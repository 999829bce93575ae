#pragma once

#include "Base/UUID.h"
#include "Model/SavedConnection.h"
#include "QueryTools/Assistant/LLMProvider.h"

#include <memory>
#include <optional>
#include <string>

namespace velm {

class SecretBackend;

// Every secret of the application: a profile's database password, SQLite passphrase, SSH password,
// API token and private key, and the assistant's key per provider. Each is one item of the service
// "local.velm.database" under an account name; none is ever written to the application's files.
// All operations may be called from any thread.
struct KeychainStore {
    static constexpr const char* service = "local.velm.database";

    static std::string databaseAccount(const UUID& id);
    static std::string passphraseAccount(const UUID& id);
    static std::string sshAccount(const UUID& id);
    static std::string apiTokenAccount(const UUID& id);
    static std::string privateKeyAccount(const UUID& id);
    static std::string llmAccount(LLMProvider provider);

    // Replaces the account's secret in place; throws VelmError when it cannot be stored.
    static void save(const std::string& account, const std::string& secret);
    // A missing item is no failure; throws VelmError when the item cannot be removed.
    static void remove(const std::string& account);
    // None when there is no secret or it cannot be read; never throws.
    static std::optional<std::string> load(const std::string& account);

    // The profile's secrets; the empty text when there is none.
    static std::string password(const SavedConnection& connection);
    static std::string passphrase(const SavedConnection& connection);
    static std::string sshPassword(const SavedConnection& connection);
    static std::string apiToken(const SavedConnection& connection);
    static std::string privateKey(const SavedConnection& connection);

    // Writes or removes each of the profile's five accounts, in the order database password,
    // passphrase, SSH password, API token, private key; the first failure stops it and leaves the
    // later accounts as they were. An empty text removes the account.
    static void persist(const SavedConnection& connection, const std::string& password, const std::string& passphrase,
                        const std::string& sshPassword, const std::string& apiToken, const std::string& privateKeyPEM);

    static std::string llmKey(LLMProvider provider);
    // Trims white space and line ends; an empty key removes the provider's account.
    static void saveLLMKey(const std::string& key, LLMProvider provider);

    // Memory-only mode keeps secrets in a process-wide map instead of the keyring. Switching it off
    // empties the map.
    static void setUsesMemoryOnly(bool memoryOnly);
    static void clearMemoryCache();

    // The keyring the store talks to; the Secret Service unless replaced (tests pass an in-memory
    // one). Passing nullptr restores the Secret Service.
    static void setBackend(std::shared_ptr<SecretBackend> backend);
};

// Which copy of a secret wins when more than one keychain may hold it. On Linux there is one
// keyring, so reading never needs the copy; the rule is kept for callers that do.
struct KeychainMigration {
    struct Decision {
        std::optional<std::string> value;
        bool shouldCopyToDataProtection = false;
        friend bool operator==(const Decision&, const Decision&) = default;
    };
    static Decision decide(const std::optional<std::string>& cached, const std::optional<std::string>& dataProtection,
                           const std::optional<std::string>& legacy);
};

} // namespace velm
