/*
 * Files secrets under account names, either in a process-wide map or in a replaceable keyring
 * backend, as the memory-only flag decides on each call. The functions for profiles and assistant
 * providers only build an account name and apply a condition, then go through save(), remove() or
 * load(). The flag and the backend share one lock and the map has its own; the two are never held
 * together, and neither is held while the backend stores, looks up or removes.
 */
#include "Store/KeychainStore.h"

#include "Base/Unicode.h"
#include "Databases/DatabaseDriverRegistry.h"
#include "Store/LibsecretBackend.h"

#include <map>
#include <mutex>

namespace velm {
namespace {

// Guards the mode and the keyring choice; held only while they are read or written.
struct Configuration {
    std::mutex lock;
    bool memoryOnly = false;
    // Null until the keyring is first needed, and again after setBackend(nullptr); backend() fills
    // it.
    std::shared_ptr<SecretBackend> backend;
};

// Guards the memory-only map; held for one lookup, insertion, removal or emptying.
struct Memory {
    std::mutex lock;
    std::map<std::string, std::string> values;
};

Configuration& configuration() {
    static Configuration* shared = new Configuration; // lives until the process ends
    return *shared;
}

Memory& memory() {
    // Never freed, as with configuration(), so a thread still running while the process exits
    // finds the mutex and the map intact.
    static Memory* shared = new Memory;
    return *shared;
}

bool usesMemoryOnly() {
    auto& config = configuration();
    std::lock_guard guard(config.lock);
    return config.memoryOnly;
}

// Returns a shared pointer by value: a caller keeps its backend alive even if setBackend()
// replaces it during the call.
std::shared_ptr<SecretBackend> backend() {
    auto& config = configuration();
    std::lock_guard guard(config.lock);
    if (!config.backend)
        config.backend = std::make_shared<LibsecretBackend>();
    return config.backend;
}

void forgetInMemory(const std::string& account) {
    auto& mem = memory();
    std::lock_guard guard(mem.lock);
    mem.values.erase(account);
}

void saveOrRemove(const std::string& account, bool shouldSave, const std::string& secret) {
    if (shouldSave)
        KeychainStore::save(account, secret);
    else
        KeychainStore::remove(account);
}

} // namespace

// The prefix keeps one profile's secrets apart, since they all share its id. Changing a prefix
// would leave secrets already stored under the old name unreachable.
std::string KeychainStore::databaseAccount(const UUID& id) {
    return "db-" + id.uuidString();
}
std::string KeychainStore::passphraseAccount(const UUID& id) {
    return "passphrase-" + id.uuidString();
}
std::string KeychainStore::sshAccount(const UUID& id) {
    return "ssh-" + id.uuidString();
}
std::string KeychainStore::apiTokenAccount(const UUID& id) {
    return "api-" + id.uuidString();
}
std::string KeychainStore::privateKeyAccount(const UUID& id) {
    return "private-key-" + id.uuidString();
}
std::string KeychainStore::llmAccount(LLMProvider provider) {
    return "llm-" + std::string(rawValue(provider));
}

void KeychainStore::save(const std::string& account, const std::string& secret) {
    if (usesMemoryOnly()) {
        auto& mem = memory();
        std::lock_guard guard(mem.lock);
        mem.values[account] = secret;
        return;
    }
    // Dropped before the keyring is tried, so a later switch to memory-only mode cannot bring back
    // an older value, even when store() throws.
    forgetInMemory(account);
    backend()->store(account, secret);
}

void KeychainStore::remove(const std::string& account) {
    forgetInMemory(account);
    // In memory-only mode the keyring's item for the account stays as it is.
    if (usesMemoryOnly())
        return;
    backend()->remove(account);
}

std::optional<std::string> KeychainStore::load(const std::string& account) {
    if (usesMemoryOnly()) {
        auto& mem = memory();
        std::lock_guard guard(mem.lock);
        auto found = mem.values.find(account);
        // The keyring is not asked as a fallback: a secret stored there before the mode was
        // switched on reads as none.
        if (found == mem.values.end())
            return std::nullopt;
        return found->second;
    }
    return backend()->lookup(account);
}

std::string KeychainStore::password(const SavedConnection& connection) {
    // An item left in the keyring is ignored while the profile keeps its password some other way.
    if (connection.passwordStorage != PasswordStorage::keychain)
        return {};
    return load(databaseAccount(connection.id)).value_or("");
}

std::string KeychainStore::passphrase(const SavedConnection& connection) {
    return load(passphraseAccount(connection.id)).value_or("");
}

std::string KeychainStore::sshPassword(const SavedConnection& connection) {
    return load(sshAccount(connection.id)).value_or("");
}

std::string KeychainStore::apiToken(const SavedConnection& connection) {
    if (!DatabaseDriverRegistry::usesAPIToken(connection.driver))
        return {};
    return load(apiTokenAccount(connection.id)).value_or("");
}

std::string KeychainStore::privateKey(const SavedConnection& connection) {
    if (!DatabaseDriverRegistry::usesPrivateKey(connection.driver))
        return {};
    return load(privateKeyAccount(connection.id)).value_or("");
}

void KeychainStore::persist(const SavedConnection& connection, const std::string& password,
                            const std::string& passphrase, const std::string& sshPassword, const std::string& apiToken,
                            const std::string& privateKeyPEM) {
    const UUID& id = connection.id;
    // The setting counts as well as the text: password "abc" with a storage other than the
    // keychain removes the account instead of saving it. Likewise, a driver that uses no API token
    // or private key has that account removed, whatever text is passed.
    saveOrRemove(databaseAccount(id), connection.passwordStorage == PasswordStorage::keychain && !password.empty(),
                 password);
    saveOrRemove(passphraseAccount(id), !passphrase.empty(), passphrase);
    saveOrRemove(sshAccount(id), !sshPassword.empty(), sshPassword);
    saveOrRemove(apiTokenAccount(id), DatabaseDriverRegistry::usesAPIToken(connection.driver) && !apiToken.empty(),
                 apiToken);
    saveOrRemove(privateKeyAccount(id),
                 DatabaseDriverRegistry::usesPrivateKey(connection.driver) && !privateKeyPEM.empty(), privateKeyPEM);
}

std::string KeychainStore::llmKey(LLMProvider provider) {
    return load(llmAccount(provider)).value_or("");
}

void KeychainStore::saveLLMKey(const std::string& key, LLMProvider provider) {
    const std::string trimmed = unicode::trimmed(key);
    // A key of "  k1 \n" is stored as "k1"; one of blanks alone trims to nothing and removes the
    // account.
    saveOrRemove(llmAccount(provider), !trimmed.empty(), trimmed);
}

void KeychainStore::setUsesMemoryOnly(bool memoryOnly) {
    {
        // The inner block frees this lock before clearMemoryCache() takes the map's.
        auto& config = configuration();
        std::lock_guard guard(config.lock);
        config.memoryOnly = memoryOnly;
    }
    if (!memoryOnly)
        clearMemoryCache();
}

void KeychainStore::clearMemoryCache() {
    auto& mem = memory();
    std::lock_guard guard(mem.lock);
    mem.values.clear();
}

void KeychainStore::setBackend(std::shared_ptr<SecretBackend> replacement) {
    auto& config = configuration();
    std::lock_guard guard(config.lock);
    config.backend = std::move(replacement);
}

// The first copy present wins, in the order of the parameters, and only a legacy win asks for
// copying: none, none, "a" gives "a" with true, while none, "b", "a" gives "b" with false. A
// present but empty text still counts as a copy.
KeychainMigration::Decision KeychainMigration::decide(const std::optional<std::string>& cached,
                                                      const std::optional<std::string>& dataProtection,
                                                      const std::optional<std::string>& legacy) {
    if (cached)
        return {cached, false};
    if (dataProtection)
        return {dataProtection, false};
    if (legacy)
        return {legacy, true};
    return {std::nullopt, false};
}

} // namespace velm
