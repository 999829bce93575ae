/*
 * Turns a saved profile into an open database in two stages: secrets are collected from the
 * keyring or by prompting, then passed with the profile to an opener that runs inside a
 * DatabaseCall. The waiting side and the opening thread share a small record, and its mutex
 * settles which of them closes a database that arrives after the wait was given up.
 */
#include "VelmUI/DatabaseOpener.h"

#include "Base/VelmError.h"
#include "Store/KeychainStore.h"
#include "VelmUI/DatabaseCall.h"

#include <mutex>

namespace velm::ui {

DatabaseOpener defaultOpener() {
    return [](const SavedConnection& connection, const std::string& password, const std::string& passphrase,
              const std::string& sshPassword, const std::string& apiToken, const std::string& privateKeyPEM) {
        return OpenedDatabase::open(connection, password, passphrase, sshPassword, apiToken, privateKeyPEM);
    };
}

namespace {

std::string promptSecret(DialogService& dialogs, const std::string& message) {
    auto answer = dialogs.promptSecret(message);
    if (!answer)
        throw VelmError::cancelled();
    return *answer;
}

} // namespace

ProfileSecrets gatherSecrets(const SavedConnection& connection, DialogService& dialogs) {
    ProfileSecrets secrets;
    switch (connection.passwordStorage) {
    case PasswordStorage::none:
        break;
    case PasswordStorage::ask:
        secrets.password = promptSecret(dialogs, "Password for " + connection.name);
        break;
    case PasswordStorage::keychain:
        secrets.password = KeychainStore::password(connection);
        break;
    }
    if (connection.ssh.enabled) {
        secrets.sshPassword = KeychainStore::load(KeychainStore::sshAccount(connection.id)).value_or("");
        // An SSH password is asked for only when the keyring gave none and no identity file is
        // set; with an identity file the password may stay empty.
        if (secrets.sshPassword.empty() && connection.ssh.identityFile.empty())
            secrets.sshPassword = promptSecret(dialogs, "SSH password for " + connection.name);
    }
    if (connection.driver == DatabaseDriver::sqlite)
        secrets.passphrase = KeychainStore::load(KeychainStore::passphraseAccount(connection.id)).value_or("");
    secrets.apiToken = KeychainStore::apiToken(connection);
    return secrets;
}

std::shared_ptr<OpenedDatabase> openWaiting(const SavedConnection& connection, const ProfileSecrets& secrets,
                                            const std::string& privateKeyPEM, const DatabaseOpener& opener,
                                            const std::string& statement) {
    // Shared with the opening's thread, which closes what it opened once nobody waits for it.
    struct Opening {
        std::mutex mutex;
        bool left = false;
        std::shared_ptr<OpenedDatabase> opened;
    };
    auto opening = std::make_shared<Opening>();
    // The work captures copies because it can outlive this function. The empty Stopping has no
    // cancel or interrupt and may be left behind, so an opening still running 1.5 seconds after
    // Cancel is abandoned.
    DatabaseCall::Ending ending = DatabaseCall::run(
        connection.name, statement,
        [opening, connection, secrets, privateKeyPEM, opener] {
            auto opened = opener(connection, secrets.password, secrets.passphrase, secrets.sshPassword,
                                 secrets.apiToken, privateKeyPEM);
            std::lock_guard lock(opening->mutex);
            if (opening->left) {
                if (opened)
                    opened->close();
                return;
            }
            opening->opened = std::move(opened);
        },
        {});
    std::lock_guard lock(opening->mutex);
    if (ending != DatabaseCall::Ending::finished) {
        // Covers both orders: a result stored before this lock is closed here, and one arriving
        // later finds `left` set and is closed by the opening thread.
        opening->left = true;
        if (opening->opened)
            opening->opened->close();
        DatabaseCall::throwCancelled();
    }
    return opening->opened;
}

} // namespace velm::ui
