#pragma once

#include "Base/Date.h"
#include "Model/SavedConnection.h"
#include "Opening/OpenedDatabase.h"
#include "VelmUI/DialogService.h"

#include <functional>
#include <memory>
#include <string>

namespace velm::ui {

// Opens a profile with the secrets gathered for it (OpenedDatabase::open unless a test replaces it).
using DatabaseOpener = std::function<std::shared_ptr<OpenedDatabase>(
    const SavedConnection&, const std::string& password, const std::string& passphrase,
    const std::string& sshPassword, const std::string& apiToken, const std::string& privateKeyPEM)>;
DatabaseOpener defaultOpener();

// The secrets a profile is opened with, besides its private key.
struct ProfileSecrets {
    std::string password;
    std::string passphrase;
    std::string sshPassword;
    std::string apiToken;
};

// The secrets of `connection` from the keyring, prompting for those the profile asks for at every
// opening; a prompt the user cancels fails with VelmError::cancelled().
ProfileSecrets gatherSecrets(const SavedConnection& connection, DialogService& dialogs);

// Opens `connection` through a DatabaseCall headed `statement`: the window waits with the "Running…"
// dialog and may cancel, after which an opening that still completes is closed again.
std::shared_ptr<OpenedDatabase> openWaiting(const SavedConnection& connection, const ProfileSecrets& secrets,
                                            const std::string& privateKeyPEM, const DatabaseOpener& opener,
                                            const std::string& statement);

// The time now; tests pass a fixed one.
using Clock = std::function<Date()>;

} // namespace velm::ui
