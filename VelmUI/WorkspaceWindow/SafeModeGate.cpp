/*
 * Turns a safe mode and a script's judged statements into one yes or no for the whole script. The
 * alert modes show the statements for confirmation and the safe modes ask for the connection's
 * secret, while silent asks nothing. The two write modes ask only when some statement is not
 * read-only. The secret is read again through the reader at each check.
 */
#include "VelmUI/WorkspaceWindow/SafeModeGate.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/SQLScript.h"
#include "Store/KeychainStore.h"
#include "VelmUI/UIHelpers.h"

#include <algorithm>

namespace velm::ui {

SafeModeGate::SafeModeGate(DialogService& dialogs, SecretReader secrets)
    : dialogs_(dialogs), secrets_(std::move(secrets)) {}

bool SafeModeGate::isReadOnly(const StatementEffect& effect) {
    // The adapter's flag and the text check must both agree, so a doubt on either side makes the
    // statement count as a write.
    return effect.readOnly && SQLScript::isReadOnly(effect.sql);
}

std::string SafeModeGate::storedSecret(const SavedConnection& connection) {
    switch (connection.driver) {
    case DatabaseDriver::sqlite:
        // No stored passphrase becomes the empty text, which confirmConnectionPassword takes as no
        // secret.
        return KeychainStore::load(KeychainStore::passphraseAccount(connection.id)).value_or("");
    case DatabaseDriver::libsql:
    case DatabaseDriver::d1:
    case DatabaseDriver::clickhouse:
    case DatabaseDriver::bigquery:
        return KeychainStore::apiToken(connection);
    default:
        return KeychainStore::password(connection);
    }
}

bool SafeModeGate::allows(SafeMode mode, const SavedConnection& connection,
                          const std::vector<StatementEffect>& effects) const {
    const bool readOnly = std::all_of(effects.begin(), effects.end(), isReadOnly);
    auto joined = [&](bool writesOnly) {
        std::string text;
        for (const StatementEffect& effect : effects) {
            // For a SELECT followed by a DELETE, alertWrites lists only the DELETE and alertAll
            // lists both.
            if (writesOnly && isReadOnly(effect))
                continue;
            if (!text.empty())
                text += '\n';
            text += effect.sql;
        }
        return text;
    };
    switch (mode) {
    case SafeMode::silent:
        return true;
    case SafeMode::alertAll:
        return confirmSend("Send these queries?", joined(false));
    case SafeMode::alertWrites:
        return readOnly || confirmSend("Send statements that change data?", joined(true));
    case SafeMode::safeAll:
        return confirmConnectionPassword(connection);
    case SafeMode::safeWrites:
        return readOnly || confirmConnectionPassword(connection);
    }
    // A mode value outside the cases refuses.
    return false;
}

bool SafeModeGate::confirmSend(const std::string& title, const std::string& statements) const {
    return dialogs_.alert(title, statements, {"Run", "Cancel"}) == 0;
}

bool SafeModeGate::confirmConnectionPassword(const SavedConnection& connection) const {
    const std::string secret = secrets_(connection);
    // Refused before prompting, since an empty entry would otherwise equal an empty secret.
    if (secret.empty()) {
        showError(dialogs_, VelmError::message(
                                "Set a passphrase or keyring password on this connection before using safe mode."));
        return false;
    }
    std::optional<std::string> entered = dialogs_.promptSecret("Enter the connection password");
    return entered && unicode::canonicallyEqual(*entered, secret);
}

} // namespace velm::ui
