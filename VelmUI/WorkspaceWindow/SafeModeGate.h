#pragma once

#include "Model/QueryPage.h"
#include "Model/SavedConnection.h"
#include "VelmUI/DialogService.h"

#include <functional>
#include <string>
#include <vector>

namespace velm::ui {

// Decides whether a query tab may send its statements, by the window's safe mode: send, confirm
// the statements, or ask for the connection's stored secret. Nothing is remembered between runs.
class SafeModeGate {
public:
    // The secret a password mode compares against; the empty text when none is stored.
    using SecretReader = std::function<std::string(const SavedConnection&)>;

    // Why a password mode cannot be used on a connection without a stored secret.
    static constexpr const char* noSecretMessage =
        "Set a passphrase or keyring password on this connection before using safe mode.";

    SafeModeGate(DialogService& dialogs, SecretReader secrets = storedSecret);

    bool allows(SafeMode mode, const SavedConnection& connection, const std::vector<StatementEffect>& effects) const;

    // Whether a password mode can ever be satisfied: a secret is stored for the connection.
    bool hasSecret(const SavedConnection& connection) const;
    // The SQLite passphrase, the API token of the token drivers, or the kept password.
    static std::string storedSecret(const SavedConnection& connection);

private:
    bool confirmSend(const std::string& title, const std::string& statements) const;
    bool confirmConnectionPassword(const SavedConnection& connection) const;

    DialogService& dialogs_;
    SecretReader secrets_;
};

} // namespace velm::ui
